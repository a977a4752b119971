// The file primitive of each backend, under the portable file services
// (settings reader, numbered files, pack reader, a download's temporary
// file). One move-only owner of an open file; closes it on destruction.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "handle_owner.h"

class platform_file {
 public:
  enum class mode {
    read_share_read,  // read; others may read but not write (settings)
    read_share_all,   // read; others may read and write (numbered files)
    read_deletable,   // read; others may read and delete, not write (a
                      // download's temporary file, which the end of the
                      // downloads may delete while it is checked)
    create_truncate,  // create or empty for writing; others may read
    open_truncate,    // open an existing file for writing, truncated, attributes kept
    create_private,   // create a file for writing that only we write, in a
                      // folder others may share: POSIX creates it new (fails
                      // when anything, a link included, is at path; a link
                      // is never followed), owner-only; Windows, whose Temp
                      // is per user, as create_truncate
  };

  platform_file() = default;

  // An invalid file when path cannot be opened in that mode (a folder is
  // never opened as a file).
  static platform_file open(const std::string& path, mode how);

  bool valid() const { return handle_.valid(); }

  // A download's temporary file, always a file of our own making: created
  // new at path, never an existing file and never through a link (a
  // leftover there, a link included, is deleted first; one that cannot be
  // deleted, or a new one planted meanwhile, fails). Open for writing and
  // reading; others may read it and, on Windows, delete it (the end of the
  // downloads removes it while it is written). Startable: POSIX gives it a
  // linker's execute bits (0777 less the umask).
  static platform_file create_new(const std::string& path);

  // Ends the writing of a file made by create_new at path and from here on
  // holds the same file for reading only, at its start; false (the file
  // closed) when path no longer names that file or another process has it
  // open for writing. Windows: the handle then denies writing, deleting and
  // renaming to every other process, until it is closed. POSIX cannot deny
  // these: the descriptor takes a read lease instead, where the file system
  // has leases, so that any later opening for writing is seen
  // (unchanged_since_hold) and is held up by the system until the lease ends.
  bool hold(const std::string& path);

  // Renames the held file, known as from, to to in the same folder,
  // replacing a file there; false on an error. Windows renames through the
  // handle; POSIX, which has no such call, by name, and refuses when from
  // no longer names the held file. Another process may still rename over
  // to on POSIX afterwards: what is started is the held file, not the name.
  bool rename_held(const std::string& from, const std::string& to);

  // Whether the held file can have been written since hold: false when,
  // on POSIX, its lease was broken by another opening for writing. Always
  // true on Windows and where POSIX gives no lease (what the hold cannot
  // guard there).
  bool unchanged_since_hold() const;

  // The backend's handle or descriptor, for the system services that start
  // a held file (run_held_program).
  std::intptr_t native_handle() const { return handle_.get(); }

  // Reads up to size bytes at the file position; the number read, 0 at the
  // end of the file or on an error.
  std::size_t read(void* buffer, std::size_t size);

  // Writes all bytes at the file position; false on an error.
  bool write(const void* data, std::size_t size);

  // Size in bytes, -1 on an error.
  std::int64_t size() const;

  // Moves the file position to offset from the start; false on an error.
  bool seek(std::int64_t offset);

  void close() { handle_.reset(); }

  // Renames from over to (replacing a file there); false on an error, from
  // then unchanged.
  static bool replace(const std::string& from, const std::string& to);

 private:
  // INVALID_HANDLE_VALUE and a closed fd.
  static constexpr std::intptr_t invalid_handle() { return -1; }
  // The backend's close.
  static void close_handle(std::intptr_t handle);
  explicit platform_file(std::intptr_t handle) : handle_(handle) {}
  handle_owner<std::intptr_t, close_handle, invalid_handle> handle_;
  bool leased_ = false;  // POSIX: the held descriptor took a read lease
};
