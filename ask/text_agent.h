#pragma once

#include <sys/types.h>
#include <termios.h>

#include <optional>
#include <string>

// polkit's text agent, pkttyagent, serving this process alone on its
// terminal for the length of a call: what pkexec brings when nobody else
// could ask the user for a password.
class TextAgent {
 public:
  // Whether a text agent could ask anyone: standard input is a terminal.
  static bool CanAsk();

  // Starts pkttyagent for this process and waits until polkit knows it.
  // SIGTERM, SIGINT and SIGHUP may be blocked here; the agent gets them at
  // their defaults, so a Ctrl-C at its prompt reaches it too. Without an
  // agent, why_not says why.
  static std::optional<TextAgent> Start(std::string& why_not);

  TextAgent(TextAgent&& other) noexcept;
  TextAgent& operator=(TextAgent&&) = delete;
  TextAgent(const TextAgent&) = delete;
  TextAgent& operator=(const TextAgent&) = delete;
  // Ends the agent, waits for it and gives the terminal back its settings,
  // echo included, even when the agent was ended at its prompt.
  ~TextAgent();

 private:
  TextAgent(pid_t pid, std::optional<termios> terminal) : pid_(pid), terminal_(terminal) {}
  pid_t pid_;
  std::optional<termios> terminal_;
};
