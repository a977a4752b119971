// Memory for buffers whose size the input decides: a file loaded whole, an
// entry's declared size, an image's pixels. It is reserved without throwing,
// so that a size the process cannot have is a failure its caller reports
// (the file or entry counts as not loaded) instead of ending the program.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

// Whether a buffer of this many bytes may be asked for: always, unless a
// test has set a bound with set_input_memory_limit.
bool input_memory_allowed(std::size_t bytes);

// For tests: the most bytes one such buffer may have from now on, standing
// in for a process whose memory runs out. SIZE_MAX removes the bound.
void set_input_memory_limit(std::size_t bytes);

// count elements (uninitialised), or null when the memory cannot be had.
template <class T>
std::unique_ptr<T[]> input_array(std::size_t count) {
  if (count > SIZE_MAX / sizeof(T) || !input_memory_allowed(count * sizeof(T))) return nullptr;
  return std::unique_ptr<T[]>(new (std::nothrow) T[count]);
}

// Resizes a string or vector of bytes to count elements; false when the
// memory cannot be had, the container then being empty.
template <class Container>
bool input_resize(Container& container, std::size_t count) {
  if (!input_memory_allowed(count)) {
    container = Container();
    return false;
  }
  try {
    container.resize(count);
  } catch (const std::bad_alloc&) {
    container = Container();
    return false;
  }
  return true;
}
