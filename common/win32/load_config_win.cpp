// The programs' load configuration. Windows 10 version 1607 and later read
// its dependent load flags before the program's first instruction: with
// LOAD_LIBRARY_SEARCH_SYSTEM32 the DLLs that the program imports, and the
// ones those import, come from the system folder alone, never from the
// product's folder. restrict_library_search (system.h) does the same for
// what loads later, on the systems that ignore these flags.
//
// The linker lays out the structure under this name, but binutils 2.40
// leaves the header's entry for it empty; tools/set_load_config_entry.py
// writes that entry after the link (windows_program in
// common/CMakeLists.txt).
#include <windows.h>

#include <cstddef>

namespace {

#ifdef _WIN64
using load_config = IMAGE_LOAD_CONFIG_DIRECTORY64;
constexpr DWORD load_config_size = sizeof(load_config);
#else
using load_config = IMAGE_LOAD_CONFIG_DIRECTORY32;
// 64 bytes: the size that Windows takes for 32-bit programs on every
// version from XP on. It ends before the safe exception handler fields, so
// the program declares no handler table and Windows checks its handlers as
// for a program without a load configuration; GCC makes no such table.
constexpr DWORD load_config_size = offsetof(load_config, SEHandlerTable);
static_assert(load_config_size == 64);
#endif

constexpr load_config make_load_config() {
  load_config config{};
  config.Size = load_config_size;
  // The dependent load flags, under their older name in MinGW's header.
  config.Reserved1 = LOAD_LIBRARY_SEARCH_SYSTEM32;
  return config;
}

}  // namespace

extern "C" __attribute__((used)) constinit const load_config _load_config_used = make_load_config();
