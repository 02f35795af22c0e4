// cmdrunnerd: runs batches as root for callers on the system bus, each
// after polkit's consent. The bus starts it on the first call; it leaves
// when idle.
//
//   cmdrunnerd [--cmdrunner PATH] [--idle-seconds N] [--polkit-seconds N] [--address BUS_ADDRESS]
#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <string_view>

#include "platform/process/debug_log.h"
#include "service/service.h"

int main(int argc, char** argv) {
  // The bus's launch helper starts us with no standard streams: a pipe made
  // later must not take their numbers.
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) < 0 && open("/dev/null", O_RDWR | O_CLOEXEC) < 0) return 1;
  }
  service::ServiceOptions options;
  options.cmdrunner = CMDRUNNER_INSTALLED_PROGRAM;
  for (int i = 1; i < argc; ++i) {
    const std::string_view option = argv[i];
    if (i + 1 >= argc) {
      std::fprintf(stderr, "cmdrunnerd: %s needs a value\n", argv[i]);
      return 2;
    }
    const std::string_view value = argv[++i];
    if (option == "--cmdrunner") {
      options.cmdrunner = value;
    } else if (option == "--address") {
      options.bus_address = value;
    } else if (option == "--idle-seconds" || option == "--polkit-seconds") {
      uint64_t seconds = 0;
      const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), seconds);
      if (error != std::errc() || end != value.data() + value.size() || seconds == 0 || seconds > 86400) {
        std::fprintf(stderr, "cmdrunnerd: %s takes 1 to 86400\n", argv[i - 1]);
        return 2;
      }
      (option == "--idle-seconds" ? options.idle_usec : options.polkit_timeout_usec) = seconds * 1'000'000;
    } else {
      std::fprintf(stderr, "usage: cmdrunnerd [--cmdrunner PATH] [--idle-seconds N] [--polkit-seconds N] [--address BUS_ADDRESS]\n");
      return 2;
    }
  }
  platform::OpenLog("cmdrunnerd", LOG_AUTHPRIV);
  return service::Service(std::move(options)).Run();
}
