// The dry run shared by check and preview.
#include "files/dry_run.h"

#include <string_view>
#include <utility>

#include "files/text_format.h"
#include "output/messages.h"
#include "platform/platform.h"
#include "store/parallel.h"
#include "store/record.h"
#include "store/table.h"

using starmap::Status;
using starmap::StatusKind;

namespace {

// `native`, the native path opened for `path`, or "" when it is `path`
// itself.
std::string spelledOtherwise(const char* path, const std::string& native) {
  std::string asTool = native;
  for (char& c : asTool) {
    if (c == '/') c = '\\';
  }
  return asTool == path ? std::string() : native;
}

void findStore(StoreFound& store, Status loaded) {
  store.loaded = std::move(loaded);
  store.native = platform::resolvePath(store.path);
  if (store.loaded.kind == StatusKind::MISSING) return;
  store.foundAs = spelledOtherwise(store.path, store.native);
  if (store.loaded.kind != StatusKind::OK) return;
  platform::File file;
  Status measured = platform::openForReading(store.path, file);
  if (measured.ok()) measured = platform::fileLength(file, store.length);
  if (!measured.ok()) {
    store.length = 0;
    store.lengthError = measured.detail;
  }
}

template <typename Record>
void keepFirstBytes(const EntryTable<Record>& table,
                    std::vector<std::uint8_t>& bytes) {
  bytes.resize(static_cast<std::size_t>(table.count));
  for (std::int64_t i = 0; i < table.count; ++i) {
    bytes[static_cast<std::size_t>(i)] = textField(table.records[i])[0];
  }
}

// Passes the bytes of `inner` on and keeps the first 8, for a report on a
// wrong header.
class HeadKeepingStream : public ByteStream {
 public:
  HeadKeepingStream(ByteStream& inner, std::uint8_t* head)
      : inner_(inner), head_(head) {}
  const Status* readError() const override { return inner_.readError(); }
  std::size_t read(std::uint8_t* buffer, std::size_t size) override {
    std::size_t got = inner_.read(buffer, size);
    for (std::size_t i = 0; i < got && kept_ < 8; ++i) {
      head_[kept_++] = buffer[i];
    }
    return got;
  }

 private:
  ByteStream& inner_;
  std::uint8_t* head_;
  std::size_t kept_ = 0;
};

// A run message as quoted in a report: without its line break.
std::string quotedMessage(std::string_view message) {
  if (!message.empty() && message.back() == '\n') message.remove_suffix(1);
  return quoted(message);
}

}  // namespace

void loadDry(DryRun& dry) {
  RunState& state = dry.state;
  state.labelsLog.disabled = true;
  state.duplicatesLog.disabled = true;
  state.commentsLog.disabled = true;

  // The guide store loads on a second thread while the starmap store loads
  // here: the two loads share nothing, print nothing and compare no key,
  // and what they found is looked at only after both, in the run's order.
  // Without a thread the guide store loads after the starmap store. What
  // the guide load throws reaches the caller after the starmap load; what
  // the starmap load throws, once the guide load has ended.
  Status guideLoaded;
  BackgroundWork guideLoad;
  guideLoad.start(
      [&state, &guideLoaded] { guideLoaded = loadStore(state.guide); });
  Status starmapLoaded = loadStore(state.starmap);
  guideLoad.join();
  findStore(dry.starmap, std::move(starmapLoaded));
  findStore(dry.guide, std::move(guideLoaded));
  dry.starmap.names = state.starmap.identity.names;
  dry.guide.names = state.guide.identity.names;
  if (dry.starmap.loaded.kind != StatusKind::OK) {
    dry.stopMessage = statusMessage(dry.starmap.loaded);
  } else if (dry.guide.loaded.kind != StatusKind::OK) {
    dry.stopMessage = statusMessage(dry.guide.loaded);
  } else if (state.guide.identity.sameFileAs(state.starmap.identity)) {
    dry.stopMessage = sameFileMessage(GUIDE_STORE_PATH, STARMAP_STORE_PATH);
  }
  dry.importing = dry.stopMessage.empty();
  // Where there is no data directory, the stores beside: the data
  // directory itself given for DIR, or entered.
  std::vector<std::string> names;
  if (!dry.importing &&
      !platform::listDirectory(platform::resolvePath("data"), names)) {
    for (const char* name : {"starmap.bin", "guide.bin"}) {
      platform::File file;
      if (platform::openForReading(name, file).ok()) {
        dry.storesBeside.push_back(name);
      }
    }
  }
  if (dry.importing && dry.keepFirstBytes) {
    keepFirstBytes(state.starmap.entriesO1, dry.starmapFirstBytes);
    keepFirstBytes(state.guide.entriesGO1, dry.guideFirstBytes);
  }
}

void importDry(DryRun& dry, ImportObserver* observer) {
  platform::File inboxFile;
  bool opened = platform::openForReading(INBOX_PATH, inboxFile).ok();
  dry.inboxNative = platform::resolvePath(INBOX_PATH);
  if (!opened) return;
  dry.inboxFound = true;
  dry.inboxFoundAs = spelledOtherwise(INBOX_PATH, dry.inboxNative);
  // A length that cannot be read stays 0; the walk reads what there is.
  platform::fileLength(inboxFile, dry.inboxLength);
  if (dry.importing) {
    // The run's own refusal of an inbox that is one of the stores: it then
    // reads nothing, and the inbox is only walked for its report. Else the
    // stores and the inbox are the files that no log may be, as in a run.
    RunFiles& files = dry.state.runFiles;
    files.push_back({dry.state.starmap.identity, STARMAP_STORE_PATH});
    files.push_back({dry.state.guide.identity, GUIDE_STORE_PATH});
    platform::FileIdentity identity;
    Status known = platform::fileIdentity(inboxFile, identity);
    if (!known.ok()) {
      dry.readError = known.detail;
      return;
    }
    if (const char* store = sameFileIn(files, identity)) {
      dry.stopMessage = sameFileMessage(INBOX_SHOWN_PATH, store);
      dry.importing = false;
    } else {
      files.push_back({identity, INBOX_SHOWN_PATH});
    }
  }
  FileStream file(inboxFile);
  HeadKeepingStream stream(file, dry.inboxHead);
  if (!dry.importing) {
    IgnoringVisitor walker;
    dry.walk = walkInbox(stream, walker);
  } else {
    dry.outOfMemory = readInbox(dry.state, stream, observer, dry.walk).kind ==
                      StatusKind::OUT_OF_MEMORY;
  }
  if (const Status* readError = stream.readError()) {
    dry.readError = readError->detail;
  }
}

std::string runEnding(const DryRun& dry, bool& saves) {
  saves = false;
  if (!dry.importing) {
    return "A run would stop with " + quotedMessage(dry.stopMessage) +
           " and save nothing.\n";
  }
  if (!dry.inboxFound) {
    return "A run would end with " + quotedMessage(INBOX_MISSING_MESSAGE) +
           " and save nothing.\n";
  }
  if (!dry.readError.empty()) {
    return "A run would end with " +
           quotedMessage(inboxReadErrorMessage(dry.readError)) +
           " and save nothing.\n";
  }
  if (dry.outOfMemory) {
    return "A run would end with " + quotedMessage(OUT_OF_MEMORY_MESSAGE) +
           " and save nothing.\n";
  }
  const char* message = inboxEndMessage(dry.walk.end);
  if (inboxIncomplete(dry.walk.end)) {
    return "A run would end with " + quotedMessage(message) +
           " and save nothing.\n";
  }
  saves = true;
  if (dry.walk.end == InboxEnd::WRONG_HEADER) {
    return "A run would print " + quotedMessage(message) +
           " and save both stores.\n";
  }
  return "A run would import the whole inbox and save both stores.\n";
}

bool dryRunFailed(const DryRun& dry) {
  return dry.starmap.loaded.kind == StatusKind::OUT_OF_MEMORY ||
         dry.guide.loaded.kind == StatusKind::OUT_OF_MEMORY ||
         dry.outOfMemory || !dry.readError.empty();
}

std::string userPath(const DryRun& dry, const std::string& native) {
  return platform::nativePathUnder(dry.dir, native);
}

std::string reportedPath(const DryRun& dry, const char* path,
                         const std::string& native, const std::string& foundAs,
                         bool missing) {
  std::string name = path;
  if (missing) return name + ": missing (tried " + userPath(dry, native) + ")";
  if (!foundAs.empty()) name += " (found as " + userPath(dry, foundAs) + ")";
  return name;
}
