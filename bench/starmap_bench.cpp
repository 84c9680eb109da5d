// The whole-run benchmark: generates a working directory per preset, runs
// the real binary on fresh copies of it (in a new session, standard input
// from /dev/null, so its closing key wait returns at once) and prints the
// median and best wall time, the peak resident memory against its bound,
// and the ratios to two I/O floors measured in the same runs, in turn with
// the tool: the durable floor reads the three input files once into fresh
// memory and writes both stores once, the way the tool does; the fair
// floor maps the inputs and writes both stores from the mappings, synced,
// renamed and the directory synced, with no copy in fresh memory.
// After each run it times `starmap-files diff` of the starmap store before
// and after the run (its output to a file), with its peak memory against
// the two stores' sizes plus 10 %, beside the run's own time.
//
// Usage: starmap_bench [--preset small|medium|large|cap]... [--runs N]
//                      [--binary PATH] [--compare-with PATH] [--check]
//                      [--work DIR] [--seed N] [--unwritable-logs]
//                      [--files PATH] [--compare-files-with PATH]
//
// --compare-files-with times the diff of another starmap-files after each
// run as well, interleaved with the first, and checks that both write the
// same bytes.
//
// --unwritable-logs times the runs in a working directory where no log can
// be created (a directory stands under each log's name) beside 3,000 other
// files, so that every due log line retries its creation.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/workload.h"
#include "store/key.h"
#include "store/record.h"

namespace fs = std::filesystem;

namespace {

const char* const OUTPUT_FILES[] = {"data/starmap.bin", "data/guide.bin",
                                    "labels.log", "duplicates.err",
                                    "comments.log"};

struct Options {
  std::vector<std::string> presets;
  int runs = 5;
  std::string binary = STARMAP_MERGE_BINARY;
  std::string compareWith;
  std::string files = STARMAP_FILES_BINARY;
  std::string compareFilesWith;
  bool check = false;
  fs::path work = "bench-work";
  std::uint64_t seed = 20240601;
  bool unwritableLogs = false;
};

// Files beside the data directory with --unwritable-logs.
constexpr int CROWD_FILES = 3000;

struct RunFigures {
  double seconds = 0;
  long peakKiB = 0;
  int status = -1;
};

double now() {
  return std::chrono::duration<double>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::string readAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

[[noreturn]] void die(const std::string& message) {
  (void)std::fprintf(stderr, "starmap_bench: %s\n", message.c_str());
  std::exit(2);
}

constexpr int SETTLE_SECONDS = 3;

void freshCopy(const fs::path& from, const fs::path& to, bool unwritableLogs) {
  std::error_code ec;
  fs::remove_all(to, ec);
  fs::create_directories(to / "data");
  // Each copy synced, as the stores that a run finds were saved by the run
  // before it: clean pages in the cache, not dirty ones that a rename over
  // them would discard unwritten.
  for (const char* name : {"starmap.bin", "guide.bin", "INBOX.ZIP"}) {
    fs::copy_file(from / "data" / name, to / "data" / name);
    int fd = ::open((to / "data" / name).c_str(), O_RDONLY);
    if (fd < 0 || ::fsync(fd) != 0) die("cannot sync a copy");
    ::close(fd);
  }
  // Then a pause, as between a user's runs: the memory that the copy and
  // the files it replaced freed is no longer there to be taken at once
  // (a virtual machine gives it back to its host after 2 s), so no timed
  // process gets what the one before it left warm.
  std::this_thread::sleep_for(std::chrono::seconds(SETTLE_SECONDS));
  if (!unwritableLogs) return;
  for (const char* name : {"labels.log", "duplicates.err", "comments.log"})
    fs::create_directory(to / name);
  for (int i = 0; i < CROWD_FILES; ++i)
    std::ofstream(to / ("other-" + std::to_string(i) + ".txt"));
}

// Runs `binary` with `arguments` in `dir` as a user without a terminal
// would see it, with its console in `consoleFile`.
RunFigures runTool(const std::string& binary, const fs::path& dir,
                   const fs::path& consoleFile,
                   const std::vector<std::string>& arguments = {}) {
  std::vector<char*> argv{const_cast<char*>(binary.c_str())};
  for (const std::string& a : arguments)
    argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  RunFigures figures;
  double start = now();
  pid_t pid = ::fork();
  if (pid < 0) die("fork failed");
  if (pid == 0) {
    ::setsid();
    int in = ::open("/dev/null", O_RDONLY);
    int out = ::open(consoleFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || ::chdir(dir.c_str()) != 0) ::_exit(126);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(out, 2);
    ::execv(binary.c_str(), argv.data());
    ::_exit(127);
  }
  int status = 0;
  struct rusage resources {};
  if (::wait4(pid, &status, 0, &resources) != pid) die("wait4 failed");
  figures.seconds = now() - start;
  figures.peakKiB = resources.ru_maxrss;
  figures.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return figures;
}

// Reads `path` whole into fresh storage with one read, as the load does.
std::unique_ptr<char[]> readWhole(const fs::path& path, std::size_t& size,
                                  std::size_t room) {
  int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) ::_exit(3);
  struct stat info {};
  ::fstat(fd, &info);
  size = static_cast<std::size_t>(info.st_size);
  std::unique_ptr<char[]> data(new char[std::max(size, room) + 1]);
  std::size_t got = 0;
  while (got < size) {
    ssize_t n = ::read(fd, data.get() + got, size - got);
    if (n <= 0) ::_exit(3);
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return data;
}

// Writes `size` bytes to a temporary file, syncs it and renames it over
// `path`, as a save does.
void replaceWith(const fs::path& path, const char* data, std::size_t size) {
  fs::path temp = path.string() + ".floor";
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) ::_exit(4);
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = ::write(fd, data + done, size - done);
    if (n <= 0) ::_exit(4);
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) ::_exit(4);
  if (::rename(temp.c_str(), path.c_str()) != 0) ::_exit(4);
}

// The I/O floor in a child process of its own: the three inputs read
// once, the two stores (of the sizes the tool wrote) written once.
double ioFloor(const fs::path& dir, std::size_t starmapOut,
               std::size_t guideOut) {
  double start = now();
  pid_t pid = ::fork();
  if (pid < 0) die("fork failed");
  if (pid == 0) {
    std::size_t s = 0, g = 0, i = 0;
    auto starmap = readWhole(dir / "data/starmap.bin", s, starmapOut);
    auto guide = readWhole(dir / "data/guide.bin", g, guideOut);
    auto inbox = readWhole(dir / "data/INBOX.ZIP", i, 0);
    replaceWith(dir / "data/starmap.bin", starmap.get(), starmapOut);
    replaceWith(dir / "data/guide.bin", guide.get(), guideOut);
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) die("I/O floor failed");
  return now() - start;
}

// Maps `path` whole, read-only, its pages read in by the mapping itself.
const char* mapWhole(const fs::path& path, std::size_t& size) {
  int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) ::_exit(5);
  struct stat info {};
  if (::fstat(fd, &info) != 0 || info.st_size <= 0) ::_exit(5);
  size = static_cast<std::size_t>(info.st_size);
  void* at =
      ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
  ::close(fd);
  if (at == MAP_FAILED) ::_exit(5);
  return static_cast<const char*>(at);
}

// Writes `size` bytes to a temporary file beside `path` and syncs it: the
// bytes of `store` (`storeSize` of them) first, the rest from `inbox` as
// the new records come from it, starting over where it runs out.
fs::path writeFromMappings(const fs::path& path, std::size_t size,
                           const char* store, std::size_t storeSize,
                           const char* inbox, std::size_t inboxSize) {
  fs::path temp = path.string() + ".fair";
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) ::_exit(6);
  std::size_t done = 0;
  while (done < size) {
    const char* from = done < storeSize
                           ? store + done
                           : inbox + (done - storeSize) % inboxSize;
    std::size_t left = done < storeSize
                           ? storeSize - done
                           : inboxSize - (done - storeSize) % inboxSize;
    ssize_t n = ::write(fd, from, std::min(left, size - done));
    if (n <= 0) ::_exit(6);
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) ::_exit(6);
  return temp;
}

// The fair I/O floor in a child process of its own: the three inputs
// mapped with their pages read in, both stores (of the sizes the tool
// wrote) written from the mappings to temporary files, each synced and
// renamed over its store, then the directory synced: no copy that the
// page cache already holds, and the durability of a save.
double fairFloor(const fs::path& dir, std::size_t starmapOut,
                 std::size_t guideOut) {
  double start = now();
  pid_t pid = ::fork();
  if (pid < 0) die("fork failed");
  if (pid == 0) {
    std::size_t s = 0, g = 0, i = 0;
    const char* starmap = mapWhole(dir / "data/starmap.bin", s);
    const char* guide = mapWhole(dir / "data/guide.bin", g);
    const char* inbox = mapWhole(dir / "data/INBOX.ZIP", i);
    fs::path starmapTemp = writeFromMappings(dir / "data/starmap.bin",
                                             starmapOut, starmap, s, inbox, i);
    fs::path guideTemp =
        writeFromMappings(dir / "data/guide.bin", guideOut, guide, g, inbox, i);
    if (::rename(starmapTemp.c_str(), (dir / "data/starmap.bin").c_str()) !=
            0 ||
        ::rename(guideTemp.c_str(), (dir / "data/guide.bin").c_str()) != 0) {
      ::_exit(7);
    }
    int data = ::open((dir / "data").c_str(), O_RDONLY | O_DIRECTORY);
    if (data < 0 || ::fsync(data) != 0) ::_exit(7);
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    die("fair I/O floor failed");
  return now() - start;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Every file of a finished run and its console, for byte comparisons.
std::vector<std::string> outputsOf(const fs::path& dir,
                                   const fs::path& console) {
  std::vector<std::string> out{readAll(console)};
  for (const char* name : OUTPUT_FILES) {
    fs::path p = dir / name;
    // A directory in a log's place (--unwritable-logs) holds no bytes.
    out.push_back(fs::is_regular_file(p) ? readAll(p)
                  : fs::exists(p)        ? std::string("(not a file)")
                                         : std::string("(missing)"));
  }
  return out;
}

std::uint64_t digest(const std::string& bytes) {
  std::uint64_t h = 0x9E3779B97F4A7C15ULL ^ bytes.size();
  std::size_t i = 0;
  for (; i + 8 <= bytes.size(); i += 8) {
    std::uint64_t w;
    std::memcpy(&w, bytes.data() + i, 8);
    h = (h ^ w) * 0xFF51AFD7ED558CCDULL;
    h ^= h >> 32;
  }
  for (; i < bytes.size(); ++i)
    h = (h ^ static_cast<unsigned char>(bytes[i])) * 0x100000001B3ULL;
  return h;
}

// A starmap store with the records of each run of equal keys in section 1
// put in byte order: equal for two stores that differ only in the order
// that their sorts gave to records with equal keys.
std::string canonicalStarmap(std::string store) {
  if (store.size() < 4) return store;
  auto* bytes = reinterpret_cast<std::uint8_t*>(store.data());
  std::int64_t end1 =
      std::min<std::int64_t>(loadLittleEndian32(bytes), std::ssize(store));
  std::int64_t begin = 4;
  while (begin + 32 <= end1) {
    std::int64_t end = begin + 32;
    while (end + 32 <= end1 &&
           sortImage(bytes + end) == sortImage(bytes + begin))
      end += 32;
    if (end - begin > 32) {
      std::vector<std::string> run;
      for (std::int64_t at = begin; at < end; at += 32)
        run.push_back(store.substr(static_cast<std::size_t>(at), 32));
      std::sort(run.begin(), run.end());
      for (std::size_t r = 0; r < run.size(); ++r)
        std::memcpy(bytes + begin + 32 * static_cast<std::int64_t>(r),
                    run[r].data(), 32);
    }
    begin = end;
  }
  return store;
}

std::vector<std::string> checkRun(const std::vector<std::string>& out,
                                  int status, bool unwritableLogs);

// What the benchmark keeps of a run: digests of the console and of every
// output file, one of the starmap store with runs of equal keys in byte
// order, and the faults that the check found. Worked out in a child
// process, so that the outputs never count in the peak memory of the
// benchmark, which every later child inherits until it starts the tool.
struct Examined {
  std::vector<std::uint64_t> digests;
  std::uint64_t canonical = 0;
  std::vector<std::string> faults;
};

Examined examine(const fs::path& dir, const fs::path& console, int status,
                 bool check, bool unwritableLogs) {
  int pipeEnds[2];
  if (::pipe(pipeEnds) != 0) die("pipe failed");
  pid_t pid = ::fork();
  if (pid < 0) die("fork failed");
  if (pid == 0) {
    ::close(pipeEnds[0]);
    std::vector<std::string> out = outputsOf(dir, console);
    std::ostringstream text;
    for (const std::string& o : out) text << "D " << digest(o) << "\n";
    text << "C " << digest(canonicalStarmap(out[1])) << "\n";
    if (check) {
      for (const std::string& f : checkRun(out, status, unwritableLogs))
        text << "F " << f << "\n";
    }
    std::string t = text.str();
    std::size_t done = 0;
    while (done < t.size()) {
      ssize_t n = ::write(pipeEnds[1], t.data() + done, t.size() - done);
      if (n <= 0) ::_exit(1);
      done += static_cast<std::size_t>(n);
    }
    ::_exit(0);
  }
  ::close(pipeEnds[1]);
  std::string text;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0)
    text.append(buffer, static_cast<std::size_t>(n));
  ::close(pipeEnds[0]);
  int childStatus = 0;
  ::waitpid(pid, &childStatus, 0);
  Examined e;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind("D ", 0) == 0)
      e.digests.push_back(std::stoull(line.substr(2)));
    if (line.rfind("C ", 0) == 0) e.canonical = std::stoull(line.substr(2));
    if (line.rfind("F ", 0) == 0) e.faults.push_back(line.substr(2));
  }
  if (e.digests.size() != 6)
    die("cannot examine the outputs in " + dir.string());
  return e;
}

// The number at the start of the console line that holds `tail`.
std::int64_t summaryValue(const std::string& console, const std::string& tail) {
  std::size_t at = console.find(tail);
  if (at == std::string::npos) return -1;
  std::size_t begin = console.rfind('\n', at);
  begin = begin == std::string::npos ? 0 : begin + 1;
  std::int64_t value = -1;
  return leadingCount(console.c_str() + begin, value) ? value : -1;
}

std::int64_t afterLabel(const std::string& console, const std::string& label) {
  std::size_t at = console.find("\r\n" + label);
  if (at == std::string::npos) return -1;
  std::int64_t value = -1;
  return leadingCount(console.c_str() + at + 2 + label.size(), value) ? value
                                                                      : -1;
}

std::int64_t lineCount(const std::string& text) {
  return std::count(text.begin(), text.end(), '\n');
}

// Checks that a finished run is consistent in itself: the console shows a
// complete run, the stores agree with the summary, section 1 is sorted, the
// logs hold one line per imported item. Returns the faults found.
std::vector<std::string> checkRun(const std::vector<std::string>& out,
                                  int status, bool unwritableLogs) {
  std::vector<std::string> faults;
  const std::string& console = out[0];
  const std::string& starmap = out[1];
  const std::string& guide = out[2];
  if (status != 0) faults.push_back("exit status " + std::to_string(status));
  const std::string begin =
      "Importing starmap entries.\r\nImporting guide entries.\r\n"
      "Merging new and existing starmaps.\r\n";
  const std::string end =
      "Saving starmap.\r\nSaving guide.\r\nDone. Press any key to continue.";
  // Without logs, "Could not create comments.log." comes between the two.
  const std::string guideThenMerge =
      unwritableLogs ? std::string("Merging new and existing starmaps.\r\n")
                     : begin.substr(begin.find("Importing guide"));
  if (!console.starts_with("Importing starmap entries.\r\n") ||
      console.find(guideThenMerge) == std::string::npos ||
      console.size() < end.size() ||
      console.compare(console.size() - end.size(), end.size(), end) != 0) {
    faults.push_back("the console does not show a complete run");
  }
  std::int64_t labels = summaryValue(console, " labels imported.");
  std::int64_t comments = summaryValue(console, " comments imported.");
  std::int64_t num1 = afterLabel(console, "num1Entries: ");
  std::int64_t numN1 = afterLabel(console, "numN1Entries: ");
  std::int64_t numG1 = afterLabel(console, "numG1Entries: ");
  if (labels < 0 || comments < 0 || num1 < 0 || numN1 < 0 || numG1 < 0) {
    faults.push_back("the summary is incomplete");
    return faults;
  }
  if (labels != numN1) faults.push_back("labels imported != numN1Entries");
  if (starmap.size() < 4 || guide.size() < 4) {
    faults.push_back("a store is shorter than its header");
    return faults;
  }
  auto header = [](const std::string& s) {
    return static_cast<std::int64_t>(
        loadLittleEndian32(reinterpret_cast<const std::uint8_t*>(s.data())));
  };
  if (header(starmap) != 4 + 32 * (num1 + numN1))
    faults.push_back("starmap section 1 does not hold num1 + numN1 records");
  if (header(guide) != 4 + 84 * numG1)
    faults.push_back("guide section 1 does not hold numG1Entries records");
  if ((starmap.size() - 4) % 32 != 0 || (guide.size() - 4) % 84 != 0)
    faults.push_back("a store does not end on a record boundary");
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(starmap.data());
  std::int64_t end1 =
      std::min<std::int64_t>(header(starmap), std::ssize(starmap));
  for (std::int64_t at = 4 + 32; at + 32 <= end1; at += 32) {
    if (sortImage(bytes + at) < sortImage(bytes + at - 32)) {
      faults.push_back("starmap section 1 is not sorted");
      break;
    }
  }
  for (std::int64_t at = end1; at + 32 <= std::ssize(starmap); at += 32) {
    if (bytes[at + 8] == 0 || std::memcmp(bytes + at, REMOVED_MARKER, 8) == 0) {
      faults.push_back("starmap section 2 kept a cleared or removed record");
      break;
    }
  }
  if (unwritableLogs) {
    if (console.find("Could not create labels.log.\r\n") == std::string::npos)
      faults.push_back("the console does not report the missing labels.log");
  } else {
    if (lineCount(out[3]) != labels)
      faults.push_back("labels.log does not hold one line per label");
    if (lineCount(out[5]) != comments)
      faults.push_back("comments.log does not hold one line per comment");
  }
  return faults;
}

// The figures of one diff program over the runs.
struct DiffFigures {
  std::string files;
  std::vector<double> times;
  long peakKiB = 0;
};

// Times `figures.files` diff of the store before the run (in `master`)
// against the one after it (in `run`), its output in `out`. False when
// diff did not end with status 1 (the stores differ).
bool timeDiff(DiffFigures& figures, const fs::path& master, const fs::path& run,
              const fs::path& out) {
  RunFigures f = runTool(figures.files, run, out,
                         {"diff", (master / "data/starmap.bin").string(),
                          (run / "data/starmap.bin").string()});
  figures.times.push_back(f.seconds);
  figures.peakKiB = std::max(figures.peakKiB, f.peakKiB);
  return f.status == 1;
}

void usage() {
  (void)std::fprintf(
      stderr,
      "usage: starmap_bench [--preset small|medium|large|cap]... "
      "[--runs N] [--binary PATH] [--compare-with PATH] [--check] "
      "[--work DIR] [--seed N] [--unwritable-logs] [--files PATH] "
      "[--compare-files-with PATH]\n");
  std::exit(2);
}

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) usage();
      return argv[++i];
    };
    if (a == "--preset")
      o.presets.push_back(value());
    else if (a == "--runs") {
      std::int64_t runs = 0;
      if (!leadingCount(value().c_str(), runs) || runs < 1 || runs > 1000)
        usage();
      o.runs = static_cast<int>(runs);
    } else if (a == "--binary")
      o.binary = value();
    else if (a == "--compare-with")
      o.compareWith = value();
    else if (a == "--files")
      o.files = value();
    else if (a == "--compare-files-with")
      o.compareFilesWith = value();
    else if (a == "--check")
      o.check = true;
    else if (a == "--unwritable-logs")
      o.unwritableLogs = true;
    else if (a == "--work")
      o.work = value();
    else if (a == "--seed")
      o.seed = std::strtoull(value().c_str(), nullptr, 10);
    else
      usage();
  }
  if (o.presets.empty()) o.presets = {"small", "medium", "large"};
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  Options o = parse(argc, argv);
  o.binary = fs::absolute(o.binary).string();
  if (!o.compareWith.empty()) o.compareWith = fs::absolute(o.compareWith);
  o.files = fs::absolute(o.files).string();
  if (!o.compareFilesWith.empty())
    o.compareFilesWith = fs::absolute(o.compareFilesWith);
  int failures = 0;
  (void)std::printf("binary: %s\n", o.binary.c_str());
  (void)std::printf("%-7s %5s %9s %9s %9s %9s %9s %9s %9s %9s %9s %7s\n",
                    "preset", "runs", "median_s", "min_s", "floor_s", "fair_s",
                    "fair_min", "ratio", "fair_x", "fair_minx", "peak_MiB",
                    "bound_MiB");
  (void)std::fflush(stdout);
  for (const std::string& preset : o.presets) {
    WorkloadSize size{};
    if (!presetSize(preset, size)) usage();
    fs::path root = fs::absolute(o.work) / preset;
    fs::path master = root / "master";
    std::error_code ec;
    fs::remove_all(root, ec);
    pid_t pid = ::fork();
    if (pid == 0) {
      // In a child, so that the keys it holds never count in the peak
      // memory that a later child inherits from this process.
      std::string error;
      ::_exit(writeWorkload(master.string(), size, o.seed, error) ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
      die("cannot generate the " + preset + " workload under " +
          master.string());
    double storeBytes =
        static_cast<double>(fs::file_size(master / "data/starmap.bin") +
                            fs::file_size(master / "data/guide.bin"));
    double boundMiB = (1.3 * storeBytes) / (1 << 20) + 64;

    std::vector<double> times;
    std::vector<double> floors;
    std::vector<double> fairFloors;
    long peakKiB = 0;
    Examined first;
    fs::path run = root / "run";
    fs::path console = root / "console.out";
    std::size_t starmapOut = 0;
    std::size_t guideOut = 0;
    std::vector<DiffFigures> diffs{{o.files, {}, 0}};
    if (!o.compareFilesWith.empty())
      diffs.push_back({o.compareFilesWith, {}, 0});
    std::vector<std::uint64_t> diffDigests;
    for (int r = 0; r < o.runs; ++r) {
      freshCopy(master, run, o.unwritableLogs);
      RunFigures f = runTool(o.binary, run, console);
      times.push_back(f.seconds);
      peakKiB = std::max(peakKiB, f.peakKiB);
      Examined e = examine(run, console, f.status, o.check, o.unwritableLogs);
      for (const std::string& fault : e.faults) {
        (void)std::fprintf(stderr, "%s run %d: %s\n", preset.c_str(), r + 1,
                           fault.c_str());
        ++failures;
      }
      if (r == 0) {
        first = e;
        starmapOut = fs::file_size(run / "data/starmap.bin");
        guideOut = fs::file_size(run / "data/guide.bin");
      } else if (e.digests != first.digests) {
        (void)std::fprintf(stderr, "%s run %d: output differs from run 1\n",
                           preset.c_str(), r + 1);
        ++failures;
      }
      for (std::size_t d = 0; d < diffs.size(); ++d) {
        // Alternating which goes first, so that neither always finds the
        // page cache as the other left it.
        DiffFigures& figures = diffs[(d + r) % diffs.size()];
        fs::path out = root / ("diff-" + std::to_string((d + r) % 2) + ".out");
        if (!timeDiff(figures, master, run, out)) {
          (void)std::fprintf(stderr, "%s run %d: %s diff failed\n",
                             preset.c_str(), r + 1, figures.files.c_str());
          ++failures;
        }
        if (r == 0) diffDigests.push_back(digest(readAll(out)));
        fs::remove(out, ec);
      }
      if (r == 0 && diffDigests.size() == 2 &&
          diffDigests[0] != diffDigests[1]) {
        (void)std::fprintf(stderr, "%s: the two diffs differ\n",
                           preset.c_str());
        ++failures;
      }
      freshCopy(master, run, o.unwritableLogs);
      floors.push_back(ioFloor(run, starmapOut, guideOut));
      freshCopy(master, run, o.unwritableLogs);
      fairFloors.push_back(fairFloor(run, starmapOut, guideOut));
    }
    if (!o.compareWith.empty()) {
      freshCopy(master, run, o.unwritableLogs);
      RunFigures f = runTool(o.compareWith, run, console);
      Examined e = examine(run, console, f.status, false, o.unwritableLogs);
      std::string verdict = "byte-identical";
      for (std::size_t i = 0; i < e.digests.size(); ++i) {
        if (e.digests[i] == first.digests[i]) continue;
        if (i == 1 && e.canonical == first.canonical) {
          verdict =
              "identical but for the order of records with equal keys "
              "in starmap section 1";
          continue;
        }
        verdict = "DIFFERENT";
        (void)std::fprintf(stderr, "%s: %s differs\n", preset.c_str(),
                           i == 0 ? "the console" : OUTPUT_FILES[i - 1]);
        ++failures;
      }
      (void)std::printf("%s: %s (%.3f s, peak %.1f MiB): %s\n", preset.c_str(),
                        o.compareWith.c_str(), f.seconds,
                        static_cast<double>(f.peakKiB) / 1024, verdict.c_str());
    }
    double med = median(times);
    double best = *std::min_element(times.begin(), times.end());
    double floor = median(floors);
    double fair = median(fairFloors);
    double fairBest = *std::min_element(fairFloors.begin(), fairFloors.end());
    double peakMiB = static_cast<double>(peakKiB) / 1024;
    (void)std::printf(
        "%-7s %5d %9.3f %9.3f %9.3f %9.3f %9.3f %9.2f %9.2f %9.2f %9.1f "
        "%9.1f%s\n",
        preset.c_str(), o.runs, med, best, floor, fair, fairBest, med / floor,
        med / fair, best / fairBest, peakMiB, boundMiB,
        peakMiB > boundMiB ? "  OVER BOUND" : "");
    // diff's bound: the two stores it reads whole, plus 10 %.
    double diffBoundMiB =
        1.1 *
        static_cast<double>(fs::file_size(master / "data/starmap.bin") +
                            starmapOut) /
        (1 << 20);
    for (const DiffFigures& figures : diffs) {
      double diffMedian = median(figures.times);
      double diffPeakMiB = static_cast<double>(figures.peakKiB) / 1024;
      (void)std::printf(
          "%-7s %5d %9.3f %9.3f %9s %9s %9s %9.2f %9s %9s %9.1f %9.1f%s"
          "  diff/run: %s\n",
          "  diff", o.runs, diffMedian,
          *std::min_element(figures.times.begin(), figures.times.end()), "-",
          "-", "-", diffMedian / med, "-", "-", diffPeakMiB, diffBoundMiB,
          diffPeakMiB > diffBoundMiB ? "  OVER BOUND" : "",
          figures.files.c_str());
    }
    (void)std::fflush(stdout);
    fs::remove_all(root, ec);
  }
  if (failures) (void)std::fprintf(stderr, "%d fault(s)\n", failures);
  return failures ? 1 : 0;
}
