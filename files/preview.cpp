// The preview: the run's own imports on a dry run, item by item.
#include "files/preview.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "files/dry_run.h"
#include "files/line_writer.h"
#include "files/text_format.h"
#include "inbox/inbox_reader.h"
#include "store/record.h"
#include "store/store_file.h"
#include "store/table.h"

namespace {

std::string label(const std::uint8_t* field) {
  return escapeText(field, LABEL_SIZE);
}

// Where the run shows an item, as the import decided it: the places joined
// by ",", or "none".
std::string shownIn(const ItemShown& shown, const RunState& state) {
  std::string out;
  auto place = [&out](bool taken, const char* name) {
    if (!taken) return;
    if (!out.empty()) out += ',';
    out += name;
  };
  place(shown.console, "console");
  // A log that the run refuses (another name of a store, the inbox or
  // another log) shows nothing.
  auto logged = [&place](bool taken, const RunLog& log) {
    place(taken && log.refusedAs == nullptr, log.fileName);
  };
  logged(shown.labelsLog, state.labelsLog);
  logged(shown.duplicatesLog, state.duplicatesLog);
  logged(shown.commentsLog, state.commentsLog);
  return out.empty() ? "none" : out;
}

class PreviewObserver : public ImportObserver {
 public:
  PreviewObserver(LineWriter& out, const DryRun& dry) : out_(out), dry_(dry) {}

  void starmapItemApplied(const StarmapItemEffect& e) override {
    std::string index = std::to_string(starmapIndex_++);
    std::string key = formatKey(e.key);
    std::string text = label(e.label);
    std::string was = e.section2 ? label(e.section2Label) : std::string();
    if (e.section2 && e.section2Label[0] == 0) {
      // Shown as the file holds it, also when an earlier item cleared it.
      std::uint8_t held[LABEL_SIZE];
      std::memcpy(held, e.section2Label, LABEL_SIZE);
      held[0] = dry_.starmapFirstBytes[static_cast<std::size_t>(
          e.section2 - dry_.state.starmap.entriesO1.records)];
      out_.line({"starmap", index, key, text, "already cleared", label(held),
                 "dropped", "", places(e.shown)});
      return;
    }
    // A superseded label is "replaced" when the run shows it on the console
    // (the labels differ), else "confirmed".
    const char* section2 = "";
    if (e.section2) section2 = e.shown.console ? "replaced" : "confirmed";
    if (e.section1) {
      out_.line({"starmap", index, key, text, section2, was, "duplicate",
                 label(e.section1->label), places(e.shown)});
      return;
    }
    out_.line({"starmap", index, key, text, section2, was, "added", "",
               places(e.shown)});
  }

  void guideItemApplied(const GuideItemEffect& e) override {
    std::string text = escapeText(e.comment, COMMENT_SIZE);
    std::string section2;
    if (e.cleared > 0) {
      section2 = "cleared";
      // Appended: GCC 12 misreads " " + string as an overlapping copy.
      if (e.cleared > 1) section2.append(" ").append(std::to_string(e.cleared));
    }
    out_.line({"guide", std::to_string(guideIndex_++), formatKey(e.key), text,
               section2, e.cleared > 0 ? text : "",
               e.added ? "added" : "duplicate", "", places(e.shown)});
  }

 private:
  // Where the run shows an item of this dry run.
  std::string places(const ItemShown& shown) const {
    return shownIn(shown, dry_.state);
  }

  LineWriter& out_;
  const DryRun& dry_;
  std::int64_t starmapIndex_ = 0;
  std::int64_t guideIndex_ = 0;
};

// The section-2 records that the save leaves out, with the text the file
// holds and why; `byInbox` says what the inbox did to a record it cleared.
template <typename Record>
void saveDrops(const char* item, const char* byInbox,
               const EntryTable<Record>& table,
               const std::vector<std::uint8_t>& firstBytes, LineWriter& out) {
  constexpr std::size_t WIDTH = TEXT_SIZE<Record>;
  for (std::int64_t i = 0; i < table.count; ++i) {
    const Record& record = table.records[i];
    if (!droppedAtSave(record)) continue;
    bool removed = keyBytesEqual(record.key, REMOVED_MARKER);
    std::uint8_t text[WIDTH];
    std::memcpy(text, textField(record), WIDTH);
    text[0] = firstBytes[static_cast<std::size_t>(i)];
    const char* why = removed        ? "keyed Removed:"
                      : text[0] == 0 ? "cleared in the file"
                                     : byInbox;
    out.line({item, "", formatKey(record.key), escapeText(text, WIDTH),
              "left out at save", why, "", "", "none"});
  }
}

}  // namespace

int previewWorkingDirectory(const TextSink& sink) {
  LineWriter out(sink);
  out.line({PREVIEW_HEADER});
  DryRun dry;
  dry.keepFirstBytes = true;
  loadDry(dry);
  PreviewObserver observer(out, dry);
  importDry(dry, &observer);
  bool saves = false;
  std::string ending = runEnding(dry, saves);
  if (saves) {
    saveDrops("starmap-store", "superseded by the inbox",
              dry.state.starmap.entriesO1, dry.starmapFirstBytes, out);
    saveDrops("guide-store", "cleared by the inbox", dry.state.guide.entriesGO1,
              dry.guideFirstBytes, out);
  }
  ending.pop_back();  // the line break
  out.line({"end", ending});
  if (!out.flush()) return -1;
  if (dryRunFailed(dry)) return DRY_RUN_FAILED;
  return saves ? RUN_WOULD_SAVE : RUN_WOULD_NOT_SAVE;
}
