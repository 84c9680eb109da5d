// pack: the bytes of a store file or an inbox from its text form (see
// text_format.h); the reverse of dump.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Where the text was refused and why.
struct PackError {
  std::size_t line = 0;  // 1-based line number
  std::string reason;    // "index 3 where 2 was expected"
};

// Builds in `bytes` the file that `text` describes; its header line says
// which kind. Lines end with LF or CR LF; empty lines and lines beginning
// with '#' are skipped. A text that dump wrote packs to the dumped file's
// exact bytes. The text is refused at its first bad line, or when the bytes
// would not read back as the text has them (a store whose section offset
// does not fit its records, an inbox whose rest would read as more items);
// then `bytes` is left empty and false is returned with `error`.
bool packText(std::string_view text, std::string& bytes, PackError& error);
