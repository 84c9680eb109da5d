// dump: a store file or an inbox as its text form (see text_format.h).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "files/line_writer.h"
#include "files/text_format.h"

// Writes the text form of `bytes`, the whole content of a file of `kind`,
// to `sink`: the header line, one line per record or item in file order,
// and a final "rest" line for bytes that belong to no whole record. Every
// inbox is dumped, cut short or not; a store is dumped when the tool would
// load it, and refused otherwise. False with `error` for a refused store
// ("section 2 begins at byte 500 of a 164-byte file.") or a sink that
// stopped (`error` empty).
bool dumpFile(FileKind kind, std::string_view bytes, const TextSink& sink,
              std::string& error);

// What the bytes of a file say against reading them as `kind`, when the
// kind was chosen (by --as, or for diff by the other store's name).
enum class KindFit {
  FITS,     // nothing
  ODD,      // they load as `kind`, but plainly are not of it
  DAMAGED,  // a load as `kind` would refuse them
};

// How `bytes`, the whole content of a file, fit `kind`, and why not in
// `why`: for DAMAGED the load's reason ("the file is 2 bytes long, too
// short for its 4-byte header."), for ODD what is odd ("its header puts
// section 2 at byte 36, not behind whole 84-byte records; it would fit a
// starmap store", an inbox without "STARMAP_"). An ODD file is still
// dumped (and compared) exactly as a run reads it.
KindFit kindFit(FileKind kind, std::string_view bytes, std::string& why);

// The same for a store file (`kind` STARMAP or GUIDE) of `length` bytes
// whose first bytes, as many as it has up to its 4-byte header, are at
// `start`: all that the fit of a store depends on.
KindFit storeKindFit(FileKind kind, std::int64_t length,
                     const std::uint8_t* start, std::string& why);
