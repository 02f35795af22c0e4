// A C++ caller that gives up on a batch: Run with a stop requested from
// another thread once the batch's first tool has written its process ID.
// Built against the installed client library by the install test.
//
//   stop_client ELEVATION FOLDER CASE    (ELEVATION: pkexec, sudo or none)
//
// The batch is the one stop_check.py uses: FOLDER/CASE.pid from a tool that
// then sleeps, and a later command that touches FOLDER/CASE.later. Prints
// the outcome's kind; exits 0 when it is "cancelled".
#include <unistd.h>

#include <chrono>
#include <cmdrunner/client.h>
#include <cstdlib>
#include <iostream>
#include <stop_token>
#include <string>
#include <thread>

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: stop_client ELEVATION FOLDER CASE\n";
    return 2;
  }
  const std::string elevation = argv[1], folder = argv[2], name = argv[3];
  const std::string pid_file = folder + "/" + name + ".pid";
  const cmdrunner::Batch batch = {
      {"/bin/sh", {"-c", "echo $$ > \"$0.tmp\"; mv \"$0.tmp\" \"$0\"; exec sleep 30", pid_file}, true},
      {"/usr/bin/touch", {folder + "/" + name + ".later"}, true},
  };
  cmdrunner::RunOptions options;
  // The installed one, unless CMDRUNNER names another (a build, tried by hand).
  if (const char* program = std::getenv("CMDRUNNER")) options.program = program;
  if (elevation == "pkexec") options.elevation = cmdrunner::Elevation::kPkexec;
  if (elevation == "sudo") options.elevation = cmdrunner::Elevation::kSudo;

  std::stop_source stop;
  std::jthread requester([&stop, &pid_file] {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (::access(pid_file.c_str(), F_OK) != 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    stop.request_stop();
  });
  const auto outcome = cmdrunner::Run(batch, options, stop.get_token());
  if (!outcome) {
    std::cerr << "cannot run the batch: " << outcome.error() << "\n";
    return 1;
  }
  std::cout << cmdrunner::KindName(outcome->kind) << " (status " << outcome->status << ")\n";
  return outcome->kind == cmdrunner::OutcomeKind::kCancelled ? 0 : 1;
}
