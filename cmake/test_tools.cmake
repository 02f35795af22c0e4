# What the tests and benchmarks need at configure time, checked at once, so
# that a build without them says which Debian packages are missing and how
# to get them, rather than stopping at the first with CMake's own words.
set(_missing)
if(CMDRUNNER_TESTS)
  find_package(GTest QUIET)
  if(NOT GTest_FOUND)
    list(APPEND _missing libgtest-dev)
  endif()
  # The Python client's type check, and its tests (run by CMDRUNNER_PYTHON,
  # client/python/CMakeLists.txt).
  find_program(CMDRUNNER_MYPY mypy)
  if(NOT CMDRUNNER_MYPY)
    list(APPEND _missing mypy)
  endif()
  set(_python /usr/bin/python3)
  if(CMDRUNNER_PYTHON)
    set(_python ${CMDRUNNER_PYTHON})
  endif()
  execute_process(COMMAND ${_python} -c "import pytest" RESULT_VARIABLE _status OUTPUT_QUIET ERROR_QUIET)
  if(NOT _status EQUAL 0)
    list(APPEND _missing python3-pytest)
  endif()
endif()
if(CMDRUNNER_BENCH)
  find_package(benchmark QUIET)
  if(NOT benchmark_FOUND)
    list(APPEND _missing libbenchmark-dev)
  endif()
endif()
if(_missing)
  list(JOIN _missing " " _names)
  message(FATAL_ERROR
    "The tests and benchmarks need Debian packages that are not installed: ${_names}. "
    "`make deps` installs them with every other package the build and the tests use "
    "(or: sudo apt-get install ${_names}); "
    "-DCMDRUNNER_TESTS=OFF -DCMDRUNNER_BENCH=OFF builds the programs without them.")
endif()
