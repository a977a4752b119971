// The bound on input-sized buffers (none unless a test sets one).
#include "input_memory.h"

#include <atomic>

namespace {
std::atomic<std::size_t> limit{SIZE_MAX};
}  // namespace

bool input_memory_allowed(std::size_t bytes) {
  return bytes <= limit.load(std::memory_order_relaxed);
}

void set_input_memory_limit(std::size_t bytes) {
  limit.store(bytes, std::memory_order_relaxed);
}
