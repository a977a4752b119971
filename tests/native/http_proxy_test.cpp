// Proxy server lists, bypass lists and the request to a proxy: tables in the
// forms the Internet settings and configuration scripts write.
#include "http_proxy.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "http_reply.h"

namespace {

// A URL that does not parse fails the test at this call but still returns a default address, so
// the case goes on.
http_address address_of(const std::string& url) {
  http_address address;
  EXPECT_TRUE(http_address::parse(url, address)) << url;
  return address;
}

struct list_case {
  const char* list;
  const char* url;
  // The host, a space and the port, in the same form the loop builds; empty when no entry applies.
  const char* proxy;  // "host port", or "" for none
};

TEST(HttpProxy, ServerListNamesTheProxyOfTheScheme) {
  const std::vector<list_case> cases = {
      {"proxy:8080", "http://a.test/", "proxy 8080"},
      {"proxy:8080", "https://a.test/", "proxy 8080"},
      {"proxy", "http://a.test/", "proxy 80"},
      {"http=a:1;https=b:2", "http://x.test/", "a 1"},
      {"http=a:1;https=b:2", "https://x.test/", "b 2"},
      {"HTTP=A.example:1", "http://x.test/", "A.example 1"},
      {"  http=a:1 \t https=b:2  ", "https://x.test/", "b 2"},
      {"plain:3128;http=a:1", "http://x.test/", "a 1"},
      {"plain:3128;http=a:1", "https://x.test/", "plain 3128"},
      {"socks=s:1080;plain:3128", "http://x.test/", "plain 3128"},
      {"http://proxy:8080", "http://x.test/", "proxy 8080"},
      {"https=http://proxy:8080/", "https://x.test/", "proxy 8080"},
      {"[::1]:3128", "http://x.test/", "::1 3128"},
      {"PROXY-A:3128 PROXY-B:3128", "http://x.test/", "PROXY-A 3128"},
      {"bad:0;bad:65536;bad:;:80;bad:x;good:1", "http://x.test/", "good 1"},
      {"", "http://x.test/", ""},
      {"https=b:2", "http://x.test/", ""},
      {"ftp=f:21;socks=s:1080", "http://x.test/", ""},
      {"https://proxy:443;socks://s:1080", "http://x.test/", ""},
      {"http=", "http://x.test/", ""},
      {"user@proxy:80", "http://x.test/", ""},
  };
  for (const list_case& c : cases) {
    http_proxy proxy;
    const bool found = http_proxy_from_list(c.list, address_of(c.url), proxy);
    const std::string got = found ? proxy.host + " " + std::to_string(proxy.port) : "";
    EXPECT_EQ(got, c.proxy) << "list \"" << c.list << "\" for " << c.url;
  }
}

struct bypass_case {
  const char* bypass;
  const char* url;
  bool bypassed;
};

TEST(HttpProxy, BypassListAsTheSettingsWriteIt) {
  const std::vector<bypass_case> cases = {
      {"", "http://example.com/", false},
      // Loopback without an entry, unless the list takes it out.
      {"", "http://localhost:8721/x", true},
      {"", "http://LocalHost/", true},
      {"", "http://loopback/", true},
      {"", "http://127.0.0.1/", true},
      {"", "http://[::1]:81/", true},
      {"", "http://127.0.0.2/", false},
      {"<-loopback>", "http://127.0.0.1/", false},
      {"<-LOOPBACK>", "http://localhost/", false},
      {"<-loopback>;127.0.0.1", "http://127.0.0.1/", true},
      // Names without a dot.
      {"<local>", "http://intranet/", true},
      {"<local>", "http://intranet.example/", false},
      {"<local>", "http://10.0.0.1/", false},
      {"<local>", "http://[fe80::1]/", false},
      // Patterns.
      {"*.example.com", "http://www.example.com/", true},
      {"*.example.com", "http://a.b.example.com/", true},
      {"*.example.com", "http://example.com/", false},
      {"*.example.com", "http://www.example.com.evil.test/", false},
      {"example.com", "http://www.example.com/", false},
      {"example.com", "http://EXAMPLE.com/", true},
      {"*.BEHIND-proxy.test", "http://updates.behind-proxy.test:8721/", true},
      {"192.168.*", "http://192.168.1.2/", true},
      {"192.168.*", "http://10.192.168.1/", false},
      {"*", "http://anything.test/", true},
      {"a*b", "http://axxb/", true},
      {"a*b", "http://axxbc/", false},
      {"host:8080", "http://host:8080/", true},
      {"host:8080", "http://host/", false},
      {"host:*", "http://host:9/", true},
      {"http://host", "http://host/", true},
      {"http://host", "https://host/", false},
      {"https://host:443", "https://host/", true},
      {"[::2]", "http://[::2]/", true},
      {"[::2]:81", "http://[::2]:81/", true},
      {"[::2]:81", "http://[::2]/", false},
      // Separators: semicolons, commas, white space; empty entries.
      {"a.test, b.test c.test;;d.test\t", "http://b.test/", true},
      {"a.test, b.test c.test;;d.test\t", "http://c.test/", true},
      {"a.test, b.test c.test;;d.test\t", "http://d.test/", true},
      {"a.test, b.test c.test;;d.test\t", "http://e.test/", false},
      {";;", "http://e.test/", false},
  };
  for (const bypass_case& c : cases) {
    EXPECT_EQ(http_proxy_bypassed(c.bypass, address_of(c.url)), c.bypassed)
        << "bypass \"" << c.bypass << "\" for " << c.url;
  }
}

TEST(HttpProxy, RequestToAProxyNamesTheWholeAddress) {
  struct request_case {
    const char* url;
    const char* first_lines;
  };
  // An empty path becomes /, the host keeps its case, and a space in the path goes out as %20.
  const std::vector<request_case> cases = {
      {"http://host:8080/a/b?c=d&e",
       "GET http://host:8080/a/b?c=d&e HTTP/1.1\r\nHost: host:8080\r\n"},
      {"http://Host", "GET http://Host/ HTTP/1.1\r\nHost: Host\r\n"},
      {"http://[::1]:81/x y", "GET http://[::1]:81/x%20y HTTP/1.1\r\nHost: [::1]:81\r\n"},
  };
  for (const request_case& c : cases) {
    const http_address address = address_of(c.url);
    // With the third argument true, the request line carries the whole address rather than the
    // target alone.
    const std::string to_proxy = http_request(address, "agent", true);
    // rfind at position 0 is a prefix test: it returns 0 only when the request starts with the
    // expected lines.
    EXPECT_EQ(to_proxy.rfind(c.first_lines, 0), 0u) << c.url << ": " << to_proxy;
    // The rest is the request a server gets directly.
    const std::string direct = http_request(address, "agent");
    // From the first CR LF on, the two requests must be identical, so only the request line
    // differs.
    EXPECT_EQ(to_proxy.substr(to_proxy.find("\r\n")), direct.substr(direct.find("\r\n"))) << c.url;
    EXPECT_EQ(direct.rfind("GET " + address.target + " HTTP/1.1\r\n", 0), 0u) << c.url;
  }
}

}  // namespace
