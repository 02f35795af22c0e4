#pragma once

#include <string>

namespace test_support {

// A fresh folder, removed with all it holds when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // path() + "/" + name.
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

  // Writes an executable /bin/sh script into the folder; returns its path.
  std::string WriteScript(const std::string& name, const std::string& body) const;
  // A script that appends its name and each argument, one per line
  // (bracketed, so empty and spaced words show), to record.txt, then exits
  // with the given status.
  std::string RecordingTool(const std::string& name, int status = 0) const;

 private:
  std::string path_;
};

// The whole file, as bytes; empty when it cannot be read.
std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& text);

}  // namespace test_support
