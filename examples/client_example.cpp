// Runs a batch through cmdrunner from C++ with the client library: makes a
// folder, sets its mode and lists it, then prints the outcome.
//
//   g++ -std=c++20 client_example.cpp $(pkg-config --cflags --libs cmdrunner-client) -o client_example
//   ./client_example [--pkexec] [CMDRUNNER [FOLDER]]
//
// CMDRUNNER defaults to the installed cmdrunner (RunOptions' default: the one
// installed with the library, or from a build tree the first of
// /usr/bin/cmdrunner and /usr/local/bin/cmdrunner), FOLDER to "my folder" in
// a new folder of its own under $TMPDIR or /tmp: the example prints its path
// first, keeps it when the batch is all handled, for you to look at and
// remove, and removes it otherwise.
// examples/run_batch.py does the same from Python and prints the same lines.
#include <stdlib.h>

#include <cmdrunner/client.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <string_view>

namespace {

// A new folder under $TMPDIR or /tmp, as Python's tempfile.mkdtemp makes it.
std::string NewFolder() {
  const char* tmpdir = std::getenv("TMPDIR");
  std::string base = (tmpdir && *tmpdir ? tmpdir : "/tmp") + std::string("/cmdrunner-example.XXXXXX");
  if (!::mkdtemp(base.data())) return std::string();
  return base;
}

// The folder the example made for itself, removed on leaving unless kept.
struct MadeFolder {
  std::string path;
  bool keep = false;
  ~MadeFolder() {
    std::error_code ignored;
    if (!path.empty() && !keep) std::filesystem::remove_all(path, ignored);
  }
};

void Print(const cmdrunner::Outcome& outcome) {
  std::cout << cmdrunner::KindName(outcome.kind) << " (status " << outcome.status << ", code "
            << (outcome.code ? std::to_string(*outcome.code) : "none") << ")\n";
  if (!outcome.message.empty()) std::cout << "message: " << outcome.message << "\n";
  if (!outcome.command.empty()) std::cout << "command: " << outcome.command << "\n";
  // The result is the tool's own text, its last line end included when it wrote one.
  if (!outcome.result.empty()) std::cout << "result: " << outcome.result << (outcome.result.ends_with('\n') ? "" : "\n");
}

}  // namespace

int main(int argc, char** argv) {
  constexpr std::string_view kUsage = "usage: client_example [--pkexec] [CMDRUNNER [FOLDER]]\n";
  int next = 1;
  if (argc > next && (std::string_view(argv[next]) == "--help" || std::string_view(argv[next]) == "-h")) {
    std::cout << kUsage;
    return 0;
  }
  const bool pkexec = argc > next && std::string_view(argv[next]) == "--pkexec";
  if (pkexec) ++next;
  // No cmdrunner's path begins with "-": an option this example does not know.
  if ((argc > next && argv[next][0] == '-') || argc > next + 2) {
    std::cerr << kUsage;
    return 2;
  }
  cmdrunner::RunOptions options;  // by default the installed cmdrunner, started directly
  if (argc > next) options.program = argv[next++];
  MadeFolder made;
  if (argc <= next) {
    made.path = NewFolder();
    if (made.path.empty()) {
      std::cerr << "cannot make a folder for the example: " << std::strerror(errno) << "\n";
      return 2;
    }
    std::cout << "folder: " << made.path << "/my folder" << std::endl;
  }
  const std::string folder = argc > next ? argv[next] : made.path + "/my folder";

  // Plain values: no XML, no percent-encoding, no spawning by hand.
  const cmdrunner::Batch batch = {
      {"/bin/mkdir", {"-p", folder}, true},  // tool_path, values, fail_on_error
      {"/bin/chmod", {"750", folder}, true},
      {"/bin/ls", {"-ld", folder}, true},
  };
  if (pkexec) options.elevation = cmdrunner::Elevation::kPkexec;  // as root, after polkit says yes

  const cmdrunner::Result<cmdrunner::Outcome> outcome = cmdrunner::Run(batch, options);
  if (!outcome) {
    std::cerr << "cannot run the batch: " << outcome.error() << "\n";
    return 2;
  }
  Print(*outcome);
  switch (outcome->kind) {
    case cmdrunner::OutcomeKind::kAllHandled:
      made.keep = true;  // kept only where the batch made it as asked
      return 0;  // the folder is there, mode 750
    case cmdrunner::OutcomeKind::kCommandFailed:
      return 1;  // outcome->command failed with outcome->code; outcome->result says why
    default:
      return 1;  // refused, not started, elevation refused or dismissed, ...
  }
}
