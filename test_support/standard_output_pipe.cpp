/*
 * Points file descriptor 1 at a pipe's write end for the object's life. The read end stays with
 * the test, and the saved descriptor is restored when the object goes.
 */
#include "test_support/standard_output_pipe.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>

namespace test_support {

StandardOutputOnAPipe::StandardOutputOnAPipe() {
  // Flushed first, so output already buffered goes to the old standard output, not into the pipe.
  std::fflush(stdout);
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
  reader_ = fds[0];
  // A close-on-exec copy of the old standard output, for the destructor to put back.
  saved_ = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
  ::dup2(fds[1], STDOUT_FILENO);
  ::close(fds[1]);
}

StandardOutputOnAPipe::~StandardOutputOnAPipe() {
  ::dup2(saved_, STDOUT_FILENO);
  ::close(saved_);
  CloseReader();
}

void StandardOutputOnAPipe::CloseReader() {
  // Setting reader_ to -1 makes later calls, the destructor's among them, do nothing.
  if (reader_ >= 0) ::close(reader_);
  reader_ = -1;
}

}  // namespace test_support
