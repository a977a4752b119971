// Proxy server lists and bypass lists.
#include "http_proxy.h"

#include <cstddef>
#include <string>
#include <vector>

namespace {

// Only ASCII capitals change; other bytes, including those of multibyte characters, pass through
// as they are.
char lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string lowered(std::string text) {
  for (char& c : text) c = lower(c);
  return text;
}

bool is_separator(char c, const char* separators) {
  for (; *separators != '\0'; ++separators) {
    if (c == *separators) return true;
  }
  return false;
}

// Splits at any one of the separator characters and drops empty pieces, so "a;;b" gives "a" and
// "b", and an empty or all-separator list gives nothing.
std::vector<std::string> entries(const std::string& list, const char* separators) {
  std::vector<std::string> out;
  std::string entry;
  for (char c : list) {
    if (is_separator(c, separators)) {
      if (!entry.empty()) out.push_back(entry);
      entry.clear();
    } else {
      entry += c;
    }
  }
  if (!entry.empty()) out.push_back(entry);
  return out;
}

// "host[:port]" or "[v6][:port]" with port 1 to 65535; port stays as given
// when the text has none.
bool split_host_port(const std::string& text, std::string& host, int& port) {
  // Unbracketed text splits at its first colon, so "a:b:80" leaves the port text "b:80", which
  // fails the digit check. "[]" is refused because close is 1.
  std::string port_text;
  if (!text.empty() && text[0] == '[') {
    const std::size_t close = text.find(']');
    if (close == std::string::npos || close == 1) return false;
    host = text.substr(1, close - 1);
    const std::string after = text.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return false;
      port_text = after.substr(1);
      if (port_text.empty()) return false;
    }
  } else {
    const std::size_t colon = text.find(':');
    host = text.substr(0, colon);
    if (colon != std::string::npos) {
      port_text = text.substr(colon + 1);
      if (port_text.empty()) return false;
    }
  }
  if (host.empty()) return false;
  for (char c : host) {
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F || c == '/' || c == '@') return false;
  }
  if (!port_text.empty()) {
    // At most five digits keeps value at most 99999, so it cannot overflow before the range check.
    if (port_text.size() > 5) return false;
    int value = 0;
    for (char c : port_text) {
      if (c < '0' || c > '9') return false;
      value = value * 10 + (c - '0');
    }
    if (value < 1 || value > 65535) return false;
    port = value;
  }
  return true;
}

// * matches any run of characters, the rest matches itself (both lowered).
bool glob_matches(const std::string& pattern, const std::string& text) {
  // Matches backwards from the last star. On a mismatch, the star swallows one more text character
  // and matching restarts after it. For "*.lan" against "a.b.lan", the star first takes "a", then
  // "a.b", before ".lan" matches.
  std::size_t p = 0, t = 0;
  std::size_t star = std::string::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool is_loopback(const std::string& host) {
  return host == "localhost" || host == "loopback" || host == "127.0.0.1" || host == "::1";
}

// One pattern entry against the (lowered) host and the address's scheme and
// port.
bool pattern_matches(std::string pattern, const std::string& host, const http_address& address) {
  // The caller has lowered the pattern, so the scheme must be exactly "http" or "https" to match
  // the address.
  const std::size_t scheme_end = pattern.find("://");
  if (scheme_end != std::string::npos) {
    if (pattern.substr(0, scheme_end) != (address.secure ? "https" : "http")) return false;
    pattern.erase(0, scheme_end + 3);
  }
  // A port after the host, or after an IPv6 literal's closing bracket.
  const std::size_t bracket = pattern.rfind(']');
  const std::size_t colon = pattern.rfind(':');
  const bool bracketed = !pattern.empty() && pattern[0] == '[';
  // A bracketed pattern takes a port only after its closing bracket. An unbracketed one takes it
  // only when it holds a single colon, so a bare "::1" is not split. A port of "*" accepts every
  // port.
  if (colon != std::string::npos &&
      (bracketed ? bracket != std::string::npos && colon > bracket : pattern.find(':') == colon)) {
    const std::string port = pattern.substr(colon + 1);
    pattern.erase(colon);
    if (port != "*" && port != std::to_string(address.port)) return false;
  }
  // Strips the brackets so "[::1]" compares with the host "::1".
  if (bracketed && !pattern.empty() && pattern.back() == ']') {
    pattern = pattern.substr(1, pattern.size() - 2);
  }
  return !pattern.empty() && glob_matches(pattern, host);
}

}  // namespace

bool http_proxy_from_list(const std::string& list, const http_address& address, http_proxy& out) {
  const std::string own_scheme = address.secure ? "https" : "http";
  bool found_plain = false;
  http_proxy plain;
  // An entry with "scheme=" counts only for the address's own scheme, and the first such entry
  // wins at once. Of the entries without a scheme, the first valid one is kept as the fallback.
  // For an https address, "http=a:3128;b" yields b on port 80.
  for (const std::string& entry : entries(list, "; \t\r\n")) {
    std::string rest = entry;
    std::string scheme;
    const std::size_t equals = rest.find('=');
    if (equals != std::string::npos) {
      scheme = lowered(rest.substr(0, equals));
      rest.erase(0, equals + 1);
      if (scheme != own_scheme) continue;
    }
    const std::size_t protocol_end = rest.find("://");
    if (protocol_end != std::string::npos) {
      if (lowered(rest.substr(0, protocol_end)) != "http") continue;
      rest.erase(0, protocol_end + 3);
    }
    if (!rest.empty() && rest.back() == '/') rest.pop_back();
    http_proxy proxy;
    proxy.port = 80;
    if (!split_host_port(rest, proxy.host, proxy.port)) continue;
    if (!scheme.empty()) {
      out = proxy;
      return true;
    }
    if (!found_plain) {
      plain = proxy;
      found_plain = true;
    }
  }
  if (found_plain) out = plain;
  return found_plain;
}

bool http_proxy_bypassed(const std::string& bypass, const http_address& address) {
  const std::string host = lowered(address.host);
  bool loopback_bypassed = true;
  bool matched = false;
  for (const std::string& raw : entries(bypass, ";, \t\r\n")) {
    const std::string entry = lowered(raw);
    // "<-loopback>" anywhere in the list turns off the implicit loopback bypass, whatever its
    // position relative to other entries.
    if (entry == "<-loopback>") {
      loopback_bypassed = false;
    } else if (entry == "<local>") {
      // "<local>" matches plain names, those with neither a dot nor a colon.
      if (host.find_first_of(".:") == std::string::npos) matched = true;
    } else if (pattern_matches(entry, host, address)) {
      matched = true;
    }
  }
  return matched || (loopback_bypassed && is_loopback(host));
}
