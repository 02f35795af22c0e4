// A stand-in for polkitd on a private bus, for the service's tests: owns
// org.freedesktop.PolicyKit1, records each CheckAuthorization (subject,
// flags, details) and each CancelCheckAuthorization, and answers as the
// test says.
//   stand_in_polkit ADDRESS ANSWER_FILE RECORD_FILE
// ANSWER_FILE holds one word, read at each question: authorised,
// not-authorised, dismissed, challenge (not authorised, but a password
// would do), never (no answer until the question is withdrawn), or hold
// (no answer until the file says another word, then that answer, as a
// person at a dialog would give it later), or lost-ANSWER (no answer, as if
// the bus had dropped it). A question asked again without a cancellation
// id, as the service does when an answer is overdue, is answered as polkit
// would answer it without a dialog: ANSWER for lost-ANSWER, challenge while
// a question is never answered or held, else the word. The record gets,
// per question (recheck for one asked again):
//   check subject=NAME flags=N cancel=ID
//   detail KEY=VALUE           (newlines in VALUE written as \n)
// per withdrawal: cancel ID, and per held question answered: released ID
// ANSWER.
#include <systemd/sd-bus.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>

namespace {

struct State {
  std::string answer_file;
  std::string record_file;
  // Questions left unanswered ("never"), by cancellation id.
  std::map<std::string, sd_bus_message*> open;
  // Those of them answered once the answer file stops saying "hold".
  std::map<std::string, sd_bus_message*> held;
};

std::string ReadAnswer(const State& state) {
  std::string answer;
  std::ifstream(state.answer_file) >> answer;
  return answer;
}

void Record(const State& state, const std::string& line) {
  std::ofstream(state.record_file, std::ios::app) << line << '\n';
}

std::string Escaped(const char* value) {
  std::string out;
  for (const char* c = value; *c; ++c) out += *c == '\n' ? std::string("\\n") : std::string(1, *c);
  return out;
}

int Reply(sd_bus_message* call, bool authorized, bool challenge, bool dismissed) {
  sd_bus_message* reply = nullptr;
  int r = sd_bus_message_new_method_return(call, &reply);
  if (r >= 0) r = sd_bus_message_open_container(reply, 'r', "bba{ss}");
  if (r >= 0) r = sd_bus_message_append(reply, "bb", authorized, challenge);
  if (r >= 0) r = sd_bus_message_open_container(reply, 'a', "{ss}");
  if (r >= 0 && dismissed) r = sd_bus_message_append(reply, "{ss}", "polkit.dismissed", "true");
  if (r >= 0) r = sd_bus_message_close_container(reply);
  if (r >= 0) r = sd_bus_message_close_container(reply);
  if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
  sd_bus_message_unref(reply);
  return r;
}

int OnCheck(sd_bus_message* call, void* userdata, sd_bus_error*) {
  auto& state = *static_cast<State*>(userdata);
  const char *kind = nullptr, *action = nullptr, *cancel = nullptr, *key = nullptr, *value = nullptr;
  std::string subject;
  uint32_t flags = 0;
  int r = sd_bus_message_enter_container(call, 'r', "sa{sv}");
  if (r >= 0) r = sd_bus_message_read(call, "s", &kind);
  if (r >= 0) r = sd_bus_message_enter_container(call, 'a', "{sv}");
  while (r >= 0 && (r = sd_bus_message_enter_container(call, 'e', "sv")) > 0) {
    r = sd_bus_message_read(call, "s", &key);
    if (r >= 0 && std::string(key) == "name") {
      r = sd_bus_message_read(call, "v", "s", &value);
      if (r >= 0) subject = value;
    } else if (r >= 0) {
      r = sd_bus_message_skip(call, "v");
    }
    if (r >= 0) r = sd_bus_message_exit_container(call);
  }
  if (r >= 0) r = sd_bus_message_exit_container(call);
  if (r >= 0) r = sd_bus_message_exit_container(call);
  if (r >= 0) r = sd_bus_message_read(call, "s", &action);
  std::ostringstream details;
  if (r >= 0) r = sd_bus_message_enter_container(call, 'a', "{ss}");
  while (r >= 0 && (r = sd_bus_message_read(call, "{ss}", &key, &value)) > 0) {
    details << "detail " << key << '=' << Escaped(value) << '\n';
  }
  if (r >= 0) r = sd_bus_message_exit_container(call);
  if (r >= 0) r = sd_bus_message_read(call, "us", &flags, &cancel);
  if (r < 0) return r;
  const bool again = std::string(cancel).empty();
  Record(state, std::string(again ? "recheck" : "check") + " subject=" + kind + ":" + subject +
                    " flags=" + std::to_string(flags) + " cancel=" + cancel + " action=" + action + "\n" +
                    details.str() + "end");

  std::string answer = ReadAnswer(state);
  const bool lost = answer.rfind("lost-", 0) == 0;
  if (again) {
    if (lost) answer = answer.substr(5);
    if (answer == "never" || answer == "hold") answer = "challenge";
    return Reply(call, answer == "authorised", answer == "challenge", answer == "dismissed");
  }
  if (lost) {
    state.open[cancel] = sd_bus_message_ref(call);
    return 1;
  }
  if (answer == "never" || answer == "hold") {
    (answer == "never" ? state.open : state.held)[cancel] = sd_bus_message_ref(call);
    return 1;
  }
  return Reply(call, answer == "authorised", answer == "challenge", answer == "dismissed");
}

int OnCancel(sd_bus_message* call, void* userdata, sd_bus_error*) {
  auto& state = *static_cast<State*>(userdata);
  const char* id = nullptr;
  int r = sd_bus_message_read(call, "s", &id);
  if (r < 0) return r;
  Record(state, "cancel " + std::string(id));
  for (auto* questions : {&state.open, &state.held}) {
    const auto found = questions->find(id);
    if (found == questions->end()) continue;
    sd_bus_reply_method_errorf(found->second, "org.freedesktop.PolicyKit1.Error.Cancelled", "withdrawn");
    sd_bus_message_unref(found->second);
    questions->erase(found);
  }
  return sd_bus_reply_method_return(call, "");
}

// Answers the held questions once the answer file says what.
void ReleaseHeld(State& state) {
  if (state.held.empty()) return;
  const std::string answer = ReadAnswer(state);
  if (answer == "hold") return;
  for (const auto& [id, call] : state.held) {
    Record(state, "released " + id + " " + answer);
    Reply(call, answer == "authorised", answer == "challenge", answer == "dismissed");
    sd_bus_message_unref(call);
  }
  state.held.clear();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: stand_in_polkit ADDRESS ANSWER_FILE RECORD_FILE\n");
    return 2;
  }
  State state{argv[2], argv[3], {}, {}};
  sd_bus* bus = nullptr;
  int r = sd_bus_new(&bus);
  if (r >= 0) r = sd_bus_set_address(bus, argv[1]);
  if (r >= 0) r = sd_bus_set_bus_client(bus, 1);
  if (r >= 0) r = sd_bus_start(bus);
  static const sd_bus_vtable vtable[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_METHOD("CheckAuthorization", "(sa{sv})sa{ss}us", "(bba{ss})", OnCheck, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_METHOD("CancelCheckAuthorization", "s", "", OnCancel, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_VTABLE_END,
  };
  if (r >= 0)
    r = sd_bus_add_object_vtable(bus, nullptr, "/org/freedesktop/PolicyKit1/Authority",
                                 "org.freedesktop.PolicyKit1.Authority", vtable, &state);
  if (r >= 0) r = sd_bus_request_name(bus, "org.freedesktop.PolicyKit1", 0);
  if (r < 0) {
    std::fprintf(stderr, "stand_in_polkit: cannot serve: %d\n", r);
    return 1;
  }
  for (;;) {
    r = sd_bus_process(bus, nullptr);
    if (r < 0) return 0;  // the bus went: the test is over
    if (r > 0) continue;
    ReleaseHeld(state);
    // A held question is answered within a tenth of a second of the word.
    sd_bus_wait(bus, state.held.empty() ? UINT64_MAX : 100'000);
  }
}
