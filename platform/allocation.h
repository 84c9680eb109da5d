// The tool's large allocations (tables, the guide index, batches and I/O
// buffers): each may be refused, and a refusal is a result, not an
// exception. In test builds they pass the fault seam's allocation counter.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <new>

#include "platform/testing/fault_seam.h"

namespace platform {

// The fault seam's one hook here: true when a test build's seam refuses
// this allocation (platform/testing/fault_seam.h); never in a release
// build.
inline bool allocationRefused() {
#if defined(STARMAP_FAULT_SEAM)
  return fault_seam::refuseAllocation();
#else
  return false;
#endif
}

// `count` default-initialised elements, or nullptr when refused; freed with
// delete[].
template <typename T>
T* newArray(std::size_t count) {
  if (allocationRefused()) return nullptr;
  return new (std::nothrow) T[count];
}

// As newArray, for a buffer that a run cannot go on without: a refusal
// throws std::bad_alloc, which ends the run with the memory message.
template <typename T>
T* newArrayOrThrow(std::size_t count) {
  T* array = newArray<T>(count);
  if (array == nullptr) throw std::bad_alloc();
  return array;
}

// std::realloc of `block` to `size` bytes: nullptr when refused, with
// `block` still allocated.
inline void* resizeBlock(void* block, std::size_t size) {
  if (allocationRefused()) return nullptr;
  return std::realloc(block, size);
}

}  // namespace platform
