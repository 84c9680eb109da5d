// Runs the real starmap-merge binary for end-to-end tests: in a new session
// with standard input from /dev/null, either without a terminal (output
// captured through pipes) or on a pseudo-terminal that the test drives.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace tool_runner {

// The binary under test. The environment variable STARMAP_MERGE_BINARY
// names another one (the Windows build's .exe); otherwise it is the path
// that the test program was compiled with.
std::filesystem::path toolBinary();
// The companion command under test, likewise: STARMAP_FILES_BINARY, or the
// path of this build's starmap-files.
std::filesystem::path filesBinary();

// The command that starts the binary under test, from the environment
// variable STARMAP_MERGE_LAUNCHER: words separated by spaces that go before
// the binary's path ("wine" for a Windows .exe). Empty: the binary is
// started directly. runTool and TerminalRun apply it to every run.
const std::vector<std::string>& launcher();

// True when the binary under test is a Windows program run through wine.
bool runsUnderWine();

// The OS reason, as the binary under test reports it, for a write beyond
// the file size limit (RunOptions::fileSizeLimit with the signal ignored).
std::string fileSizeLimitReason();

// The OS reasons, as the binary under test reports them, for a path whose
// last component does not exist ("nowhere") and for one inside a directory
// that does not exist ("nowhere/file"): POSIX has one text for both,
// Windows two.
std::string fileNotFoundReason();
std::string pathNotFoundReason();

// Skips the current test when the binary runs under wine, for a behaviour
// that wine cannot give as Windows does; `reason` says which.
#define SKIP_UNDER_WINE(reason)                             \
  do {                                                      \
    if (::tool_runner::runsUnderWine()) {                   \
      GTEST_SKIP() << "not shown under wine: " << (reason); \
    }                                                       \
  } while (false)

// How a run of the binary ended.
struct ToolExit {
  bool exited = false;    // ended by exit(); `status` holds the status
  int status = -1;        // exit status, when `exited`
  int signal = 0;         // the signal that ended it, when not `exited`
  bool timedOut = false;  // killed by the runner after the time limit
  bool started = true;    // false when the child could not be set up
};

// "exit 1", "signal 25", "timed out": for assertion messages.
std::string describe(const ToolExit& end);

struct RunOptions {
  // RLIMIT_FSIZE of the child in bytes; no limit when empty.
  std::optional<std::uint64_t> fileSizeLimit;
  // RLIMIT_AS of the child in bytes, to make large allocations fail.
  std::optional<std::uint64_t> addressSpaceLimit;
  // With a file size limit: true ignores SIGXFSZ, so that a write beyond
  // the limit fails with EFBIG; false leaves its default, which kills.
  bool ignoreFileSizeSignal = true;
  std::chrono::milliseconds timeout{10000};
  // Command-line arguments after the program name; none by default.
  std::vector<std::string> arguments;
  // A file to give the child as standard input instead of /dev/null.
  std::filesystem::path standardInput;
  // A file to give the child as standard output instead of the captured
  // pipe (/dev/full: every write fails); RunResult::out then stays empty.
  std::filesystem::path standardOutput;
  // A file (a terminal's slave side) to give the child as standard error
  // instead of the captured pipe; RunResult::err then stays empty.
  std::filesystem::path standardError;
  // "NAME=value" entries added to the child's environment.
  std::vector<std::string> environment;
  // When set: standard output is read until this many bytes arrived, then
  // its pipe is closed, as by a reader that quits early ("| head -c N").
  std::optional<std::size_t> closeOutputAfter;
  // Standard descriptors (0, 1, 2) that the child is started without, as
  // by "<&- >&-"; a closed output is not captured (RunResult::out or err
  // stays empty).
  std::vector<int> closedDescriptors;
  // A user and group id for the child to drop to (with no supplementary
  // groups) before it starts the binary; the caller's own when empty. Lets a
  // test that runs as root see file permissions as an ordinary user does.
  std::optional<unsigned> userId;
};

struct RunResult {
  ToolExit end;
  std::string out;  // standard output, bytes as written
  std::string err;  // standard error, bytes as written
};

// Runs `binary` with `workDir` as its working directory, in a new session
// (so without a controlling terminal), standard input from /dev/null and
// standard output and error captured separately. The child is killed when
// it outlives `options.timeout`.
RunResult runTool(const std::filesystem::path& binary,
                  const std::filesystem::path& workDir,
                  const RunOptions& options = {});

// The mode of a terminal, as tcgetattr gives it.
struct TerminalMode {
  std::uint64_t iflag = 0;
  std::uint64_t oflag = 0;
  std::uint64_t cflag = 0;
  std::uint64_t lflag = 0;
  std::string cc;  // the control characters, bytes

  bool operator==(const TerminalMode&) const = default;

  bool echoes() const;         // ECHO
  bool lineInput() const;      // ICANON
  bool signalKeys() const;     // ISIG
  bool extendedInput() const;  // IEXTEN
  bool flowControl() const;    // IXON
};

// "iflag=... oflag=... cflag=... lflag=...": for assertion messages.
std::string describe(const TerminalMode& mode);
// Lets GoogleTest print a mode readably.
inline void PrintTo(const TerminalMode& mode, std::ostream* out) {
  *out << describe(mode);
}

// Signals a test may send to a running binary, or have it start with
// ignored.
enum class Signal { TERMINATE, HANG_UP, INTERRUPT, QUIT };
// The signal's number: SIGTERM, SIGHUP, SIGINT, SIGQUIT.
int signalNumber(Signal which);

// The binary running on a pseudo-terminal owned by the test: the slave side
// is the child's controlling terminal and its standard output, standard
// input is /dev/null, standard error goes to a pipe. Under wine standard
// input is the terminal too, as a Windows program waits for a key only on
// a console input, and the cursor codes of wine's console host are dropped
// from output(). The terminal starts
// in the usual cooked mode, except that output is passed through untouched
// (no LF to CR LF), so the master shows the exact bytes the binary wrote.
// The test keeps a descriptor of the slave open, so the terminal's mode and
// pending input stay observable after the child has exited.
// Where the binary runs on its terminal: in the foreground process group,
// as a command typed at a shell, or in a background group of the same
// session, as "command &" (its session leader stays in the foreground and
// ends with the binary's status).
enum class JobPlacement { FOREGROUND, BACKGROUND };

// Exit status of a background run whose binary was stopped (SIGTTOU,
// SIGTTIN) instead of ending: the session leader kills it and says so.
inline constexpr int BACKGROUND_JOB_STOPPED = 125;

class TerminalRun {
 public:
  // The binary starts with the signals in `ignored` ignored, as under
  // nohup.
  TerminalRun(const std::filesystem::path& binary,
              const std::filesystem::path& workDir,
              JobPlacement placement = JobPlacement::FOREGROUND,
              const std::vector<Signal>& ignored = {});
  ~TerminalRun();  // kills a child still running, closes the terminal
  TerminalRun(const TerminalRun&) = delete;
  TerminalRun& operator=(const TerminalRun&) = delete;

  // False when the terminal or the child could not be set up; `setupError`
  // says why.
  bool started() const { return child_ > 0; }
  const std::string& setupError() const { return setupError_; }

  // The terminal mode taken just before the child was started.
  const TerminalMode& modeBefore() const { return modeBefore_; }
  // The terminal mode now.
  TerminalMode mode() const;
  // Polls the mode until `wanted(mode)` holds; false after `timeout`.
  template <typename Predicate>
  bool waitForMode(Predicate wanted, std::chrono::milliseconds timeout);

  // Reads from the master until what the binary wrote so far ends with
  // `text`; false after `timeout`. Everything read is kept in output().
  bool waitForOutputEnding(std::string_view text,
                           std::chrono::milliseconds timeout);
  // Reads whatever arrives within `quiet`, for output after the fact.
  void drainOutput(std::chrono::milliseconds quiet);
  const std::string& output() const { return output_; }

  // Types `bytes` on the terminal's keyboard, in one write.
  bool type(std::string_view bytes);

  void sendSignal(Signal which);

  // True while the child has not exited.
  bool running();
  // Waits for the child to end; kills it after `timeout` (timedOut set).
  ToolExit waitForExit(std::chrono::milliseconds timeout);

  // Bytes typed that nobody has read, as the terminal counts them.
  int pendingInput() const;

  // Standard error of the child, read once it has exited.
  const std::string& errorOutput() const { return error_; }

 private:
  void readAvailable(int timeoutMs);
  void collectErrorOutput();

  int master_ = -1;
  int slave_ = -1;
  int errorPipe_ = -1;
  int child_ = -1;
  std::optional<ToolExit> end_;
  TerminalMode modeBefore_;
  std::string output_;
  std::string error_;
  std::string setupError_;
};

template <typename Predicate>
bool TerminalRun::waitForMode(Predicate wanted,
                              std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!wanted(mode())) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    readAvailable(5);
  }
  return true;
}

}  // namespace tool_runner
