// starmap-files pack: a text form written as the file it describes.
#include "files/pack_command.h"

#include <optional>
#include <string>

#include "files/command_messages.h"
#include "files/pack.h"
#include "files/whole_file.h"
#include "platform/platform.h"
#include "platform/testing/fault_seam.h"
#include "store/store_file.h"

using starmap::Status;
using starmap::StatusKind;

namespace {

// The kind that the header line of a text names, or none.
std::optional<FileKind> textKind(std::string_view text) {
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty() && line[0] != '#') {
      std::size_t tab = line.find('\t');
      if (tab == std::string_view::npos) return std::nullopt;
      std::string_view rest = line.substr(tab + 1);
      return kindFromName(rest.substr(0, rest.find('\t')));
    }
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return std::nullopt;
}

}  // namespace

int runPack(const CommandLine& line) {
  if (line.operands.size() != 1) {
    return usageMistake("pack takes one TEXT (or '-' for standard input)");
  }
  if (!line.output) return usageMistake("pack needs '-o PATH'");
  std::optional<FileKind> asKind;
  if (line.as) {
    int status = 0;
    asKind = kindFromOption(*line.as, status);
    if (!asKind) return status;
  }
  std::string source(line.operands[0]);
  std::string target(*line.output);
  std::string text;
  std::string reason;
  if (source == "-") {
    Status error = platform::readStandardInput(text);
    if (!error.ok()) {
      return fail("cannot read standard input: " + error.detail);
    }
    source = "standard input";
  } else if (!readNativeFile(source, text, reason)) {
    return fail("cannot read " + source + ": " + reason);
  }

  std::string bytes;
  PackError refused;
  if (!packText(text, bytes, refused)) {
    return fail(source + ", line " + std::to_string(refused.line) + ": " +
                refused.reason + "; nothing was written.");
  }
  // A text written under a name of another kind would be read as that
  // kind by the tool (or by dump): only --as makes it deliberate.
  std::optional<FileKind> kind = textKind(text);
  if (kind && asKind && *asKind != *kind) {
    return fail(source + " describes " + kindWords(*kind) + ", not " +
                kindWords(*asKind) + "; nothing was written.");
  }
  std::optional<FileKind> named = kindFromFileName(target);
  if (kind && named && *named != *kind && !asKind) {
    return fail("refusing to write " + kindWords(*kind) + " to " + target +
                ", the name of " + kindWords(*named) + "; add --as " +
                kindName(*kind) + " to write it anyway. Nothing was written.");
  }
  // A run of starmap-merge that holds the target's directory would save
  // its stores over the packed file, or have it replaced under its loads.
  platform::File lock;
  if (platform::lockDirectoryHolding(target, lock) ==
      platform::LockOutcome::HELD) {
    return fail("cannot write " + target +
                ": its directory is in use by a run of starmap-merge; "
                "nothing was written.");
  }
  // A run holds the store files themselves, whatever name reached them
  // (a link into another working directory): the target is held too, until
  // the new file, held from its creation, has taken its place. A target
  // that does not exist yet has no file to hold.
  platform::File targetFile;
  platform::File targetHold;
  platform::FileIdentity targetIdentity;
  Status held;
  {
    fault_seam::BestEffort site("hold of a pack target");
    held =
        openHeld(target, true, targetFile, targetIdentity, targetHold, nullptr);
  }
  platform::closeFile(targetFile);
  if (held.kind == StatusKind::IN_USE) {
    return fail("cannot write " + target +
                ": it is in use by a run of starmap-merge; nothing was "
                "written.");
  }
  if (held.kind == StatusKind::LOCK_FAILED ||
      held.kind == StatusKind::OS_FAILED) {
    return fail("cannot write " + target + ": " + held.detail +
                "; nothing was written.");
  }
  // The file appears whole or not at all.
  platform::Replacement replacement;
  Status error;
  if (!(error = platform::beginNativeReplace(target, replacement)).ok() ||
      !(error =
            platform::writeAll(replacement.file, bytes.data(), bytes.size()))
           .ok() ||
      !(error = platform::commitReplace(replacement)).ok()) {
    return fail("cannot write " + target + ": " + error.detail +
                "; nothing was written.");
  }
  return 0;
}
