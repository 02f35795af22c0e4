/*
 * Works out what cmdrunner would do with a list of words, starting nothing, and prints it one line
 * at a time. ExplainRun follows cmdrunner's own order. It picks the non-blank words, decodes the
 * single word and loads it with the same XML reader, showing the debug log lines that the load
 * produces instead of logging them. It then walks the children of <commands>, and for each command
 * prints the tool path, any surprises, whether the tool exists and could start, the argv it would
 * get and how fail_on_error reads. It stops at the first command that would end the run and gives
 * that status and message; Explain then adds the consent line for the same words.
 */
#include "doc_tool/explain.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>

#include "agreement/document.h"
#include "agreement/statuses.h"
#include "agreement/report.h"
#include "client/shown_text.h"
#include "doc_tool/consent_line.h"
#include "doc_tool/surprises.h"
#include "platform/process/debug_log.h"
#include "platform/process/file_item.h"
#include "platform/text/percent_decoding.h"
#include "platform/text/text.h"
#include "platform/text/utf8.h"
#include "platform/process/unique_fd.h"
#include "runner/command_reading.h"
#include "xmldata/core_engine.h"
#include "xmldata/xml_extension_modified.h"

namespace {

// Prints the status and also its low eight bits, which is all a parent process sees of an exit
// status: -104 & 0xFF gives 152.
void Outcome(std::ostream& out, int status, std::string_view message) {
  out << "outcome: status " << status << " (a parent sees " << (status & 0xFF) << ")\n";
  out << "message: " << Quote(message) << "\n";
}

// How many commands come after the one where the run stops.
void NotReached(std::ostream& out, const platform::XmlNodeList& children, size_t stop) {
  size_t later = 0;
  for (size_t j = stop + 1; j < children.size(); ++j) {
    // Only children named like a command, in any letter case, are counted; text, comments and
    // other elements after the stop are not. With children [command, command, other, COMMAND] and
    // stop 1, the count is 1.
    if (platform::EqualsIgnoringCase(children[j].Name(), agreement::kCommand)) ++later;
  }
  if (later > 0) out << "not reached: " << later << " more command" << (later == 1 ? "" : "s") << "\n";
}

// Requires a regular file that the effective user may execute; AT_EACCESS checks with the
// effective IDs rather than the real ones.
bool IsExecutableFile(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
         ::faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) == 0;
}

// Why the kernel would refuse to start the file; empty when it would start
// it, as far as can be told without trying.
std::string StartProblem(const std::string& path) {
  struct stat info;
  // The three checks run in order, so a missing file is reported as one that cannot be examined,
  // before any type or permission check.
  if (::stat(path.c_str(), &info) != 0) return "it cannot be examined";
  if (!S_ISREG(info.st_mode)) return "it is not a regular file";
  if (::faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) != 0) return "it may not be executed";

  // cmdrunner starts the file itself, never through a shell: a text file
  // needs its own #! line. A file we may not read is given the benefit of
  // the doubt.
  const platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  // A file that passed the execute check but cannot be opened or read is counted as startable.
  if (!fd) return std::string();
  char head[256];
  ssize_t n;
  do {
    // Only the first read is looked at, up to 256 bytes, which is enough for the ELF magic or a #!
    // line; the read is retried when a signal interrupts it.
    n = ::read(fd.Get(), head, sizeof head);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return std::string();
  const std::string_view start(head, static_cast<size_t>(n));
  if (start.starts_with("\x7f" "ELF")) return std::string();
  if (!start.starts_with("#!")) return "it is neither a program nor a script with a #! line";
  // Skips blanks after "#!", then takes the interpreter up to the next space, tab or line feed:
  // "#! /bin/sh -e\n" gives "/bin/sh".
  size_t begin = 2;
  while (begin < start.size() && (start[begin] == ' ' || start[begin] == '\t')) ++begin;
  size_t end = begin;
  while (end < start.size() && start[end] != ' ' && start[end] != '\t' && start[end] != '\n') ++end;
  const std::string interpreter(start.substr(begin, end - begin));
  // An empty interpreter, as in "#!\n", or one that is not an executable regular file makes the
  // script fail to start; the name is quoted in the reason.
  if (interpreter.empty() || !IsExecutableFile(interpreter)) {
    return "its #! line names no interpreter that can be started: " + Quote(interpreter);
  }
  return std::string();
}

}  // namespace

std::string Quote(std::string_view text) { return cmdrunner::ShownText(text); }

namespace {

void ExplainRun(const std::vector<std::string>& words, std::ostream& out) {
  // The words stand where cmdrunner's own arguments would, after its path.
  std::vector<std::string> args{"cmdrunner"};
  args.insert(args.end(), words.begin(), words.end());
  // Blank words are dropped: {"", word, " "} leaves one candidate. None gives the no-arguments
  // status and more than one gives the invalid-count status, and both return before anything is
  // decoded.
  const auto candidates = NonBlankArguments(args);
  if (candidates.empty()) return Outcome(out, agreement::kNoArgumentsStatus, agreement::kNoArguments);
  if (candidates.size() > 1) {
    return Outcome(out, agreement::kInvalidArgumentCountStatus, agreement::kInvalidArgumentCount);
  }

  // What cmdrunner would write to its debug log while reading is shown, not logged.
  std::vector<std::string> logged;
  const std::string decoded = CoreEngine::DecodingFromURLVRD(candidates[0]);
  std::optional<XMLData> document;
  {
    // The sink catches log lines only for the lifetime of this block, so only what the load writes
    // is captured and nothing is written to the real log.
    const platform::ScopedLogSink sink([&logged](std::string_view line) { logged.emplace_back(line); });
    document = XMLExtensionModified::LoadXMLStr(decoded);
  }
  for (const auto& line : logged) out << "debug log: " << Quote(line) << "\n";
  // The UTF-8 check runs on the percent-decoded bytes, apart from the XML load, because the reader
  // then takes the whole text as ISO-8859-1.
  if (!platform::IsValidUtf8(platform::DecodePercent(candidates[0]))) {
    out << "warning: the decoded word is not UTF-8, so cmdrunner reads all of it as ISO-8859-1\n";
  }
  const auto commands = document->GetNode(agreement::kCommands);
  if (!commands) {
    // NoCommandsReason works out from the decoded text why no <commands> was found, such as a
    // parser error or the wrong top element.
    out << "reason: " << NoCommandsReason(decoded) << "\n";
    return Outcome(out, agreement::kNoCommandsStatus, agreement::kNoCommands);
  }

  std::vector<size_t> stopping;  // commands whose failure would stop the run
  const auto children = commands->Children();
  size_t position = 0;
  for (size_t i = 0; i < children.size(); ++i) {
    const auto& child = children[i];
    // ReadCommand gives nothing for a child that is not a command. Only element children get a
    // "skipped" line, so white space and comments pass in silence, and position counts only the
    // commands that were read.
    const auto entry = ReadCommand(child);
    if (!entry) {
      if (child.IsElement()) out << "skipped: <" << child.Name() << "> is not a command\n";
      continue;
    }
    const auto& [command, tool_path, values] = *entry;
    ++position;
    out << "command " << position << "\n";
    out << "  tool_path: " << Quote(tool_path) << "\n";
    for (const auto& surprise : CommandSurprises(*entry)) out << "  warning: " << surprise << "\n";

    const auto tool = platform::FileItem::FromPosixPath(tool_path);
    // A missing tool ends the explanation here with the tool-not-found status, as cmdrunner stops
    // at it; commands after it are only counted.
    if (!tool || !tool->Exists()) {
      out << "  tool: missing\n";
      NotReached(out, children, i);
      return Outcome(out, agreement::kToolNotFoundStatus, agreement::ToolNotFound(tool_path));
    }

    std::string start_problem = StartProblem(tool->UnixPath());
    // A NUL byte in a value is checked only when the file itself would start, so the first reason
    // found is the one printed.
    for (size_t v = 0; v < values.size() && start_problem.empty(); ++v) {
      if (values[v].find('\0') != std::string::npos) {
        start_problem = "value " + std::to_string(v + 1) + " holds a NUL byte, which no argument can carry";
      }
    }
    out << "  tool: " << Quote(tool->UnixPath()) << " exists";
    out << (start_problem.empty() ? " and can be started" : " but cannot be started: " + start_problem) << "\n";
    out << "  argv[0]: " << Quote(tool->UnixPath()) << "\n";
    // argc advances only for non-empty values, so with values {"-c", "", "x"} the "x" becomes
    // argv[2], and the empty one is listed as left out.
    size_t argc = 1;
    for (size_t v = 0; v < values.size(); ++v) {
      if (values[v].empty()) {
        out << "  left out: value " << v + 1 << " (empty)\n";
        continue;
      }
      out << "  argv[" << argc++ << "]: " << Quote(values[v]) << "\n";
    }

    // Read with the same GetBoolean call and default (false) that cmdrunner uses; "(not given)"
    // marks a default taken because the element is absent.
    const bool fail_on_error = command.GetBoolean(agreement::kFailOnError, false);
    out << "  fail_on_error: " << (fail_on_error ? "true" : "false")
        << (command.HasValue(agreement::kFailOnError) ? "" : " (not given)") << "\n";
    // A failed start gives status -1 and the launch-failed result. Under fail_on_error, the run
    // stops with the unhandled-exception status and a report built from the tool path and all
    // values, empty ones included. Otherwise the next command follows.
    if (!start_problem.empty()) {
      out << "  start fails: status -1, result " << Quote(agreement::kLaunchFailed) << "\n";
      if (fail_on_error) {
        NotReached(out, children, i);
        const std::string report =
            agreement::CommandErrorReportHead(agreement::kUnhandledExceptionStatus, tool->UnixPath(), values);
        return Outcome(out, agreement::kUnhandledExceptionStatus, report + std::string(agreement::kLaunchFailed));
      }
      continue;
    }
    if (fail_on_error) {
      out << "  if the tool fails: the run stops with the report and its status\n";
      stopping.push_back(position);
    } else {
      out << "  if the tool fails: cmdrunner goes on\n";
    }
  }

  // With no command that could stop the run, cmdrunner ends with 0 whatever the tools return.
  if (stopping.empty()) {
    out << "outcome: status 0 (a parent sees 0), whatever the tools' statuses\n";
    return;
  }
  std::vector<std::string> numbers;
  for (const size_t n : stopping) numbers.push_back(std::to_string(n));
  // Joins the stop positions as "1, 2 or 3"; {1, 3} gives "1 or 3", and a single position stays
  // alone.
  std::string commands_text = numbers.back();
  if (numbers.size() > 1) {
    numbers.pop_back();
    commands_text = platform::Join(numbers, ", ") + " or " + commands_text;
  }
  out << "outcome: status 0 (a parent sees 0) unless the tool of command " << commands_text << " fails\n";
}

}  // namespace

void Explain(const std::vector<std::string>& words, std::ostream& out) {
  // The consent line comes after the run and is printed even when the run was refused or stopped
  // early.
  ExplainRun(words, out);
  ConsentLine(words, out);
}
