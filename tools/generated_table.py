"""What the table generators share: one command line for the checked-in
table and the reference the tests compare it with.

    SCRIPT > FILE               writes the checked-in table's source;
    SCRIPT --reference FILE     writes the same items as a C++ initializer
                                list, built afresh, for the tests.
"""

import sys


def main(argv, usage, items, table_source, reference_source):
    if len(argv) == 3 and argv[1] == "--reference":
        with open(argv[2], "w", encoding="ascii") as out:
            out.write(reference_source(items()))
    elif len(argv) == 1:
        sys.stdout.write(table_source(items()))
    else:
        sys.exit(usage)
