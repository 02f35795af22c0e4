/*
 * Runs cmdrunner-doc: RunDocTool takes the program name in args[0] and the command in args[1], and
 * passes the rest as operands to Encode, Decode or the explain printers. Encode reads a readable
 * document from a file or the input descriptor, parses it with ReadReadable and prints
 * EncodeWord's word; Decode does the reverse with DecodeWord and WriteReadableKeepingEmptyValues.
 * Problems go to err behind the program name, with status 1 for failures and 2 for usage errors.
 * After each known command, out is flushed.
 */
#include "doc_tool/doc_tool.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmdrunner/client.h>
#include <cstring>

#include "client/readable_writer.h"
#include "doc_tool/explain.h"
#include "doc_tool/explain_json.h"
#include "doc_tool/parse_problems.h"
#include "doc_tool/surprises.h"
#include "platform/process/unique_fd.h"

#ifndef CMDRUNNER_VERSION
// Without a version from the build, --version prints "unknown".
#define CMDRUNNER_VERSION "unknown"
#endif

namespace {

constexpr char kProgram[] = "cmdrunner-doc";

constexpr char kUsage[] =
    "Usage: cmdrunner-doc encode [FILE|-]\n"
    "       cmdrunner-doc decode WORD|-\n"
    "       cmdrunner-doc explain [WORD...]\n"
    "       cmdrunner-doc explain --json [WORD...]\n"
    "       cmdrunner-doc --help | --version\n";

constexpr char kHelp[] =
    "Write, read and check the one-word command documents that cmdrunner takes.\n"
    "\n"
    "  encode [FILE|-]   read a readable command document (plain texts in\n"
    "                    tool_path and value) from FILE, or from standard input\n"
    "                    without FILE or with -, and print the word for cmdrunner\n"
    "  decode WORD|-     print the readable document of a word (- reads the word\n"
    "                    from standard input)\n"
    "  explain [WORD...] dry run: tell what `cmdrunner WORD...` would do, for\n"
    "                    each command in order, starting nothing; with --json\n"
    "                    (before the words) as one JSON object for programs\n"
    "  --help            show this help and exit\n"
    "  --version         show the version and exit\n"
    "\n"
    "Example:\n"
    "  word=$(cmdrunner-doc encode batch.xml) && cmdrunner \"$word\"\n"
    "\n"
    "Exit status: 0 on success, 1 when a document or word cannot be read or\n"
    "written, 2 for a usage error. See cmdrunner-doc(1) and cmdrunner(1).\n";

// A usage error prints the problem, the usage text and a pointer to --help, and gives status 2.
int UsageError(std::ostream& err, const std::string& problem) {
  err << kProgram << ": " << problem << "\n" << kUsage << "Try '" << kProgram << " --help' for more information.\n";
  return 2;
}

// A failure to read, parse or write gives status 1 with the problem alone.
int Failure(std::ostream& err, const std::string& problem) {
  err << kProgram << ": " << problem << "\n";
  return 1;
}

// The whole of what the descriptor gives; the reason when reading fails.
std::string ReadAll(int fd, std::string& text) {
  char buffer[64 * 1024];
  // Reads until read returns 0, appending to text without clearing it; an interrupted read is
  // retried, any other error returns strerror's text, and an empty result means success.
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      text.append(buffer, static_cast<size_t>(n));
    } else if (n == 0) {
      return std::string();
    } else if (errno != EINTR) {
      return std::strerror(errno);
    }
  }
}

// Reads the named file, or standard input for "-".
std::string ReadInput(const std::string& name, int in, std::string& text) {
  // "-" reads the given descriptor, not a file named -.
  if (name == "-") return ReadAll(in, text);
  // O_CLOEXEC keeps the descriptor from being inherited by programs this process starts.
  const platform::UniqueFd fd(::open(name.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::strerror(errno);
  return ReadAll(fd.Get(), text);
}

std::string Shown(const std::string& name) { return name == "-" ? "standard input" : name; }

int Encode(const std::vector<std::string>& operands, int in, std::ostream& out, std::ostream& err) {
  if (operands.size() > 1) return UsageError(err, "encode takes at most one FILE");
  const std::string name = operands.empty() ? "-" : operands[0];
  std::string xml;
  // A file that cannot be read gives, for example, "batch.xml: No such file or directory" and
  // status 1.
  if (auto problem = ReadInput(name, in, xml); !problem.empty()) return Failure(err, Shown(name) + ": " + problem);
  const auto batch = cmdrunner::ReadReadable(xml);
  if (!batch) {
    const std::string problem = ReadableParseProblem(xml);
    // ReadableParseProblem's more specific text is preferred; when it is empty, ReadReadable's own
    // error is used.
    return Failure(err, Shown(name) + ": " + (problem.empty() ? batch.error() : problem));
  }
  const auto word = cmdrunner::EncodeWord(*batch);
  if (!word) return Failure(err, Shown(name) + ": " + word.error());
  // Taken as it stands, a relative path is looked for from whatever folder
  // cmdrunner runs in: the word still works, but seldom as meant.
  for (size_t i = 0; i < batch->size(); ++i) {
    const std::string& tool_path = (*batch)[i].tool_path;
    // This is only a warning: the word is still printed and the status stays 0. Commands are
    // numbered from 1.
    if (tool_path.starts_with('/')) continue;
    err << kProgram << ": warning: " << Shown(name) << ": command " << i + 1 << ": tool_path " << Quote(tool_path)
        << " " << kRelativeToolPath << "\n";
  }
  out << *word << "\n";
  return 0;
}

int Decode(const std::vector<std::string>& operands, int in, std::ostream& out, std::ostream& err) {
  if (operands.size() != 1) return UsageError(err, "decode takes one WORD");
  std::string word;
  if (operands[0] == "-") {
    if (auto problem = ReadAll(in, word); !problem.empty()) return Failure(err, "standard input: " + problem);
    // A word holds no white space of its own; what ends it is a line end.
    while (!word.empty() && (word.back() == '\n' || word.back() == '\r')) word.pop_back();
  } else {
    word = operands[0];
  }
  const auto batch = cmdrunner::DecodeWord(word);
  if (!batch) return Failure(err, "the word cannot be decoded: " + batch.error());
  // A stored word may hold empty values: shown as they are, for the reader
  // to leave out before encoding it again.
  const auto xml = cmdrunner::WriteReadableKeepingEmptyValues(*batch);
  if (!xml) return Failure(err, "the word has no readable form: " + xml.error());
  out << *xml;
  // Each empty value named here gets a warning on err after the XML, and the status stays 0.
  for (const auto& place : cmdrunner::EmptyValuePlaces(*batch)) {
    err << kProgram << ": warning: " << place
        << " is empty: cmdrunner leaves it out and the values after it move up one place; encode refuses it\n";
  }
  return 0;
}

}  // namespace

int RunDocTool(const std::vector<std::string>& args, int in, std::ostream& out, std::ostream& err) {
  // args[0] is the program's own name, so fewer than two entries means no command.
  if (args.size() < 2) return UsageError(err, "missing command");
  const std::string& command = args[1];
  const std::vector<std::string> operands(args.begin() + 2, args.end());
  int status;
  if (command == "--help" || command == "-h") {
    out << kUsage << "\n" << kHelp;
    status = 0;
  } else if (command == "--version") {
    out << kProgram << " " << CMDRUNNER_VERSION << "\n";
    status = 0;
  } else if (command == "encode") {
    status = Encode(operands, in, out, err);
  } else if (command == "decode") {
    status = Decode(operands, in, out, err);
  } else if (command == "explain") {
    // The words are cmdrunner's arguments, taken as they stand: blank ones
    // and option-like ones included, but for a first --json.
    if (!operands.empty() && operands[0] == "--json") {
      ExplainJson(std::vector<std::string>(operands.begin() + 1, operands.end()), out);
    } else {
      Explain(operands, out);
    }
    // Explain and ExplainJson report on any words, so explain always ends with 0 unless output
    // fails.
    status = 0;
  } else {
    // Returns before the flush, since nothing was written to out.
    return UsageError(err, "unknown command '" + command + "'");
  }
  // A flush failure turns any status, success included, into 1, so output that was lost is not
  // reported as done.
  if (!out.flush()) return Failure(err, "write error on standard output");
  return status;
}
