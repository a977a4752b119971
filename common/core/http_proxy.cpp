// Proxy server lists and bypass lists, read in place (no copies of the
// entries but for the proxy's own address).
#include "http_proxy.h"

#include <algorithm>
#include <cstddef>
#include <string>

namespace {

char lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// [p, end) is word, case ignored.
bool is_word(const char* p, const char* end, const char* word) {
  for (; p < end && *word != '\0'; ++p, ++word) {
    if (lower(*p) != *word) return false;
  }
  return p == end && *word == '\0';
}

// The text [t, t_end) against the pattern [p, p_end): * stands for any run
// of characters, case ignored.
bool glob_matches(const char* p, const char* p_end, const char* t, const char* t_end) {
  const char* star = nullptr;
  const char* resume = t;
  while (t < t_end) {
    if (p < p_end && *p == '*') {
      star = p++;
      resume = t;
    } else if (p < p_end && lower(*p) == lower(*t)) {
      ++p;
      ++t;
    } else if (star) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < p_end && *p == '*') ++p;
  return p == p_end;
}

// The next entry of list at or after at, as [begin, end); false after the
// last.
bool next_entry(const std::string& list, std::size_t& at, const char* separators,
                const char*& begin, const char*& end) {
  at = list.find_first_not_of(separators, at);
  if (at == std::string::npos) return false;
  begin = list.data() + at;
  at = list.find_first_of(separators, at);
  if (at == std::string::npos) at = list.size();
  end = list.data() + at;
  return true;
}

// Where "://" starts after a scheme, or end.
const char* scheme_end(const char* p, const char* end) {
  const char* colon = std::find(p, end, ':');
  return end - colon >= 3 && colon[1] == '/' && colon[2] == '/' ? colon : end;
}

// One bypass pattern, "[scheme://]host-pattern[:port]" (an IPv6 literal in
// brackets), against the address.
bool pattern_matches(const char* p, const char* end, const http_address& address) {
  const char* scheme = scheme_end(p, end);
  if (scheme != end) {
    if (!is_word(p, scheme, address.secure ? "https" : "http")) return false;
    p = scheme + 3;
  }
  const char* host_end = end;
  const char* port = end;
  if (p < end && *p == '[') {
    host_end = std::find(++p, end, ']');
    if (host_end != end && host_end + 1 != end) {
      if (host_end[1] != ':') return false;
      port = host_end + 2;
    }
  } else if (std::count(p, end, ':') == 1) {
    host_end = std::find(p, end, ':');
    port = host_end + 1;
  }
  if (port != end && !(end - port == 1 && *port == '*')) {
    int number = 0;
    for (const char* d = port; d < end; ++d) {
      if (*d < '0' || *d > '9' || number > 65535) return false;
      number = number * 10 + (*d - '0');
    }
    if (number != address.port) return false;
  }
  const std::string& host = address.host;
  return p < host_end && glob_matches(p, host_end, host.data(), host.data() + host.size());
}

}  // namespace

bool http_proxy_from_list(const std::string& list, const http_address& address, http_proxy& out) {
  bool found = false;
  const char* p;
  const char* end;
  for (std::size_t at = 0; next_entry(list, at, "; \t\r\n", p, end);) {
    const char* equals = std::find(p, end, '=');
    const bool own_scheme = equals != end;
    if (own_scheme) {
      if (!is_word(p, equals, address.secure ? "https" : "http")) continue;
      p = equals + 1;
    }
    // Reached by plain HTTP only.
    const char* protocol = scheme_end(p, end);
    if (protocol != end) {
      if (!is_word(p, protocol, "http")) continue;
      p = protocol + 3;
    }
    http_proxy proxy;
    if (!http_address::parse("http://" + std::string(p, end), proxy)) continue;
    if (!found || own_scheme) out = proxy;
    found = true;
    if (own_scheme) break;
  }
  return found;
}

bool http_proxy_bypassed(const std::string& bypass, const http_address& address) {
  bool loopback_bypassed = true;
  bool matched = false;
  const char* p;
  const char* end;
  for (std::size_t at = 0; next_entry(bypass, at, ";, \t\r\n", p, end);) {
    if (is_word(p, end, "<-loopback>")) {
      loopback_bypassed = false;
    } else if (is_word(p, end, "<local>")) {
      matched = matched || address.host.find_first_of(".:") == std::string::npos;
    } else {
      matched = matched || pattern_matches(p, end, address);
    }
  }
  const char* host = address.host.c_str();
  const char* host_end = host + address.host.size();
  return matched || (loopback_bypassed &&
                     (is_word(host, host_end, "localhost") || is_word(host, host_end, "loopback") ||
                      address.host == "127.0.0.1" || address.host == "::1"));
}
