#include "platform/process/job_control.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/process/process_group.h"

namespace platform {

namespace {

bool IsJobControlStop(int signal) { return signal == SIGTSTP || signal == SIGTTIN || signal == SIGTTOU; }

// Stops us as the tool was stopped, so that the shell that runs us sees its
// job stop; returns once we are continued. False when we could not stop:
// SIGTSTP ignored or blocked, or our group orphaned (the kernel then drops
// it, as no shell is left to continue us).
bool StopLikeTheTool() {
  struct sigaction current {};
  sigset_t mask;
  if (::sigaction(SIGTSTP, nullptr, &current) != 0 || current.sa_handler != SIG_DFL) return false;
  if (::sigprocmask(SIG_SETMASK, nullptr, &mask) != 0 || sigismember(&mask, SIGTSTP)) return false;
  // SIGCONT continues us whether blocked or not; blocked, it stays pending
  // and shows that we were stopped.
  sigset_t cont, previous;
  sigemptyset(&cont);
  sigaddset(&cont, SIGCONT);
  ::sigprocmask(SIG_BLOCK, &cont, &previous);
  const timespec now = {0, 0};
  while (::sigtimedwait(&cont, nullptr, &now) == SIGCONT) {
  }
  ::raise(SIGTSTP);
  sigset_t pending;
  sigemptyset(&pending);
  ::sigpending(&pending);
  const bool continued = sigismember(&pending, SIGCONT) == 1;
  while (::sigtimedwait(&cont, nullptr, &now) == SIGCONT) {
  }
  ::sigprocmask(SIG_SETMASK, &previous, nullptr);
  return continued;
}

}  // namespace

int JobControl::TerminalForTheTool() { return supervision_ ? supervision_->TerminalWhoseForegroundWeAre() : -1; }

pid_t JobControl::GroupForTheTool(int terminal) {
  if (terminal >= 0) watch_.emplace(0);
  return watch_ && watch_->Watching() ? watch_->Pid() : 0;
}

void JobControl::Started(int terminal, bool started) {
  if (!started) {
    if (terminal >= 0) SetForeground(terminal, ::getpgrp());
    watch_.reset();
    return;
  }
  if (terminal >= 0) terminal_ = terminal;
}

int JobControl::TakeSignal() {
  const int signal = watch_ ? watch_->Take() : 0;
  if (first_signal_ == 0) first_signal_ = signal;
  return signal;
}

void JobControl::FollowStop(pid_t pid, pid_t group, bool& leader_ended) {
  if (supervision_ == nullptr || !follow_ || leader_ended) return;
  // One look tells an end (remembered, so that the wait need not look
  // again) from a stop; only a stop is then taken, so that it is not
  // reported twice.
  siginfo_t info{};
  if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WSTOPPED | WNOHANG | WNOWAIT) != 0 ||
      info.si_pid != pid) {
    return;
  }
  if (info.si_code != CLD_STOPPED) {
    leader_ended = true;
    return;
  }
  info = {};
  if (::waitid(P_PID, static_cast<id_t>(pid), &info, WSTOPPED | WNOHANG) != 0 || info.si_pid != pid ||
      !IsJobControlStop(info.si_status)) {
    return;
  }
  TakeBackTerminal(group);
  const bool continued = StopLikeTheTool();
  // Continued in the foreground (fg): the tool gets it back. In the
  // background (bg) it goes on without, as it would in our group.
  if (terminal_ < 0) terminal_ = supervision_->TerminalWhoseForegroundWeAre();
  if (terminal_ >= 0 && ForegroundIs(terminal_, ::getpgrp())) {
    SetForeground(terminal_, group);
    if (!watch_) watch_.emplace(group);
  }
  ::kill(-group, SIGCONT);
  // Nobody can continue us: a tool that keeps stopping is left stopped
  // until a stop (which continues it) or its end, rather than woken in a loop.
  if (!continued) follow_ = false;
}

void JobControl::TakeBackTerminal(pid_t group) {
  if (terminal_ >= 0 && ForegroundIs(terminal_, group)) SetForeground(terminal_, ::getpgrp());
}

void JobControl::End(pid_t group) {
  TakeBackTerminal(group);
  watch_.reset();
}

}  // namespace platform
