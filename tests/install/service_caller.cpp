// Calls the cmdrunner service directly, the way a hostile or careless
// caller would, for checks/service.sh and the private-bus tests. The bus is
// the system bus (DBUS_SYSTEM_BUS_ADDRESS may name another).
//   service_caller huge BYTES      a word of BYTES bytes
//   service_caller types           the method with the wrong argument types
//   service_caller not-a-pipe WORD the word with /dev/null as the output
//   service_caller no-dialog WORD  the word, interactive authorisation not allowed
//   service_caller never-read WORD READY_FILE
//                                  calls, says so in READY_FILE, then never
//                                  reads its connection or its pipe again
//   service_caller burst COUNT SECONDS WORD
//                                  COUNT calls at once on one connection;
//                                  after SECONDS, how many got each answer
//                                  ("NAME COUNT" lines, "unanswered COUNT")
//   service_caller timed WORD      one call, on a connection already up;
//                                  then "answered in MICROSECONDS"
//   service_caller timed-bus       ten calls to the bus itself, the same way
//   service_caller forge           a NameOwnerChanged "this name has left"
//                                  for every unique name on the bus, sent to
//                                  the service as if from the bus
// Prints each call's error name, or "reply STATUS SIGNAL REPORT_BYTES".
#include <fcntl.h>
#include <poll.h>
#include <systemd/sd-bus.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr const char* kName = "io.github.cmdrunner1";
constexpr const char* kPath = "/io/github/cmdrunner1";
constexpr const char* kInterface = "io.github.cmdrunner1.Service";
constexpr const char* kMethod = "RunBatchToPipe";

// Everything in the pipe now, without waiting.
size_t Drain(int fd) {
  size_t total = 0;
  char buffer[65536];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) total += static_cast<size_t>(n);
  return total;
}

sd_bus_message* NewCall(sd_bus* bus, int output, const std::string& word) {
  sd_bus_message* call = nullptr;
  sd_bus_message_new_method_call(bus, &call, kName, kPath, kInterface, kMethod);
  sd_bus_message_append(call, "h", output);
  sd_bus_message_append_array(call, 'y', word.data(), word.size());
  return call;
}

void Print(sd_bus_message* reply, const sd_bus_error& error, size_t report_bytes) {
  if (sd_bus_error_is_set(&error)) {
    std::printf("%s\n", error.name);
    return;
  }
  int32_t status = 0, signal = 0;
  sd_bus_message_read(reply, "ii", &status, &signal);
  std::printf("reply %d %d %zu\n", status, signal, report_bytes);
}

// One call, the report read as it comes (the pipe is large enough for the
// short reports these calls get).
int CallWord(sd_bus* bus, const std::string& word, bool interactive = true, int output = -1) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return 1;
  fcntl(ends[0], F_SETPIPE_SZ, 1 << 20);
  sd_bus_set_allow_interactive_authorization(bus, interactive);
  sd_bus_message *call = NewCall(bus, output >= 0 ? output : ends[1], word), *reply = nullptr;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_call(bus, call, 60'000'000, &error, &reply);
  Print(reply, error, Drain(ends[0]));
  sd_bus_error_free(&error);
  sd_bus_message_unref(reply);
  sd_bus_message_unref(call);
  ::close(ends[0]);
  ::close(ends[1]);
  return 0;
}

uint64_t Now() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000000 + static_cast<uint64_t>(now.tv_nsec) / 1000;
}

int Burst(sd_bus* bus, int count, double seconds, const std::string& word) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return 1;
  sd_bus_set_allow_interactive_authorization(bus, 0);
  std::map<std::string, int> answers;
  int answered = 0;
  std::vector<sd_bus_slot*> slots;
  std::pair<std::map<std::string, int>*, int*> tally{&answers, &answered};
  for (int i = 0; i < count; ++i) {
    sd_bus_message* call = NewCall(bus, ends[1], word);
    sd_bus_slot* slot = nullptr;
    sd_bus_call_async(
        bus, &slot, call,
        [](sd_bus_message* reply, void* userdata, sd_bus_error*) {
          auto& counts = *static_cast<std::pair<std::map<std::string, int>*, int*>*>(userdata);
          const sd_bus_error* error = sd_bus_message_get_error(reply);
          ++(*counts.first)[error ? error->name : "reply"];
          ++*counts.second;
          return 0;
        },
        &tally, 0);
    slots.push_back(slot);
    sd_bus_message_unref(call);
  }
  const uint64_t end = Now() + static_cast<uint64_t>(seconds * 1e6);
  while (answered < count && Now() < end) {
    Drain(ends[0]);
    if (sd_bus_process(bus, nullptr) > 0) continue;
    sd_bus_wait(bus, 100'000);
  }
  for (const auto& [name, n] : answers) std::printf("%s %d\n", name.c_str(), n);
  std::printf("unanswered %d\n", count - answered);
  std::fflush(stdout);
  for (sd_bus_slot* slot : slots) sd_bus_slot_unref(slot);
  return 0;
}

int Forge(sd_bus* bus) {
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* names = nullptr;
  if (sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ListNames",
                         &error, &names, "") < 0) {
    std::printf("ListNames: %s\n", error.message);
    return 1;
  }
  const char* own = nullptr;
  sd_bus_get_unique_name(bus, &own);
  char** list = nullptr;
  sd_bus_message_read_strv(names, &list);
  int sent = 0;
  for (char** name = list; name && *name; ++name) {
    if ((*name)[0] == ':' && std::strcmp(*name, own) != 0) {
      sd_bus_message* signal = nullptr;
      sd_bus_message_new_signal(bus, &signal, "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameOwnerChanged");
      sd_bus_message_set_destination(signal, kName);
      sd_bus_message_append(signal, "sss", *name, *name, "");
      if (sd_bus_send(bus, signal, nullptr) >= 0) ++sent;
      sd_bus_message_unref(signal);
    }
    free(*name);
  }
  free(list);
  sd_bus_message_unref(names);
  sd_bus_flush(bus);
  std::printf("forged %d\n", sent);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::string mode = argv[1];
  sd_bus* bus = nullptr;
  if (sd_bus_open_system(&bus) < 0) {
    std::printf("no bus\n");
    return 1;
  }
  // Closed on every way out, so that what a mode leaves queued is sent.
  const std::unique_ptr<sd_bus, sd_bus* (*)(sd_bus*)> owned(bus, sd_bus_flush_close_unref);
  if (mode == "huge" && argc == 3) return CallWord(bus, std::string(std::stoul(argv[2]), 'a'));
  if (mode == "no-dialog" && argc == 3) return CallWord(bus, argv[2], false);
  if (mode == "not-a-pipe" && argc == 3) {
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    return CallWord(bus, argv[2], true, null);
  }
  if (mode == "burst" && argc == 5) return Burst(bus, std::stoi(argv[2]), std::stod(argv[3]), argv[4]);
  if (mode == "forge" && argc == 2) return Forge(bus);
  if (mode == "timed-bus" && argc == 2) {
    // Ten round trips to the bus itself, which never reach the service:
    // what a flood does to the bus every call of ours goes through.
    const char* unique = nullptr;
    if (sd_bus_get_unique_name(bus, &unique) < 0) return 1;
    const uint64_t start = Now();
    for (int i = 0; i < 10; ++i) {
      sd_bus_message* reply = nullptr;
      if (sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId",
                             nullptr, &reply, "") < 0) return 1;
      sd_bus_message_unref(reply);
    }
    std::printf("answered in %llu us\n", static_cast<unsigned long long>(Now() - start));
    return 0;
  }
  if (mode == "timed" && argc == 3) {
    // The connection is up before the clock starts: what is timed is the
    // call, from its sending to its answer with the report read.
    const char* unique = nullptr;
    if (sd_bus_get_unique_name(bus, &unique) < 0) return 1;
    const uint64_t start = Now();
    CallWord(bus, argv[2]);
    std::printf("answered in %llu us\n", static_cast<unsigned long long>(Now() - start));
    return 0;
  }
  if (mode == "types") {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return 1;
    for (const char* signature : {"s", "ay", "ayh", "hayay", "", "i"}) {
      sd_bus_message *call = nullptr, *reply = nullptr;
      sd_bus_error error = SD_BUS_ERROR_NULL;
      sd_bus_message_new_method_call(bus, &call, kName, kPath, kInterface, kMethod);
      const std::string_view s = signature;
      if (s == "s") sd_bus_message_append(call, "s", "%3Cjob%3E");
      if (s == "ay") sd_bus_message_append(call, "ay", 1, 'a');
      if (s == "ayh") sd_bus_message_append(call, "ayh", 1, 'a', ends[1]);
      if (s == "hayay") sd_bus_message_append(call, "hayay", ends[1], 1, 'a', 1, 'b');
      if (s == "i") sd_bus_message_append(call, "i", 7);
      sd_bus_call(bus, call, 60'000'000, &error, &reply);
      Print(reply, error, 0);
      sd_bus_error_free(&error);
      sd_bus_message_unref(reply);
      sd_bus_message_unref(call);
    }
    return 0;
  }
  if (mode == "never-read" && argc == 4) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return 1;
    sd_bus_message* call = NewCall(bus, ends[1], argv[2]);
    sd_bus_send(bus, call, nullptr);
    sd_bus_flush(bus);
    const int ready = ::open(argv[3], O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (ready >= 0) ::close(ready);
    for (;;) ::pause();
  }
  return 2;
}
