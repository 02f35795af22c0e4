/*
 * Checks ReaderGone against each kind of descriptor a caller may write to. Each case's lambda
 * builds its descriptor fresh, ReaderGone is asked once, and both ends are closed. Only a pipe
 * whose read end closed and a socket whose peer closed count as gone; a full pipe, a half-shut
 * socket, /dev/null and a terminal do not.
 */
#include "platform/process/reader_watch.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <utility>

#include <gtest/gtest.h>

namespace {

// The descriptor we would write to, and whether its reader counts as gone,
// for each kind of standard output a caller can hand us.
TEST(ReaderWatch, OnlyAPipeOrSocketWhoseReaderClosedIsGone) {
  struct Case {
    const char* name;
    bool gone;
    // The descriptor we write to, and the other end where the case keeps
    // it open (-1 when none).
    std::function<std::pair<int, int>()> open;
  };
  const Case cases[] = {
      {"pipe, reader open", false,
       [] {
         int fds[2];
         EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
         return std::pair(fds[1], fds[0]);  // the reader open, unread
       }},
      {"pipe, reader open, pipe full", false,
       [] {
         int fds[2];
         EXPECT_EQ(::pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
         const std::string block(4096, 'x');
         // The write end is nonblocking, so this loop fills the pipe until write fails, proving
         // that a missing POLLOUT is not taken for a lost reader.
         while (::write(fds[1], block.data(), block.size()) > 0) {
         }
         return std::pair(fds[1], fds[0]);
       }},
      {"pipe, reader closed", true,
       [] {
         int fds[2];
         EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
         ::close(fds[0]);
         return std::pair(fds[1], -1);
       }},
      {"socket, peer open", false,
       [] {
         int fds[2];
         EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
         return std::pair(fds[0], fds[1]);
       }},
      {"socket, peer only stopped writing", false,
       [] {
         int fds[2];
         EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
         ::shutdown(fds[1], SHUT_WR);
         return std::pair(fds[0], fds[1]);
       }},
      {"socket, peer closed", true,
       [] {
         int fds[2];
         EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
         ::close(fds[1]);
         return std::pair(fds[0], -1);
       }},
      {"/dev/null", false, [] { return std::pair(::open("/dev/null", O_WRONLY | O_CLOEXEC), -1); }},
      {"a terminal whose other side closed", false,
       [] {
         const int terminal = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
         EXPECT_GE(terminal, 0);
         EXPECT_EQ(::grantpt(terminal), 0);
         EXPECT_EQ(::unlockpt(terminal), 0);
         const int peer = ::open(::ptsname(terminal), O_WRONLY | O_NOCTTY | O_CLOEXEC);
         ::close(terminal);
         return std::pair(peer, -1);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto [fd, other] = c.open();
    ASSERT_GE(fd, 0);
    EXPECT_EQ(platform::ReaderGone(fd), c.gone);
    ::close(fd);
    // -1 marks a case whose other end is already closed or never existed, so nothing is closed
    // twice.
    if (other >= 0) ::close(other);
  }
}

}  // namespace
