# Installs the cmdrunner package under CMAKE_INSTALL_PREFIX, run by
# `cmake --install` with the variables that CMakeLists.txt sets before it.
#
# Debian's python3 looks in /usr/lib/python3/dist-packages, its packages'
# folder, and under any other prefix in the versioned folder:
# /usr/local/lib/python3.11/dist-packages. CMDRUNNER_PYTHON_SITE_DIR, when set,
# chooses the folder instead.
string(REGEX REPLACE "(.)/+$" "\\1" prefix "${CMAKE_INSTALL_PREFIX}")
set(folder "${CMDRUNNER_PYTHON_SITE_DIR}")
if(NOT folder)
  if(prefix STREQUAL "/usr")
    set(folder lib/python3/dist-packages)
  else()
    set(folder lib/python${CMDRUNNER_PYTHON_VERSION}/dist-packages)
  endif()
endif()

set(modes OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
set(folder_modes OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
file(INSTALL "${CMDRUNNER_PYTHON_SOURCE}/" DESTINATION "${prefix}/${folder}/cmdrunner"
     FILE_PERMISSIONS ${modes} DIRECTORY_PERMISSIONS ${folder_modes}
     FILES_MATCHING PATTERN "*.py" PATTERN "py.typed"
     PATTERN "__pycache__" EXCLUDE PATTERN "_installed.py" EXCLUDE)

# The clients' default cmdrunner is the one under this prefix.
file(READ "${CMDRUNNER_PYTHON_SOURCE}/_installed.py" text)
set(program "${prefix}/${CMDRUNNER_BINDIR}/cmdrunner")
string(REGEX REPLACE "\nPROGRAM: str \\| None = None\n" "\nPROGRAM: str | None = \"${program}\"\n" written "${text}")
if(written STREQUAL text)
  message(FATAL_ERROR "${CMDRUNNER_PYTHON_SOURCE}/_installed.py: no PROGRAM line to write the installed path in")
endif()
# Written in a folder of this install's own: the package test and an install may run at once.
string(MD5 staged "$ENV{DESTDIR}|${CMAKE_INSTALL_PREFIX}")
set(staged "${CMDRUNNER_PYTHON_STAGED}/${staged}/_installed.py")
file(WRITE "${staged}" "${written}")
file(INSTALL "${staged}" DESTINATION "${prefix}/${folder}/cmdrunner"
     FILE_PERMISSIONS ${modes})
