// The text form of a store or an inbox, written as the file is walked.
#include "files/dump.h"

#include <cstdint>
#include <cstring>

#include "files/line_writer.h"
#include "inbox/inbox_reader.h"
#include "store/record.h"
#include "store/store_file.h"

using starmap::Status;
using starmap::StatusKind;

namespace {

// Turns the bytes of a store or an inbox, held whole in memory, into tab-separated lines, and
// judges how well bytes fit a kind. dumpFile chooses a record type or the inbox walk by kind, and
// both write through one LineWriter, whose last flush decides the result. A store is laid out
// first and then read in one pass; an inbox is read by walkInbox, which calls the visitor back for
// what it meets. Bytes left over end up in one rest line. The fit functions write no lines and
// need no dump before them.
const std::uint8_t* bytesAt(std::string_view bytes, std::int64_t offset) {
  return reinterpret_cast<const std::uint8_t*>(bytes.data()) + offset;
}

// "<section>\t<index>\t<key>\t<text>", the record's key and text field.
template <typename Record>
std::string recordLine(std::string_view section, std::int64_t index,
                       const std::uint8_t* record) {
  return std::string(section) + '\t' + std::to_string(index) + '\t' +
         formatKey(record) + '\t' +
         escapeText(record + KEY_SIZE, TEXT_SIZE<Record>);
}

// Writes no line when nothing is left over, so a rest line always carries at least one byte.
void restLine(LineWriter& out, std::string_view bytes, std::int64_t from) {
  auto size = static_cast<std::int64_t>(bytes.size());
  if (from >= size) return;
  out.line("rest\t" + hexBytes(bytesAt(bytes, from),
                               static_cast<std::size_t>(size - from)));
}

template <typename Record>
bool dumpStore(FileKind kind, std::string_view bytes, LineWriter& out,
               std::string& error) {
  constexpr auto R = static_cast<std::int64_t>(sizeof(Record));
  auto length = static_cast<std::int64_t>(bytes.size());
  StoreLayout layout;
  // Laid out before the first line goes out: a refused store leaves the sink untouched and gives
  // its reason in `error`.
  Status laidOut = storeLayout(bytes, R, layout);
  if (laidOut.kind != StatusKind::OK) {
    error = laidOut.detail;
    return false;
  }
  std::string header = std::string(TEXT_MAGIC) + '\t' + kindName(kind);
  // A file of no bytes has no section offset to show, unlike one that holds a header and no
  // records, so the two get different header lines.
  if (length == 0) {
    out.line(header + "\tempty");
    return out.flush();
  }
  out.line(header + "\tsection-offset\t" +
           std::to_string(layout.sectionOffset));
  // Both sections as the load reads them: section 2 directly behind the
  // whole records of section 1.
  std::int64_t offset = STORE_HEADER_SIZE;
  // `offset` is not reset between the sections. With 84-byte records, two in section 1 and one in
  // section 2, the records start at bytes 4, 88 and 172, and the rest at 256.
  for (int section = 1; section <= 2; ++section) {
    std::int64_t count =
        section == 1 ? layout.section1Count : layout.section2Count;
    std::string name = std::to_string(section);
    for (std::int64_t i = 0; i < count; ++i, offset += R) {
      const std::uint8_t* record = bytesAt(bytes, offset);
      std::string line = recordLine<Record>(name, i, record);
      // A first text byte of zero marks the record as cleared, in either section; the text field
      // is still written from its full width.
      if (record[KEY_SIZE] == 0) line += "\tcleared";
      out.line(line);
    }
  }
  restLine(out, bytes, offset);
  return out.flush();
}

// Writes each field of the inbox as the reader meets it.
class DumpVisitor : public InboxVisitor {
 public:
  explicit DumpVisitor(LineWriter& out) : out_(out) {}
  void starmapSection() override {
    out_.line("header\t" + escapeText(STARMAP_HEADER, sizeof STARMAP_HEADER));
  }
  bool starmapItem(const std::uint8_t* key,
                   const std::uint8_t* label) override {
    out_.line(itemLine("starmap", starmapIndex_++, key, label, LABEL_SIZE));
    // False ends the walk once the sink has stopped. As lines are collected in blocks, that may
    // show only some items later.
    return out_.ok();
  }
  void guideSection() override { out_.line("guide-marker"); }
  bool guideItem(const std::uint8_t* key,
                 const std::uint8_t* comment) override {
    out_.line(itemLine("guide", guideIndex_++, key, comment, COMMENT_SIZE));
    return out_.ok();
  }

 private:
  static std::string itemLine(const char* section, std::int64_t index,
                              const std::uint8_t* key, const std::uint8_t* text,
                              std::size_t width) {
    return std::string(section) + '\t' + std::to_string(index) + '\t' +
           formatKey(key) + '\t' + escapeText(text, width);
  }

  LineWriter& out_;
  std::int64_t starmapIndex_ = 0;
  std::int64_t guideIndex_ = 0;
};

bool dumpInbox(std::string_view bytes, LineWriter& out) {
  out.line(std::string(TEXT_MAGIC) + '\t' + kindName(FileKind::INBOX));
  MemoryStream stream(bytes.data(), bytes.size());
  DumpVisitor visitor(out);
  InboxWalk walk = walkInbox(stream, visitor);
  // The visitor stops the walk only for a stopped sink, so `error` stays empty.
  if (walk.end == InboxEnd::STOPPED) return false;
  if (walk.end == InboxEnd::WRONG_HEADER) {
    out.line("header\t" + escapeText(bytesAt(bytes, 0), sizeof STARMAP_HEADER));
  }
  // An inbox cut short inside an item is no error here: what follows the last whole part goes into
  // the rest line.
  restLine(out, bytes, walk.wholeLength);
  return out.flush();
}

}  // namespace

bool dumpFile(FileKind kind, std::string_view bytes, const TextSink& sink,
              std::string& error) {
  error.clear();
  LineWriter out(sink);
  switch (kind) {
    case FileKind::STARMAP:
      return dumpStore<StarmapEntry>(kind, bytes, out, error);
    case FileKind::GUIDE:
      return dumpStore<GuideEntry>(kind, bytes, out, error);
    case FileKind::INBOX:
      return dumpInbox(bytes, out);
  }
  return false;
}

KindFit kindFit(FileKind kind, std::string_view bytes, std::string& why) {
  why.clear();
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  if (kind == FileKind::INBOX) {
    // The size is tested first so that memcmp stays inside a shorter file. An empty inbox is
    // therefore ODD, while an empty store fits.
    if (bytes.size() >= sizeof STARMAP_HEADER &&
        std::memcmp(data, STARMAP_HEADER, sizeof STARMAP_HEADER) == 0) {
      return KindFit::FITS;
    }
    why =
        "it does not begin with \"STARMAP_\", the header of every inbox; a "
        "run would stop at the header";
    return KindFit::ODD;
  }
  return storeKindFit(kind, static_cast<std::int64_t>(bytes.size()), data, why);
}

KindFit storeKindFit(FileKind kind, std::int64_t length,
                     const std::uint8_t* start, std::string& why) {
  why.clear();
  // Returns before `start` is used, as an empty file has no header to look at.
  if (length == 0) return KindFit::FITS;
  auto recordSize = [](FileKind k) {
    return static_cast<std::int64_t>(
        k == FileKind::STARMAP ? sizeof(StarmapEntry) : sizeof(GuideEntry));
  };
  std::int64_t size = recordSize(kind);
  StoreLayout layout;
  Status laidOut = storeLayout(length, start, size, layout);
  if (laidOut.kind != StatusKind::OK) {
    why = laidOut.detail;
    return KindFit::DAMAGED;
  }
  // Section 1 must fill the space behind the header with whole records. For a guide store, offset
  // 172 leaves 168 bytes, two records of 84, and fits; offset 36 leaves 32 and is ODD. An offset
  // of 4 leaves 0 and fits either kind.
  std::int64_t behindHeader = layout.sectionOffset - STORE_HEADER_SIZE;
  if (behindHeader % size == 0) return KindFit::FITS;
  why = "its header puts section 2 at byte " +
        std::to_string(layout.sectionOffset) + ", not behind whole " +
        std::to_string(size) + "-byte records";
  FileKind other =
      kind == FileKind::STARMAP ? FileKind::GUIDE : FileKind::STARMAP;
  if (behindHeader % recordSize(other) == 0) {
    why += "; it would fit " + kindWords(other);
  }
  return KindFit::ODD;
}
