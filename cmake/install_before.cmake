# Run first by `cmake --install`: notes the folders that stand under the
# prefix before anything is installed, so that install_record.cmake, run
# last, can tell the folders this install made from those it found. Only an
# install onto the system (no DESTDIR) is recorded: a DESTDIR is a staging
# folder that its maker removes whole.
set(CMDRUNNER_FOLDERS_BEFORE)
if("$ENV{DESTDIR}" STREQUAL "" AND IS_DIRECTORY "${CMAKE_INSTALL_PREFIX}")
  # Deep enough for every folder the install uses
  # (lib/python3.11/dist-packages/cmdrunner, share/doc/cmdrunner/examples).
  # A symbolic link that stands for a folder (lib -> usr/lib, say) is the
  # system's too.
  execute_process(COMMAND find "${CMAKE_INSTALL_PREFIX}/" -maxdepth 8 "(" -type d -o -type l ")"
                  OUTPUT_VARIABLE found ERROR_QUIET)
  string(REPLACE "\n" ";" CMDRUNNER_FOLDERS_BEFORE "${found}")
  # find names them with the prefix as given; compare them as paths.
  set(normal)
  foreach(folder IN LISTS CMDRUNNER_FOLDERS_BEFORE)
    if(folder)
      cmake_path(NORMAL_PATH folder)
      string(REGEX REPLACE "(.)/+$" "\\1" folder "${folder}")
      list(APPEND normal "${folder}")
    endif()
  endforeach()
  set(CMDRUNNER_FOLDERS_BEFORE "${normal}")
endif()
