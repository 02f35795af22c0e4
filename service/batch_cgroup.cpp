#include "service/batch_cgroup.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>

namespace service {

namespace {

std::string ErrorText(int error) { return std::strerror(error); }

// The whole of a small file (the kernel's files under /proc and the cgroup
// hierarchy), opened relative to DIRECTORY when given; empty when it cannot
// be read.
std::string ReadSmallFile(int directory, const std::string& name) {
  const platform::UniqueFd fd(::openat(directory, name.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return {};
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd.Get(), buffer, sizeof buffer);
    if (n > 0) {
      text.append(buffer, static_cast<size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return text;
    }
  }
}

// Writes TEXT to a control file of a group; errno tells why not.
bool WriteControl(int directory, const char* name, std::string_view text) {
  const platform::UniqueFd fd(::openat(directory, name, O_WRONLY | O_CLOEXEC));
  return fd && ::write(fd.Get(), text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

bool WriteControl(const std::string& path, std::string_view text) { return WriteControl(AT_FDCWD, path.c_str(), text); }

// mountinfo writes a space, tab, newline and backslash in a path as \ooo.
std::string Unescape(std::string_view field) {
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size() &&
        std::all_of(field.begin() + i + 1, field.begin() + i + 4, [](char c) { return c >= '0' && c <= '7'; })) {
      out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
      i += 3;
    } else {
      out += field[i];
    }
  }
  return out;
}

std::vector<std::string_view> Split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (size_t start = 0;;) {
    const size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

// The groups directly below a group's directory.
std::vector<std::string> ChildGroups(int directory) {
  std::vector<std::string> names;
  const int copy = ::openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (copy < 0) return names;
  DIR* listing = ::fdopendir(copy);
  if (!listing) {
    ::close(copy);
    return names;
  }
  while (const dirent* entry = ::readdir(listing)) {
    if (entry->d_type == DT_DIR && std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
      names.emplace_back(entry->d_name);
    }
  }
  ::closedir(listing);
  return names;
}

void CollectProcesses(int directory, std::vector<pid_t>& pids) {
  // Kept while the lines, views into it, are read.
  const std::string procs = ReadSmallFile(directory, "cgroup.procs");
  for (const std::string_view line : Split(procs, '\n')) {
    pid_t pid = 0;
    const auto [end, error] = std::from_chars(line.data(), line.data() + line.size(), pid);
    if (error == std::errc() && end == line.data() + line.size() && pid > 0) pids.push_back(pid);
  }
  for (const std::string& name : ChildGroups(directory)) {
    const platform::UniqueFd child(::openat(directory, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (child) CollectProcesses(child.Get(), pids);
  }
}

// Removes the groups below DIRECTORY, deepest first (a batch run as root may
// have made some).
void RemoveChildGroups(int directory) {
  for (const std::string& name : ChildGroups(directory)) {
    const platform::UniqueFd child(::openat(directory, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (child) RemoveChildGroups(child.Get());
    ::unlinkat(directory, name.c_str(), AT_REMOVEDIR);
  }
}

bool IsUnifiedHierarchy(const std::string& path) {
  struct statfs about {};
  return ::statfs(path.c_str(), &about) == 0 && about.f_type == CGROUP2_SUPER_MAGIC;
}

// systemd marks a group it delegates with this attribute (Delegate=yes).
bool MarkedDelegated(const std::string& path) {
  for (const char* name : {"trusted.delegate", "user.delegate"}) {
    char value[8] = {};
    const ssize_t n = ::getxattr(path.c_str(), name, value, sizeof value - 1);
    if (n > 0 && value[0] == '1') return true;
  }
  return false;
}

}  // namespace

std::string UnifiedMountPoint(std::string_view mountinfo) {
  // ID PARENT MAJOR:MINOR ROOT MOUNT_POINT OPTIONS [OPTIONAL...] - TYPE SOURCE SUPER_OPTIONS
  for (const std::string_view line : Split(mountinfo, '\n')) {
    const std::vector<std::string_view> fields = Split(line, ' ');
    const auto dash = std::find(fields.begin(), fields.end(), "-");
    if (dash == fields.end() || dash + 1 == fields.end() || fields.size() < 6) continue;
    // Only a mount of the whole hierarchy: our group's path is from its root.
    if (dash[1] == "cgroup2" && fields[3] == "/") return Unescape(fields[4]);
  }
  return {};
}

std::string UnifiedGroupPath(std::string_view proc_cgroup) {
  for (const std::string_view line : Split(proc_cgroup, '\n')) {
    if (line.substr(0, 3) == "0::" && line.size() > 3) return std::string(line.substr(3));
  }
  return {};
}

std::string ProgramOf(pid_t pid) {
  const std::string proc = "/proc/" + std::to_string(pid);
  char target[4096];
  const ssize_t n = ::readlink((proc + "/exe").c_str(), target, sizeof target);
  if (n > 0 && static_cast<size_t>(n) < sizeof target) return std::string(target, static_cast<size_t>(n));
  // A kernel thread has no executable; one that has ended, not even a name.
  std::string name = ReadSmallFile(AT_FDCWD, proc + "/comm");
  if (!name.empty() && name.back() == '\n') name.pop_back();
  return name.empty() ? "(gone)" : "[" + name + "]";
}

BatchGroup::BatchGroup(std::string path, platform::UniqueFd directory)
    : path_(std::move(path)), directory_(std::move(directory)) {}

BatchGroup::~BatchGroup() {
  if (!removed_ && !Populated()) Remove();
}

bool BatchGroup::Kill() const { return WriteControl(directory_.Get(), "cgroup.kill", "1"); }

bool BatchGroup::Populated() const {
  const std::string events = ReadSmallFile(directory_.Get(), "cgroup.events");
  for (const std::string_view line : Split(events, '\n')) {
    if (line == "populated 1") return true;
  }
  return false;
}

std::vector<pid_t> BatchGroup::Processes() const {
  std::vector<pid_t> pids;
  CollectProcesses(directory_.Get(), pids);
  std::sort(pids.begin(), pids.end());
  pids.erase(std::unique(pids.begin(), pids.end()), pids.end());
  return pids;
}

bool BatchGroup::Remove() {
  if (removed_) return true;
  RemoveChildGroups(directory_.Get());
  removed_ = ::rmdir(path_.c_str()) == 0 || errno == ENOENT;
  return removed_;
}

std::unique_ptr<ServiceGroups> ServiceGroups::ForThisProcess() {
  const std::string mount = UnifiedMountPoint(ReadSmallFile(AT_FDCWD, "/proc/self/mountinfo"));
  const std::string group = UnifiedGroupPath(ReadSmallFile(AT_FDCWD, "/proc/self/cgroup"));
  if (mount.empty() || group.empty()) {
    auto off = std::make_unique<ServiceGroups>("", false);
    off->problem_ = "no cgroup v2 hierarchy is mounted";
    return off;
  }
  const std::string own = group == "/" ? mount : mount + group;
  // Under systemd a group is the unit's: the service divides only one handed
  // to it. Elsewhere nobody manages the hierarchy, and the service makes a
  // group of its own in the one it finds itself in.
  const bool systemd = ::access("/run/systemd/system", F_OK) == 0;
  if (systemd && !MarkedDelegated(own)) {
    auto off = std::make_unique<ServiceGroups>("", false);
    off->problem_ = "its control group " + group + " is not delegated to it (Delegate=yes)";
    return off;
  }
  return std::make_unique<ServiceGroups>(own, systemd);
}

ServiceGroups::ServiceGroups(std::string own_directory, bool delegated) : own_(std::move(own_directory)) {
  if (own_.empty()) {
    problem_ = "no cgroup v2 hierarchy is mounted";
  } else {
    SetUp(delegated);
  }
}

void ServiceGroups::SetUp(bool delegated) {
  if (!IsUnifiedHierarchy(own_)) {
    problem_ = own_ + " is not a cgroup v2 hierarchy";
    return;
  }
  base_ = delegated ? own_ : own_ + "/cmdrunnerd-" + std::to_string(::getpid());
  if (!delegated) {
    if (::mkdir(base_.c_str(), 0755) != 0) {
      problem_ = "cannot make " + base_ + ": " + ErrorText(errno);
      return;
    }
    made_base_ = true;
  }
  // A group with groups below it holds no process of its own once any
  // controller is enabled for them: the service moves to a leaf first.
  const std::string leaf = base_ + "/supervisor";
  if (::mkdir(leaf.c_str(), 0755) != 0 && errno != EEXIST) {
    problem_ = "cannot make " + leaf + ": " + ErrorText(errno);
    return;
  }
  if (::access((leaf + "/cgroup.kill").c_str(), W_OK) != 0) {
    problem_ = "the kernel cannot kill a whole group (cgroup.kill, Linux 5.14)";
    return;
  }
  if (!WriteControl(leaf + "/cgroup.procs", "0")) {
    problem_ = "cannot move into " + leaf + ": " + ErrorText(errno);
    return;
  }
  moved_ = true;
}

ServiceGroups::~ServiceGroups() {
  if (!made_base_) return;  // a delegated group is the unit's, which systemd removes
  // Back to where it started, so that its own group can go.
  if (moved_) WriteControl(own_ + "/cgroup.procs", "0");
  ::rmdir((base_ + "/supervisor").c_str());
  ::rmdir(base_.c_str());
}

std::unique_ptr<BatchGroup> ServiceGroups::MakeBatchGroup(std::string* why) {
  if (!Enabled()) return nullptr;
  // A group of the same name may stay from a batch of an earlier run under
  // the same unit: the next number is taken.
  for (int attempt = 0; attempt < 1000; ++attempt) {
    std::string path = base_ + "/batch-" + std::to_string(next_batch_++);
    if (::mkdir(path.c_str(), 0755) != 0) {
      if (errno == EEXIST) continue;
      *why = "cannot make " + path + ": " + ErrorText(errno);
      return nullptr;
    }
    platform::UniqueFd directory(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!directory) {
      *why = "cannot open " + path + ": " + ErrorText(errno);
      ::rmdir(path.c_str());
      return nullptr;
    }
    return std::make_unique<BatchGroup>(std::move(path), std::move(directory));
  }
  *why = "no free name below " + base_;
  return nullptr;
}

}  // namespace service
