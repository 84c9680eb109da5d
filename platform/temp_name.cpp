// The temporary-name loop of the replacement.
#include "platform/temp_name.h"

#include <random>

namespace platform {

// Draws six characters per attempt and lets the caller's `create` decide whether the name is free.
// The generator runs on between attempts, and an equal seed repeats the same names in the same
// order.
CreateTry createWithTempName(
    const std::string& prefix, std::uint32_t seed,
    const std::function<CreateTry(const std::string&)>& create,
    std::string& name) {
  static constexpr char ALPHABET[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::minstd_rand pick(seed);
  CreateTry outcome = CreateTry::EXISTS;
  for (int attempt = 0; attempt < TEMP_NAME_ATTEMPTS; ++attempt) {
    name = prefix;
    for (int i = 0; i < 6; ++i)
      name += ALPHABET[pick() % (sizeof ALPHABET - 1)];
    name += ".tmp";
    outcome = create(name);
    if (outcome != CreateTry::EXISTS) break;
  }
  return outcome;
}

}  // namespace platform
