// Proxy configuration scripts through WinHTTP (proxy_script_win.h), loaded
// from the system folder when first needed.
#include "proxy_script_win.h"

#include <windows.h>
#include <winhttp.h>

#include <atomic>
#include <string>

#include "download.h"
#include "system_library_win.h"

namespace {

// clang-format off
#define WINHTTP_FUNCTIONS(F) \
  F(WinHttpOpen)             \
  F(WinHttpSetTimeouts)      \
  F(WinHttpGetProxyForUrl)
// clang-format on

#define DECLARE_FUNCTION(name) decltype(&::name) name = nullptr;
#define BIND_FUNCTION(name) &&bind_function(module, api.name, #name)

struct winhttp_api {
  WINHTTP_FUNCTIONS(DECLARE_FUNCTION)
  HINTERNET session = nullptr;  // kept for the process: WinHTTP caches scripts per session
};

const winhttp_api& winhttp() {
  static const winhttp_api loaded = [] {
    winhttp_api api;
    HMODULE module = load_system_library("winhttp.dll");
    if (!(module WINHTTP_FUNCTIONS(BIND_FUNCTION))) return winhttp_api{};
    api.session = api.WinHttpOpen(L"Vantrel/1.00", WINHTTP_ACCESS_TYPE_NO_PROXY,
                                  WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
    if (api.session) {
      // Fetching a script is bounded like a download's stall.
      const int limit = download_stall_seconds() * 1000;
      api.WinHttpSetTimeouts(api.session, limit, limit, limit, limit);
    }
    return api;
  }();
  return loaded;
}

std::atomic<int> detection_failed{0};

std::wstring widened(const std::string& text) {
  if (text.empty()) return {};
  const int size =
      MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(size > 0 ? size : 0), L'\0');
  if (size > 0) {
    MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
  }
  return out;
}

// Takes a WinHTTP result string: copied, then freed as WinHTTP asks.
std::string taken(LPWSTR text) {
  if (!text) return {};
  const int size = WideCharToMultiByte(CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size > 1 ? size - 1 : 0), '\0');
  if (size > 1) WideCharToMultiByte(CP_ACP, 0, text, -1, out.data(), size, nullptr, nullptr);
  GlobalFree(text);
  return out;
}

}  // namespace

proxy_script_result proxy_from_script(const std::string& url, bool detect,
                                      const std::string& script_url, std::string& list,
                                      std::string& bypass) {
  if (detect && detection_failed.load()) detect = false;
  if (!detect && script_url.empty()) return proxy_script_result::unknown;
  const winhttp_api& api = winhttp();
  if (!api.session) return proxy_script_result::unknown;
  const std::wstring wide_url = widened(url);
  const std::wstring wide_script = widened(script_url);
  WINHTTP_AUTOPROXY_OPTIONS options{};
  if (detect) {
    options.dwFlags |= WINHTTP_AUTOPROXY_AUTO_DETECT;
    options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
  }
  if (!wide_script.empty()) {
    options.dwFlags |= WINHTTP_AUTOPROXY_CONFIG_URL;
    options.lpszAutoConfigUrl = wide_script.c_str();
  }
  // Never the user's logon for the script's server: no credentials from us.
  options.fAutoLogonIfChallenged = FALSE;
  WINHTTP_PROXY_INFO info{};
  if (!api.WinHttpGetProxyForUrl(api.session, wide_url.c_str(), &options, &info)) {
    if (detect && GetLastError() == ERROR_WINHTTP_AUTODETECTION_FAILED) detection_failed.store(1);
    return proxy_script_result::unknown;
  }
  list = taken(info.lpszProxy);
  bypass = taken(info.lpszProxyBypass);
  return info.dwAccessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY && !list.empty()
             ? proxy_script_result::proxy
             : proxy_script_result::direct;
}
