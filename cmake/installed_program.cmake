# Files that name the installed cmdrunner (the polkit action, the clients'
# default program) are written for the prefix they are installed under. That
# prefix is known only when installing: the package installs under /usr
# whatever the build was configured for, and `cmake --install --prefix`
# chooses another. In a template, @CMDRUNNER_INSTALLED_PROGRAM@ stands for it,
# and @CMDRUNNERD_INSTALLED_PROGRAM@ for the installed service.
include_guard(GLOBAL)
include(GNUInstallDirs)

# Until it is installed, a client starts the package's cmdrunner by default,
# as the Python module does from the source tree (and from pip): the two
# examples then start the same one from a build tree.
set(CMDRUNNER_INSTALLED_PROGRAM /usr/${CMAKE_INSTALL_BINDIR}/cmdrunner)

# Installs TEMPLATE, filled in for the install prefix, as DESTINATION/NAME
# (DESTINATION relative to the prefix) with mode 0644. It is written in the
# build tree first, in a folder of each install's own (the package test and
# an install may run at once), and installed from there.
function(cmdrunner_install_for_prefix template destination name)
  install(CODE "
    set(CMDRUNNER_INSTALLED_PROGRAM \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/cmdrunner\")
    set(CMDRUNNERD_INSTALLED_PROGRAM \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBEXECDIR}/cmdrunner/cmdrunnerd\")
    string(MD5 staged \"\$ENV{DESTDIR}|\${CMAKE_INSTALL_PREFIX}\")
    set(staged \"${PROJECT_BINARY_DIR}/for_prefix/\${staged}/${destination}/${name}\")
    configure_file(\"${template}\" \"\${staged}\" @ONLY)
    file(INSTALL \"\${staged}\" DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${destination}\"
         PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  ")
endfunction()
