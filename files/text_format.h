// The text form of the store files and the inbox that `starmap-files` dumps
// and packs: tab-separated lines, keys as numbers or hex bytes, text fields
// escaped so that every byte survives. starmap-files(1), TEXT FORMAT,
// describes the format.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The kinds of file that the text form describes.
enum class FileKind { STARMAP, GUIDE, INBOX };

// The first field of every header line.
inline constexpr char TEXT_MAGIC[] = "starmap-files";

// "starmap", "guide" or "inbox": the kind as the header line names it.
const char* kindName(FileKind kind);

// "a starmap store", "a guide store", "an inbox": the kind as messages
// name it.
std::string kindWords(FileKind kind);

// The kind that `name` names ("starmap", "guide", "inbox"), or none.
std::optional<FileKind> kindFromName(std::string_view name);

// The kind of a file told apart by the last component of its path:
// "starmap.bin", "guide.bin" or "inbox.zip", in any case; none otherwise.
std::optional<FileKind> kindFromFileName(std::string_view path);

// The text of a key: the shortest decimal that reads back to the same 8
// bytes (std::to_chars), or "hex:" and the 8 bytes in file order as 16
// lower-case hex digits when they are not a finite number or are the bytes
// "Removed:".
std::string formatKey(const std::uint8_t* key);
// The same, appended to `out`.
void appendKey(std::string& out, const std::uint8_t* key);

// Reads a key written by formatKey, or any decimal that std::from_chars
// reads to a finite double, or "hex:" with 16 hex digits of either case.
// False with `reason` ("key \"x\" is not a number ...") otherwise.
bool parseKey(std::string_view text, std::uint8_t* key, std::string& reason);

// The escaped text of a field of `width` bytes: its bytes up to the last
// non-NUL byte (so the bytes after the first NUL appear only when one of
// them is not NUL), printable ASCII as is, otherwise \\, \t, \n, \r, \0 and
// \xHH (lower-case hex).
std::string escapeText(const std::uint8_t* field, std::size_t width);
// The same, appended to `out`.
void appendEscapedText(std::string& out, const std::uint8_t* field,
                       std::size_t width);

// Fills a field of `width` bytes from escaped text, padding it with NUL
// bytes. Bytes other than '\' stand for themselves. False with `reason`
// for a bad escape or a text longer than the field; `fieldName` ("label")
// names the field in the reason.
bool unescapeText(std::string_view text, std::uint8_t* field, std::size_t width,
                  const char* fieldName, std::string& reason);

// `text` between double quotes, as a message quotes what the user wrote:
// quoted("x") is "\"x\"". The bytes are kept as they are.
std::string quoted(std::string_view text);

// `size` bytes as lower-case hex digits, two per byte, no separators.
std::string hexBytes(const std::uint8_t* bytes, std::size_t size);

// Appends the bytes of hex digits (either case, two per byte) to `bytes`.
// False with `reason` for an odd count or a non-hex character.
bool parseHexBytes(std::string_view text, std::string& bytes,
                   std::string& reason);
