#include "platform/process/reader_watch.h"

#include <poll.h>
#include <sys/stat.h>

namespace platform {

bool CanLoseReader(int fd) {
  struct stat status;
  if (::fstat(fd, &status) != 0) return false;
  return S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode);
}

bool ReaderGone(int fd) { return CanLoseReader(fd) && ReaderGoneFromPipeOrSocket(fd); }

bool ReaderGoneFromPipeOrSocket(int fd) {
  // No events asked for: POLLERR and POLLHUP come whether asked or not, and
  // a full pipe (no POLLOUT) is a reader that is slow, not gone.
  pollfd watched = {fd, 0, 0};
  return ::poll(&watched, 1, 0) == 1 && (watched.revents & kReaderGoneEvents) != 0;
}

}  // namespace platform
