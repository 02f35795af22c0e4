/*
 * Makes a uniquely named folder under $TMPDIR, or /tmp if that is unset or empty, and removes it
 * with everything in it when the object goes. It also writes executable sh scripts into it and
 * reads and writes whole files as bytes.
 */
#include "test_support/temp_dir.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace test_support {

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/cmdrunner-test.XXXXXX";
  // mkdtemp replaces the XXXXXX in place, so pattern then holds the folder's path.
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // The error_code overload keeps the destructor from throwing when removal fails.
  std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::WriteScript(const std::string& name, const std::string& body) const {
  const std::string path = *this / name;
  WriteFile(path, "#!/bin/sh\n" + body);
  if (::chmod(path.c_str(), 0755) != 0) throw std::runtime_error("cannot make " + path + " executable");
  return path;
}

std::string TempDir::RecordingTool(const std::string& name, int status) const {
  // RecordingTool("t", 3) called with one argument "a b" appends "t" and "[a b]" to record.txt,
  // then exits 3.
  return WriteScript(name, "{ echo \"" + name + "\"; for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done; } >> '" +
                               path_ + "/record.txt'\nexit " + std::to_string(status) + "\n");
}

std::string ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << text;
  // A failed open or write leaves the stream failed, so flush reports it here.
  if (!file.flush()) throw std::runtime_error("cannot write " + path);
}

}  // namespace test_support
