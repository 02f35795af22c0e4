# Installation of what runner/ builds, the examples, and the Debian package:
#   cmake --install build            # under CMAKE_INSTALL_PREFIX
#   cpack --config build/CPackConfig.cmake -G DEB
include(GNUInstallDirs)

install(TARGETS cmdrunner RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
# The README links to these by their place beside it.
file(GLOB CMDRUNNER_DOCS CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs/*.md)
install(FILES ${CMDRUNNER_DOCS} DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs)
# Every example; the README runs them with their interpreter (sh, python3).
file(GLOB CMDRUNNER_EXAMPLES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/examples/*)
install(FILES ${CMDRUNNER_EXAMPLES} DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)

# The licence in Debian's machine-readable form, and the changelog, compressed
# as Debian keeps it (changelog.gz: the package is native, its version has no
# Debian revision).
install(FILES ${CMAKE_CURRENT_LIST_DIR}/debian/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
add_custom_command(
  OUTPUT ${PROJECT_BINARY_DIR}/changelog.gz
  COMMAND gzip -9nc ${CMAKE_CURRENT_LIST_DIR}/debian/changelog > ${PROJECT_BINARY_DIR}/changelog.gz
  DEPENDS ${CMAKE_CURRENT_LIST_DIR}/debian/changelog
  VERBATIM)
add_custom_target(debian_changelog ALL DEPENDS ${PROJECT_BINARY_DIR}/changelog.gz)
install(FILES ${PROJECT_BINARY_DIR}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The polkit action for `pkexec cmdrunner WORD`. Its exec.path must name the
# installed program exactly. polkit reads actions from
# /usr/share/polkit-1/actions only: under another prefix the file is
# installed but pkexec does not see it.
include(${CMAKE_CURRENT_LIST_DIR}/installed_program.cmake)
cmdrunner_install_for_prefix(${PROJECT_SOURCE_DIR}/runner/io.github.cmdrunner.run.policy.in
                             ${CMAKE_INSTALL_DATADIR}/polkit-1/actions io.github.cmdrunner.run.policy)

# The cmdrunner service: cmdrunnerd in libexec, cmdrunner-ask for callers,
# the bus's policy for the name (read from /usr/share/dbus-1/system.d), the
# file by which the bus starts it, its systemd unit and its polkit action.
# Like the action above, the bus and systemd files take effect under /usr
# only. The example rule is installed with the other examples.
install(TARGETS cmdrunnerd RUNTIME DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/cmdrunner)
install(TARGETS cmdrunner-ask RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/service/io.github.cmdrunner1.conf DESTINATION ${CMAKE_INSTALL_DATADIR}/dbus-1/system.d)
install(FILES ${PROJECT_SOURCE_DIR}/service/io.github.cmdrunner.run-batch.policy
        DESTINATION ${CMAKE_INSTALL_DATADIR}/polkit-1/actions)
cmdrunner_install_for_prefix(${PROJECT_SOURCE_DIR}/service/io.github.cmdrunner1.service.in
                             ${CMAKE_INSTALL_DATADIR}/dbus-1/system-services io.github.cmdrunner1.service)
cmdrunner_install_for_prefix(${PROJECT_SOURCE_DIR}/service/cmdrunnerd.service.in lib/systemd/system cmdrunnerd.service)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME cmdrunner)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
# The control files with Debian's modes, whatever the umask.
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "run a batch of command-line tools given as one encoded XML document")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "cmdrunner starts each tool of a command document directly (absolute path,
no shell, no search path) with its argument values, captures all it writes,
and tells the caller the outcome by exit status and at most one message.
cmdrunner-doc writes the one-word document from a readable XML file, shows
the document of a word, and explains what a word would do without running
it. A C++ client library (<cmdrunner/client.h>, pkg-config cmdrunner-client,
CMake cmdrunner-client) and the Python module cmdrunner build the words from
plain values, run a batch and read its outcome. The polkit action
io.github.cmdrunner.run lets a program run a batch as root through pkexec,
with an administrator's password for every batch. The cmdrunner service
(cmdrunnerd, started by the system bus, and cmdrunner-ask, its front) runs
batches as root after a polkit check whose dialog lists the commands and
whose details let rules allow chosen batches to chosen users.")
# The same name and address as the latest entry of debian/changelog (the
# package test compares them).
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "cmdrunner maintainers <cmdrunner@users.noreply.github.com>")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Depends from the programs' own shared libraries (libxml2, libstdc++, libc).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The Python module is pure Python 3.11 or later; CPack adds the shared
# libraries' dependencies to this.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "python3:any (>= 3.11)")
# Only C++ callers that link the client library need the first two; pkexec
# only callers that elevate through the polkit action.
# The service needs a system bus and polkitd; cmdrunner itself neither.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "dbus, polkitd")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "libxml2-dev, pkg-config, pkexec")
# Removes the bytecode that Python wrote beside the module.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_LIST_DIR}/debian/prerm)
include(CPack)

# A package of the sanitizer build would need the sanitizer runtimes in
# every program that links its client library: it is checked in the normal
# build only.
if(CMDRUNNER_TESTS AND NOT CMDRUNNER_SANITIZE)
  add_test(NAME debian_package
           COMMAND ${CMAKE_CURRENT_LIST_DIR}/package_test.sh ${PROJECT_BINARY_DIR} ${PROJECT_SOURCE_DIR}
                   ${CMAKE_INSTALL_LIBDIR} ${CMAKE_CXX_COMPILER} "${CMAKE_BUILD_TYPE}")
  # Packs, unpacks and runs lintian: longer than the default allows.
  set_tests_properties(debian_package PROPERTIES TIMEOUT 600)
endif()
# Installs under /usr and /usr/local, whatever the umask.
if(CMDRUNNER_TESTS)
  add_test(NAME install_tree COMMAND ${CMAKE_CURRENT_LIST_DIR}/install_test.sh ${PROJECT_BINARY_DIR} ${CMAKE_CXX_COMPILER})
endif()

# Last of all, the modes of the folders the install made, and the record of
# what it made for the uninstall.
install(SCRIPT ${CMAKE_CURRENT_LIST_DIR}/folder_modes.cmake)
install(CODE "set(CMDRUNNER_INSTALL_RECORDS \"${CMDRUNNER_INSTALL_RECORDS}\")")
install(SCRIPT ${CMAKE_CURRENT_LIST_DIR}/install_record.cmake)

# Takes away what every recorded install from this build tree put on the
# system (cmake/uninstall.cmake).
add_custom_target(uninstall
  COMMAND ${CMAKE_COMMAND} -DCMDRUNNER_INSTALL_RECORDS=${CMDRUNNER_INSTALL_RECORDS}
          -P ${CMAKE_CURRENT_LIST_DIR}/uninstall.cmake
  VERBATIM)

# Installs under a new prefix and under one that already holds folders,
# imports the Python module there, uninstalls, and finds each prefix as it
# was.
if(CMDRUNNER_TESTS)
  add_test(NAME uninstall_tree
           COMMAND ${CMAKE_CURRENT_LIST_DIR}/uninstall_test.sh ${PROJECT_BINARY_DIR} ${CMDRUNNER_INSTALL_RECORDS})
endif()
