// For a scope: buffers whose size the input decides get at most the given
// number of bytes, as in a process whose memory has run out.
#pragma once

#include <cstddef>
#include <cstdint>

#include "input_memory.h"

class input_memory_limit {
 public:
  explicit input_memory_limit(std::size_t bytes) { set_input_memory_limit(bytes); }
  ~input_memory_limit() { set_input_memory_limit(SIZE_MAX); }
  input_memory_limit(const input_memory_limit&) = delete;
  input_memory_limit& operator=(const input_memory_limit&) = delete;
};
