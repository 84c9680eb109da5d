// Writes the bundled example working directory: a starmap store, a guide
// store and an inbox that exercise every kind of item. Run by the
// make-example target; its output is committed under examples/workdir.
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "store/record.h"

namespace {

std::string keyBytes(double key) {
  std::uint8_t bytes[KEY_SIZE];
  storeKeyNumber(key, bytes);
  return std::string(reinterpret_cast<const char*>(bytes), KEY_SIZE);
}

std::string field(std::string_view text, std::size_t width) {
  std::string out(text.substr(0, width));
  out.resize(width, '\0');
  return out;
}

std::string star(double key, std::string_view label) {
  return keyBytes(key) + field(label, LABEL_SIZE);
}

std::string note(double key, std::string_view comment) {
  return keyBytes(key) + field(comment, COMMENT_SIZE);
}

std::string header(std::size_t sectionOffset) {
  std::uint8_t bytes[4];
  storeLittleEndian32(static_cast<std::uint32_t>(sectionOffset), bytes);
  return std::string(reinterpret_cast<const char*>(bytes), 4);
}

std::string store(const std::vector<std::string>& section1,
                  const std::vector<std::string>& section2,
                  std::size_t recordSize) {
  std::string out = header(4 + section1.size() * recordSize);
  for (const std::string& r : section1) out += r;
  for (const std::string& r : section2) out += r;
  return out;
}

bool writeFile(const std::string& path, const std::string& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    (void)std::fprintf(stderr, "usage: make_example DATA_DIR\n");
    return 2;
  }
  std::string dir = argv[1];

  // Section 1: standing labels, keyed by catalogue position.
  std::vector<std::string> starmap1 = {
      star(101.287, "Sirius"), star(279.234, "Vega"), star(297.695, "Altair"),
      star(88.792, "Betelgeuse"), star(78.634, "Rigel")};
  // Section 2: provisional labels that an inbox may supersede.
  std::vector<std::string> starmap2 = {star(213.915, "Arcturus (prov.)"),
                                       star(310.358, "Deneb"),
                                       star(24.428, "Achernar?")};
  starmap2.push_back(std::string("Removed:") +
                     field("Old Polaris", LABEL_SIZE));

  std::vector<std::string> guide1 = {
      note(101.287, "Brightest star of the night sky."),
      note(279.234, "Summer triangle, north-west corner.")};
  std::vector<std::string> guide2 = {
      note(310.358, "Summer triangle, tail of the Swan."),
      note(88.792, "Red supergiant; check variability.")};

  std::string inbox = "STARMAP_";
  inbox += star(213.915, "Arcturus");    // replaces a section-2 label
  inbox += star(310.358, "Deneb");       // same label: moves to section 1
  inbox += star(279.234000004, "Vega");  // near a section-1 key: duplicate
  inbox += star(101.287, "Alpha Canis Majoris");  // duplicate, other label
  inbox += star(114.825, "Procyon");              // new
  inbox += star(186.650, "Acrux");                // new
  inbox += "GUIDE___";
  inbox += note(310.358, "Summer triangle, tail of the Swan.");  // clears GO1
  inbox += note(101.287, "Brightest star of the night sky.");  // already there
  inbox += note(114.825, "Little Dog, east of Orion.");        // new

  bool ok = writeFile(dir + "/starmap.bin", store(starmap1, starmap2, 32)) &&
            writeFile(dir + "/guide.bin", store(guide1, guide2, 84)) &&
            writeFile(dir + "/INBOX.ZIP", inbox);
  if (!ok)
    (void)std::fprintf(stderr, "make_example: cannot write into %s\n",
                       dir.c_str());
  return ok ? 0 : 1;
}
