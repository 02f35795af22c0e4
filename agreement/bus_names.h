#pragma once

#include <cstddef>
#include <string_view>

// The cmdrunner service on the system bus: where callers find it, what its
// one method is called, the polkit action it asks about and the errors it
// answers with. cmdrunnerd, cmdrunner-ask and the clients take them from
// here. The names carry a version: the service's name and interface carry a
// 1, and a method whose arguments or answer change meaning takes a new name
// (beside the old one, or in its place), so that an old caller is refused
// plainly rather than misreading the answer.
namespace agreement {

inline constexpr const char* kServiceBusName = "io.github.cmdrunner1";
inline constexpr const char* kServiceObjectPath = "/io/github/cmdrunner1";
inline constexpr const char* kServiceInterface = "io.github.cmdrunner1.Service";
// RunBatchToPipe(h output, ay word) -> (i exit_status, i signal): cmdrunner
// runs with OUTPUT, the writing end of the caller's own pipe, as its
// standard output, so its report goes to the caller as it is written, whole,
// and a caller that does not read stalls its own batch only. The reply comes
// once cmdrunner has ended: its exit status as a parent sees it (0 to 255,
// when signal is 0), or the signal that ended it. A caller that leaves stops
// its batch. The caller may allow interactive authorisation in the call's
// header flags. (It replaced RunBatch(ay) -> (iiay), which carried the
// report in the reply: a method of a new name, so an old caller is told
// there is no such method rather than misreading the answer.)
inline constexpr const char* kRunBatchMethod = "RunBatchToPipe";
inline constexpr const char* kRunBatchSignature = "hay";
inline constexpr const char* kRunBatchReplySignature = "ii";

inline constexpr const char* kRunBatchAction = "io.github.cmdrunner.run-batch";

// Errors that end a call with nothing run. The first three are polkit's
// answers; cmdrunner-ask turns them into pkexec's 126 and 127 (127 for both refusals).
inline constexpr const char* kErrorDismissed = "io.github.cmdrunner1.Error.Dismissed";
inline constexpr const char* kErrorNotAuthorized = "io.github.cmdrunner1.Error.NotAuthorized";
// polkit would have asked someone, but nobody could be asked: no
// authentication agent serves the caller (or the caller allowed no dialog).
// Unlike a rule's no, this one a terminal or a desktop agent mends.
inline constexpr const char* kErrorNoAgent = "io.github.cmdrunner1.Error.NoAuthenticationAgent";
// Refused before anyone is asked: a word that cannot be one argument, a
// relative tool path, a tool path with `.` or `..` segments or repeated
// slashes (which a rule or a person may read as another path than the one
// that runs), an output that is not the writing end of a pipe, and a call
// beyond what the service holds at once for one user or for all (asked again
// later, it may be served).
inline constexpr const char* kErrorInvalidWord = "io.github.cmdrunner1.Error.InvalidWord";
inline constexpr const char* kErrorRelativeToolPath = "io.github.cmdrunner1.Error.RelativeToolPath";
inline constexpr const char* kErrorUnclearToolPath = "io.github.cmdrunner1.Error.UnclearToolPath";
inline constexpr const char* kErrorInvalidOutput = "io.github.cmdrunner1.Error.InvalidOutput";
inline constexpr const char* kErrorBusy = "io.github.cmdrunner1.Error.Busy";
// Refused before anyone is asked: the dialog cannot show every tool path
// and a count of every value, so nobody could know what they consent to.
inline constexpr const char* kErrorCannotShow = "io.github.cmdrunner1.Error.CannotShowBatch";
// The service could not run cmdrunner (it could not start it, or polkit did
// not answer).
inline constexpr const char* kErrorFailed = "io.github.cmdrunner1.Error.Failed";

// The longest word the service passes on: one argument of a program's
// command line, ending NUL included, holds at most 32 pages (MAX_ARG_STRLEN).
inline constexpr size_t kLongestWord = 32 * 4096 - 1;

// Set by the service, in cmdrunner's environment, to the caller's user id.
// cmdrunner believes it only when it was started as root.
inline constexpr std::string_view kServiceUidVariable = "CMDRUNNER_SERVICE_UID";

}  // namespace agreement
