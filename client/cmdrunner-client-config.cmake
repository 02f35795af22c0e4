# find_package(cmdrunner-client) gives the target cmdrunner::client: the
# static client library, its header folder and C++20, and libxml2 to link.
include(CMakeFindDependencyMacro)
find_dependency(LibXml2)
include(${CMAKE_CURRENT_LIST_DIR}/cmdrunner-client-targets.cmake)
