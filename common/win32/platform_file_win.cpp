// The file primitive on Windows: CreateFileA with the sharing modes the
// services promise.
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform_file.h"

namespace {
HANDLE as_handle(std::intptr_t value) {
  return reinterpret_cast<HANDLE>(value);
}

// FILE_FLAG_OPEN_REPARSE_POINT: a link or junction at the path is the file
// opened (and, with CREATE_NEW, an existing one), never what it points to.
HANDLE create_new_file(const std::string& path) {
  return CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                     FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                     FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

bool same_file(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
  return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
         a.nFileIndexLow == b.nFileIndexLow;
}
}  // namespace

platform_file platform_file::open(const std::string& path, mode how) {
  if (path.empty()) return {};
  DWORD access = GENERIC_READ;
  DWORD share = FILE_SHARE_READ;
  DWORD disposition = OPEN_EXISTING;
  switch (how) {
    case mode::read_share_read:
      break;
    case mode::read_share_all:
      share = FILE_SHARE_READ | FILE_SHARE_WRITE;
      break;
    case mode::read_deletable:
      share = FILE_SHARE_READ | FILE_SHARE_DELETE;
      break;
    case mode::create_truncate:
    case mode::create_private:
      access = GENERIC_WRITE;
      disposition = CREATE_ALWAYS;
      break;
    case mode::open_truncate:
      access = GENERIC_WRITE;
      disposition = TRUNCATE_EXISTING;
      break;
  }
  HANDLE h = CreateFileA(path.c_str(), access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
  if (h == INVALID_HANDLE_VALUE) return {};
  return platform_file(reinterpret_cast<std::intptr_t>(h));
}

std::size_t platform_file::read(void* buffer, std::size_t size) {
  if (!valid() || size == 0) return 0;
  // ReadFile takes a 32-bit count.
  const DWORD want = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
  DWORD got = 0;
  if (!ReadFile(as_handle(handle_.get()), buffer, want, &got, nullptr)) return 0;
  return got;
}

bool platform_file::write(const void* data, std::size_t size) {
  if (!valid()) return false;
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const DWORD chunk = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
    DWORD put = 0;
    if (!WriteFile(as_handle(handle_.get()), bytes, chunk, &put, nullptr) || put == 0) return false;
    bytes += put;
    size -= put;
  }
  return true;
}

std::int64_t platform_file::size() const {
  LARGE_INTEGER value;
  if (!valid() || !GetFileSizeEx(as_handle(handle_.get()), &value)) return -1;
  return value.QuadPart;
}

bool platform_file::seek(std::int64_t offset) {
  if (!valid() || offset < 0) return false;
  LARGE_INTEGER to;
  to.QuadPart = offset;
  return SetFilePointerEx(as_handle(handle_.get()), to, nullptr, FILE_BEGIN) != 0;
}

void platform_file::close_handle(std::intptr_t handle) {
  CloseHandle(as_handle(handle));
}

platform_file platform_file::create_new(const std::string& path) {
  if (path.empty()) return {};
  HANDLE h = create_new_file(path);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) return {};
    // A leftover: DeleteFileA removes a link itself, never its target.
    if (!DeleteFileA(path.c_str())) return {};
    h = create_new_file(path);
    if (h == INVALID_HANDLE_VALUE) return {};
  }
  return platform_file(reinterpret_cast<std::intptr_t>(h));
}

// An image cannot be mapped for a new process while any handle has write
// access to it, so the writing handle goes. The holding handle is opened
// after it by name: no handle can be made to deny writers while a writer
// is open. Another process can therefore reach the file by name in
// between; the caller checks it through the holding handle afterwards, so
// a change made there is caught, and a file put in its place is refused
// here. From then on: read and delete access for us (delete: the rename
// through the handle), sharing only reading with others, so nobody else
// may write, delete or rename it; starting it needs only read and execute
// access, which the system asks for sharing read and delete.
bool platform_file::hold(const std::string& path) {
  BY_HANDLE_FILE_INFORMATION written{}, reopened{};
  if (!valid() || !GetFileInformationByHandle(as_handle(handle_.get()), &written)) {
    close();
    return false;
  }
  close();
  HANDLE h =
      CreateFileA(path.c_str(), GENERIC_READ | DELETE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  handle_.reset(reinterpret_cast<std::intptr_t>(h));
  if (!GetFileInformationByHandle(h, &reopened) || !same_file(written, reopened) ||
      (reopened.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY))) {
    close();
    return false;
  }
  return true;
}

// Through the handle, which alone may rename the file now. The new name
// goes as a full NT path: Windows hands the structure to the file system
// as it is, Wine converts a DOS path first, and a full NT path means the
// same to both.
bool platform_file::rename_held(const std::string&, const std::string& to) {
  if (!valid() || to.empty()) return false;
  char full[MAX_PATH * 4];
  const DWORD length = GetFullPathNameA(to.c_str(), sizeof full, full, nullptr);
  if (length == 0 || length >= sizeof full) return false;
  const int wide = MultiByteToWideChar(CP_ACP, 0, full, static_cast<int>(length), nullptr, 0);
  if (wide <= 0) return false;
  const std::wstring prefix = L"\\??\\";
  std::wstring name(prefix.size() + static_cast<std::size_t>(wide), L'\0');
  std::memcpy(name.data(), prefix.data(), prefix.size() * sizeof(wchar_t));
  MultiByteToWideChar(CP_ACP, 0, full, static_cast<int>(length), name.data() + prefix.size(), wide);
  const std::size_t name_bytes = name.size() * sizeof(wchar_t);
  std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFO) + name_bytes);
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  info->ReplaceIfExists = TRUE;
  info->RootDirectory = nullptr;
  info->FileNameLength = static_cast<DWORD>(name_bytes);
  std::memcpy(info->FileName, name.data(), name_bytes);
  return SetFileInformationByHandle(as_handle(handle_.get()), FileRenameInfo, info,
                                    static_cast<DWORD>(buffer.size())) != 0;
}

bool platform_file::unchanged_since_hold() const {
  return valid();
}

bool platform_file::replace(const std::string& from, const std::string& to) {
  if (from.empty() || to.empty()) return false;
  return MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}
