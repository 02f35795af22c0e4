// Calls the cmdrunner service directly, the way a hostile or careless
// caller would, for checks/service.sh:
//   service_caller huge BYTES      a word of BYTES bytes
//   service_caller types           RunBatch with the wrong argument types
//   service_caller never-read WORD READY_FILE
//                                  calls, says so in READY_FILE, then never
//                                  reads its connection again
// Prints each call's error name, or "reply STATUS SIGNAL REPORT_BYTES".
#include <fcntl.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr const char* kName = "io.github.cmdrunner1";
constexpr const char* kPath = "/io/github/cmdrunner1";
constexpr const char* kInterface = "io.github.cmdrunner1.Service";

void Print(sd_bus_message* reply, const sd_bus_error& error) {
  if (sd_bus_error_is_set(&error)) {
    std::printf("%s\n", error.name);
    return;
  }
  int32_t status = 0, signal = 0;
  const void* bytes = nullptr;
  size_t size = 0;
  sd_bus_message_read(reply, "ii", &status, &signal);
  sd_bus_message_read_array(reply, 'y', &bytes, &size);
  std::printf("reply %d %d %zu\n", status, signal, size);
}

int CallWord(sd_bus* bus, const std::string& word) {
  sd_bus_message *call = nullptr, *reply = nullptr;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message_new_method_call(bus, &call, kName, kPath, kInterface, "RunBatch");
  sd_bus_message_append_array(call, 'y', word.data(), word.size());
  sd_bus_call(bus, call, 60'000'000, &error, &reply);
  Print(reply, error);
  sd_bus_error_free(&error);
  sd_bus_message_unref(reply);
  sd_bus_message_unref(call);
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
  if (mode == "huge" && argc == 3) return CallWord(bus, std::string(std::stoul(argv[2]), 'a'));
  if (mode == "types") {
    for (const char* signature : {"s", "ayay", "", "i"}) {
      sd_bus_message *call = nullptr, *reply = nullptr;
      sd_bus_error error = SD_BUS_ERROR_NULL;
      sd_bus_message_new_method_call(bus, &call, kName, kPath, kInterface, "RunBatch");
      if (std::strcmp(signature, "s") == 0) sd_bus_message_append(call, "s", "%3Cjob%3E");
      if (std::strcmp(signature, "ayay") == 0) sd_bus_message_append(call, "ayay", 1, 'a', 1, 'b');
      if (std::strcmp(signature, "i") == 0) sd_bus_message_append(call, "i", 7);
      sd_bus_call(bus, call, 60'000'000, &error, &reply);
      Print(reply, error);
      sd_bus_error_free(&error);
      sd_bus_message_unref(reply);
      sd_bus_message_unref(call);
    }
    return 0;
  }
  if (mode == "never-read" && argc == 4) {
    sd_bus_message* call = nullptr;
    sd_bus_message_new_method_call(bus, &call, kName, kPath, kInterface, "RunBatch");
    sd_bus_message_append_array(call, 'y', argv[2], std::strlen(argv[2]));
    sd_bus_send(bus, call, nullptr);
    sd_bus_flush(bus);
    const int ready = ::open(argv[3], O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (ready >= 0) ::close(ready);
    for (;;) ::pause();
  }
  return 2;
}
