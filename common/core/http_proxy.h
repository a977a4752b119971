// Where a download's request goes when the user's settings name a proxy:
// the proxy server lists and bypass lists as Windows writes them, read the
// way Windows reads them. Portable and pure (no I/O); the Windows backend
// fetches the settings themselves (download_win.cpp).
#pragma once

#include <string>

#include "http_reply.h"

// A proxy that speaks plain HTTP, named as an http address is (its host and
// port; the target "/"): it takes requests in absolute form ("GET
// http://host/path HTTP/1.1") and tunnels https with CONNECT.
using http_proxy = http_address;

// The proxy that a proxy server list names for the address's scheme, or
// false when it names none that we can use.
// The list: entries "[scheme=][scheme://]host[:port]" separated by
// semicolons or white space ("proxy:8080", "http=a:80;https=b:443",
// "PROXY-A:3128 PROXY-B:3128" as a configuration script's result comes).
// The first entry for the address's own scheme ("http=" or "https=") wins;
// without one, the first entry that names no scheme. Entries for other
// schemes ("ftp=", "socks="), proxies reached by another protocol than plain
// HTTP ("socks://", "https://"), and malformed entries are passed over. The
// port is 80 when the entry gives none.
bool http_proxy_from_list(const std::string& list, const http_address& address, http_proxy& out);

// Whether the bypass list sends the address to its own server rather than
// to the proxy. The list: entries separated by semicolons, commas or white
// space, case ignored:
//   <local>        any host name without a dot ("intranet", not "a.b")
//   <-loopback>    takes the loopback addresses out of the implicit bypass
//   a pattern      the host, with * standing for any run of characters
//                  ("*.example.com", "192.168.*"), optionally with the
//                  scheme ("http://host") and the port ("host:8080"), which
//                  must then match too
// Loopback ("localhost", "loopback", "127.0.0.1", "::1") is bypassed
// without an entry, as Windows does, unless the list holds "<-loopback>".
bool http_proxy_bypassed(const std::string& bypass, const http_address& address);
