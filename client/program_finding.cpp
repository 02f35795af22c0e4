// Finding the cmdrunner to start when the caller names none.
//
// Only fixed, absolute places that only root can change are looked at, never
// PATH: with pkexec or sudo the program runs as root, and a PATH entry the
// user can write (~/.local/bin, a virtual environment's bin) would let any
// program running as that user choose what runs as root.
#include <sys/stat.h>
#include <unistd.h>

#include <cmdrunner/client.h>

namespace cmdrunner {

std::vector<std::string> ProgramCandidates() {
  // The package's first: the polkit action and the sudo rule name it.
  return {"/usr/bin/cmdrunner", "/usr/local/bin/cmdrunner"};
}

Result<std::string> FindProgram(const std::vector<std::string>& candidates) {
  std::string tried;
  for (size_t i = 0; i < candidates.size(); ++i) {
    struct stat info;
    const char* path = candidates[i].c_str();
    if (::stat(path, &info) == 0 && S_ISREG(info.st_mode) && ::access(path, X_OK) == 0) return candidates[i];
    tried += (i == 0 ? "" : i + 1 == candidates.size() ? " or " : ", ") + candidates[i];
  }
  return Result<std::string>::Failure(
      "cannot start cmdrunner: there is none at " + tried +
      "; install it (the package, or cmake --install), or name the cmdrunner to start (program= in Python, "
      "RunOptions::program in C++)");
}

}  // namespace cmdrunner
