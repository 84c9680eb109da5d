// The temporary names of a replacement, chosen the same way on every
// platform: "<prefix>" plus 6 random characters of [a-z0-9] plus ".tmp",
// tried until one can be created exclusively.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace platform {

// How often a fresh name is tried before the replacement gives up.
inline constexpr int TEMP_NAME_ATTEMPTS = 100;

// The outcome of one exclusive create.
enum class CreateTry {
  CREATED,  // the file now exists under the name, opened by the caller
  EXISTS,   // the name was taken: try another
  FAILED,   // any other failure: stop
};

// Calls `create` with fresh names built from `prefix` and a generator seeded
// with `seed` until it returns other than EXISTS, at most TEMP_NAME_ATTEMPTS
// times. Returns the last outcome (EXISTS when every name was taken), with
// the name last tried in `name`.
CreateTry createWithTempName(
    const std::string& prefix, std::uint32_t seed,
    const std::function<CreateTry(const std::string&)>& create,
    std::string& name);

}  // namespace platform
