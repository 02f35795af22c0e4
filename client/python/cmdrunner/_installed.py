"""Where the cmdrunner that goes with this module is installed.

`cmake --install` writes PROGRAM for the prefix it installs under (the Debian
package's is /usr/bin/cmdrunner). pip and the source tree leave it None: they
cannot know where cmdrunner went, and find_program looks for it.
"""

PROGRAM: str | None = None
