# Run last by `cmake --install`: every folder that holds an installed file,
# up to the prefix (and, under DESTDIR, up to DESTDIR), may be read and
# entered by all. CMake makes the folders it creates with mkdir, which the
# umask cuts down (0700 under a umask of 077), and the package records the
# modes of its staged folders as they are. Bits are only added, never taken
# away: a folder of /usr/local that is group-writable stays so.
set(destdir "$ENV{DESTDIR}")
string(REGEX REPLACE "(.)/+$" "\\1" destdir "${destdir}")
if(destdir)
  set(top "${destdir}")  # DESTDIR's own folder is the caller's
else()
  set(top "${CMAKE_INSTALL_PREFIX}")
endif()
set(folders)
foreach(file IN LISTS CMAKE_INSTALL_MANIFEST_FILES)
  string(FIND "${file}" "${destdir}" at)
  if(destdir AND NOT at EQUAL 0)
    set(file "${destdir}${file}")
  endif()
  get_filename_component(folder "${file}" DIRECTORY)
  while(NOT folder STREQUAL "/")
    cmake_path(IS_PREFIX top "${folder}" NORMALIZE inside)
    if(NOT inside OR (destdir AND folder STREQUAL destdir))
      break()
    endif()
    list(APPEND folders "${folder}")
    get_filename_component(folder "${folder}" DIRECTORY)
  endwhile()
endforeach()
list(REMOVE_DUPLICATES folders)
if(folders)
  # Only those that lack a bit: changing a folder's mode, even to the same,
  # needs its owner, which whoever installs into /usr/local need not be.
  execute_process(COMMAND find ${folders} -maxdepth 0 ! -perm -0755 -exec chmod u+rwx,go+rx {} +
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "cannot set the modes of the installed folders")
  endif()
endif()
