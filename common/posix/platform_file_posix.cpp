// The file primitive on POSIX.
//
// POSIX cannot express the Windows sharing modes: a file opened "others may
// read but not write" is not protected from writers here. Nothing in the
// programs relies on that protection; it only keeps other programs from
// changing a file while it is read. A held download (hold) comes closest
// with a read lease (Linux): no writer can open the file without the
// holder seeing it, and the opening waits until the lease ends. Names
// cannot be held at all: another process may still rename or delete the
// held file's name, so what is started is the descriptor itself
// (run_held_program), never the name.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "platform_file.h"

#include "posix/posix_path.h"

namespace {
int open_mode(platform_file::mode how) {
  switch (how) {
    case platform_file::mode::read_share_read:
    case platform_file::mode::read_share_all:
    case platform_file::mode::read_deletable:
      return O_RDONLY;
    case platform_file::mode::create_truncate:
      return O_WRONLY | O_CREAT | O_TRUNC;
    case platform_file::mode::create_private:
      // A shared Temp lets others plant a link or a file under our name.
      return O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW;
    case platform_file::mode::open_truncate:
      return O_WRONLY | O_TRUNC;
  }
  return O_RDONLY;
}
}  // namespace

platform_file platform_file::open(const std::string& path, mode how) {
  if (path.empty()) return {};
  const std::string native = posix_path(path);
  int fd;
  do {
    fd = ::open(native.c_str(), open_mode(how) | O_CLOEXEC,
                how == mode::create_private ? 0600 : 0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return {};
  struct stat info;
  // A folder can be opened read-only on POSIX; Windows refuses it.
  if (fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
    ::close(fd);
    return {};
  }
  return platform_file(fd);
}

std::size_t platform_file::read(void* buffer, std::size_t size) {
  if (!valid() || size == 0) return 0;
  for (;;) {
    const ssize_t got = ::read(static_cast<int>(handle_.get()), buffer, size);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return 0;
  }
}

bool platform_file::write(const void* data, std::size_t size) {
  if (!valid()) return false;
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t put = ::write(static_cast<int>(handle_.get()), bytes, size);
    if (put < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes += put;
    size -= static_cast<std::size_t>(put);
  }
  return true;
}

std::int64_t platform_file::size() const {
  struct stat info;
  if (!valid() || fstat(static_cast<int>(handle_.get()), &info) != 0) return -1;
  return static_cast<std::int64_t>(info.st_size);
}

bool platform_file::seek(std::int64_t offset) {
  if (!valid() || offset < 0) return false;
  return lseek(static_cast<int>(handle_.get()), static_cast<off_t>(offset), SEEK_SET) == offset;
}

namespace {

int open_retrying(const char* path, int flags, mode_t permissions = 0) {
  int fd;
  do {
    fd = ::open(path, flags | O_CLOEXEC, permissions);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

platform_file platform_file::create_new(const std::string& path) {
  if (path.empty()) return {};
  const std::string native = posix_path(path);
  // O_EXCL with O_NOFOLLOW: a link at path, dangling or not, is refused,
  // never followed; an existing file is never opened.
  constexpr int flags = O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW;
  int fd = open_retrying(native.c_str(), flags, 0777);
  if (fd < 0 && errno == EEXIST) {
    // A leftover: unlink removes a link itself, never its target.
    if (::unlink(native.c_str()) != 0) return {};
    fd = open_retrying(native.c_str(), flags, 0777);
  }
  if (fd < 0) return {};
  return platform_file(fd);
}

bool platform_file::hold(const std::string& path) {
  struct stat written, reopened;
  if (!valid() || fstat(static_cast<int>(handle_.get()), &written) != 0) {
    close();
    return false;
  }
  // Compared while the writing descriptor is still open, so the inode
  // cannot have been freed and reused in between.
  const int fd = open_retrying(posix_path(path).c_str(), O_RDONLY | O_NOFOLLOW);
  if (fd < 0 || fstat(fd, &reopened) != 0 || !same_file(written, reopened)) {
    if (fd >= 0) ::close(fd);
    close();
    return false;
  }
  handle_.reset(fd);  // closes the writing descriptor
  // Refused (EAGAIN) while anyone has the file open for writing; other
  // errors mean that the file system has no leases.
  leased_ = fcntl(fd, F_SETLEASE, F_RDLCK) == 0;
  if (!leased_ && errno == EAGAIN) {
    close();
    return false;
  }
  return true;
}

// By name: another process may still swap either name around the rename,
// which is why a held file is started through its descriptor. A temporary
// file already swapped is not put in the target's place.
bool platform_file::rename_held(const std::string& from, const std::string& to) {
  struct stat held, named;
  const std::string source = posix_path(from);
  if (!valid() || fstat(static_cast<int>(handle_.get()), &held) != 0 ||
      ::lstat(source.c_str(), &named) != 0 || !same_file(held, named)) {
    return false;
  }
  return ::rename(source.c_str(), posix_path(to).c_str()) == 0;
}

bool platform_file::unchanged_since_hold() const {
  if (!valid()) return false;
  return !leased_ || fcntl(static_cast<int>(handle_.get()), F_GETLEASE) == F_RDLCK;
}

bool platform_file::replace(const std::string& from, const std::string& to) {
  if (from.empty() || to.empty()) return false;
  return ::rename(posix_path(from).c_str(), posix_path(to).c_str()) == 0;
}

void platform_file::close_handle(std::intptr_t handle) {
  ::close(static_cast<int>(handle));
}
