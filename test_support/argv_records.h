#pragma once

#include <string>
#include <vector>

namespace test_support {

// The argv recorder (argv_recorder.cpp) appends one record per run to the
// file named by $ARGV_RECORD and exits with the number after "exit" in its
// own file name, 0 when there is none. Symbolic links to it give it any
// name. Records give each run's whole argv, argv[0] included.
std::string ArgvRecorderPath();
void LinkRecorder(const std::string& link_path);
std::vector<std::vector<std::string>> ReadRecords(const std::string& record_file);

}  // namespace test_support
