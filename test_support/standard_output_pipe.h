#pragma once

namespace test_support {

// For in-process tests of what a caller's hang-up does: this process's
// standard output on a pipe for as long as the object lives, the previous
// one back when it goes. The reading end is the test's to close, as a
// caller that hangs up closes its own.
class StandardOutputOnAPipe {
 public:
  StandardOutputOnAPipe();
  ~StandardOutputOnAPipe();
  StandardOutputOnAPipe(const StandardOutputOnAPipe&) = delete;
  StandardOutputOnAPipe& operator=(const StandardOutputOnAPipe&) = delete;

  // Closes the reading end, once.
  void CloseReader();

 private:
  int reader_ = -1;
  int saved_ = -1;
};

}  // namespace test_support
