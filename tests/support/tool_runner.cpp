// Runs the real binary in a child process: plain runs through pipes, and
// runs on a pseudo-terminal owned by the test.
#include "tests/support/tool_runner.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <utility>

namespace tool_runner {
namespace {

using Clock = std::chrono::steady_clock;

// Only async-signal-safe calls between fork and exec: the test program may
// have threads.
// A coverage build writes its profile when it exits; a run whose file size
// or user the test limits cannot, and says so on standard error. Those lines
// are the coverage runtime's, not the tool's, and are dropped.
void dropProfileErrors(std::string& err) {
  if (std::getenv("LLVM_PROFILE_FILE") == nullptr) return;
  constexpr std::string_view PREFIX = "LLVM Profile Error: ";
  std::string kept;
  std::size_t start = 0;
  while (start < err.size()) {
    std::size_t end = err.find('\n', start);
    end = end == std::string::npos ? err.size() : end + 1;
    std::string_view line(err.data() + start, end - start);
    if (line.substr(0, PREFIX.size()) != PREFIX) kept += line;
    start = end;
  }
  err = std::move(kept);
}

[[noreturn]] void childFails(const char* what) {
  const char* reason = std::strerror(errno);
  (void)!::write(STDERR_FILENO, what, std::strlen(what));
  (void)!::write(STDERR_FILENO, ": ", 2);
  (void)!::write(STDERR_FILENO, reason, std::strlen(reason));
  ::_exit(127);
}

// In a child before exec: a binary that a signal ends (SIGQUIT) leaves no
// core file in the test's directories.
void leaveNoCoreFile() {
  struct rlimit none {
    0, 0
  };
  (void)::setrlimit(RLIMIT_CORE, &none);
}

void closeIfOpen(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

ToolExit exitOf(int waitStatus) {
  ToolExit end;
  if (WIFEXITED(waitStatus)) {
    end.exited = true;
    end.status = WEXITSTATUS(waitStatus);
  } else if (WIFSIGNALED(waitStatus)) {
    end.signal = WTERMSIG(waitStatus);
  }
  return end;
}

int waitRetrying(pid_t pid, int& waitStatus, int flags) {
  pid_t got;
  do {
    got = ::waitpid(pid, &waitStatus, flags);
  } while (got < 0 && errno == EINTR);
  return got;
}

// Kills the child's whole session-leading group and reaps it.
ToolExit killAndReap(pid_t pid) {
  ::kill(-pid, SIGKILL);
  ::kill(pid, SIGKILL);
  int waitStatus = 0;
  waitRetrying(pid, waitStatus, 0);
  ToolExit end = exitOf(waitStatus);
  end.timedOut = true;
  return end;
}

int remainingMs(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Appends what `fd` holds now to `out`; false at end of file or error.
bool readSome(int fd, std::string& out) {
  char buffer[4096];
  ssize_t n;
  do {
    n = ::read(fd, buffer, sizeof buffer);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) return false;
  out.append(buffer, static_cast<std::size_t>(n));
  return true;
}

// Reads `fd` to its end, for at most `timeoutMs`.
void readToEnd(int fd, std::string& out, int timeoutMs) {
  Clock::time_point deadline =
      Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (true) {
    struct pollfd p {
      fd, POLLIN, 0
    };
    int ready = ::poll(&p, 1, remainingMs(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0 || !readSome(fd, out)) return;
  }
}

TerminalMode modeOf(int fd) {
  struct termios t {};
  TerminalMode mode;
  if (::tcgetattr(fd, &t) != 0) return mode;
  mode.iflag = t.c_iflag;
  mode.oflag = t.c_oflag;
  mode.cflag = t.c_cflag;
  mode.lflag = t.c_lflag;
  mode.cc.assign(reinterpret_cast<const char*>(t.c_cc), NCCS);
  return mode;
}

std::string hex(std::uint64_t value) {
  char text[32];
  (void)std::snprintf(text, sizeof text, "%llx",
                      static_cast<unsigned long long>(value));
  return text;
}

// The argument vector that starts `binary`: the launcher's words, the
// binary, then its arguments. Built before the fork; the strings must
// outlive the exec.
struct Command {
  std::vector<std::string> words;
  std::vector<char*> argv;

  explicit Command(const std::filesystem::path& binary,
                   const std::vector<std::string>& arguments = {},
                   const std::vector<std::string>& environment = {})
      : words(launcher()), variables(environment) {
    words.push_back(binary.string());
    words.insert(words.end(), arguments.begin(), arguments.end());
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    // The added entries first: a name found twice takes its first value.
    for (std::string& variable : variables) envp.push_back(variable.data());
    for (char** entry = environ; *entry != nullptr; ++entry) {
      envp.push_back(*entry);
    }
    envp.push_back(nullptr);
  }
  // execvpe: a launcher named without a directory is looked up in PATH.
  [[noreturn]] void exec() {
    ::execvpe(argv[0], argv.data(), envp.data());
    childFails("exec");
  }

  std::vector<std::string> variables;
  std::vector<char*> envp;
};

// Wine's console host hides the cursor while it paints each write on the
// terminal ("\x1b[?25l" ... "\x1b[?25h"); a Windows console shows the
// program's bytes without them.
void dropConsoleHostCursorCodes(std::string& output) {
  for (std::string_view code : {"\x1b[?25l", "\x1b[?25h"}) {
    for (std::size_t at; (at = output.find(code)) != std::string::npos;) {
      output.erase(at, code.size());
    }
  }
}

// In the child that leads the terminal's session: runs `command` in a
// process group of its own, which is not the terminal's foreground group,
// and ends as it ends. A stopped binary is killed and reported as
// BACKGROUND_JOB_STOPPED, so that a test never waits for it.
[[noreturn]] void runInBackground(Command& command) {
  pid_t job = ::fork();
  if (job < 0) childFails("fork");
  if (job == 0) {
    if (::setpgid(0, 0) != 0) childFails("setpgid");
    command.exec();
  }
  (void)::setpgid(job, job);  // either side may win the race
  int waitStatus = 0;
  if (waitRetrying(job, waitStatus, WUNTRACED) != job) childFails("waitpid");
  if (WIFSTOPPED(waitStatus)) {
    ::kill(job, SIGKILL);
    waitRetrying(job, waitStatus, 0);
    ::_exit(BACKGROUND_JOB_STOPPED);
  }
  if (WIFSIGNALED(waitStatus)) {
    (void)::signal(WTERMSIG(waitStatus), SIG_DFL);
    (void)::raise(WTERMSIG(waitStatus));
  }
  ::_exit(WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : 127);
}

}  // namespace

std::filesystem::path toolBinary() {
  const char* chosen = std::getenv("STARMAP_MERGE_BINARY");
  if (chosen != nullptr && *chosen != '\0') return chosen;
  return STARMAP_MERGE_BINARY;
}

std::filesystem::path filesBinary() {
  const char* chosen = std::getenv("STARMAP_FILES_BINARY");
  if (chosen != nullptr && *chosen != '\0') return chosen;
  return STARMAP_FILES_BINARY;
}

const std::vector<std::string>& launcher() {
  static const std::vector<std::string> words = [] {
    std::vector<std::string> split;
    const char* text = std::getenv("STARMAP_MERGE_LAUNCHER");
    std::istringstream in(text != nullptr ? text : "");
    for (std::string word; in >> word;) split.push_back(word);
    return split;
  }();
  return words;
}

bool runsUnderWine() {
  if (launcher().empty()) return false;
  std::string program = std::filesystem::path(launcher()[0]).filename();
  return program.starts_with("wine");
}

std::string fileSizeLimitReason() {
  // Wine's file layer turns EFBIG into ERROR_GEN_FAILURE.
  return runsUnderWine() ? "General failure" : std::strerror(EFBIG);
}

// Wine's texts for ERROR_FILE_NOT_FOUND and ERROR_PATH_NOT_FOUND (Windows
// words them "The system cannot find the file/path specified").
std::string fileNotFoundReason() {
  return runsUnderWine() ? "File not found" : std::strerror(ENOENT);
}

std::string pathNotFoundReason() {
  return runsUnderWine() ? "Path not found" : std::strerror(ENOENT);
}

std::string describe(const ToolExit& end) {
  if (!end.started) return "not started";
  std::string text = end.exited ? "exit " + std::to_string(end.status)
                                : "signal " + std::to_string(end.signal);
  return end.timedOut ? text + " (timed out)" : text;
}

RunResult runTool(const std::filesystem::path& binary,
                  const std::filesystem::path& workDir,
                  const RunOptions& options) {
  RunResult result;
  int outPipe[2];
  int errPipe[2];
  if (::pipe2(outPipe, O_CLOEXEC) != 0) {
    result.end.started = false;
    return result;
  }
  if (::pipe2(errPipe, O_CLOEXEC) != 0) {
    ::close(outPipe[0]);
    ::close(outPipe[1]);
    result.end.started = false;
    return result;
  }
  // Everything the child needs is prepared before the fork.
  Command command(binary, options.arguments, options.environment);
  std::string dir = workDir.string();
  std::string input = options.standardInput.empty()
                          ? std::string("/dev/null")
                          : options.standardInput.string();
  std::string errorFile = options.standardError.string();
  std::string outputFile = options.standardOutput.string();

  pid_t pid = ::fork();
  if (pid == 0) {
    ::setsid();
    int null = ::open(input.c_str(), O_RDONLY);
    if (null < 0 || ::dup2(null, STDIN_FILENO) < 0) childFails("stdin");
    int out = outPipe[1];
    if (!outputFile.empty()) {
      out = ::open(outputFile.c_str(), O_WRONLY | O_NOCTTY);
      if (out < 0) childFails("stdout");
    }
    if (::dup2(out, STDOUT_FILENO) < 0) childFails("stdout");
    int err = errPipe[1];
    if (!errorFile.empty()) {
      // Never the controlling terminal: the child stays without one.
      err = ::open(errorFile.c_str(), O_WRONLY | O_NOCTTY);
      if (err < 0) childFails("stderr");
    }
    if (::dup2(err, STDERR_FILENO) < 0) childFails("stderr");
    if (::chdir(dir.c_str()) != 0) childFails("chdir");
    for (int fd : options.closedDescriptors) ::close(fd);
    leaveNoCoreFile();
    if (options.fileSizeLimit) {
      struct rlimit limit {
        static_cast<rlim_t>(*options.fileSizeLimit),
            static_cast<rlim_t>(*options.fileSizeLimit)
      };
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) childFails("setrlimit");
      (void)::signal(SIGXFSZ, options.ignoreFileSizeSignal ? SIG_IGN : SIG_DFL);
    }
    if (options.addressSpaceLimit) {
      struct rlimit limit {
        static_cast<rlim_t>(*options.addressSpaceLimit),
            static_cast<rlim_t>(*options.addressSpaceLimit)
      };
      if (::setrlimit(RLIMIT_AS, &limit) != 0) childFails("setrlimit");
    }
    if (options.userId) {
      // Groups first: once the user id is dropped they can't be changed.
      auto id = static_cast<uid_t>(*options.userId);
      if (::setgroups(0, nullptr) != 0 || ::setgid(id) != 0 ||
          ::setuid(id) != 0) {
        childFails("setuid");
      }
    }
    command.exec();
  }
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  if (pid < 0) {
    ::close(outPipe[0]);
    ::close(errPipe[0]);
    result.end.started = false;
    return result;
  }

  // Both pipes are read together, so a full one never blocks the child.
  Clock::time_point deadline = Clock::now() + options.timeout;
  struct pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int openPipes = 2;
  bool timedOut = false;
  while (openPipes > 0) {
    int ready = ::poll(fds, 2, remainingMs(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) {
      timedOut = true;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      if (!readSome(fds[i].fd, *sinks[i])) {
        fds[i].fd = -1;  // poll skips negative descriptors
        --openPipes;
      } else if (i == 0 && options.closeOutputAfter &&
                 result.out.size() >= *options.closeOutputAfter) {
        closeIfOpen(outPipe[0]);  // the reader quits
        fds[0].fd = -1;
        --openPipes;
      }
    }
  }
  if (timedOut) {
    result.end = killAndReap(pid);
  } else {
    int waitStatus = 0;
    waitRetrying(pid, waitStatus, 0);
    result.end = exitOf(waitStatus);
  }
  closeIfOpen(outPipe[0]);
  ::close(errPipe[0]);
  dropProfileErrors(result.err);
  return result;
}

bool TerminalMode::echoes() const { return (lflag & ECHO) != 0; }
bool TerminalMode::lineInput() const { return (lflag & ICANON) != 0; }
bool TerminalMode::signalKeys() const { return (lflag & ISIG) != 0; }
bool TerminalMode::extendedInput() const { return (lflag & IEXTEN) != 0; }
bool TerminalMode::flowControl() const { return (iflag & IXON) != 0; }

std::string describe(const TerminalMode& mode) {
  std::string cc;
  for (unsigned char c : mode.cc) cc += hex(c) + " ";
  return "iflag=" + hex(mode.iflag) + " oflag=" + hex(mode.oflag) +
         " cflag=" + hex(mode.cflag) + " lflag=" + hex(mode.lflag) +
         " cc=" + cc;
}

int signalNumber(Signal which) {
  switch (which) {
    case Signal::TERMINATE:
      return SIGTERM;
    case Signal::HANG_UP:
      return SIGHUP;
    case Signal::INTERRUPT:
      return SIGINT;
    case Signal::QUIT:
      return SIGQUIT;
  }
  return 0;
}

TerminalRun::TerminalRun(const std::filesystem::path& binary,
                         const std::filesystem::path& workDir,
                         JobPlacement placement,
                         const std::vector<Signal>& ignored) {
  master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) {
    setupError_ = std::string("posix_openpt: ") + std::strerror(errno);
    return;
  }
  const char* name = ::ptsname(master_);
  if (name == nullptr) {
    setupError_ = std::string("ptsname: ") + std::strerror(errno);
    return;
  }
  std::string slaveName = name;
  slave_ = ::open(slaveName.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  struct termios cooked {};
  if (slave_ < 0 || ::tcgetattr(slave_, &cooked) != 0) {
    setupError_ = std::string("open slave: ") + std::strerror(errno);
    return;
  }
  // Output untranslated, so the master shows the binary's own CR LF.
  cooked.c_oflag &= ~static_cast<tcflag_t>(ONLCR);
  if (::tcsetattr(slave_, TCSANOW, &cooked) != 0) {
    setupError_ = std::string("tcsetattr: ") + std::strerror(errno);
    return;
  }
  modeBefore_ = modeOf(slave_);

  int errPipe[2];
  if (::pipe2(errPipe, O_CLOEXEC) != 0) {
    setupError_ = std::string("pipe2: ") + std::strerror(errno);
    return;
  }
  Command command(binary);
  std::string dir = workDir.string();
  // A Windows program waits for a key only when its standard input is the
  // console; under wine the terminal is that console.
  bool inputFromTerminal = runsUnderWine();
  // The test program's own parent may have left some of these ignored
  // (a background job of a script ignores SIGINT and SIGQUIT); the binary
  // gets them as a user's shell gives them, unless the test asks otherwise.
  std::vector<std::pair<int, sighandler_t>> dispositions;
  for (Signal which :
       {Signal::TERMINATE, Signal::HANG_UP, Signal::INTERRUPT, Signal::QUIT}) {
    bool ignore =
        std::find(ignored.begin(), ignored.end(), which) != ignored.end();
    dispositions.emplace_back(signalNumber(which), ignore ? SIG_IGN : SIG_DFL);
  }
  pid_t pid = ::fork();
  if (pid == 0) {
    ::setsid();
    // Opened by a session leader without one, the slave becomes the
    // controlling terminal; TIOCSCTTY makes that explicit.
    int tty = ::open(slaveName.c_str(), O_RDWR);
    if (tty < 0 || ::ioctl(tty, TIOCSCTTY, 0) != 0)
      childFails("controlling tty");
    int null = ::open("/dev/null", O_RDONLY);
    int input = inputFromTerminal ? tty : null;
    if (null < 0 || ::dup2(input, STDIN_FILENO) < 0) childFails("stdin");
    if (::dup2(tty, STDOUT_FILENO) < 0) childFails("stdout");
    if (::dup2(errPipe[1], STDERR_FILENO) < 0) childFails("stderr");
    ::close(tty);
    ::close(null);
    if (::chdir(dir.c_str()) != 0) childFails("chdir");
    for (auto [sig, disposition] : dispositions) {
      (void)::signal(sig, disposition);
    }
    leaveNoCoreFile();
    if (placement == JobPlacement::BACKGROUND) runInBackground(command);
    command.exec();
  }
  ::close(errPipe[1]);
  errorPipe_ = errPipe[0];
  if (pid < 0) {
    setupError_ = std::string("fork: ") + std::strerror(errno);
    return;
  }
  child_ = pid;
}

TerminalRun::~TerminalRun() {
  if (child_ > 0 && !end_) killAndReap(child_);
  closeIfOpen(errorPipe_);
  closeIfOpen(slave_);
  closeIfOpen(master_);
}

TerminalMode TerminalRun::mode() const { return modeOf(slave_); }

void TerminalRun::readAvailable(int timeoutMs) {
  while (master_ >= 0) {
    struct pollfd p {
      master_, POLLIN, 0
    };
    int ready = ::poll(&p, 1, timeoutMs);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0 || !readSome(master_, output_)) return;
    if (runsUnderWine()) dropConsoleHostCursorCodes(output_);
    timeoutMs = 0;  // take what is there, wait no longer
  }
}

bool TerminalRun::waitForOutputEnding(std::string_view text,
                                      std::chrono::milliseconds timeout) {
  Clock::time_point deadline = Clock::now() + timeout;
  while (!output_.ends_with(text)) {
    int left = remainingMs(deadline);
    if (left == 0) return false;
    readAvailable(std::min(left, 20));
  }
  return true;
}

void TerminalRun::drainOutput(std::chrono::milliseconds quiet) {
  readAvailable(static_cast<int>(quiet.count()));
}

// Not const: typing changes the terminal, although no member changes.
// NOLINTNEXTLINE(readability-make-member-function-const)
bool TerminalRun::type(std::string_view bytes) {
  ssize_t n;
  do {
    n = ::write(master_, bytes.data(), bytes.size());
  } while (n < 0 && errno == EINTR);
  return n == static_cast<ssize_t>(bytes.size());
}

void TerminalRun::sendSignal(Signal which) {
  if (child_ > 0 && !end_) {
    ::kill(child_, signalNumber(which));
  }
}

bool TerminalRun::running() {
  if (child_ <= 0 || end_) return false;
  int waitStatus = 0;
  if (waitRetrying(child_, waitStatus, WNOHANG) != child_) return true;
  end_ = exitOf(waitStatus);
  collectErrorOutput();
  return false;
}

ToolExit TerminalRun::waitForExit(std::chrono::milliseconds timeout) {
  if (child_ <= 0) {
    ToolExit notStarted;
    notStarted.started = false;
    return notStarted;
  }
  Clock::time_point deadline = Clock::now() + timeout;
  // The master is read meanwhile, so the child never blocks on output.
  while (running() && Clock::now() < deadline) readAvailable(5);
  if (!end_) {
    end_ = killAndReap(child_);
    collectErrorOutput();
  }
  return *end_;
}

int TerminalRun::pendingInput() const {
  int count = 0;
  if (::ioctl(slave_, FIONREAD, &count) != 0) return -1;
  return count;
}

void TerminalRun::collectErrorOutput() {
  if (errorPipe_ < 0) return;
  readToEnd(errorPipe_, error_, 1000);
  closeIfOpen(errorPipe_);
}

}  // namespace tool_runner
