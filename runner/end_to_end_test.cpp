// Runs the built cmdrunner as a caller would and checks what the caller sees:
// the exit status, the exact bytes on standard output, an empty standard
// error, and what each tool really received.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_support/command_document.h"
#include "test_support/temp_dir.h"

namespace {

using test_support::Command;
using test_support::CommandDocument;
using test_support::ExpectOutcome;
using test_support::PercentEncode;
using test_support::ProcessResult;
using test_support::RunCmdrunner;
using test_support::RunCommands;
using test_support::RunDocument;
using test_support::RunProgram;
using test_support::ReadFile;
using test_support::TempDir;

// Blank arguments are dropped before counting, because CommandWord skips every argument that is
// empty once trimmed. So the three whitespace-only arguments count as none, like passing no
// arguments at all. The refusal statuses -101 and -102 reach the caller as 155 and 154, their low
// eight bits. The encoded "<a>" next to a blank still counts as one of two words, so the count is
// refused before any word is decoded.
TEST(EndToEnd, ArgumentCountIsCheckedBeforeAnythingIsDecoded) {
  const std::string no_args = "Fatal Error: No arguments were specified.";
  const std::string too_many = "Fatal Error: Invalid argument count.";
  ExpectOutcome(RunCmdrunner({}), 155, no_args);
  ExpectOutcome(RunCmdrunner({"", " \t", "\n"}), 155, no_args);
  ExpectOutcome(RunCmdrunner({"a", "b"}), 154, too_many);
  ExpectOutcome(RunCmdrunner({"%3Ca%3E", " ", "x"}), 154, too_many);
}

TEST(EndToEnd, BlankArgumentsAroundTheDocumentAreIgnored) {
  TempDir dir;
  // The recording tool writes its name and then each argument in brackets to record.txt, which
  // gives "t\n[x]\n" here.
  const std::string word = PercentEncode(CommandDocument({{dir.RecordingTool("t"), {"x"}, ""}}));
  // CommandWord returns the one non-blank word untrimmed and ignores the blank arguments on either
  // side of it.
  ExpectOutcome(RunCmdrunner({"", word, "  "}), 0, "");
  EXPECT_EQ(ReadFile(dir / "record.txt"), "t\n[x]\n");
}

TEST(EndToEnd, DocumentsWithoutCommandsAreRefused) {
  const std::string message = "Fatal Error: No commands specified";
  // Each text here is either not well-formed XML, has no commands element directly under its root,
  // or carries a document type declaration. Every one of them gets the same status, 153, and the
  // same message.
  const char* documents[] = {
      "not xml at all",
      "<r><commands>",                                               // not well-formed
      "<commands><command><tool_path>/bin/true</tool_path></command></commands>",  // commands is the root
      "<r><x><commands><command><tool_path>/bin/true</tool_path></command></commands></x></r>",
      "<r><Commands/></r>",                                          // element names match exactly
      "<!DOCTYPE r [<!ENTITY e \"x\">]><r><commands/></r>",          // no document type declarations
      "<?xml version=\"1.0\"?><!DOCTYPE r SYSTEM \"/etc/passwd\"><r><commands/></r>",
  };
  for (const char* document : documents) {
    SCOPED_TRACE(document);
    ExpectOutcome(RunDocument(document), 153, message);
  }
  // A decoded text that is a single space, and one with a NUL before valid XML.
  ExpectOutcome(RunCmdrunner({"%20"}), 153, message);
  // A NUL after a well-formed document does not cut the text short at the NUL. Without the NUL and
  // the bytes after it, this document would end quietly, as the EmptyCommandsEndsQuietly test
  // shows.
  ExpectOutcome(RunCmdrunner({"%3Cr%3E%3Ccommands%2F%3E%3C%2Fr%3E%00garbage"}), 153, message);
}

TEST(EndToEnd, CommentsAndProcessingInstructionsBeforeTheTopElementArePassedOver) {
  TempDir dir;
  const std::string commands = CommandDocument({{dir.RecordingTool("t"), {"x"}, ""}});
  // The top element that CommandDocument writes is <job>. Taking the text from there drops
  // whatever it puts before <job>, so the test can put its own declaration, comment and processing
  // instruction in front.
  const std::string top = commands.substr(commands.find("<job>"));
  ExpectOutcome(RunDocument("<?xml version=\"1.0\"?>\n<!-- made by hand -->\n<?editor x?>\n" + top), 0, "");
  EXPECT_EQ(ReadFile(dir / "record.txt"), "t\n[x]\n");
}

// An empty commands element runs nothing, prints nothing and exits 0, whereas a missing one is
// refused with 153.
TEST(EndToEnd, EmptyCommandsEndsQuietly) { ExpectOutcome(RunDocument("<r><commands/></r>"), 0, ""); }

TEST(EndToEnd, RunsEveryCommandInOrderWithExactArguments) {
  TempDir dir;
  const std::string a = dir.RecordingTool("a"), b = dir.RecordingTool("b");
  // Each value is decoded again after the word itself is decoded. %20 becomes a space and %2B
  // becomes "+", while a literal "+" stays "+". %C3%A9 becomes é and %25 becomes "%". An empty
  // value and <i/> both give no argument at all.
  const std::string document = "<?xml version=\"1.0\"?><job><commands>"
                               "<command><tool_path>" + PercentEncode(a) + "</tool_path><arguments>"
                               "<i><value>one%20word</value></i>"
                               "<i><value>a%2Bb+c</value></i>"
                               "<i><value></value></i><i/>"
                               "<i><value>%24HOME%20%3B%20%60id%60%20%7C%20%26</value></i>"
                               "<i><value>caf%C3%A9%25</value></i>"
                               "</arguments></command>"
                               "text <!-- a comment --><other><tool_path>/nonexistent</tool_path></other>"
                               "<CoMmAnD><tool_path>" + PercentEncode(b) + "</tool_path></CoMmAnD>"
                               "</commands></job>";
  ExpectOutcome(RunDocument(document), 0, "");
  // The text between commands and the <other> element are passed over, or /nonexistent would have
  // stopped the run with 152. The <CoMmAnD> element runs as b, so the command element's name is
  // matched whatever its case, unlike commands.
  EXPECT_EQ(ReadFile(dir / "record.txt"), "a\n[one word]\n[a+b+c]\n[$HOME ; `id` | &]\n[café%]\n" "b\n");
}

TEST(EndToEnd, MissingToolStopsTheRunWithItsDecodedPath) {
  TempDir dir;
  const std::string missing = dir.path() + "/no such tool";
  // The tool path holds a space, so the message shows the path after decoding.
  const ProcessResult r = RunCommands({{dir.RecordingTool("first"), {}, ""},
                                       {missing, {}, "true"},
                                       {dir.RecordingTool("third"), {}, ""}});
  ExpectOutcome(r, 152, "Fatal Error: Helper tool '" + missing + "' could not be found on this system.");
  // Only the first tool ran. The missing second tool stopped the run before the third.
  EXPECT_EQ(ReadFile(dir / "record.txt"), "first\n");
}

// This command has no fail_on_error element, yet it still gets 152, so a missing tool stops the
// run whatever its flag says.
TEST(EndToEnd, CommandWithoutToolPathNamesNothing) {
  ExpectOutcome(RunDocument("<r><commands><command/></commands></r>"), 152,
                "Fatal Error: Helper tool '' could not be found on this system.");
}

TEST(EndToEnd, ToolPathWithNulNamesNothing) {
  // The decoded path "/bin/true<NUL>x" must not be cut short to /bin/true.
  const ProcessResult r = RunDocument("<r><commands><command><tool_path>%2Fbin%2Ftrue%00x</tool_path></command></commands></r>");
  // The message carries the NUL byte itself, followed by "x".
  ExpectOutcome(r, 152, std::string("Fatal Error: Helper tool '/bin/true") + '\0' + "x' could not be found on this system.");
}

TEST(EndToEnd, FailureIsSilentUnlessFailOnErrorIsTrue) {
  TempDir dir;
  const std::string tool = dir.WriteScript("fail", "echo \"out $1\"\necho err >&2\nexit 3\n");
  // None of these flag texts counts as true: the failing tool is passed over silently and
  // cmdrunner exits 0.
  for (const char* flag : {"", "false", "0", "no", "OFF"}) {
    SCOPED_TRACE(flag);
    ExpectOutcome(RunCommands({{tool, {"x"}, flag}}), 0, "");
  }
  const std::string after = dir.RecordingTool("after");
  const ProcessResult r = RunCommands({{tool, {"x", "y z"}, "true"}, {after, {}, ""}});
  // The exit status is the tool's own 3. The command line joins the path and the arguments with
  // spaces and no quoting, so "y z" cannot be told apart from two arguments. Result shows only
  // standard output, "out x\n", and not "err".
  ExpectOutcome(r, 3, "Fatal Error: Command Error\nError Code: 3\nCommand: " + tool + " x y z\nResult: out x\n");
  // record.txt is empty because the failure stopped the batch before the after tool ran.
  EXPECT_EQ(ReadFile(dir / "record.txt"), "");
}

TEST(EndToEnd, ReportShowsEveryValueAndTheErrorTextWhenStdoutIsEmpty) {
  TempDir dir;
  // The tool writes nothing on standard output, so the report takes its standard error instead.
  // There "\r\n" and a lone "\r" each become "\n", turning line1\r\nline2\rline3 into three plain
  // lines.
  const std::string tool = dir.WriteScript("fail", "printf 'line1\\r\\nline2\\rline3' >&2\nexit 4\n");
  // No arguments: the command line ends in one space.
  ExpectOutcome(RunCommands({{tool, {}, "1"}}), 4,
                "Fatal Error: Command Error\nError Code: 4\nCommand: " + tool + " \nResult: line1\nline2\nline3");
  // An empty value is no argument for the tool but one more space in the report.
  ExpectOutcome(RunCommands({{tool, {"a", "", "b"}, "yes"}}), 4,
                "Fatal Error: Command Error\nError Code: 4\nCommand: " + tool + " a  b\nResult: line1\nline2\nline3");
}

// As ExpectOutcome, but a difference in a large output is told by its size
// and its first differing byte, not by printing megabytes.
void ExpectLargeOutcome(const ProcessResult& r, int status, const std::string& out) {
  EXPECT_EQ(r.status, status);
  EXPECT_EQ(r.err, "");
  if (r.out == out) return;
  // std::mismatch with both ranges stops at the end of the shorter one. When one output is a
  // prefix of the other, the difference reported is the shorter length.
  const auto difference = std::mismatch(r.out.begin(), r.out.end(), out.begin(), out.end()).first - r.out.begin();
  ADD_FAILURE() << r.out.size() << " bytes where " << out.size() << " were expected; first difference at byte "
                << difference;
}

TEST(EndToEnd, LargeOutputReachesTheReportWholeWithItsLineEndingsReplaced) {
  // Several MiB, so the text arrives in many reads that cut through CRLF
  // pairs, runs of CR and runs of LF at every kind of place.
  TempDir dir;
  std::string text, replaced;
  // The loop ends once the text reaches 5u << 20 bytes, which is 5,242,880.
  for (int i = 0; text.size() < (5u << 20); ++i) {
    // The i % 37 trailing x's vary the line length, so the line endings fall at shifting offsets
    // within each read.
    const std::string line = "line " + std::to_string(i) + std::string(static_cast<size_t>(i % 37), 'x');
    // The endings cycle through CRLF, CR, LF and "\r\r\n\n". The last one becomes three newlines:
    // a lone CR, then a CRLF, then an LF.
    const char* const ending = i % 4 == 0 ? "\r\n" : i % 4 == 1 ? "\r" : i % 4 == 2 ? "\n" : "\r\r\n\n";
    text += line + ending;
    replaced += line + (i % 4 == 3 ? "\n\n\n" : "\n");
  }
  std::ofstream(dir.path() + "/text", std::ios::binary) << text;
  // The tool passes the file through cat, byte for byte, and fails with 6 so that the report is
  // written.
  const std::string tool = dir.WriteScript("print", "cat '" + dir.path() + "/text'\nexit 6\n");
  ExpectLargeOutcome(RunCommands({{tool, {}, "true"}}), 6,
                     "Fatal Error: Command Error\nError Code: 6\nCommand: " + tool + " \nResult: " + replaced);
}

TEST(EndToEnd, LimitedAddressSpaceStillCapturesEverything) {
  // Under a limit on its address space cmdrunner reserves less for a
  // capture, and a larger output must still arrive whole.
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer reserves more address space than any limit leaves";
#endif
  TempDir dir;
  // The tool writes 100,000,000 x's on standard error and nothing on standard output, so all of
  // that text belongs in the report.
  const std::string tool = dir.WriteScript("print", "head -c 100000000 /dev/zero | tr '\\0' x >&2\nexit 2\n");
  const std::string word = PercentEncode(CommandDocument({{tool, {}, "true"}}));
  // sh -c takes CMDRUNNER_PATH as $0 and the word as $1. exec lets cmdrunner replace the shell
  // under the 600000 KiB limit, and the caller sees cmdrunner's own status.
  const ProcessResult r = RunProgram("/bin/sh", {"-c", "ulimit -v 600000; exec \"$0\" \"$1\"", CMDRUNNER_PATH, word});
  ExpectLargeOutcome(r, 2, "Fatal Error: Command Error\nError Code: 2\nCommand: " + tool + " \nResult: " +
                               std::string(100000000, 'x'));
}

TEST(EndToEnd, ToolThatCannotStartReportsTheLaunchFailure) {
  TempDir dir;
  const std::string not_executable = dir.path() + "/plain";
  { int fd = open(not_executable.c_str(), O_CREAT | O_WRONLY, 0644); close(fd); }
  // Neither a file without execute permission nor a directory can be started as a tool.
  for (const std::string& path : {not_executable, dir.path()}) {
    SCOPED_TRACE(path);
    ExpectOutcome(RunCommands({{path, {}, ""}}), 0, "");
    // A launch failure is Error Code -1, which leaves cmdrunner with exit status 255. The Result
    // line is a fixed text, not the tool's output.
    ExpectOutcome(RunCommands({{path, {"a"}, "true"}}), 255,
                  "Fatal Error: Command Error\nError Code: -1\nCommand: " + path +
                      " a\nResult: NSTaskMBS failed on 'launch' command.");
  }
}

TEST(EndToEnd, ArgumentWithNulIsNeverPassedCutShort) {
  TempDir dir;
  const std::string tool = dir.RecordingTool("t");
  const std::string document = "<r><commands><command><tool_path>" + PercentEncode(tool) +
                               "</tool_path><arguments><a><value>rm%00-rf</value></a></arguments>"
                               "<fail_on_error>true</fail_on_error></command></commands></r>";
  const ProcessResult r = RunDocument(document);
  EXPECT_EQ(r.status, 255);
  // The report shows all six bytes of the value, its NUL included. The recording tool never ran,
  // so the value was never passed as "rm".
  EXPECT_EQ(r.out, "Fatal Error: Command Error\nError Code: -1\nCommand: " + tool + " " + std::string("rm\0-rf", 6) +
                       "\nResult: NSTaskMBS failed on 'launch' command.");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(ReadFile(dir / "record.txt"), "");
}

TEST(EndToEnd, InnerValuesAreDecodedTwice) {
  TempDir dir;
  const std::string tool = dir.RecordingTool("t");
  // "%252F" in the document word becomes "%2F" in the document, then "/".
  const std::string document = "<r><commands><command><tool_path>" + PercentEncode(tool) +
                               "</tool_path><arguments><a><value>a%2Fb</value></a></arguments></command></commands></r>";
  // Encoding the document turns the "%" of %2F into %25, so the word holds %252F.
  ExpectOutcome(RunCmdrunner({PercentEncode(document)}), 0, "");
  EXPECT_EQ(ReadFile(dir / "record.txt"), "t\n[a/b]\n");
}

TEST(EndToEnd, SignalledToolReportsOneHundredTwentyEightPlusTheSignal) {
  TempDir dir;
  // kill -TERM $$ ends the tool's own shell. 128 plus SIGTERM's number, 15, gives the 143
  // expected, and Result stays empty because the tool wrote nothing.
  const std::string tool = dir.WriteScript("killed", "kill -TERM $$\n");
  ExpectOutcome(RunCommands({{tool, {}, "true"}}), 143,
                "Fatal Error: Command Error\nError Code: 143\nCommand: " + tool + " \nResult: ");
}

TEST(EndToEnd, ToolSeesOnlyStandardDescriptors) {
  TempDir dir;
  // An inheritable descriptor the caller forgot to close.
  const int stray = open("/dev/null", O_RDONLY);
  // The descriptor must lie above the three standard ones, or the test would show nothing.
  ASSERT_GT(stray, 2);
  // exec, so that the shell keeps no saved descriptor of its own; ls's
  // descriptor 3 is the folder it reads.
  const std::string list_fds = "exec ls /proc/self/fd > '" + dir.path() + "/fds'";
  ExpectOutcome(RunCommands({{"/bin/sh", {"-c", list_fds}, "true"}}), 0, "");
  close(stray);
  // The tool saw only its standard descriptors and the folder that ls opened as 3. Neither the
  // stray descriptor nor any descriptor of cmdrunner's reached it.
  EXPECT_EQ(ReadFile(dir / "fds"), "0\n1\n2\n3\n");
}

TEST(EndToEnd, ToolStartsWithAnEmptySignalMaskAndDefaultDispositionsWhateverTheCallerSet) {
  TempDir dir;
  // cmdrunner starts with every signal it can block blocked and every one it
  // can ignore ignored; the tool, dd with no shell between, copies its own
  // status, where its mask and ignored set show.
  const std::string block_and_ignore_all =
      "import os, signal, sys\n"
      "every = signal.valid_signals() - {signal.SIGKILL, signal.SIGSTOP}\n"
      "for s in every:\n"
      "    try:\n"
      "        signal.signal(s, signal.SIG_IGN)\n"
      "    except (OSError, ValueError):\n"
      "        pass\n"
      "signal.pthread_sigmask(signal.SIG_BLOCK, every)\n"
      "os.execv(sys.argv[1], sys.argv[1:])\n";
  const std::string copy_status = "of=" + dir.path() + "/status";
  const std::string word = PercentEncode(CommandDocument({{"/bin/dd", {"if=/proc/self/status", copy_status, "status=none"}, "true"}}));
  // With -c, python's sys.argv[1] is CMDRUNNER_PATH. Ignored dispositions and the blocked mask
  // both survive execv, so cmdrunner starts in that state.
  ExpectOutcome(RunProgram("/usr/bin/python3", {"-c", block_and_ignore_all, CMDRUNNER_PATH, word}), 0, "");
  const std::string status = ReadFile(dir / "status");
  // Sixteen hexadecimal zeros mean that the tool has no signal blocked; the next check does the
  // same for ignored signals.
  EXPECT_NE(status.find("\nSigBlk:\t0000000000000000\n"), std::string::npos) << status;
  EXPECT_NE(status.find("\nSigIgn:\t0000000000000000\n"), std::string::npos) << status;
}

TEST(EndToEnd, CallerIgnoringSigchldDoesNotHideTheStatus) {
  TempDir dir;
  const std::string tool = dir.WriteScript("fail", "exit 7\n");
  const std::string word = PercentEncode(CommandDocument({{tool, {}, "true"}}));
  // trap '' CHLD leaves SIGCHLD ignored across exec. Under POSIX, children may then be reaped on
  // their own, and a wait could lose their status, yet cmdrunner still reports the tool's 7.
  const ProcessResult r = RunProgram("/bin/sh", {"-c", "trap '' CHLD; exec \"$0\" \"$1\"", CMDRUNNER_PATH, word});
  ExpectOutcome(r, 7, "Fatal Error: Command Error\nError Code: 7\nCommand: " + tool + " \nResult: ");
}

TEST(EndToEnd, NoPipesLeftIsAFailureNotASuccess) {
  TempDir dir;
  const std::string word = PercentEncode(CommandDocument({{"/bin/true", {}, "true"}}));
  // Closing descriptor 3 and setting ulimit -n 4 leaves no free descriptor once 0 to 2 are taken,
  // so pipe2, which needs two, must fail.
  const ProcessResult r = RunProgram("/bin/sh", {"-c", "exec 3<&-; ulimit -n 4; exec \"$0\" \"$1\"", CMDRUNNER_PATH, word});
  EXPECT_EQ(r.status, 255);
  // rfind at position 0 checks only the prefix, because the system's error text after "pipe2
  // failed: " may vary. The exit status is 255, from Error Code -1.
  EXPECT_EQ(r.out.rfind("Fatal Error: Command Error\nError Code: -1\nCommand: /bin/true \nResult: PipeError\n\npipe2 failed: ", 0), 0u) << r.out;
  EXPECT_EQ(r.err, "");
}

TEST(EndToEnd, StandardStreamsTheCallerClosedAreOpenedOnDevNull) {
  TempDir dir;
  // A tool inherits cmdrunner's standard input: never a closed descriptor
  // that some file of cmdrunner's could have taken.
  const std::string script = "exec readlink /proc/self/fd/0 > '" + dir.path() + "/stdin'";
  const std::string word = PercentEncode(CommandDocument({{"/bin/sh", {"-c", script}, "true"}}));
  // <&- and >&- start cmdrunner with standard input and output closed.
  const ProcessResult r = RunProgram("/bin/sh", {"-c", "exec \"$0\" \"$1\" <&- >&-", CMDRUNNER_PATH, word});
  EXPECT_EQ(r.status, 0);
  // The tool's standard input was /dev/null, and not some file or pipe of cmdrunner's that
  // happened to take descriptor 0.
  EXPECT_EQ(ReadFile(dir / "stdin"), "/dev/null\n");
}

TEST(EndToEnd, ClosedStandardOutputDoesNotChangeTheStatus) {
  TempDir dir;
  const std::string tool = dir.WriteScript("fail", "exit 5\n");
  const std::string word = PercentEncode(CommandDocument({{tool, {}, "true"}}));
  // With standard output closed, the report has nowhere to go. Even so, cmdrunner exits with the
  // tool's 5 and writes nothing on standard error.
  const ProcessResult r = RunProgram("/bin/sh", {"-c", "exec \"$0\" \"$1\" >&-", CMDRUNNER_PATH, word});
  EXPECT_EQ(r.status, 5);
  EXPECT_EQ(r.err, "");
}

}  // namespace
