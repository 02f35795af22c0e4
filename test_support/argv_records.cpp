/*
 * Gives the path of the argv recorder built for the tests and links it under other names. It also
 * parses the file the recorder appends to back into one argv vector per run.
 */
#include "test_support/argv_records.h"

#include <filesystem>
#include <stdexcept>

#include "test_support/temp_dir.h"

namespace test_support {

std::string ArgvRecorderPath() { return ARGV_RECORDER_PATH; }

void LinkRecorder(const std::string& link_path) {
  std::filesystem::create_symlink(ArgvRecorderPath(), link_path);
}

std::vector<std::vector<std::string>> ReadRecords(const std::string& record_file) {
  // Each record: the argument count in decimal, a line feed, then each
  // argument followed by a NUL byte.
  const std::string data = ReadFile(record_file);
  std::vector<std::vector<std::string>> records;
  size_t i = 0;
  while (i < data.size()) {
    const size_t eol = data.find('\n', i);
    // A count line with no line feed after it means a run's record was cut off mid-write.
    if (eol == std::string::npos) throw std::runtime_error("torn record");
    // stoul throws on a count that is not a number.
    const size_t count = std::stoul(data.substr(i, eol - i));
    i = eol + 1;
    std::vector<std::string> argv;
    for (size_t k = 0; k < count; ++k) {
      // For example, "2\nrec\0a b\0" yields {"rec", "a b"} and leaves i at the end of the data.
      const size_t nul = data.find('\0', i);
      if (nul == std::string::npos) throw std::runtime_error("torn record");
      argv.push_back(data.substr(i, nul - i));
      i = nul + 1;
    }
    records.push_back(std::move(argv));
  }
  return records;
}

}  // namespace test_support
