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
  F(WinHttpGetProxyForUrl)
// clang-format on

// Addresses and proxy lists are ASCII; other bytes go through as Latin-1.
std::wstring widened(const std::string& text) {
  std::wstring out;
  for (unsigned char c : text) out += static_cast<wchar_t>(c);
  return out;
}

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
    // WinHTTP's own time limits bound the fetch of a script.
    // The program's user agent (ASCII, download_options), widened.
    const char* narrow = download_user_agent();
    wchar_t agent[download_user_agent_max + 1] = {};
    for (std::size_t i = 0; i < download_user_agent_max && narrow[i]; ++i) {
      agent[i] = static_cast<unsigned char>(narrow[i]);
    }
    api.session = api.WinHttpOpen(agent, WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                  WINHTTP_NO_PROXY_BYPASS, 0);
    return api;
  }();
  return loaded;
}

std::atomic<int> detection_failed{0};

// Takes a WinHTTP result string: copied, then freed as WinHTTP asks.
std::string taken(LPWSTR text) {
  std::string out;
  if (!text) return out;
  for (const wchar_t* c = text; *c; ++c) out += *c < 0x100 ? static_cast<char>(*c) : '?';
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
  if (!script_url.empty()) {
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
