// What the built cmdrunner sends to syslog, read from a socket of the
// test's own at /dev/log. That /dev is a private copy of the machine's
// (tests/syslog/private_dev_log.sh runs this program), so binding there
// takes nothing from the machine's own syslog.
#include <fcntl.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/process/unique_fd.h"
#include "test_support/command_document.h"
#include "test_support/log_lines.h"
#include "test_support/temp_dir.h"

namespace {

using test_support::Command;
using test_support::CommandDocument;
using test_support::ExpectOutcome;
using test_support::PercentEncode;
using test_support::ProcessResult;
using test_support::Report;
using test_support::RunProgram;
using test_support::SplitCutLine;
using test_support::SplitEndLine;
using test_support::StartedProgram;
using test_support::TempDir;
using test_support::WaitForFileStart;

// One message as the daemon receives it.
struct Message {
  // Filled by Received: facility is the upper bits of the <PRI> value and priority its low three
  // bits; ident is the name before "[PID]" and text is everything after "]: ".
  int facility = -1, priority = -1;
  std::string ident, text;
};

// Each test binds its own datagram socket at /dev/log in SetUp, so what cmdrunner sends to syslog
// during the test queues on socket_ until Received drains it.
class Log : public testing::Test {
 protected:
  void SetUp() override {
    const char* dev = std::getenv("CMDRUNNER_PRIVATE_DEV");
    // Runs only when CMDRUNNER_PRIVATE_DEV is exactly "ready"; with any other value or none, the
    // whole test is skipped before anything at /dev/log is touched.
    if (!dev || std::string(dev) != "ready") {
      GTEST_SKIP() << "needs a private /dev: run through tests/syslog/private_dev_log.sh (root)";
    }
    // A datagram socket, so each message arrives as one datagram; the stream-socket test below
    // replaces it at the same path.
    socket_.Reset(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    ASSERT_GE(socket_.Get(), 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "/dev/log");
    ::unlink("/dev/log");
    // The path was unlinked just before, because bind fails with EADDRINUSE on a path that already
    // exists, such as a socket left by an earlier test.
    ASSERT_EQ(::bind(socket_.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // Writable by an ordinary user, as a daemon's socket is.
    ASSERT_EQ(::chmod("/dev/log", 0666), 0);
  }

  void TearDown() override { ::unlink("/dev/log"); }

  // Every message received so far: cmdrunner has ended, and each send to a
  // datagram socket is queued before it returns.
  std::vector<Message> Received() {
    std::vector<Message> messages;
    // recv cuts a datagram short at the buffer's size, so 64 KiB leaves room well above the
    // 4096-byte cap checked for a cut line.
    char buffer[65536];
    // MSG_DONTWAIT makes recv fail with EAGAIN once the queue is empty, which ends the loop
    // instead of blocking; a zero-length datagram still enters the loop and is rejected below.
    for (ssize_t n; (n = ::recv(socket_.Get(), buffer, sizeof buffer, MSG_DONTWAIT)) >= 0;) {
      const std::string datagram(buffer, static_cast<size_t>(n));
      for (const char c : datagram) {
        // This is checked over the whole datagram, so a trailing newline or NUL from the sender
        // fails too; bytes from 0x80 up pass because of the unsigned cast.
        EXPECT_TRUE(static_cast<unsigned char>(c) >= 0x20 && c != 0x7f) << "a raw control byte in " << datagram;
      }
      // "<PRI>Mmm dd hh:mm:ss IDENT[PID]: TEXT"
      const size_t pri_end = datagram.find('>'), ident = pri_end + 1 + 16;
      // The first '[' ends the ident and the first "]: " starts the text, so brackets later in a
      // logged value move neither boundary.
      const size_t pid = datagram.find('['), text = datagram.find("]: ");
      // The timestamp "Mmm dd hh:mm:ss" is 15 bytes plus a space, so ident sits 16 bytes after the
      // byte past '>': for "<85>Dec 12 18:00:00 cmdrunner[7]: x", pri_end is 3, ident is 20, and
      // byte 19 must be that space.
      if (datagram[0] != '<' || pri_end == std::string::npos || pid == std::string::npos ||
          text == std::string::npos || pid < ident || datagram[ident - 1] != ' ') {
        ADD_FAILURE() << "not a syslog message: " << datagram;
        // A malformed datagram is reported and skipped, so the rest of the queue is still read.
        continue;
      }
      // These are the digits between '<' and '>': 85 gives facility 85 >> 3 = 10 and priority 85 &
      // 7 = 5.
      const int pri = std::stoi(datagram.substr(1, pri_end - 1));
      messages.push_back({pri >> 3, pri & 7, datagram.substr(ident, pid - ident), datagram.substr(text + 3)});
    }
    return messages;
  }

  // The texts of the messages, after checking that each went to authpriv
  // as a notice from cmdrunner.
  std::vector<std::string> ReviewLines() {
    std::vector<std::string> texts;
    // This drains the queue through Received, so a second call sees only the messages sent after
    // the first.
    for (const Message& m : Received()) {
      EXPECT_EQ(m.ident, "cmdrunner");
      EXPECT_EQ(m.facility, 10) << m.text;  // LOG_AUTHPRIV
      EXPECT_EQ(m.priority, 5) << m.text;   // LOG_NOTICE
      texts.push_back(m.text);
    }
    return texts;
  }

 private:
  // The datagram socket bound in SetUp; Received reads it without blocking.
  platform::UniqueFd socket_;
};

// Runs cmdrunner on the commands, started through `through` (a program
// and its options) when that is given.
ProcessResult RunWord(const std::vector<Command>& commands, const std::vector<std::string>& env = {},
                      const std::vector<std::string>& through = {}) {
  // The whole command document travels percent-encoded as cmdrunner's single argument.
  const std::string word = PercentEncode(CommandDocument(commands));
  if (through.empty()) return RunProgram(CMDRUNNER_PATH, {word}, "", env);
  // through[0] is the program to run and the rest are its options, with cmdrunner and the word
  // appended: e.g. setpriv --reuid=65534 --regid=65534 --clear-groups CMDRUNNER_PATH word.
  std::vector<std::string> args(through.begin() + 1, through.end());
  args.push_back(CMDRUNNER_PATH);
  args.push_back(word);
  return RunProgram(through[0], args, "", env);
}

TEST_F(Log, WhoAskedOnceThenWhatRanAndHowItEndedGoToAuthpriv) {
  ExpectOutcome(RunWord({{"/bin/echo", {"hello"}, ""}, {"/bin/sh", {"-c", "echo oops >&2; exit 3"}, "false"}}), 0, "");
  const std::vector<std::string> lines = ReviewLines();
  // One requester line, then for each command the line of what ran and its end line: 1 + 2 × 2 =
  // 5.
  ASSERT_EQ(lines.size(), 5u) << testing::PrintToString(lines);
  EXPECT_EQ(lines[0], "requested by root (uid 0)");
  EXPECT_EQ(lines[1], "/bin/echo hello");
  const auto echo_end = SplitEndLine(lines[2]);
  ASSERT_TRUE(echo_end) << lines[2];
  EXPECT_EQ(echo_end->head, "ended /bin/echo: status 0");
  // The 6 bytes are "hello\n"; the sh command's 5 stderr bytes below are "oops\n".
  EXPECT_EQ(echo_end->rest, "stdout 6 bytes, stderr 0 bytes");
  // A value holding spaces or shell characters is shown in $'...' quoting, so it reads back as one
  // argument.
  EXPECT_EQ(lines[3], "/bin/sh -c $'echo oops >&2; exit 3'");
  const auto sh_end = SplitEndLine(lines[4]);
  ASSERT_TRUE(sh_end) << lines[4];
  EXPECT_EQ(sh_end->head, "ended /bin/sh: status 3");
  EXPECT_EQ(sh_end->rest, "stdout 0 bytes, stderr 5 bytes");
}

TEST_F(Log, ValuesCannotForgeLinesOrHideWhatRan) {
  const std::string forged = "hello\nDec 12 18:00:00 host sudo[1]: root : COMMAND=/bin/true \x1b[2J";
  ExpectOutcome(RunWord({{"/bin/echo", {forged}, ""},
                         {"/bin/echo", {"/tmp/a /etc"}, ""},
                         {"/bin/echo", {"/tmp/a", "/etc"}, ""},
                         {"/bin/true", {}, ""}}),
                0, "");
  const std::vector<std::string> lines = ReviewLines();
  // 1 + 2 × 4 lines; the odd indexes are the lines of what ran.
  ASSERT_EQ(lines.size(), 9u) << testing::PrintToString(lines);
  // The newline and the ESC byte appear as \n and \e inside the quoting, so the forged text stays
  // inside one message with no raw control byte.
  EXPECT_EQ(lines[1], "/bin/echo $'hello\\nDec 12 18:00:00 host sudo[1]: root : COMMAND=/bin/true \\e[2J'");
  EXPECT_EQ(lines[3], "/bin/echo $'/tmp/a /etc'");
  // Two values print bare while one value holding a space is quoted, so these two commands stay
  // distinguishable.
  EXPECT_EQ(lines[5], "/bin/echo /tmp/a /etc");
  EXPECT_EQ(lines[7], "/bin/true");
}

TEST_F(Log, AValueWithANulIsLoggedWholeBesideWhyItCouldNotStart) {
  // The length 11 is passed so the string keeps the NUL and the bytes after it, which a plain
  // literal would drop.
  const std::string value("ok\0rm -rf /", 11);
  ExpectOutcome(RunWord({{"/bin/echo", {"ok", value}, "true"}}), 255,
                Report(-1, "/bin/echo ok " + value, "NSTaskMBS failed on 'launch' command."));
  const std::vector<std::string> lines = ReviewLines();
  // Requester, what ran, why it could not start, and the stop; no end line comes between them.
  ASSERT_EQ(lines.size(), 4u) << testing::PrintToString(lines);
  // The NUL shows as \x00, so the part after it is still logged.
  EXPECT_EQ(lines[1], "/bin/echo ok $'ok\\x00rm -rf /'");
  EXPECT_EQ(lines[2], "could not start /bin/echo: an argument holds a NUL byte");
  EXPECT_EQ(lines[3], "stopped at command 1: /bin/echo failed under fail_on_error (status -1)");
}

TEST_F(Log, AHugeValueReachesTheToolWhileItsLineIsCutWithANote) {
  const std::string huge(100000, 'v');
  // The shell checks that its $1 arrived with all 100000 bytes; status 0 means the tool got the
  // value whole.
  ExpectOutcome(RunWord({{"/bin/sh", {"-c", "test ${#1} = 100000", "sh", huge}, "true"}}), 0, "");
  const std::vector<std::string> lines = ReviewLines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_LE(lines[1].size(), 4096u);
  const auto cut = SplitCutLine(lines[1]);
  // On failure, only the line's last 60 bytes are printed, where the cut note sits.
  ASSERT_TRUE(cut) << lines[1].substr(lines[1].size() - 60);
  const std::string head = "/bin/sh -c $'test ${#1} = 100000' sh ";
  ASSERT_GT(cut->kept.size(), head.size());
  // The kept part is a prefix of the uncut line: the head, then only 'v's. The head is 37 bytes,
  // so the uncut line is 100037 bytes; were 4000 kept, left_out would be 96037.
  EXPECT_EQ(cut->kept, head + std::string(cut->kept.size() - head.size(), 'v'));
  // What of the line uncut is not kept is counted.
  EXPECT_EQ(cut->left_out, head.size() + huge.size() - cut->kept.size());
  const auto end = SplitEndLine(lines[2]);
  ASSERT_TRUE(end) << lines[2];
  EXPECT_EQ(end->head, "ended /bin/sh: status 0");
}

TEST_F(Log, AStopSignalPassedOnToTheToolIsInItsEndLine) {
  TempDir dir;
  // exec replaces the shell with sleep, so the tool is still running when SIGTERM is sent.
  const std::string script = "echo ready > '" + dir.path() + "/ready'; exec sleep 10";
  StartedProgram cmdrunner(CMDRUNNER_PATH, {PercentEncode(CommandDocument({{"/bin/sh", {"-c", script}, "true"}}))});
  ASSERT_TRUE(WaitForFileStart(dir / "ready", "ready\n"));
  ASSERT_EQ(::kill(cmdrunner.pid(), SIGTERM), 0);
  // 128 + 15 = 143, the status that the stop line names.
  ExpectOutcome(cmdrunner.Wait(), 128 + SIGTERM, "");
  const std::vector<std::string> lines = ReviewLines();
  // The tool's end line comes before the run's stop line.
  ASSERT_EQ(lines.size(), 4u) << testing::PrintToString(lines);
  EXPECT_EQ(lines[3], "stopped at command 1: SIGTERM reached cmdrunner (status 143)");
  const auto end = SplitEndLine(lines[2]);
  ASSERT_TRUE(end) << lines[2];
  EXPECT_EQ(end->head, "ended /bin/sh: signal 15 (SIGTERM)");
  EXPECT_EQ(end->rest, "stdout 0 bytes, stderr 0 bytes; SIGTERM reached cmdrunner and was passed on");
}

TEST_F(Log, ADaemonOnAStreamSocketGetsEachLineEndedByANul) {
  // Where /dev/log is a stream socket, as some daemons make it.
  ::unlink("/dev/log");
  // The path was unlinked just before this because SetUp's datagram socket had bound it; that
  // socket stays open but can no longer be reached by name.
  const platform::UniqueFd stream(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "/dev/log");
  ASSERT_EQ(::bind(stream.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // Up to 16 connections can queue here unaccepted, since nothing accepts until cmdrunner has
  // ended.
  ASSERT_EQ(::listen(stream.Get(), 16), 0);
  ExpectOutcome(RunWord({{"/bin/echo", {"a b"}, ""}}), 0, "");
  // Every connection is queued, and every line sent, by the time cmdrunner has ended.
  ASSERT_EQ(::fcntl(stream.Get(), F_SETFL, O_NONBLOCK), 0);
  // One connection may carry several lines: each ends with its NUL.
  std::string bytes;
  // Both the listener and each connection are non-blocking, so accept4 and read return -1 once
  // nothing is left, ending the loops instead of waiting.
  for (int connection; (connection = ::accept4(stream.Get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC)) >= 0;) {
    char buffer[4096];
    for (ssize_t n; (n = ::read(connection, buffer, sizeof buffer)) > 0;) bytes.append(buffer, static_cast<size_t>(n));
    ::close(connection);
  }
  // The last byte must be a NUL, or the final line was sent without its end.
  ASSERT_TRUE(bytes.ends_with(std::string(1, '\0'))) << testing::PrintToString(bytes);
  std::vector<std::string> received;
  // Splits at each NUL; bytes after the last NUL would be dropped, which the check above rules
  // out.
  for (size_t start = 0, end; (end = bytes.find('\0', start)) != std::string::npos; start = end + 1) {
    received.push_back(bytes.substr(start, end - start));
  }
  // Requester, what ran, and the end line.
  ASSERT_EQ(received.size(), 3u) << testing::PrintToString(received);
  // <85> is facility 10 and priority 5 by the same split as in Received: 85 >> 3 and 85 & 7.
  for (const std::string& line : received) EXPECT_TRUE(line.starts_with("<85>")) << line;
  EXPECT_TRUE(received[1].ends_with("]: /bin/echo $'a b'")) << received[1];
}

// Formats a user the way the requester line names one; a uid with no passwd entry gets the other
// form, so the expected text holds either way.
std::string NameOf(uid_t uid) {
  const passwd* entry = ::getpwuid(uid);
  return entry ? std::string(entry->pw_name) + " (uid " + std::to_string(uid) + ")"
               : "uid " + std::to_string(uid) + " (no name found)";
}

TEST_F(Log, TheRequesterIsTheElevatingUserOnlyWhenStartedAsRoot) {
  if (::getuid() != 0) GTEST_SKIP() << "cmdrunner is started as root here, so the test must be root";
  const std::vector<Command> batch = {{"/bin/true", {}, ""}};
  const struct {
    std::vector<std::string> env, through;
    std::string requester;
  } cases[] = {
      {{}, {}, "requested by root (uid 0)"},
      {{"PKEXEC_UID=1000"}, {}, "requested by " + NameOf(1000) + " through pkexec"},
      {{"SUDO_UID=1000", "SUDO_USER=someone"}, {}, "requested by someone (uid 1000) through sudo"},
      {{"SUDO_UID=1000", "SUDO_USER=someone", "PKEXEC_UID=0"}, {},
       "requested by someone (uid 1000) through sudo; ignored as set before sudo: PKEXEC_UID=0"},
      // An ordinary user's environment claims nothing.
      {{"PKEXEC_UID=0", "SUDO_UID=0", "SUDO_USER=root"},
       {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"},
       "requested by " + NameOf(65534) + "; ignored as not root: PKEXEC_UID=0 SUDO_UID=0 SUDO_USER=root"},
  };
  // Each ReviewLines call drains the socket, so each case reads only the messages from its own
  // run.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.requester);
    ExpectOutcome(RunWord(batch, c.env, c.through), 0, "");
    const std::vector<std::string> lines = ReviewLines();
    ASSERT_EQ(lines.size(), 3u) << testing::PrintToString(lines);
    EXPECT_EQ(lines[0], c.requester);
  }
}

TEST_F(Log, ADocumentThatDoesNotParseIsADebugMessage) {
  // %20 decodes to a space, giving the text "not xml"; 153 is the low eight bits of -103, that is,
  // 256 - 103.
  ExpectOutcome(RunProgram(CMDRUNNER_PATH, {"not%20xml"}), 153, "Fatal Error: No commands specified");
  // Received is used rather than ReviewLines, which would fail on the one LOG_USER debug message.
  const std::vector<Message> messages = Received();
  // Requester, the debug message, then the refusal.
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[1].facility, 1);  // LOG_USER
  EXPECT_EQ(messages[1].priority, 7);  // LOG_DEBUG
  EXPECT_EQ(messages[1].text, "The string could not be parsed as XML.");
  EXPECT_EQ(messages[2].facility, 10);  // LOG_AUTHPRIV, beside who asked
  EXPECT_EQ(messages[2].text, "refused: No commands specified (status -103)");
}

TEST_F(Log, ARefusedOrStoppedRunNamesWhoAskedAndWhy) {
  const struct {
    std::vector<std::string> args;
    int status;
    std::string output;
    std::vector<std::string> after;  // the lines after who asked
  } cases[] = {
      {{}, 256 - 101, "Fatal Error: No arguments were specified.", {"refused: No arguments were specified. (status -101)"}},
      {{"a", "b"}, 256 - 102, "Fatal Error: Invalid argument count.", {"refused: Invalid argument count. (status -102)"}},
      {{PercentEncode(CommandDocument({{"/bin/true", {}, ""}, {"/no/such/tool", {}, ""}}))},
       256 - 104,
       "Fatal Error: Helper tool '/no/such/tool' could not be found on this system.",
       {"/bin/true", "ended", "stopped at command 2: /no/such/tool not found (status -104)"}},
  };
  // Each case's exit status is 256 minus the code named in its line: -101 exits as 155.
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.after.back()));
    ExpectOutcome(RunProgram(CMDRUNNER_PATH, c.args), c.status, c.output);
    const std::vector<std::string> lines = ReviewLines();
    // One more line than the expected ones, for the requester line that comes first.
    ASSERT_EQ(lines.size(), c.after.size() + 1) << testing::PrintToString(lines);
    EXPECT_EQ(lines[0], "requested by root (uid 0)");
    // A prefix match leaves the text after "ended" in the end line unchecked.
    for (size_t i = 0; i < c.after.size(); ++i) EXPECT_TRUE(lines[i + 1].starts_with(c.after[i])) << lines[i + 1];
  }
}

}  // namespace
