// Runs a fuzz target once on each file of its corpus, without the fuzzing
// engine: the corpus becomes a regression test in every build. Arguments
// are files or directories (every regular file in them, in name order).
// Fails when no input was found, so that a missing corpus cannot pass.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size);

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  std::vector<fs::path> inputs;
  for (int i = 1; i < argc; ++i) {
    // Absolute, since a target may change the working directory.
    fs::path arg = fs::absolute(argv[i]);
    if (fs::is_directory(arg)) {
      std::vector<fs::path> files;
      for (const auto& entry : fs::directory_iterator(arg)) {
        if (entry.is_regular_file()) files.push_back(entry.path());
      }
      std::sort(files.begin(), files.end());
      inputs.insert(inputs.end(), files.begin(), files.end());
    } else {
      inputs.push_back(arg);
    }
  }
  if (inputs.empty()) {
    (void)std::fprintf(stderr, "no inputs to replay\n");
    return 1;
  }
  std::vector<std::string> contents;
  for (const fs::path& input : inputs) {
    std::ifstream in(input, std::ios::binary);
    if (!in) {
      (void)std::fprintf(stderr, "cannot read %s\n", input.string().c_str());
      return 1;
    }
    contents.emplace_back(std::istreambuf_iterator<char>(in),
                          std::istreambuf_iterator<char>());
  }
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    (void)std::fprintf(stderr, "replaying %s\n", inputs[i].filename().c_str());
    LLVMFuzzerTestOneInput(
        reinterpret_cast<const std::uint8_t*>(contents[i].data()),
        contents[i].size());
  }
  (void)std::printf("%zu inputs replayed\n", inputs.size());
  return 0;
}
