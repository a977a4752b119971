// Under Wine: the Windows download service against the local update server.
//   download_win BASE_URL REFUSED_BASE_URL SIZE_OF_OK [FAULT...]
// Runs in its current folder and prints one JSON line per case: the result
// of download_to_file, and what is left under the target and beside it.
// Each FAULT is fetched from BASE_URL/hostile/FAULT into FAULT.exe.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "build_options.h"
#include "download.h"
#include "json_text.h"
#include "settings.h"

namespace {

long long size_of(const char* path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExA(path, GetFileExInfoStandard, &data)) return -1;
  if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return -2;
  return (static_cast<long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

std::string contents(const char* path) {
  std::string text;
  HANDLE file =
      CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return text;
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) text.append(buffer, got);
  CloseHandle(file);
  return text;
}

void run(const std::string& name, const std::string& url, const char* target,
         std::int64_t bound = settings_max_size,
         download_time_limit limit = download_time_limit::stall_only) {
  const int result = download_to_file(url, target, bound, limit);
  const std::string part = std::string(target) + ".part";
  const long long size = size_of(target);
  std::printf(
      "{\"case\": %s, \"result\": %d, \"target_size\": %lld, \"part_left\": %s, \"head\": %s}\n",
      json_text(name).c_str(), result, size, size_of(part.c_str()) == -1 ? "false" : "true",
      json_text(size > 0 ? contents(target).substr(0, 40) : std::string()).c_str());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: download_win BASE_URL REFUSED_BASE_URL SIZE_OF_OK [FAULT...]\n");
    return 2;
  }
  const std::string base = argv[1];
  const std::string refused = argv[2];
  const std::int64_t ok_size = std::atoll(argv[3]);
  constexpr download_time_limit reply = download_time_limit::total;
  download_service_start({"Vantrel/1.00", build_options::download_stall_seconds});
  run("ok", base + "/ok", "vantrel.exe");
  run("404 keeps the earlier file", base + "/missing", "vantrel.exe");
  run("500 keeps the earlier file", base + "/broken", "vantrel.exe");
  run("cut short keeps the earlier file", base + "/cut", "vantrel.exe");
  run("reset keeps the earlier file", base + "/reset", "vantrel.exe");
  run("404", base + "/missing", "fresh404.exe");
  run("500", base + "/broken", "fresh500.exe");
  run("cut short", base + "/cut", "freshcut.exe");
  run("reset", base + "/reset", "freshreset.exe");
  run("closed without reply", base + "/silent", "freshsilent.exe");
  run("connection refused", refused + "/ok", "refused.exe");
  run("empty URL", "", "empty.exe");
  run("file scheme", "file:///C:/windows/win.ini", "file.exe");
  run("ftp scheme", "ftp://127.0.0.1/ok", "ftp.exe");
  // Its size is the point here, not its time.
  run("huge", base + "/huge", "vantrel.ini");
  run("query as written", base + "/reply?version=&os=windows", "reply.ini", settings_max_size,
      reply);
  // A script's reply that drips steadily ends at the total deadline.
  run("reply drip", base + "/drip/reply", "drip.ini", settings_max_size, reply);
  // A hostile server or a broken proxy (tools/update_server.py's faults on
  // /hostile/<fault>); bounded at 1 MiB, which the endless body passes.
  for (int i = 4; i < argc; ++i) {
    const std::string fault = argv[i];
    run("hostile " + fault, base + "/hostile/" + fault, (fault + ".exe").c_str(), 1024 * 1024);
  }
  run("bound: exactly the body", base + "/ok", "exact.exe", ok_size);
  run("bound: one byte short", base + "/ok", "short.exe", ok_size - 1);
  CreateDirectoryA("folder.exe", nullptr);
  run("target is a folder", base + "/ok", "folder.exe");
  forget_cached_url(base + "/ok");
  download_service_end();
  run("after the end of the service", base + "/ok", "late.exe");
  return 0;
}
