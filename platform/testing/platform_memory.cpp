// The platform layer in memory, for tests and fuzz targets: files are byte
// strings in a tree of directories, replacements and renames work as on a
// POSIX file system, syncs only take their place in the recorded steps,
// the console is a pair of strings and there is never a key to wait for.
// One lock guards the whole file system, so that threads may read at once.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>

#include "platform/path_lookup.h"
#include "platform/platform.h"
#include "platform/temp_name.h"
#include "platform/testing/memory_files.h"

using starmap::failure;
using starmap::Status;
using starmap::StatusKind;

namespace platform {
namespace {

// One file or directory of the tree. The parent's map and the open-file table share ownership, so
// a file that is removed or renamed over keeps its bytes for handles that still refer to it, until
// they are closed.
struct Node {
  bool directory = false;
  bool readOnly = false;
  // Drawn from nextInode when the node is made and kept through renames. The root keeps 0, which
  // is also what steps that concern no particular file carry.
  std::uint64_t inode = 0;
  std::string path;   // from the root, kept up to date through renames
  std::string bytes;  // a file's data
  // Children by base name. The transparent comparison lets find() look up a string_view slice of a
  // path without building a string, and the map's order is what makes directory listings sorted.
  std::map<std::string, std::shared_ptr<Node>, std::less<>> entries;
};

// What a handle stands for. Two opens of one file share the node but have separate positions, so
// sequential reads through one do not move the other.
struct OpenFile {
  std::shared_ptr<Node> node;
  std::int64_t position = 0;
  bool lock = false;  // a hold of lockDirectory or lockFile
};

// The state behind every call. The mutex is not recursive: a function that holds it must not call
// another that takes it, which is why several functions below close an inner scope before calling
// on.
struct FileSystem {
  std::mutex mutex;
  std::shared_ptr<Node> root;
  std::string cwd;             // from the root; "" is the root
  // A closed slot stays in the vector as a free one, because erasing it would shift the handles of
  // the files opened after it.
  std::vector<OpenFile> open;  // by handle - FIRST_HANDLE; free: no node
  std::uint64_t nextInode = 1;
  // Each replacement that gets as far as choosing a temporary name uses up one seed. reset() goes
  // back to 1, so a repeated test gets the same seeds in the same order.
  std::uint32_t nextSeed = 1;
  std::string input;
  std::string output;
  std::string errorOutput;
  bool recording = false;
  std::vector<memory::Step> steps;
};

// The initializer runs once, on the first call, even when threads race for it. The object is never
// deleted, so a file closed during static destruction still finds its table.
FileSystem& fs() {
  static FileSystem* const system = [] {
    auto* made = new FileSystem;  // lives until the process ends
    made->root = std::make_shared<Node>();
    made->root->directory = true;
    return made;
  }();
  return *system;
}

using Lock = std::lock_guard<std::mutex>;

// Turns an errno value into a Status that carries only its text; the number itself is not kept,
// and the global errno is not set.
Status fail(int errnum) {
  return failure(StatusKind::OS_FAILED, std::strerror(errnum));
}

// An empty `dir` means the root or the working directory, so no slash is put in front: "" and "a"
// give "a", not "/a".
std::string joined(const std::string& dir, const std::string& name) {
  return dir.empty() ? name : dir + "/" + name;
}

// True when `path` is relative and every component is a name: not empty,
// not "." and not "..".
bool isPlain(std::string_view path) {
  if (path.empty() || path[0] == '/') return false;
  std::size_t start = 0;
  // The bound is <= so that the empty part after a trailing slash is seen too: for "a/" the second
  // round starts at 2, finds an empty part and returns false. For "a" the start moves to 2, past
  // the size of 1, and the loop ends.
  while (start <= path.size()) {
    std::size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    std::string_view part = path.substr(start, slash - start);
    if (part.empty() || part == "." || part == "..") return false;
    start = slash + 1;
  }
  return true;
}

// `path` from the root: relative ones start at the working directory;
// "." and empty components drop out, ".." goes up.
std::string fromRoot(std::string_view path) {
  // The usual case: a relative path from the root without "." or "..".
  if (fs().cwd.empty() && isPlain(path)) return std::string(path);
  // Components are kept as a stack, so ".." can take back the one before it. With the working
  // directory "a/b", "../c/./d" becomes a, then a c, then a c d, and the result is "a/c/d".
  std::vector<std::string> parts;
  auto add = [&](std::string_view text) {
    std::size_t start = 0;
    while (start <= text.size()) {
      std::size_t slash = text.find('/', start);
      if (slash == std::string_view::npos) slash = text.size();
      std::string_view part = text.substr(start, slash - start);
      if (part == "..") {
        // At the root there is nothing to go up from, so ".." stays there, as on POSIX.
        if (!parts.empty()) parts.pop_back();
      } else if (!part.empty() && part != ".") {
        parts.emplace_back(part);
      }
      start = slash + 1;
    }
  };
  // The result depends on the working directory here, so callers that may run beside
  // changeWorkingDirectory need the mutex held.
  if (path.empty() || path[0] != '/') add(fs().cwd);
  add(path);
  std::string out;
  for (const std::string& part : parts) out = joined(out, part);
  return out;
}

// The part before the last slash. A path from the root without a slash gives "", which find()
// takes as the root directory.
std::string directoryOf(const std::string& path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::string baseNameOf(const std::string& path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The node at `rootPath`, or null with `errnum` ENOENT or ENOTDIR.
std::shared_ptr<Node> find(const std::string& rootPath, int& errnum) {
  std::shared_ptr<Node> node = fs().root;
  std::size_t start = 0;
  // An empty path skips the loop and yields the root. `errnum` is written only on failure, so it
  // means something only after a null result.
  while (start < rootPath.size()) {
    std::size_t slash = rootPath.find('/', start);
    if (slash == std::string::npos) slash = rootPath.size();
    // Checked before the lookup, so a path that goes through a file, such as "f/x" with a file
    // "f", gives ENOTDIR and not ENOENT. A file as the last component is returned as it is.
    if (!node->directory) {
      errnum = ENOTDIR;
      return nullptr;
    }
    auto it = node->entries.find(
        std::string_view(rootPath).substr(start, slash - start));
    if (it == node->entries.end()) {
      errnum = ENOENT;
      return nullptr;
    }
    node = it->second;
    start = slash + 1;
  }
  return node;
}

// The directory that would hold `rootPath`, or null with `errnum`.
std::shared_ptr<Node> parentOf(const std::string& rootPath, int& errnum) {
  std::shared_ptr<Node> parent = find(directoryOf(rootPath), errnum);
  // find() accepts a file as its last component, but a file cannot hold entries, so that case is
  // turned into ENOTDIR here.
  if (parent != nullptr && !parent->directory) {
    errnum = ENOTDIR;
    return nullptr;
  }
  return parent;
}

// Records a step while recording is on; costs nothing otherwise.
void note(memory::Step::Kind kind, std::uint64_t inode, const std::string& path,
          const std::string& to = {}, std::int64_t offset = 0,
          std::string_view bytes = {}) {
  // The caller must hold the mutex: the flag and the vector are shared. The bytes of a write are
  // copied into the step, so the caller's buffer may go away afterwards.
  if (!fs().recording) return;
  fs().steps.push_back(
      memory::Step{kind, inode, path, to, offset, std::string(bytes)});
}

// Requires the mutex held, and a caller that has found the name free: the assignment below would
// silently replace an existing entry.
std::shared_ptr<Node> newFile(Node& parent, const std::string& rootPath) {
  auto node = std::make_shared<Node>();
  node->inode = fs().nextInode++;
  node->path = rootPath;
  parent.entries[baseNameOf(rootPath)] = node;
  note(memory::Step::Kind::CREATE, node->inode, rootPath);
  return node;
}

// Handles are slot numbers plus this offset, so slot 0 is handle 3 and the values 0 to 2 are not
// given out.
constexpr std::intptr_t FIRST_HANDLE = 3;

// Puts the node into the first free slot, or a new one at the end, and returns its handle. Growth
// may move the table, so a pointer from openFile() must not be used after this call.
std::intptr_t opened(std::shared_ptr<Node> node, bool lock = false) {
  std::vector<OpenFile>& open = fs().open;
  auto slot = std::find_if(open.begin(), open.end(),
                           [](const OpenFile& o) { return o.node == nullptr; });
  // emplace returns an iterator into the vector as it is after any growth, so the subtraction from
  // begin() below stays valid.
  if (slot == open.end()) slot = open.emplace(open.end());
  *slot = OpenFile{std::move(node), 0, lock};
  return FIRST_HANDLE + (slot - open.begin());
}

// Looks up the slot of a handle; null for a handle outside the table or one whose slot is free.
// The pointer holds only while the mutex is held and nothing new is opened.
OpenFile* openFile(const File& file) {
  std::intptr_t index = file.handle() - FIRST_HANDLE;
  if (index < 0 || index >= static_cast<std::intptr_t>(fs().open.size()))
    return nullptr;
  OpenFile& open = fs().open[static_cast<std::size_t>(index)];
  return open.node != nullptr ? &open : nullptr;
}

// Shared by the three ways to open for reading. The read-only mark plays no part, since it stands
// for a missing write permission and not for a missing read permission.
Status openRegular(std::string_view nativePath, File& file) {
  Lock held(fs().mutex);
  int errnum = 0;
  std::shared_ptr<Node> node = find(fromRoot(nativePath), errnum);
  if (node == nullptr) return fail(errnum);
  if (node->directory) return fail(EISDIR);
  file.adopt(opened(node));
  return {};
}

// Serves both kinds of read: with `at` null it reads from the handle's position and advances it,
// otherwise it reads at *at and leaves the position alone.
Status read(File& file, const std::int64_t* at, void* buffer, std::size_t size,
            std::size_t& got) {
  Lock held(fs().mutex);
  got = 0;
  OpenFile* open = openFile(file);
  if (open == nullptr) return fail(EBADF);
  std::int64_t from = at != nullptr ? *at : open->position;
  const std::string& bytes = open->node->bytes;
  // A start at or past the end is not an error: `got` stays 0. Near the end the read is cut short:
  // with 10 bytes, a start of 8 and a size of 4, `got` is 2.
  if (from < static_cast<std::int64_t>(bytes.size())) {
    got = std::min(size, bytes.size() - static_cast<std::size_t>(from));
    if (got > 0) std::memcpy(buffer, bytes.data() + from, got);
  }
  if (at == nullptr) open->position += static_cast<std::int64_t>(got);
  return {};
}

// Requires: fs().mutex held.
LockOutcome lockNode(const std::shared_ptr<Node>& node, File& lock) {
  // A hold is an entry in the open-file table with `lock` set, compared by node and not by path,
  // so it stays with a file through a rename. Ordinary opens of the same node do not count, and
  // closing the hold frees it.
  for (const OpenFile& open : fs().open) {
    if (open.lock && open.node == node) return LockOutcome::HELD;
  }
  lock.adopt(opened(node, true));
  return LockOutcome::TAKEN;
}

LockOutcome lockAt(const std::string& rootPath, File& lock) {
  Lock held(fs().mutex);
  int errnum = 0;
  std::shared_ptr<Node> node = find(rootPath, errnum);
  // A missing path and a path to a file both report UNAVAILABLE; the errno value is dropped.
  if (node == nullptr || !node->directory) return LockOutcome::UNAVAILABLE;
  return lockNode(node, lock);
}

bool writeAllTo(std::string& sink, const void* buffer, std::size_t size) {
  Lock held(fs().mutex);
  // The size is tested first so that an empty write may come with a null buffer.
  if (size > 0) sink.append(static_cast<const char*>(buffer), size);
  return true;
}

}  // namespace

void prepareProcess() {}

void startHoldingSignals(const std::function<void()>& start) { start(); }

// Memory here has no pages to choose.
void adviseLargePages(void* /*address*/, std::size_t /*size*/) {}

// Files here are strings: there are no pages to view, and the caller reads.
bool mapFile(File& /*file*/, std::int64_t /*length*/, FileView& /*view*/,
             std::int64_t /*room*/) {
  // The false answer sends the caller to the plain reading functions.
  return false;
}

void unmapFile(FileView& view) {
  view.bytes = nullptr;
  view.length = 0;
  view.room = 0;
}

bool releaseViewed(const FileView& /*view*/, std::int64_t /*from*/,
                   std::int64_t /*to*/) {
  return false;
}

bool viewFailed(const FileView& /*view*/) { return false; }

void closeFile(File& file) {
  if (!file.isOpen()) return;
  Lock held(fs().mutex);
  // The slot is emptied, which drops this handle's share of the node and any hold it stood for.
  // The slot is then free for the next open.
  OpenFile* open = openFile(file);
  if (open != nullptr) *open = OpenFile{};
  file.release();
}

Status openForReading(std::string_view path, File& file) {
  // Resolved before openRegular takes the mutex, because resolving is given listDirectory, which
  // takes it too.
  return openNativeForReading(resolvePath(path), file);
}

Status openNativeForReading(std::string_view nativePath, File& file) {
  return openRegular(nativePath, file);
}

// There are no pipes here: a stream is a file.
Status openNativeStreamForReading(std::string_view nativePath, File& file) {
  return openRegular(nativePath, file);
}

Status fileLength(File& file, std::int64_t& length) {
  Lock held(fs().mutex);
  OpenFile* open = openFile(file);
  if (open == nullptr) return fail(EBADF);
  // The length at this moment; a write through another handle to the same file changes it.
  length = static_cast<std::int64_t>(open->node->bytes.size());
  return {};
}

// The signature of platform.h, where other layers need the File itself.
// cppcheck-suppress constParameter
Status fileIdentity(File& file, FileIdentity& identity) {
  Lock held(fs().mutex);
  OpenFile* open = openFile(file);
  if (open == nullptr) return fail(EBADF);
  // One volume, and no hard links: each file has one name.
  identity = FileIdentity{};
  // The inode number stays with the node through a rename, so a replaced file and its successor
  // have different identities under the same name.
  identity.idLow = open->node->inode;
  return {};
}

Status readFully(File& file, void* buffer, std::size_t size, std::size_t& got) {
  return read(file, nullptr, buffer, size, got);
}

Status readFullyAt(File& file, std::int64_t offset, void* buffer,
                   std::size_t size, std::size_t& got) {
  return read(file, &offset, buffer, size, got);
}

Status createOrTruncate(std::string_view path, File& file) {
  return createOrTruncateNative(resolvePath(path), file);
}

namespace {

// Opens the file at `nativePath` for writing into `file`, created empty
// when missing; an existing file is emptied first when `truncate`.
// Requires: fs().mutex held.
Status openForWriting(std::string_view nativePath, bool truncate, File& file) {
  // Two cases follow: an existing file is checked and perhaps emptied, a missing one is created in
  // its directory. The root has the empty path and ends in EISDIR.
  std::string path = fromRoot(nativePath);
  int errnum = 0;
  std::shared_ptr<Node> node = find(path, errnum);
  if (node != nullptr) {
    if (node->directory) return fail(EISDIR);
    // For an existing file only its own mark counts. The directory's mark is looked at further
    // down, where a new entry would have to be added to it.
    if (node->readOnly) return fail(EACCES);
    if (truncate) {
      node->bytes.clear();
      note(memory::Step::Kind::TRUNCATE, node->inode, node->path);
    }
  } else {
    // ENOENT is also what find() gives when a directory above the file is missing; parentOf() then
    // fails in turn, so missing directories are not created here.
    if (errnum != ENOENT) return fail(errnum);
    std::shared_ptr<Node> parent = parentOf(path, errnum);
    if (parent == nullptr) return fail(errnum);
    if (parent->readOnly) return fail(EACCES);
    node = newFile(*parent, path);
  }
  file.adopt(opened(node));
  return {};
}

}  // namespace

Status createOrTruncateNative(std::string_view nativePath, File& file) {
  Lock held(fs().mutex);
  return openForWriting(nativePath, true, file);
}

Status openOrCreateNative(std::string_view nativePath, File& file) {
  Lock held(fs().mutex);
  return openForWriting(nativePath, false, file);
}

Status truncateFile(File& file) {
  Lock held(fs().mutex);
  OpenFile* open = openFile(file);
  if (open == nullptr) return fail(EBADF);
  // The position of the handle is left as it was, as with ftruncate; a later write through it
  // starts there and the gap before it is filled with zeros.
  open->node->bytes.clear();
  note(memory::Step::Kind::TRUNCATE, open->node->inode, open->node->path);
  return {};
}

Status writeAll(File& file, const void* buffer, std::size_t size) {
  Lock held(fs().mutex);
  OpenFile* open = openFile(file);
  if (open == nullptr) return fail(EBADF);
  std::string& bytes = open->node->bytes;
  auto at = static_cast<std::size_t>(open->position);
  // Writing past the end fills the gap with zero bytes: for a file of 3 bytes, a position of 5 and
  // a size of 2, the file grows to 7 and bytes 3 and 4 are zero. Writing inside the file
  // overwrites without shortening it.
  if (bytes.size() < at + size) bytes.resize(at + size);
  if (size > 0) std::memcpy(bytes.data() + at, buffer, size);
  // Noted before the position moves, so the step carries the offset at which the bytes begin.
  note(memory::Step::Kind::WRITE, open->node->inode, open->node->path, {},
       open->position,
       std::string_view(static_cast<const char*>(buffer), size));
  open->position += static_cast<std::int64_t>(size);
  return {};
}

Status writeAllAt(File& file, std::int64_t offset, const void* buffer,
                  std::size_t size) {
  {
    // The scope ends before writeAll, which takes the same mutex. The handle's position is moved
    // for good: after the call it stands behind the bytes written.
    Lock held(fs().mutex);
    OpenFile* open = openFile(file);
    if (open == nullptr) return fail(EBADF);
    open->position = offset;
  }
  return writeAll(file, buffer, size);
}

Status closeWritten(File& file) {
  closeFile(file);
  return {};
}

Replacement::~Replacement() {
  // An empty name means that there is nothing to clean up: either no temporary file was made, or
  // putInPlace has turned it into the target.
  if (tempPath.empty()) return;
  // closeFile takes the mutex itself, so it has to come before the lock below.
  closeFile(file);
  Lock held(fs().mutex);
  std::string path = fromRoot(tempPath);
  int errnum = 0;
  std::shared_ptr<Node> parent = parentOf(path, errnum);
  // erase returns the number of entries removed, so a REMOVE step is recorded only when the
  // temporary file was still there.
  if (parent != nullptr && parent->entries.erase(baseNameOf(path)) > 0) {
    note(memory::Step::Kind::REMOVE, 0, path);
  }
}

Status beginReplace(std::string_view path, Replacement& replacement) {
  return beginNativeReplace(resolvePath(path), replacement);
}

Status beginNativeReplace(std::string_view nativePath,
                          Replacement& replacement) {
  Lock held(fs().mutex);
  std::string target(nativePath);
  std::string path = fromRoot(target);
  int errnum = 0;
  std::shared_ptr<Node> existing = find(path, errnum);
  // A directory cannot be replaced by a file. A read-only target is not refused here;
  // checkReplaceable is the function that reports it.
  if (existing != nullptr && existing->directory) return fail(EISDIR);
  std::shared_ptr<Node> parent = parentOf(path, errnum);
  if (parent == nullptr) return fail(errnum);
  std::string dir = directoryOf(target);
  if (parent->readOnly) {
    Status error = fail(EACCES);
    // The plain errno text would not tell that the directory is at fault and not the file, so the
    // detail is built around it, with the errno text in parentheses.
    error.detail = (dir.empty() ? std::string("the working directory")
                                : "the directory " + dir) +
                   " cannot be written (" + error.detail + ")";
    return error;
  }
  // The temporary file goes beside its target, as putting it in place is then a rename within one
  // directory. For "data/starmap.bin" the prefix is "data/starmap.bin.".
  std::string prefix = joined(dir, baseNameOf(target)) + ".";
  std::string temp;
  std::shared_ptr<Node> made;
  CreateTry outcome = createWithTempName(
      prefix, fs().nextSeed++,
      [&](const std::string& name) {
        std::string at = fromRoot(name);
        if (parent->entries.count(baseNameOf(at)) > 0) return CreateTry::EXISTS;
        made = newFile(*parent, at);
        return CreateTry::CREATED;
      },
      temp);
  // The lambda returns CREATED or EXISTS and no other outcome, so arriving here without a file
  // means that every attempted name was taken.
  if (outcome != CreateTry::CREATED) return fail(EEXIST);
  // The fields are filled in only after the file exists, so a failure above leaves tempPath as it
  // was and the destructor has nothing new to remove.
  replacement.file.adopt(opened(made));
  replacement.tempPath = temp;
  replacement.targetPath = target;
  // A new file: nobody else can hold it yet.
  lockNode(made, replacement.hold);
  return {};
}

// A file in memory has no blocks to reserve.
void reserveSpace(Replacement& replacement, std::int64_t length) {
  (void)replacement;
  (void)length;
}

Status finishReplace(Replacement& replacement) {
  {
    Lock held(fs().mutex);
    OpenFile* open = openFile(replacement.file);
    if (open == nullptr) return fail(EBADF);
    int errnum = 0;
    // Looked up by name now, so it is the file that the coming rename will replace. Without one,
    // the new file is left writable.
    std::shared_ptr<Node> old = find(fromRoot(replacement.targetPath), errnum);
    // The new file keeps the permissions of the one it replaces.
    open->node->readOnly = old != nullptr && old->readOnly;
    // The data sync takes its place in the steps before the RENAME that putInPlace adds, provided
    // that finishReplace is called first; that order is what a simulated power loss is judged by.
    note(memory::Step::Kind::SYNC, open->node->inode, open->node->path);
  }
  return closeWritten(replacement.file);
}

Status putInPlace(Replacement* const* replacements, std::size_t count,
                  std::size_t& placed) {
  Lock held(fs().mutex);
  placed = 0;
  // Renames one after the other and stops at the first failure without undoing earlier ones.
  // `placed` then tells how many went through: when the second of two fails, it is 1.
  for (; placed < count; ++placed) {
    Replacement& replacement = *replacements[placed];
    std::string from = fromRoot(replacement.tempPath);
    std::string to = fromRoot(replacement.targetPath);
    int errnum = 0;
    std::shared_ptr<Node> source = find(from, errnum);
    if (source == nullptr) return fail(errnum);
    std::shared_ptr<Node> target = find(to, errnum);
    if (target != nullptr && target->directory) return fail(EISDIR);
    std::shared_ptr<Node> toParent = parentOf(to, errnum);
    if (toParent == nullptr) return fail(errnum);
    std::shared_ptr<Node> fromParent = parentOf(from, errnum);
    // Not checked for null: the source was just found under this directory while the mutex was
    // held, so the parent exists.
    fromParent->entries.erase(baseNameOf(from));
    source->path = to;
    // Overwrites an existing target in one step. Handles open on the old file keep its node and go
    // on reading the old bytes.
    toParent->entries[baseNameOf(to)] = source;
    note(memory::Step::Kind::RENAME, source->inode, from, to);
    replacement.tempPath.clear();  // it is the target now
  }
  std::string synced;
  for (std::size_t i = 0; i < count; ++i) {
    std::string dir = directoryOf(fromRoot(replacements[i]->targetPath));
    // Replacements that follow one another in the same directory share one sync. The test of i is
    // needed because the root directory is "", the same as the initial `synced`, and its sync
    // would otherwise be skipped.
    if (i > 0 && dir == synced) continue;
    note(memory::Step::Kind::SYNC_DIRECTORY, 0, dir);
    synced = dir;
  }
  return {};
}

bool checkReplaceable(std::string_view path, std::string& reason) {
  reason.clear();
  // Must come before the lock, as resolving is given listDirectory, which takes the mutex.
  std::string native = resolvePath(path);
  Lock held(fs().mutex);
  int errnum = 0;
  std::shared_ptr<Node> node = find(fromRoot(native), errnum);
  // A missing file or a directory gives true as well; only the read-only mark of an existing file
  // is judged here.
  if (node != nullptr && !node->directory && node->readOnly) {
    reason = "the file is read-only";
    return false;
  }
  return true;
}

LockOutcome lockDirectory(std::string_view path, File& lock) {
  std::string native = resolvePath(path);
  return lockAt(fromRoot(native), lock);
}

LockOutcome lockDirectoryHolding(std::string_view nativePath, File& lock) {
  std::string path;
  {
    // Held just for reading the working directory, and released because lockAt takes the mutex
    // again.
    Lock held(fs().mutex);
    path = fromRoot(nativePath);
  }
  return lockAt(directoryOf(path), lock);
}

// The signature of platform.h, where other layers need the File itself.
// cppcheck-suppress constParameter
LockOutcome lockFile(File& file, File& lock, Status& error) {
  Lock held(fs().mutex);
  OpenFile* open = openFile(file);
  if (open == nullptr) {
    error = fail(EBADF);
    return LockOutcome::FAILED;
  }
  // Copied: opening the lock may move the table of open files.
  std::shared_ptr<Node> node = open->node;
  return lockNode(node, lock);
}

std::string resolvePath(std::string_view path) {
  return resolveToolPath(path, listDirectory);
}

bool listDirectory(const std::string& nativeDir,
                   std::vector<std::string>& names) {
  Lock held(fs().mutex);
  int errnum = 0;
  std::shared_ptr<Node> dir = find(fromRoot(nativeDir), errnum);
  if (dir == nullptr || !dir->directory) return false;
  // Names are appended, so whatever the caller already had in `names` stays in front.
  for (const auto& [name, node] : dir->entries) names.push_back(name);
  return true;
}

std::vector<std::string> commandLineArguments(int argc, char** argv) {
  // The program name in argv[0] is left out. An argc of 0 is caught first, since argv + 1 would
  // then lie beyond argv + argc.
  if (argc < 1) return {};
  return std::vector<std::string>(argv + 1, argv + argc);
}

Status changeWorkingDirectory(std::string_view nativeDir) {
  Lock held(fs().mutex);
  std::string path = fromRoot(nativeDir);
  int errnum = 0;
  std::shared_ptr<Node> dir = find(path, errnum);
  if (dir == nullptr) return fail(errnum);
  if (!dir->directory) return fail(ENOTDIR);
  // Set only after both checks, so a failure leaves the working directory alone. It is kept as a
  // path and not as a node, so removing that directory makes later relative lookups fail.
  fs().cwd = path;
  return {};
}

std::string nativePathUnder(std::string_view nativeDir,
                            std::string_view nativePath) {
  // Plain joining without resolving "." or "..": "data" and "x" give "data/x", "data/" gives the
  // same, and an empty directory gives "x".
  std::string joined(nativeDir);
  if (!joined.empty() && joined.back() != '/') joined += '/';
  joined += nativePath;
  return joined;
}

Status readStandardInput(std::string& bytes) {
  Lock held(fs().mutex);
  // Appends the whole input and does not use it up, so a second call appends the same bytes again.
  bytes += fs().input;
  return {};
}

bool standardOutputIsTerminal() { return false; }

bool standardErrorIsTerminal() { return false; }

bool terminalTakesC1Controls() { return true; }

bool writeStandardOutput(const void* buffer, std::size_t size) {
  return writeAllTo(fs().output, buffer, size);
}

bool writeStandardError(const void* buffer, std::size_t size) {
  return writeAllTo(fs().errorOutput, buffer, size);
}

int waitForKey() { return -1; }

namespace memory {
namespace {

// The node at `path`, made (with the directories above it) when missing.
std::shared_ptr<Node> made(const std::string& path, bool directory) {
  // Walks down like find(), but fills in what is missing instead of failing. The caller holds the
  // mutex. Nothing is recorded, since this builds a test's starting state.
  std::shared_ptr<Node> node = fs().root;
  std::string at;
  std::size_t start = 0;
  while (start < path.size()) {
    std::size_t slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    std::string name = path.substr(start, slash - start);
    at = joined(at, name);
    bool last = slash == path.size();
    std::shared_ptr<Node>& entry = node->entries[name];
    // A file that stands where a directory is needed gives way to a new directory: with a file
    // "a", making "a/b" replaces it. An existing last component is kept with its inode number.
    if (entry == nullptr || (!last && !entry->directory)) {
      entry = std::make_shared<Node>();
      entry->inode = fs().nextInode++;
      entry->path = at;
      entry->directory = !last || directory;
    }
    node = entry;
    start = slash + 1;
  }
  return node;
}

// Goes down the tree and lists directories on their own, so that empty ones survive a round trip
// through restore(). Read-only marks and inode numbers are not part of an Image.
void collect(const Node& dir, Image& out) {
  for (const auto& [name, node] : dir.entries) {
    if (node->directory) {
      out.directories.insert(node->path);
      collect(*node, out);
    } else {
      out.files[node->path] = node->bytes;
    }
  }
}

}  // namespace

void reset() {
  // nextInode is not set back, so numbers from before the reset are not given out again.
  Lock held(fs().mutex);
  fs().root = std::make_shared<Node>();
  fs().root->directory = true;
  fs().cwd.clear();
  fs().open.clear();
  fs().nextSeed = 1;
  fs().input.clear();
  fs().output.clear();
  fs().errorOutput.clear();
  fs().recording = false;
  fs().steps.clear();
}

void putFile(std::string_view path, std::string_view bytes) {
  Lock held(fs().mutex);
  // Ignores read-only marks, since it sets up a test and is not a write by the tool. Overwriting
  // keeps the node, so open handles see the new bytes.
  made(fromRoot(path), false)->bytes.assign(bytes);
}

void makeDirectory(std::string_view path) {
  Lock held(fs().mutex);
  made(fromRoot(path), true);
}

void removeAll(std::string_view path) {
  Lock held(fs().mutex);
  std::string at = fromRoot(path);
  int errnum = 0;
  std::shared_ptr<Node> parent = parentOf(at, errnum);
  // The root itself has the empty path and is left in place. Removing a directory's entry drops
  // the subtree below it, except for nodes that are still open.
  if (parent != nullptr && !at.empty()) parent->entries.erase(baseNameOf(at));
}

void setReadOnly(std::string_view path, bool readOnly) {
  Lock held(fs().mutex);
  int errnum = 0;
  std::shared_ptr<Node> node = find(fromRoot(path), errnum);
  // A path that does not exist is passed over without a sign.
  if (node != nullptr) node->readOnly = readOnly;
}

bool exists(std::string_view path) {
  Lock held(fs().mutex);
  int errnum = 0;
  return find(fromRoot(path), errnum) != nullptr;
}

bool isDirectory(std::string_view path) {
  Lock held(fs().mutex);
  int errnum = 0;
  std::shared_ptr<Node> node = find(fromRoot(path), errnum);
  return node != nullptr && node->directory;
}

std::string fileBytes(std::string_view path) {
  Lock held(fs().mutex);
  int errnum = 0;
  std::shared_ptr<Node> node = find(fromRoot(path), errnum);
  return node != nullptr && !node->directory ? node->bytes : std::string();
}

std::vector<std::string> namesIn(std::string_view path) {
  Lock held(fs().mutex);
  int errnum = 0;
  std::shared_ptr<Node> node = find(fromRoot(path), errnum);
  std::vector<std::string> names;
  if (node == nullptr || !node->directory) return names;
  for (const auto& [name, entry] : node->entries) names.push_back(name);
  return names;  // the map keeps them sorted
}

Image image() {
  Lock held(fs().mutex);
  Image out;
  collect(*fs().root, out);
  return out;
}

void restore(const Image& state) {
  Lock held(fs().mutex);
  // The tree is built anew, so the files get fresh inode numbers and are writable. Open handles
  // keep their old nodes, and recorded steps and console texts are not touched.
  fs().root = std::make_shared<Node>();
  fs().root->directory = true;
  fs().cwd.clear();
  for (const std::string& dir : state.directories) made(dir, true);
  for (const auto& [path, bytes] : state.files)
    made(path, false)->bytes = bytes;
}

void setStandardInput(std::string_view bytes) {
  Lock held(fs().mutex);
  fs().input.assign(bytes);
}

// A reference to the live string and not a copy: later writes extend it and reset() empties it.
const std::string& standardOutput() { return fs().output; }

const std::string& standardError() { return fs().errorOutput; }

void record(bool on) {
  Lock held(fs().mutex);
  // Switching on while already recording keeps the steps so far; switching off keeps them too, so
  // that they can be read afterwards.
  if (on && !fs().recording) fs().steps.clear();
  fs().recording = on;
}

// Refers to the live vector, so references to single steps may become invalid when further steps
// are recorded.
const std::vector<Step>& steps() { return fs().steps; }

}  // namespace memory
}  // namespace platform
