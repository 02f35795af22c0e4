// A stand-in tool for the cancel latency: with SIGTERM blocked, creates the
// file READY, waits for SIGTERM and writes to STAMP when it came, in
// nanoseconds of CLOCK_MONOTONIC (Python's time.monotonic_ns()), then exits.
// Waits at most 30 seconds.
#define _GNU_SOURCE
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: signal_stamp READY STAMP\n");
    return 2;
  }
  sigset_t term;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  sigprocmask(SIG_BLOCK, &term, NULL);
  const int ready = open(argv[1], O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (ready < 0) return 2;
  close(ready);
  const struct timespec limit = {30, 0};
  if (sigtimedwait(&term, NULL, &limit) != SIGTERM) return 1;
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  char text[32];
  const int length = snprintf(text, sizeof text, "%lld", (long long)now.tv_sec * 1000000000LL + now.tv_nsec);
  const int stamp = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (stamp < 0 || write(stamp, text, (size_t)length) != length) return 2;
  close(stamp);
  return 0;
}
