// A stand-in for polkitd on a private bus, for tests: it owns
// org.freedesktop.PolicyKit1 there and says yes to every check.
//   polkit_yes BUS_ADDRESS
#include <systemd/sd-bus.h>

#include <cstdio>

namespace {

// Every check is answered authorized and unchallenged with no details, whatever subject, action or
// details it names.
int OnCheck(sd_bus_message* call, void*, sd_bus_error*) {
  // (is_authorized, is_challenge, details)
  return sd_bus_reply_method_return(call, "(bba{ss})", 1, 0, 0);
}

int OnCancel(sd_bus_message* call, void*, sd_bus_error*) { return sd_bus_reply_method_return(call, ""); }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: polkit_yes BUS_ADDRESS\n");
    return 2;
  }
  // These signatures must match the Authority interface that callers use: sd-bus refuses a call
  // whose arguments differ before any handler runs.
  static const sd_bus_vtable vtable[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_METHOD("CheckAuthorization", "(sa{sv})sa{ss}us", "(bba{ss})", OnCheck, 0),
      SD_BUS_METHOD("CancelCheckAuthorization", "s", "", OnCancel, 0),
      SD_BUS_VTABLE_END,
  };
  sd_bus* bus = nullptr;
  int r = sd_bus_new(&bus);
  if (r >= 0) r = sd_bus_set_address(bus, argv[1]);
  // As a bus client, sd_bus_start says Hello and gets a unique name, which requesting the
  // well-known name needs.
  if (r >= 0) r = sd_bus_set_bus_client(bus, 1);
  if (r >= 0) r = sd_bus_start(bus);
  if (r >= 0) {
    r = sd_bus_add_object_vtable(bus, nullptr, "/org/freedesktop/PolicyKit1/Authority",
                                 "org.freedesktop.PolicyKit1.Authority", vtable, nullptr);
  }
  if (r >= 0) r = sd_bus_request_name(bus, "org.freedesktop.PolicyKit1", 0);
  // An error from setup or from processing ends the loop; the process then returns 1 in every
  // case.
  while (r >= 0) {
    r = sd_bus_process(bus, nullptr);
    // Zero means nothing was pending, so it blocks until the connection has work.
    if (r == 0) r = sd_bus_wait(bus, UINT64_MAX);
  }
  std::fprintf(stderr, "polkit_yes: %d\n", r);
  sd_bus_flush_close_unref(bus);
  return 1;
}
