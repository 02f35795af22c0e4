"""Where the cmdrunner that goes with this module is installed.

`cmake --install` writes PROGRAM again for the prefix it installs under; the
Debian package, pip and the source tree keep the package's /usr/bin/cmdrunner.
"""

PROGRAM = "/usr/bin/cmdrunner"
