// Keys, text fields and hex bytes in the text form.
#include "files/text_format.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <system_error>

#include "platform/path_lookup.h"
#include "store/record.h"

namespace {

// Converts keys, escaped text fields and file kinds to their text form and back. The append
// functions write into a caller's string and the returning forms wrap them, so both give the same
// text. Parsing mirrors the writing: a key goes through the hex branch or the decimal branch, and
// a field is unescaped byte by byte. The parsers return false and fill the caller's reason when
// they refuse a text. No state is kept between calls.
constexpr char HEX_DIGITS[] = "0123456789abcdef";
// No decimal number starts with "h", so a key text fits only one of the two forms. The match is
// case-sensitive: "HEX:" is tried as a number and refused.
constexpr std::string_view HEX_KEY_PREFIX = "hex:";

// Gives 0 to 15, with 'b' and 'B' both 11, or -1 for any other character, so callers must test the
// sign before shifting.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string quoted(std::string_view text) {
  std::string out = "\"";  // appended: GCC 12 misreads "x" + string
  out.append(text).append("\"");
  return out;
}

const char* kindName(FileKind kind) {
  switch (kind) {
    case FileKind::STARMAP:
      return "starmap";
    case FileKind::GUIDE:
      return "guide";
    case FileKind::INBOX:
      return "inbox";
  }
  return "";
}

std::string kindWords(FileKind kind) {
  switch (kind) {
    case FileKind::STARMAP:
      return "a starmap store";
    case FileKind::GUIDE:
      return "a guide store";
    case FileKind::INBOX:
      return "an inbox";
  }
  return "";
}

// Compares with kindName's own words, so reading and writing can't drift apart. The match is
// exact, and an empty name finds nothing.
std::optional<FileKind> kindFromName(std::string_view name) {
  for (FileKind kind : {FileKind::STARMAP, FileKind::GUIDE, FileKind::INBOX}) {
    if (name == kindName(kind)) return kind;
  }
  return std::nullopt;
}

std::optional<FileKind> kindFromFileName(std::string_view path) {
  // Both separators: a user's path may be written either way on Windows.
  std::size_t slash = path.find_last_of("/\\");
  // A path that ends in a separator leaves an empty name, which matches no kind.
  std::string_view name =
      slash == std::string_view::npos ? path : path.substr(slash + 1);
  using platform::equalIgnoringAsciiCase;
  if (equalIgnoringAsciiCase(name, "starmap.bin")) return FileKind::STARMAP;
  if (equalIgnoringAsciiCase(name, "guide.bin")) return FileKind::GUIDE;
  if (equalIgnoringAsciiCase(name, "inbox.zip")) return FileKind::INBOX;
  return std::nullopt;
}

std::string formatKey(const std::uint8_t* key) {
  std::string text;
  appendKey(text, key);
  return text;
}

void appendKey(std::string& out, const std::uint8_t* key) {
  double value = keyAsNumber(key);
  // Infinities and NaNs go out as bytes because the decimal branch of parseKey takes only finite
  // numbers.
  if (!std::isfinite(value) || keyBytesEqual(key, REMOVED_MARKER)) {
    out += HEX_KEY_PREFIX;
    out += hexBytes(key, KEY_SIZE);
    return;
  }
  // The shortest form reads back to the same value; -0.0 is "-0", and a
  // finite value has only one bit pattern, so the bytes survive too.
  char text[32];
  // The longest shortest-form double has 24 characters, so 32 are enough. to_chars writes no
  // terminating NUL, hence the append up to written.ptr.
  std::to_chars_result written = std::to_chars(text, text + sizeof text, value);
  out.append(text, written.ptr);
}

bool parseKey(std::string_view text, std::uint8_t* key, std::string& reason) {
  if (text.substr(0, HEX_KEY_PREFIX.size()) == HEX_KEY_PREFIX) {
    std::string bytes;
    std::string_view digits = text.substr(HEX_KEY_PREFIX.size());
    // The length is tested first, so the copy below has exactly KEY_SIZE bytes. The reason
    // parseHexBytes gives is replaced by one that quotes the whole key.
    if (digits.size() != 2 * KEY_SIZE ||
        !parseHexBytes(digits, bytes, reason)) {
      reason = "key " + quoted(text) + " needs 16 hex digits after \"hex:\"";
      return false;
    }
    std::memcpy(key, bytes.data(), KEY_SIZE);
    return true;
  }
  double value = 0;
  const char* end = text.data() + text.size();
  std::from_chars_result read = std::from_chars(text.data(), end, value);
  // Covers numbers too small as well as too large: both "1e999" and "1e-999" end here.
  if (read.ec == std::errc::result_out_of_range) {
    reason = "key " + quoted(text) + " is beyond the range of a double";
    return false;
  }
  // The end test refuses trailing characters as in "1.5x"; from_chars also reads "inf" and "nan",
  // which isfinite turns away.
  if (read.ec != std::errc() || read.ptr != end || text.empty() ||
      !std::isfinite(value)) {
    reason = "key " + quoted(text) +
             " is not a decimal number; write other keys as \"hex:\" and "
             "16 hex digits";
    return false;
  }
  storeKeyNumber(value, key);
  return true;
}

std::string escapeText(const std::uint8_t* field, std::size_t width) {
  std::string out;
  appendEscapedText(out, field, width);
  return out;
}

void appendEscapedText(std::string& out, const std::uint8_t* field,
                       std::size_t width) {
  // Drops only the trailing NULs: A, NUL, B, NUL gives 3 and is written A\0B, while a field of
  // NULs gives empty text.
  std::size_t shown = width;
  while (shown > 0 && field[shown - 1] == 0) --shown;
  // Printable ASCII but the backslash, the bulk of most texts, goes in
  // stretches.
  std::size_t plain = 0;
  for (std::size_t i = 0; i < shown; ++i) {
    std::uint8_t byte = field[i];
    if (byte >= 0x20 && byte < 0x7F && byte != '\\') continue;
    // Flushes the plain stretch before this byte. For "ab", tab, "c" it appends "ab" here, and the
    // append after the loop adds "c".
    out.append(reinterpret_cast<const char*>(field) + plain, i - plain);
    plain = i + 1;
    switch (byte) {
      case '\\':
        out += "\\\\";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case 0:
        out += "\\0";
        break;
      default:
        out += "\\x";
        out += HEX_DIGITS[byte >> 4];
        out += HEX_DIGITS[byte & 0x0F];
    }
  }
  out.append(reinterpret_cast<const char*>(field) + plain, shown - plain);
}

bool unescapeText(std::string_view text, std::uint8_t* field, std::size_t width,
                  const char* fieldName, std::string& reason) {
  // Restores the trailing NULs that the escaped text omits. After a failure the field holds the
  // bytes decoded so far.
  std::memset(field, 0, width);
  std::size_t used = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    std::uint8_t byte = static_cast<std::uint8_t>(text[i]);
    if (byte == '\\') {
      // A backslash at the very end yields a NUL character, not the digit '0', and so falls to the
      // default case as a bad escape.
      char next = i + 1 < text.size() ? text[i + 1] : '\0';
      std::size_t escapeLength = 2;
      switch (next) {
        case '\\':
          byte = '\\';
          break;
        case 't':
          byte = '\t';
          break;
        case 'n':
          byte = '\n';
          break;
        case 'r':
          byte = '\r';
          break;
        // Takes one digit only, so "\01" is a NUL followed by the character '1'.
        case '0':
          byte = 0;
          break;
        case 'x': {
          int high = i + 2 < text.size() ? hexValue(text[i + 2]) : -1;
          int low = i + 3 < text.size() ? hexValue(text[i + 3]) : -1;
          if (high < 0 || low < 0) {
            reason = "bad escape " + quoted(text.substr(i, 4)) + " in the " +
                     fieldName + " (\\x needs two hex digits)";
            return false;
          }
          byte = static_cast<std::uint8_t>(high << 4 | low);
          escapeLength = 4;
          break;
        }
        default:
          reason = "bad escape " + quoted(text.substr(i, 2)) + " in the " +
                   fieldName + " (use \\\\, \\t, \\n, \\r, \\0 or \\xHH)";
          return false;
      }
      // The loop's own increment supplies the last step: "\x41" advances i by 3 here and by 1
      // there.
      i += escapeLength - 1;
    }
    // Tested before the write, so a text may fill the field exactly, with no NUL after it. An
    // escaped NUL beyond the width counts as too long too.
    if (used == width) {
      reason = std::string("the ") + fieldName + " is longer than its " +
               std::to_string(width) + "-byte field";
      return false;
    }
    field[used++] = byte;
  }
  return true;
}

std::string hexBytes(const std::uint8_t* bytes, std::size_t size) {
  std::string out;
  out.reserve(2 * size);
  for (std::size_t i = 0; i < size; ++i) {
    out += HEX_DIGITS[bytes[i] >> 4];
    out += HEX_DIGITS[bytes[i] & 0x0F];
  }
  return out;
}

bool parseHexBytes(std::string_view text, std::string& bytes,
                   std::string& reason) {
  // An even length keeps text[i + 1] below in bounds. Empty text succeeds and appends nothing.
  if (text.size() % 2 != 0) {
    reason = "an odd number of hex digits";
    return false;
  }
  for (std::size_t i = 0; i < text.size(); i += 2) {
    int high = hexValue(text[i]);
    int low = hexValue(text[i + 1]);
    if (high < 0 || low < 0) {
      reason = "bad hex digits " + quoted(text.substr(i, 2));
      return false;
    }
    // Pairs decoded before a bad one stay in the caller's string.
    bytes += static_cast<char>(high << 4 | low);
  }
  return true;
}
