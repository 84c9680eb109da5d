// Parsing the text form line by line and checking the result against the
// tool's own reading of the bytes.
#include "files/pack.h"

#include <charconv>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "files/text_format.h"
#include "inbox/inbox_reader.h"
#include "store/record.h"
#include "store/store_file.h"

using starmap::Status;
using starmap::StatusKind;

namespace {

// One line of the text, split at its tabs.
struct Line {
  // Counted from 1 over the whole text, including blank and '#' lines, so that a refusal names the
  // line as an editor shows it.
  std::size_t number = 0;
  // Views into the text given to packText, which must outlive them. splitLines stores at least one
  // field per line, possibly empty, so fields[0] can be read without a test; higher fields need a
  // count first.
  std::vector<std::string_view> fields;
};

// The lines that carry content, with their numbers.
std::vector<Line> splitLines(std::string_view text) {
  std::vector<Line> lines;
  std::size_t number = 0;
  while (!text.empty()) {
    ++number;
    std::size_t end = text.find('\n');
    // Without a line feed `end` is npos and substr takes the remainder, so a last line that is not
    // ended is read like the others.
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{}
                                         : text.substr(end + 1);
    // Drops the carriage return of a CR LF line end, which would otherwise become part of the last
    // field.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Skipped only after being counted, so the numbers of later lines stay right.
    if (line.empty() || line.front() == '#') continue;
    Line split;
    split.number = number;
    std::size_t start = 0;
    for (;;) {
      std::size_t tab = line.find('\t', start);
      // At the last field `tab` is npos, and substr cuts the oversized length at the end of the
      // line. Neighbouring tabs give empty fields: "a", tab, tab, "b" becomes "a", "" and "b".
      split.fields.push_back(line.substr(start, tab - start));
      if (tab == std::string_view::npos) break;
      start = tab + 1;
    }
    lines.push_back(std::move(split));
  }
  return lines;
}

std::string countOf(std::int64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Accepts a text only when the number fills it to the end: "12x" fails because reading stops at
// the x, and "4294967296" fails for a 32-bit `value` because it is out of range. from_chars skips
// no blanks and takes no plus sign. `value` may have been changed even when the result is false.
template <typename Number>
bool parseNumber(std::string_view text, Number& value) {
  const char* end = text.data() + text.size();
  std::from_chars_result read = std::from_chars(text.data(), end, value);
  return !text.empty() && read.ec == std::errc() && read.ptr == end;
}

// Refuses at `line` with `reason`.
class Refusal {
 public:
  explicit Refusal(PackError& error) : error_(error) {}
  // The result is always false, so that a parser can record the place and the reason and leave in
  // one return statement.
  bool at(std::size_t line, std::string reason) {
    error_.line = line;
    error_.reason = std::move(reason);
    return false;
  }

 private:
  PackError& error_;
};

// The index is not stored in the file, where position alone orders the records. It is compared so
// that a line lost, doubled or moved while editing is noticed. The caller must have checked that
// the line has a second field.
bool checkIndex(const Line& line, std::int64_t expected, Refusal& refuse) {
  std::int64_t index = 0;
  if (!parseNumber(line.fields[1], index)) {
    return refuse.at(line.number,
                     "index " + quoted(line.fields[1]) + " is not a number");
  }
  if (index != expected) {
    return refuse.at(line.number, "index " + std::to_string(index) + " where " +
                                      std::to_string(expected) +
                                      " was expected");
  }
  return true;
}

// Reads "<section>\t<index>\t<key>\t<text>" into one record of `width`
// text bytes appended to `bytes`.
bool readRecord(const Line& line, std::int64_t expected, std::size_t width,
                const char* fieldName, std::string& bytes, Refusal& refuse) {
  if (!checkIndex(line, expected, refuse)) return false;
  // Sized for a comment; `width` must not be larger than COMMENT_SIZE. The callers pass LABEL_SIZE
  // or COMMENT_SIZE.
  std::uint8_t record[KEY_SIZE + COMMENT_SIZE];
  std::string reason;
  if (!parseKey(line.fields[2], record, reason) ||
      !unescapeText(line.fields[3], record + KEY_SIZE, width, fieldName,
                    reason)) {
    return refuse.at(line.number, reason);
  }
  // Appended only after both key and text were understood, so `bytes` grows by whole records, on
  // which the look back at the last record in packStore and packInbox relies.
  bytes.append(reinterpret_cast<const char*>(record), KEY_SIZE + width);
  return true;
}

bool readRest(const Line& line, std::string& bytes, Refusal& refuse) {
  if (line.fields.size() != 2) {
    return refuse.at(line.number, "a rest line has 2 fields, not " +
                                      std::to_string(line.fields.size()));
  }
  std::string reason;
  if (!parseHexBytes(line.fields[1], bytes, reason)) {
    return refuse.at(line.number, "rest holds " + reason);
  }
  return true;
}

// Must come before fields are read by index. With `least` 4 and `most` 5, a line of three fields
// is refused as "a record line has 4 or 5 fields, not 3".
bool fieldCount(const Line& line, std::size_t least, std::size_t most,
                const char* what, Refusal& refuse) {
  std::size_t n = line.fields.size();
  if (n >= least && n <= most) return true;
  std::string wanted = std::to_string(least);
  if (most != least) wanted += " or " + std::to_string(most);
  return refuse.at(line.number, std::string(what) + " has " + wanted +
                                    (most == 1 ? " field" : " fields") +
                                    ", not " + std::to_string(n));
}

template <typename Record>
bool packStore(const std::vector<Line>& lines, std::string& bytes,
               Refusal& refuse) {
  constexpr std::size_t WIDTH = TEXT_SIZE<Record>;
  // The record type is told apart by its text width, to name the field in messages.
  const char* fieldName = WIDTH == LABEL_SIZE ? "label" : "comment";
  const Line& header = lines[0];
  bool empty = header.fields.size() == 3 && header.fields[2] == "empty";
  std::uint32_t sectionOffset = 0;
  // "auto": the offset that puts section 2 behind the listed section 1,
  // filled in once the records are counted.
  bool automatic = false;
  if (!empty) {
    if (header.fields.size() != 4 || header.fields[2] != "section-offset") {
      return refuse.at(header.number,
                       "a store's header line ends with \"section-offset\" "
                       "and a number or \"auto\", or with \"empty\"");
    }
    // With "auto" the offset stays 0 for now. The word is appended all the same, so that the
    // records land at their final positions, and it is overwritten once section 1 is counted.
    automatic = header.fields[3] == "auto";
    if (!automatic && !parseNumber(header.fields[3], sectionOffset)) {
      return refuse.at(header.number, "section offset " +
                                          quoted(header.fields[3]) +
                                          " is not a number from 0 to "
                                          "4294967295");
    }
    std::uint8_t word[STORE_HEADER_SIZE];
    storeLittleEndian32(sectionOffset, word);
    bytes.append(reinterpret_cast<const char*>(word), sizeof word);
  }

  int section = 1;  // 1, 2, or 3 once the rest was read
  std::int64_t counts[2] = {0, 0};
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const Line& line = lines[i];
    std::string_view kind = line.fields[0];
    // Comes before the tests on the kind of line, so that even a rest line is refused: an empty
    // store is a file of no bytes.
    if (empty) {
      return refuse.at(line.number, "an empty store has no further lines");
    }
    if (section == 3) {
      return refuse.at(line.number, "nothing may follow the rest line");
    }
    // May come straight after the header or after records of either section, and closes the text
    // by moving `section` to 3.
    if (kind == "rest") {
      if (!readRest(line, bytes, refuse)) return false;
      section = 3;
      continue;
    }
    if (kind != "1" && kind != "2") {
      return refuse.at(line.number, "unknown line " + quoted(kind) +
                                        " (a store has lines 1, 2 and rest)");
    }
    int wanted = kind == "1" ? 1 : 2;
    // `section` never goes back, because the file holds section 1 whole before section 2. Section
    // 2 may begin without any section-1 line.
    if (wanted < section) {
      return refuse.at(line.number, "a section-1 record after section 2");
    }
    section = wanted;
    if (!fieldCount(line, 4, 5, "a record line", refuse)) return false;
    // The count of the section so far is also the index expected next, so each section starts
    // again at 0.
    if (!readRecord(line, counts[section - 1], WIDTH, fieldName, bytes,
                    refuse)) {
      return false;
    }
    // The record just appended ends with its WIDTH text bytes, so this is the first byte of its
    // text.
    bool cleared = bytes[bytes.size() - WIDTH] == 0;
    if (line.fields.size() == 5 && line.fields[4] != "cleared") {
      return refuse.at(line.number, "unknown mark " + quoted(line.fields[4]) +
                                        " (only \"cleared\")");
    }
    bool marked = line.fields.size() == 5;
    // The mark adds nothing to the bytes; it must agree with them in both directions. This way
    // round it catches text typed into a record that is still marked, and the next test catches a
    // text emptied without a mark.
    if (marked && !cleared) {
      return refuse.at(line.number, std::string("marked cleared, but the ") +
                                        fieldName + " does not begin with \\0");
    }
    if (cleared && !marked) {
      return refuse.at(line.number, std::string("a ") + fieldName +
                                        " that is empty or begins with \\0 "
                                        "is a cleared record: mark it "
                                        "\"cleared\"");
    }
    ++counts[section - 1];
  }
  if (empty) return true;

  constexpr auto R = static_cast<std::int64_t>(sizeof(Record));
  // Where section 2 begins if section 1 holds just the listed records: for two 84-byte guide
  // records, 4 + 2 * 84 = 172.
  const std::int64_t needed = STORE_HEADER_SIZE + counts[0] * R;
  if (automatic) {
    // Tested on the 64-bit number, before the cast to 32 bits below.
    if (needed > MAX_SECTION_OFFSET) {
      return refuse.at(header.number,
                       "section 1 holds " + std::to_string(counts[0]) +
                           " records, more than a section offset can "
                           "count (at most " +
                           std::to_string(MAX_SECTION_OFFSET) + ")");
    }
    sectionOffset = static_cast<std::uint32_t>(needed);
    // Overwrites the placeholder word; a store that is not empty had it appended before anything
    // else, so it stands at the start of `bytes`.
    storeLittleEndian32(sectionOffset,
                        reinterpret_cast<std::uint8_t*>(bytes.data()));
  }
  // Every refusal of a written offset names the one the listed records
  // need.
  const std::string neededOffset =
      automatic
          ? std::string()
          : "; " + countOf(counts[0], "record", "records") + " in section 1 " +
                (counts[0] == 1 ? "needs" : "need") + " section offset " +
                std::to_string(needed) + " (or \"auto\")";

  // The bytes must load as the text has them.
  StoreLayout layout;
  // Done even for an automatic offset, since the rest bytes take part in the layout too and may
  // change what a load finds.
  Status laidOut = storeLayout(bytes, R, layout);
  if (laidOut.kind != StatusKind::OK) {
    std::string detail = laidOut.detail;
    if (!detail.empty() && detail.back() == '.') detail.pop_back();
    return refuse.at(header.number,
                     "the store would be damaged: " + detail + neededOffset);
  }
  // Catches a written offset that does not match the listed records. Offset 88 leaves room for (88
  // - 4) / 84 = 1 guide record, so a text listing two is refused here.
  if (layout.section1Count != counts[0]) {
    return refuse.at(header.number,
                     "section offset " + std::to_string(sectionOffset) +
                         " gives " +
                         countOf(layout.section1Count, "record", "records") +
                         " in section 1, the text has " +
                         std::to_string(counts[0]) + neededOffset);
  }
  // Catches a rest long enough to count as a record: 84 rest bytes behind the last guide record
  // would load as one more. It also catches a written offset that shifts where section 2 is
  // counted from.
  if (layout.section2Count != counts[1]) {
    return refuse.at(header.number,
                     "with section 2 counted from byte " +
                         std::to_string(sectionOffset) + ", the file gives " +
                         countOf(layout.section2Count, "record", "records") +
                         " in section 2, the text has " +
                         std::to_string(counts[1]) + neededOffset);
  }
  return true;
}

bool packInbox(const std::vector<Line>& lines, std::string& bytes,
               Refusal& refuse) {
  if (lines[0].fields.size() != 2) {
    return refuse.at(lines[0].number, "an inbox's header line has 2 fields");
  }
  // What the text has read so far, in the order of the file.
  enum Stage { START, STARMAP, WRONG_HEADER, GUIDE, REST };
  // Moves from START to STARMAP or WRONG_HEADER by the header's bytes, from STARMAP to GUIDE at
  // the marker, and to REST from any of these. A rest line straight after START stands for a file
  // with no whole header.
  Stage stage = START;
  std::int64_t starmapItems = 0;
  std::int64_t guideItems = 0;
  // Counts the bytes of whole fields only. Together with the item counts and markerRead it is
  // compared with what the reader finds at the end.
  std::int64_t wholeLength = 0;
  bool markerRead = false;
  // A mismatch found by the final walk belongs to no single line, so it is reported at the last
  // one read, or at the header if nothing follows it.
  std::size_t lastLine = lines[0].number;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const Line& line = lines[i];
    std::string_view kind = line.fields[0];
    lastLine = line.number;
    if (stage == REST) {
      return refuse.at(line.number, "nothing may follow the rest line");
    }
    if (kind == "rest") {
      // The rest is left out of wholeLength, because the reader must not take any of it as a
      // field.
      if (!readRest(line, bytes, refuse)) return false;
      stage = REST;
    } else if (stage == WRONG_HEADER) {
      return refuse.at(line.number,
                       "nothing after a header other than \"STARMAP_\" is "
                       "read; only a rest line may follow it");
    } else if (kind == "header") {
      if (stage != START) {
        return refuse.at(line.number, "a second header line");
      }
      if (!fieldCount(line, 2, 2, "a header line", refuse)) return false;
      std::uint8_t header[sizeof STARMAP_HEADER];
      std::string reason;
      if (!unescapeText(line.fields[1], header, sizeof header, "header",
                        reason)) {
        return refuse.at(line.number, reason);
      }
      bytes.append(reinterpret_cast<const char*>(header), sizeof header);
      // A wrong header counts as well: it is a whole field, though nothing after it is read.
      wholeLength += sizeof header;
      stage = std::memcmp(header, STARMAP_HEADER, sizeof header) == 0
                  ? STARMAP
                  : WRONG_HEADER;
    } else if (kind == "starmap") {
      if (stage != STARMAP) {
        return refuse.at(line.number,
                         stage == START
                             ? "a starmap item before the header line"
                             : "a starmap item after the guide marker");
      }
      if (!fieldCount(line, 4, 4, "a starmap line", refuse)) return false;
      if (!readRecord(line, starmapItems, LABEL_SIZE, "label", bytes, refuse)) {
        return false;
      }
      // The reader knows the end of the starmap section by these key bytes, so such an item would
      // be taken for the marker. The record just appended starts sizeof(StarmapEntry) bytes before
      // the end, with its key first.
      if (std::memcmp(bytes.data() + bytes.size() - sizeof(StarmapEntry),
                      GUIDE_MARKER, KEY_SIZE) == 0) {
        return refuse.at(line.number,
                         "a starmap key of the bytes \"GUIDE___\" would end "
                         "the starmap section");
      }
      ++starmapItems;
      wholeLength += sizeof(StarmapEntry);
    } else if (kind == "guide-marker") {
      if (stage != STARMAP) {
        return refuse.at(line.number,
                         stage == START ? "the guide marker before the header "
                                          "line"
                                        : "a second guide-marker line");
      }
      if (!fieldCount(line, 1, 1, "a guide-marker line", refuse)) return false;
      bytes.append(reinterpret_cast<const char*>(GUIDE_MARKER), KEY_SIZE);
      wholeLength += KEY_SIZE;
      // Kept apart from `stage`, which a rest line moves on to REST, so that the final comparison
      // still knows of the marker.
      markerRead = true;
      stage = GUIDE;
    } else if (kind == "guide") {
      if (stage != GUIDE) {
        return refuse.at(line.number,
                         "a guide item before the guide-marker line");
      }
      if (!fieldCount(line, 4, 4, "a guide line", refuse)) return false;
      if (!readRecord(line, guideItems, COMMENT_SIZE, "comment", bytes,
                      refuse)) {
        return false;
      }
      ++guideItems;
      wholeLength += sizeof(GuideEntry);
    } else {
      return refuse.at(line.number, "unknown line " + quoted(kind) +
                                        " (an inbox has lines header, starmap, "
                                        "guide-marker, guide and rest)");
    }
  }

  // The reader must find exactly these fields, and the rest after them.
  MemoryStream stream(bytes.data(), bytes.size());
  IgnoringVisitor counter;
  InboxWalk walk = walkInbox(stream, counter);
  // A difference here comes from rest bytes that form a whole field. After a starmap section, a
  // rest holding a complete item raises the reader's item count by one, and a rest that starts
  // with "GUIDE___" makes it find a marker that the text does not list.
  if (walk.wholeLength != wholeLength || walk.starmapItems != starmapItems ||
      walk.guideItems != guideItems || walk.guideSectionFound != markerRead) {
    return refuse.at(
        lastLine,
        "the rest would be read as part of the inbox: the "
        "reader would find " +
            countOf(walk.starmapItems, "starmap item", "starmap items") +
            " and " + countOf(walk.guideItems, "guide item", "guide items") +
            (walk.guideSectionFound ? " after the guide marker"
                                    : " and no guide marker"));
  }
  return true;
}

}  // namespace

bool packText(std::string_view text, std::string& bytes, PackError& error) {
  bytes.clear();
  Refusal refuse(error);
  std::vector<Line> lines = splitLines(text);
  bool packed = false;
  // The order matters: lines[0] may be read only when there is a line, and the size test lets the
  // branches below read fields[1].
  if (lines.empty() || lines[0].fields[0] != TEXT_MAGIC ||
      lines[0].fields.size() < 2) {
    packed = refuse.at(lines.empty() ? 1 : lines[0].number,
                       std::string("the first line must be a header: \"") +
                           TEXT_MAGIC + "\", a tab and the kind of file");
  } else if (std::optional<FileKind> kind = kindFromName(lines[0].fields[1])) {
    switch (*kind) {
      case FileKind::STARMAP:
        packed = packStore<StarmapEntry>(lines, bytes, refuse);
        break;
      case FileKind::GUIDE:
        packed = packStore<GuideEntry>(lines, bytes, refuse);
        break;
      case FileKind::INBOX:
        packed = packInbox(lines, bytes, refuse);
        break;
    }
  } else {
    packed = refuse.at(lines[0].number, "unknown kind of file " +
                                            quoted(lines[0].fields[1]) +
                                            " (starmap, guide or inbox)");
  }
  // A refusal may come after many records were appended; clearing them keeps a caller from being
  // handed half a file.
  if (!packed) bytes.clear();
  return packed;
}
