// Building and reading cmdrunner command documents from C++.
//
// cmdrunner takes one command-line word: an XML command document,
// percent-encoded as a whole, in which the text of every tool_path and every
// value is percent-encoded once more. This library makes that word from plain
// values and reads such a word back, so a caller never writes either encoding
// by hand. It also reads and writes the readable form of a document: the same
// XML with plain texts in tool_path and value.
//
// It also runs a batch: Run starts cmdrunner (directly, through the
// cmdrunner service, pkexec or sudo -n), and ReadOutcome tells from cmdrunner's exit status and
// standard output what happened, so a caller never parses either by hand.
//
// C++20. Link with the cmdrunner-client library (pkg-config cmdrunner-client).
#pragma once

#include <chrono>
#include <cmdrunner/installed.h>
#include <cstddef>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace cmdrunner {

// One tool to run.
struct Command {
  // Absolute path of the tool, started directly (no shell, no search path).
  std::string tool_path;
  // The argument values, in order, each one argument word of the tool,
  // spaces and all. cmdrunner passes no empty value to a tool, so the values
  // after one would move up a place: EncodeWord and WriteReadable refuse an
  // empty value (leave it out instead). A stored word may still hold one;
  // cmdrunner's command-error report shows its place.
  std::vector<std::string> values;
  // When true, a failure of this tool stops the batch: cmdrunner writes its
  // command-error report and exits with the tool's status. When false, a
  // failure is passed over. False by default, as in cmdrunner, whose
  // document may leave it out; the Ansible module's default is true
  // instead, since a task that passes over a failed tool unseen surprises
  // its user.
  bool fail_on_error = false;

  bool operator==(const Command&) const = default;
};

// The commands of one cmdrunner run, in the order they run.
using Batch = std::vector<Command>;

// A value, or the reason there is none.
template <typename T>
class Result {
 public:
  Result(T value) : value_(std::move(value)) {}
  static Result Failure(std::string error) { return Result(std::nullopt, std::move(error)); }

  explicit operator bool() const { return value_.has_value(); }
  const T& operator*() const& { return *value_; }
  T&& operator*() && { return std::move(*value_); }
  const T* operator->() const { return &*value_; }
  // Why there is no value; empty when there is one.
  const std::string& error() const { return error_; }

 private:
  Result(std::nullopt_t, std::string error) : error_(std::move(error)) {}
  std::optional<T> value_;
  std::string error_;
};

// Linux hands one argument word of at most this many bytes to a program.
inline constexpr size_t kMaxWordBytes = 128 * 1024 - 1;

// The word to pass to cmdrunner as its one argument. Fails when a text
// cannot reach the tool as it stands: an empty value (cmdrunner leaves it
// out, and the values after it move up), a NUL byte (no argument or path
// can hold one), bytes that are not UTF-8 (cmdrunner would read them as
// ISO-8859-1 and pass other bytes on), or a word longer than kMaxWordBytes.
// The error names the command and the place ("command 2, value 3 ...").
Result<std::string> EncodeWord(const Batch& batch);

// The commands of a word, as cmdrunner would read them. Fails when the word
// is not one this library can read exactly as cmdrunner does: a malformed
// percent escape, text that is not UTF-8 after decoding, XML that does not
// parse, or a document whose structure cmdrunner would read in a way its
// writer can hardly have meant (see ReadReadable). An empty value stands for
// each item of <arguments> that is not an element, as in cmdrunner.
Result<Batch> DecodeWord(std::string_view word);

// Reads a readable document: the command document's own format with plain
// texts in tool_path and value. White space and comments between elements
// are layout. Stray text, unknown or repeated elements, an argument item
// without <value>, and a fail_on_error other than true/false, yes/no, on/off
// or 1/0 (any letter case) are errors rather than being read in silence.
Result<Batch> ReadReadable(std::string_view xml);

// The readable document of a batch, indented, ending in a line end. Fails
// for a text that XML 1.0 cannot carry (control characters other than tab,
// line feed and carriage return, or bytes that are not UTF-8), and for an
// empty value, as EncodeWord does.
Result<std::string> WriteReadable(const Batch& batch);

// What one run of cmdrunner came to.
enum class OutcomeKind {
  // Every command was handled: each tool succeeded, or failed under a false
  // fail_on_error.
  kAllHandled,
  // cmdrunner refused the call or stopped at a tool path that names nothing
  // (code -101 to -104; message is its text). Tools before a missing one
  // have run.
  kRefused,
  // A tool failed under a true fail_on_error: code is its status (128 + the
  // signal when a signal ended it), command and result come from the
  // command-error report. Later commands did not run.
  kCommandFailed,
  // The tool of a command with a true fail_on_error could not be started
  // (no executable file at its path): code -1, with the report's parts.
  kToolNotStarted,
  // cmdrunner met an error it did not expect (code -1).
  kUnhandledException,
  // cmdrunner itself was ended by a signal (status is minus the signal).
  kEndedBySignal,
  // The service, pkexec or sudo did not start cmdrunner: not authorised,
  // no way to ask for a password, no system bus or service, or the program
  // was not found. Nothing ran. Through the service, Run's message is
  // cmdrunner-ask's own reason.
  kElevationRefused,
  // The service or pkexec: the user dismissed the authentication dialog.
  // Nothing ran.
  kElevationDismissed,
  // Run stopped the batch: its timeout passed or a stop was requested.
  // status is how cmdrunner ended as seen (usually minus SIGTERM); the
  // running tool was stopped and no later command ran, unless cmdrunner
  // had ended already.
  kCancelled,
};

// "all handled", "refused", "command failed", "tool not started",
// "unhandled exception", "ended by a signal", "elevation refused",
// "elevation dismissed", "cancelled".
std::string_view KindName(OutcomeKind kind);

struct Outcome {
  OutcomeKind kind = OutcomeKind::kAllHandled;
  // The exit status as the parent saw it, 0-255, or minus the signal that
  // ended cmdrunner (as Python's returncode).
  int status = 0;
  // For people: cmdrunner's own message where it wrote one (the refusal,
  // "Fatal Error: Unhandled exception.", "Fatal Error: Command Error"), else
  // what happened in words; empty when every command was handled.
  std::string message;
  // cmdrunner's status in full: 0, -101 to -104, -1, or the failing tool's
  // status from the report (which can lie outside 0-255). None when
  // cmdrunner did not end on its own or never ran.
  std::optional<int> code;
  // From the command-error report: the tool's path and values joined by
  // spaces, and the tool's output (or its standard error when it wrote no
  // output) byte for byte, line ends turned into "\n".
  std::string command;
  std::string result;

  bool operator==(const Outcome&) const = default;
};

// How cmdrunner is started.
enum class Elevation {
  kNone,    // directly
  kPkexec,  // pkexec PROGRAM WORD, under the polkit action for PROGRAM
  kSudo,    // sudo -n -- PROGRAM WORD: never asks for a password
  // As root through the cmdrunner service, the recommended way:
  // /usr/bin/cmdrunner-ask WORD asks the service, which shows the batch
  // to the administrator in the polkit dialog and runs the package's
  // /usr/bin/cmdrunner (options.program is not used). It answers as
  // pkexec does: 127 not authorised (or no bus or service), 126 dismissed.
  kService,
};

// Where Run looks for cmdrunner when none is named, in this order:
// /usr/bin/cmdrunner (the package's, which the polkit action and a sudo
// rule name), then /usr/local/bin/cmdrunner (cmake --install's default
// prefix). Never PATH: under pkexec or sudo the program runs as root, and a
// PATH entry the user can write would let any of the user's programs choose
// what runs as root.
std::vector<std::string> ProgramCandidates();

// The first of the candidates that is an executable file, or an error that
// names every place tried and how to name another program.
Result<std::string> FindProgram(const std::vector<std::string>& candidates = ProgramCandidates());

struct RunOptions {
  // The cmdrunner to start, taken as it is (a relative path from the
  // working directory, never searched for). By default the one installed
  // with this library under its prefix (/usr/bin/cmdrunner from the
  // package); empty, as in a build tree, for the first of
  // ProgramCandidates() that exists.
  std::string program = kInstalledProgram;
  Elevation elevation = Elevation::kNone;
  // Empty: /usr/bin/cmdrunner-ask, /usr/bin/pkexec or /usr/bin/sudo.
  std::string elevation_program;
  // What cmdrunner and its tools read as standard input.
  std::string standard_input = "/dev/null";
  // How long Run lets the batch run before it stops it (see Run); zero
  // for no limit. Run refuses a negative one.
  std::chrono::milliseconds timeout{0};
};

// Reads what a run of cmdrunner came to. exit_status is the status as the
// parent saw it, 0-255, or minus the signal that ended cmdrunner; from a
// waitpid status: WIFEXITED(s) ? WEXITSTATUS(s) : -WTERMSIG(s).
// standard_output is everything cmdrunner wrote there. The elevation it was
// started with decides whether an exit status without output is the
// elevation's answer (the service and pkexec: 127 refused, 126 dismissed;
// sudo: 1 refused).
// Fails when the two do not fit together as cmdrunner writes them; it never
// guesses.
//
// Neither the report's command line nor the tool's text is escaped, so a
// value holding a line that begins with "Result: " can move where the
// command line seems to end. Without the batch, the command line ends at
// its first line that begins with "Result: ". With the batch that was run,
// the failed command is the one with a true fail_on_error whose command
// line, as cmdrunner writes it, the report's begins with; the result is
// everything after that line's "Result: ". (cmdrunner writes a relative
// tool_path after its working directory, any absolute folder here, line
// breaks and all, up to the longest path Linux gives as one.) Then a
// report that matches no command of the batch, or commands that would read
// differently, and a missing tool path that is none of the batch's, fail.
Result<Outcome> ReadOutcome(int exit_status, std::string_view standard_output,
                            Elevation elevation = Elevation::kNone);
Result<Outcome> ReadOutcome(int exit_status, std::string_view standard_output, const Batch& batch,
                            Elevation elevation = Elevation::kNone);
Result<Outcome> ReadOutcome(int exit_status, std::string_view standard_output, Elevation elevation,
                            const Batch& batch);

// Runs the batch: encodes it, starts cmdrunner with posix_spawn and an
// argument list (never a shell) with its standard input from
// options.standard_input, its standard error left as ours and no other
// descriptor of the caller's (glibc 2.34 or later), reads its
// standard output whole, waits for it, and reads the outcome against the
// batch (ReadOutcome with the batch: a value cannot pass for the end of the
// report's command line). Fails when the
// batch cannot be encoded, cmdrunner cannot be started or read, or its
// outcome cannot be read; and, before anything starts, for a relative
// tool_path (cmdrunner never searches PATH: it would look in the working
// folder, root's home under pkexec and the service) or a negative timeout.
//
// Through the service, cmdrunner-ask's standard error is read rather than
// left as ours: when nothing ran, its one line (not authorised, no
// authentication agent, a refused word, no service) is the outcome's
// message; anything else it wrote is passed on to our standard error.
//
// It never leaves a batch running behind it. When options.timeout passes or
// a stop is requested on `stop`, when the read fails, or when the call is
// left early (a thread cancelled in it, an exception), it stops the batch:
// it closes its end of cmdrunner's standard output (cmdrunner takes that
// as its caller hanging up: it stops the running tool and starts nothing
// more, whatever user it runs as), sends cmdrunner SIGTERM where it may
// (pkexec runs it as root, out of our reach: that is expected and passed
// over), and waits for it to end. A timeout or stop gives the outcome
// kCancelled; a failed read gives an error.
//
// cmdrunner is held by a pidfd from the moment it starts, and waited for
// and signalled through it, so a signal can never reach another process
// that took its process ID. How it ended cannot be known when someone else
// reaps it: a caller that ignores SIGCHLD or sets SA_NOCLDWAIT gets an error
// without anything started, and one that reaps children elsewhere (a
// handler, another thread, SIGCHLD ignored meanwhile) gets the error
// "cannot wait for cmdrunner: No child processes (...)", never an outcome.
// A child that was lost so is never signalled.
Result<Outcome> Run(const Batch& batch, const RunOptions& options = {}, std::stop_token stop = {});

// Every byte that is not an unreserved character (A-Z a-z 0-9 - . _ ~)
// becomes %XX with upper-case hex digits.
std::string PercentEncode(std::string_view bytes);

// The reverse of PercentEncode. "+" stays "+". Fails for a "%" that is not
// followed by two hex digits.
Result<std::string> PercentDecode(std::string_view text);

}  // namespace cmdrunner
