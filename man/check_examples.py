#!/usr/bin/env python3
"""Runs the shell examples of the README and the man pages, and holds each to what its page shows.

Usage: check_examples.py BIN_DIR... -- PAGE...

A shell example is written as a transcript: a line that starts with "$ " is a command (with the lines after it that
the shell still needs to complete it: a here-document, an open "$(" or quote), and the lines after that, up to the
next "$ ", are what the command prints, standard error included; blank lines before the next "$ " are layout. A command whose output does not end in a line end is
shown as if it did, as a terminal shows the next prompt on a line of its own.

Every transcript of every page runs in one bash, one after the other as a reader would run them: the pages in the
order given, each page starting at the top of a checkout (a fresh temporary folder laid out as the checkout is for
what the examples use: a copy of examples/ and of the Python module in client/python/), with BIN_DIRs (where
cmdrunner and cmdrunner-doc were built) first on PATH, nothing on PYTHONPATH, and TMPDIR a folder of the check's own.
What one example leaves behind is there for the next, as it would be for a reader; examples that write files run in
a folder of their own (cd "$(mktemp -d)"), and anything they leave in the checkout fails the check. Other code blocks
must be of a kind that cannot run there (XML, output, Python, C++, commands on the build tree or the system):
anything else is reported, so a new example cannot escape the check by being written another way.

Examples come from the pages themselves: README code blocks (fenced or indented) and the .EX/.EE blocks of man
pages, roff escapes resolved.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

# Openings of blocks that are no shell example to run here: documents, configuration files, output, other
# languages, and commands that need the build tree, root or the system's log.
NOT_RUN = ('<', '# /etc/', 'Fatal Error:', '#include', 'from ', 'import ', 'make ', 'cmake ', 'cpack ', 'sudo ',
           'pkexec ', 'apt ', 'apt-get ', 'dpkg ', 'journalctl ', 'python3 -m venv ', '/usr/bin/python3 -m venv ')
NOT_RUN_LANGUAGES = ('xml', 'python', 'cpp', 'c++', 'js', 'javascript', 'text', 'yaml')

MARK = '--- end of command 7f3c9a ---'
ROFF_ESCAPES = {'-': '-', 'e': '\\', '&': '', '(aq': "'", '(dq': '"', '(rs': '\\', '(ga': '`', '(ti': '~',
                '(ha': '^'}


class PageError(Exception):
    pass


def markdown_blocks(text):
    """(first line number, lines, language) of each code block."""
    lines = text.split('\n')
    i = 0
    while i < len(lines):
        line = lines[i]
        fence = re.match(r'^(```+)\s*(\S*)', line)
        if fence:
            start, language, body = i + 2, fence.group(2).lower(), []
            i += 1
            while i < len(lines) and not lines[i].startswith(fence.group(1)):
                body.append(lines[i])
                i += 1
            yield start, body, language
        elif line.startswith('    ') and (i == 0 or lines[i - 1].strip() == ''):
            start, body = i + 1, []
            while i < len(lines) and (lines[i].startswith('    ') or lines[i].strip() == ''):
                body.append(lines[i][4:])
                i += 1
            while body and body[-1].strip() == '':
                body.pop()
            yield start, body, ''
            continue
        i += 1


def blank_code_spans(text):
    """(line number, span) of each inline code span of a Markdown page that holds nothing but white space (a line
    break, say): it renders as a blank, and the reader never learns what it was meant to show."""
    # Lines of code blocks, fences included, are no prose.
    in_blocks = {start + k for start, body, _ in markdown_blocks(text) for k in range(-1, len(body) + 1)}
    outside_blocks = ['' if number in in_blocks else line for number, line in enumerate(text.split('\n'), 1)]
    prose = '\n'.join(outside_blocks)
    for match in re.finditer(r'(?<!`)(`+)(?!`)(.*?)(?<!`)\1(?!`)', prose, re.S):
        if not match.group(2).strip():
            yield prose.count('\n', 0, match.start()) + 1, match.group(0)


def unescape_roff(line, where):
    def replace(match):
        escape = match.group(1)
        if escape not in ROFF_ESCAPES:
            raise PageError(f'{where}: roff escape \\{escape} that this check cannot read')
        return ROFF_ESCAPES[escape]
    return re.sub(r'\\(\(..|.)', replace, line)


def man_blocks(text, page):
    lines = text.split('\n')
    i = 0
    while i < len(lines):
        if lines[i] == '.EX':
            start, body = i + 2, []
            i += 1
            while i < len(lines) and lines[i] != '.EE':
                if lines[i].startswith('.') or lines[i].startswith("'"):
                    raise PageError(f'{page}:{i + 1}: a request inside an example')
                body.append(unescape_roff(lines[i], f'{page}:{i + 1}'))
                i += 1
            yield start, body, ''
        i += 1


def complete(command):
    """Whether bash would run the command as it stands, or needs more lines."""
    if command.endswith('\\'):
        return False
    check = subprocess.run(['bash', '--norc', '--noprofile', '-n'], input=command + '\n', capture_output=True,
                           text=True)
    return check.returncode == 0 and 'here-document' not in check.stderr


def transcript(lines, where):
    """(command, expected output, line number) of each step."""
    steps = []
    i = 0
    while i < len(lines):
        if not lines[i].startswith('$ '):
            raise PageError(f'{where}: output before the first command')
        line_number = i
        command = [lines[i][2:]]
        i += 1
        while not complete('\n'.join(command)):
            if i == len(lines):
                raise PageError(f'{where}: the command on line {line_number + 1} of the block never ends')
            command.append(lines[i])
            i += 1
        output = []
        while i < len(lines) and not lines[i].startswith('$ '):
            output.append(lines[i])
            i += 1
        while output and output[-1] == '':
            output.pop()
        steps.append(('\n'.join(command), '\n'.join(output) + '\n' if output else '', line_number))
    return steps


def checkout_contents(top):
    """Every path under the checkout, bytecode aside (Python writes it wherever a module is imported from)."""
    paths = set()
    for folder, folders, files in os.walk(top):
        folders[:] = [f for f in folders if f != '__pycache__']
        for name in folders + files:
            paths.add(os.path.relpath(os.path.join(folder, name), top))
    return paths


def run(pages, bin_dirs, examples_dir):
    """Runs the steps of every page in one bash: [(page, [output of each step, None where it never ran])], and the
    paths that the examples left in the checkout."""
    folder = tempfile.mkdtemp(prefix='cmdrunner-example.')
    try:
        top = os.path.join(folder, 'checkout')
        shutil.copytree(examples_dir, os.path.join(top, 'examples'))
        module = os.path.join(os.path.dirname(examples_dir), 'client', 'python', 'cmdrunner')
        shutil.copytree(module, os.path.join(top, 'client', 'python', 'cmdrunner'),
                        ignore=shutil.ignore_patterns('__pycache__'))
        for name in ('home', 'tmp'):
            os.mkdir(os.path.join(folder, name))
        copied = checkout_contents(top)
        script = 'exec 2>&1\n'
        for _, steps in pages:
            # Each page is read from the top of the checkout, in the same shell.
            script += f"cd '{top}'\n"
            script += ''.join(f"{command}\nprintf '\\n%s\\n' '{MARK}'\n" for command, _, _ in steps)
        env = {'PATH': ':'.join(bin_dirs + ['/usr/bin', '/bin']), 'HOME': os.path.join(folder, 'home'),
               'TMPDIR': os.path.join(folder, 'tmp'), 'LC_ALL': 'C.UTF-8', 'TERM': 'dumb'}
        result = subprocess.run(['bash', '--norc', '--noprofile'], input=script, capture_output=True, text=True,
                                cwd=top, env=env, timeout=300)
        outputs = result.stdout.split(f'\n{MARK}\n')
        results = []
        for page, steps in pages:
            actual = []
            for _ in steps:
                output = outputs.pop(0) if outputs else None
                actual.append(output + '\n' if output and not output.endswith('\n') else output)
            results.append((page, actual))
        return results, sorted(checkout_contents(top) - copied)
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def main(argv):
    split = argv.index('--')
    bin_dirs, pages = [os.path.abspath(d) for d in argv[:split]], argv[split + 1:]
    examples_dir = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), 'examples')
    failures = []
    transcripts = []  # (name, [(block start, command, expected, offset)])
    for page in pages:
        with open(page, encoding='utf-8') as f:
            text = f.read()
        name = os.path.basename(page)
        blocks = man_blocks(text, name) if re.search(r'\.\d(\.in)?$', page) else markdown_blocks(text)
        if not re.search(r'\.\d(\.in)?$', page):
            for number, span in blank_code_spans(text):
                failures.append(f'{name}:{number}: a code span that shows nothing: {span!r}')
        steps = []
        try:
            for start, lines, language in blocks:
                where = f'{name}:{start}'
                first = next((line for line in lines if line.strip()), '')
                if first.startswith('$ '):
                    steps += [(start, command, expected, offset)
                              for command, expected, offset in transcript(lines, where)]
                elif language not in NOT_RUN_LANGUAGES and not first.lstrip().startswith(NOT_RUN):
                    failures.append(f'{where}: a block that is neither a transcript ("$ " before each command) '
                                    f'nor of a kind that cannot run in a temporary folder:\n{first}')
        except PageError as e:
            failures.append(str(e))
        if not steps:
            failures.append(f'{name}: no shell example found')
        transcripts.append((name, steps))

    results, left = run([(name, [(command, expected, offset) for _, command, expected, offset in steps])
                         for name, steps in transcripts], bin_dirs, examples_dir)
    for (name, steps), (_, actual) in zip(transcripts, results):
        for (start, command, expected, offset), output in zip(steps, actual):
            if output != expected:
                failures.append(f'{name}:{start + offset}: {command}\n'
                                f'--- the page shows:\n{expected}--- it prints:\n{output}')
    if left:
        failures.append('the examples leave files in the checkout; run them in a folder of their own '
                        '(cd "$(mktemp -d)"): ' + ', '.join(left))
    for failure in failures:
        print(failure, file=sys.stderr)
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
