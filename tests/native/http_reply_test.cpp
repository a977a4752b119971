// The HTTP/1.x reply reader and addresses: tables of whole replies and of
// near misses, each fed whole and byte by byte.
#include "http_reply.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using verdict = http_reply_reader::verdict;

// Drives http_reply_reader through tables of well-formed and malformed HTTP/1.x replies, and
// checks http_address parsing and redirect resolution. Each reply goes through read_reply, which
// builds a reader over a collected sink and feeds it whole or in 1- or 3-byte pieces until the
// verdict leaves reading. If it is still reading at that point, read_reply calls end_of_stream.
// The sink gathers every body byte the reader hands on, so the tests can compare verdict, body and
// status. Further tests pin that a verdict is final, that a bad first line fails at once, and that
// the body bound holds.
struct collected : http_reply_reader::body_sink {
  std::string bytes;
  // Appends each piece and returns true for every one, so bytes ends as the in-order concatenation
  // of all body bytes the reader handed on.
  bool take(const char* data, std::size_t size) override {
    bytes.append(data, size);
    return true;
  }
};

// One read's outcome: the final verdict, the bytes the sink received, and the status the reader
// parsed. EveryNearMissFails uses the status to tell error pages from 200 and 203 bodies.
struct result {
  verdict v;
  std::string body;
  int status;
};

// Feeds reply in pieces of step bytes (0: whole), as the download does: up
// to the first verdict, and the end of the stream when none came before.
result read_reply(const std::string& reply, std::size_t step, std::int64_t max_body = 1 << 20) {
  collected sink;
  http_reply_reader reader(max_body, sink);
  verdict v = verdict::reading;
  // Step 0 feeds the whole reply as one piece. An empty reply gives a piece of 0, but then at < 0
  // is false, so the loop never runs and only end_of_stream decides.
  const std::size_t piece = step == 0 ? reply.size() : step;
  // The loop stops at the first verdict other than reading, so bytes after a complete, redirect or
  // failed reply are never fed.
  for (std::size_t at = 0; at < reply.size() && v == verdict::reading; at += piece) {
    // The last piece is cut short; for example, a 10-byte reply in steps of 3 is fed as 3, 3, 3
    // and 1.
    v = reader.feed(reply.data() + at, std::min(piece, reply.size() - at));
  }
  // Only a reply still reading when its bytes run out gets end_of_stream. Close-delimited bodies
  // complete here, and cut framed replies fail here.
  if (v == verdict::reading) v = reader.end_of_stream();
  return {v, sink.bytes, reader.status()};
}

// A reply that must give exactly this verdict and body. The body is empty for redirects, even when
// they carry one, so no redirect body may reach the sink.
struct reply_case {
  const char* name;
  std::string reply;
  verdict expected;
  std::string body;
};

// A reply that must end in verdict::failed however it is pieced.
struct failing_case {
  const char* name;
  std::string reply;
};

// Status line shared by most cases; header and body text are appended to it to build replies.
const std::string ok = "HTTP/1.1 200 OK\r\n";

// Covers each framing expected to succeed: Content-Length (repeated or listed with equal values),
// chunked with extensions and trailers, close-delimited, a skipped interim 100, and redirects with
// Location. Bytes past a declared end are left out, so Content-Length: 4 over "hello" gives
// "hell".
std::vector<reply_case> reply_cases() {
  return {
      {"length", ok + "Content-Length: 5\r\n\r\nhello", verdict::complete, "hello"},
      {"length, LF only", "HTTP/1.0 200 OK\nContent-Length: 5\n\nhello", verdict::complete,
       "hello"},
      {"no reason", "HTTP/1.1 200\r\nContent-Length: 2\r\n\r\nhi", verdict::complete, "hi"},
      {"empty", ok + "Content-Length: 0\r\n\r\n", verdict::complete, ""},
      {"same length twice", ok + "Content-Length: 2\r\ncontent-length: 2\r\n\r\nhi",
       verdict::complete, "hi"},
      {"equal lengths listed", ok + "Content-Length: 2, 2\r\n\r\nhi", verdict::complete, "hi"},
      {"equal lengths listed tight", ok + "Content-Length: 2,2,2\r\n\r\nhi", verdict::complete,
       "hi"},
      {"203", "HTTP/1.1 203 Non-Authoritative Information\r\nContent-Length: 2\r\n\r\nhi",
       verdict::complete, "hi"},
      // What follows a declared end is not the reply's.
      {"stray line end after the length", ok + "Content-Length: 2\r\n\r\nhi\r\n", verdict::complete,
       "hi"},
      {"more than its length", ok + "Content-Length: 4\r\n\r\nhello", verdict::complete, "hell"},
      {"bytes after the last chunk",
       ok + "Transfer-Encoding: chunked\r\n\r\n2\r\nhi\r\n0\r\n\r\nHTTP/1.1 200 OK\r\n",
       verdict::complete, "hi"},
      {"bytes after an empty body", ok + "Content-Length: 0\r\n\r\n\r\n", verdict::complete, ""},
      {"chunked", ok + "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n1;x=y\r\n!\r\n0\r\n\r\n",
       verdict::complete, "hello!"},
      {"chunked, trailer", ok + "Transfer-Encoding: Chunked\r\n\r\n2\r\nhi\r\n0\r\nX: y\r\n\r\n",
       verdict::complete, "hi"},
      {"close-delimited", ok + "\r\nuntil the close", verdict::complete, "until the close"},
      {"interim 100 first", "HTTP/1.1 100 Continue\r\n\r\n" + ok + "Content-Length: 1\r\n\r\nx",
       verdict::complete, "x"},
      {"302 with location", "HTTP/1.1 302 Found\r\nLocation: /x\r\nContent-Length: 3\r\n\r\nabc",
       verdict::redirect, ""},
      {"308 with location", "HTTP/1.1 308 Moved\r\nLocation: http://h/x\r\n\r\n", verdict::redirect,
       ""},
  };
}

// Near misses of each kind: a missing or wrong status line, statuses such as 204, 206, 404 and
// 101, and a 302 without Location. It also covers lengths that conflict, overflow, carry a sign or
// are cut short, unknown codings, broken chunks, folded or colon-less headers, and a head of 70000
// header bytes.
std::vector<failing_case> failing_cases() {
  return {
      {"nothing", ""},
      {"no status line", "500 Internal Server Error\r\nContent-Length: 2\r\n\r\nMZ"},
      {"no status line, the headers first", "Content-Length: 2\r\n\r\nMZ"},
      {"no status line, a header and a blank line", "Content-Type: text/plain\r\n\r\n"},
      {"HTTP/0.9 body", "MZ\x90\x00"},
      {"HTTP/2 status line", "HTTP/2 200\r\n\r\n"},
      {"status of two digits", "HTTP/1.1 20 OK\r\n\r\n"},
      {"cut in the head", ok + "Content-Length: 5\r\n"},
      {"204", "HTTP/1.1 204 No Content\r\n\r\n"},
      {"205", "HTTP/1.1 205 Reset Content\r\n\r\n"},
      {"206", "HTTP/1.1 206 Partial\r\nContent-Length: 2\r\n\r\nMZ"},
      {"404", "HTTP/1.1 404 Not Found\r\nContent-Length: 2\r\n\r\nno"},
      {"302 without location", "HTTP/1.1 302 Found\r\n\r\n"},
      {"101", "HTTP/1.1 101 Switching\r\n\r\n"},
      {"short of its length", ok + "Content-Length: 6\r\n\r\nhello"},
      {"length above 4 GiB", ok + "Content-Length: 4294967301\r\n\r\nhello"},
      {"length beyond 64 bits", ok + "Content-Length: 99999999999999999999\r\n\r\nx"},
      {"negative length", ok + "Content-Length: -1\r\n\r\nx"},
      {"length with a sign", ok + "Content-Length: +1\r\n\r\nx"},
      {"two lengths", ok + "Content-Length: 1\r\nContent-Length: 2\r\n\r\nxy"},
      {"unequal lengths listed", ok + "Content-Length: 2, 3\r\n\r\nxyz"},
      {"equal lengths listed, then another",
       ok + "Content-Length: 2, 2\r\nContent-Length: 3\r\n\r\nxyz"},
      {"an empty length in the list", ok + "Content-Length: 2, \r\n\r\nxy"},
      {"a list without lengths", ok + "Content-Length: ,\r\n\r\nxy"},
      {"203 short of its length", "HTTP/1.1 203 OK\r\nContent-Length: 3\r\n\r\nxy"},
      {"length and chunked", ok + "Content-Length: 2\r\nTransfer-Encoding: chunked\r\n\r\n"},
      {"gzip coding", ok + "Transfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n"},
      {"chunk size zz", ok + "Transfer-Encoding: chunked\r\n\r\nzz\r\nMZ\r\n0\r\n\r\n"},
      {"chunk cut", ok + "Transfer-Encoding: chunked\r\n\r\n5\r\nhel"},
      {"no last chunk", ok + "Transfer-Encoding: chunked\r\n\r\n2\r\nhi\r\n"},
      {"chunk longer than its size", ok + "Transfer-Encoding: chunked\r\n\r\n1\r\nhi\r\n0\r\n\r\n"},
      {"chunk size overflow", ok + "Transfer-Encoding: chunked\r\n\r\n10000000000000000\r\nx"},
      {"folded header", ok + "X: a\r\n b\r\nContent-Length: 0\r\n\r\n"},
      {"header without colon", ok + "nonsense\r\n\r\n"},
      {"head over 64 KiB", ok + "X: " + std::string(70000, 'a') + "\r\n\r\n"},
  };
}

// Every case is read whole and in 1- and 3-byte pieces, and all three must agree. A CRLF or chunk
// size split across two feeds must not change the result.
TEST(HttpReply, WholeRepliesInEveryFramingAndPiecing) {
  for (const reply_case& c : reply_cases()) {
    for (std::size_t step : {0, 1, 3}) {
      const result r = read_reply(c.reply, step);
      EXPECT_EQ(r.v, c.expected) << c.name << ", pieces of " << step;
      EXPECT_EQ(r.body, c.body) << c.name << ", pieces of " << step;
    }
  }
}

TEST(HttpReply, EveryNearMissFails) {
  for (const failing_case& c : failing_cases()) {
    for (std::size_t step : {0, 1, 3}) {
      const result r = read_reply(c.reply, step);
      // No piecing may turn a near miss into reading or complete. read_reply's end_of_stream call
      // settles replies that stop short.
      EXPECT_EQ(r.v, verdict::failed) << c.name << ", pieces of " << step;
      // An error page or anything without a status line never reaches the
      // file; a body that fails later may have been handed on in part.
      if (r.status != 200 && r.status != 203) {
        EXPECT_EQ(r.body, "") << c.name << ", pieces of " << step;
      }
    }
  }
}

// A verdict stands whatever is fed after it: the download stops reading
// there, so a connection kept open, reset or followed by stray bytes cannot
// change it.
TEST(HttpReply, AVerdictIsFinal) {
  // One reply for each verdict that ends reading (complete twice, redirect and failed), so
  // finality is checked for all three.
  const std::vector<std::pair<std::string, verdict>> replies = {
      {ok + "Content-Length: 2\r\n\r\nhi", verdict::complete},
      {ok + "Transfer-Encoding: chunked\r\n\r\n2\r\nhi\r\n0\r\n\r\n", verdict::complete},
      {"HTTP/1.1 302 Found\r\nLocation: /x\r\n\r\n", verdict::redirect},
      {"HTTP/1.1 404 Not Found\r\n\r\n", verdict::failed},
  };
  for (const auto& [reply, expected] : replies) {
    collected sink;
    http_reply_reader reader(1 << 20, sink);
    // ASSERT, because the later checks only mean something once the first feed has already reached
    // the verdict.
    ASSERT_EQ(reader.feed(reply.data(), reply.size()), expected) << reply;
    const std::string body = sink.bytes;
    // A whole valid reply fed afterwards. A reader that started over after its verdict would
    // complete it and append "abc" to the sink.
    const std::string more = ok + "Content-Length: 3\r\n\r\nabc";
    EXPECT_EQ(reader.feed(more.data(), more.size()), expected) << reply;
    EXPECT_EQ(reader.end_of_stream(), expected) << reply;
    // state() must report the same verdict that feed and end_of_stream returned.
    EXPECT_EQ(reader.state(), expected) << reply;
    EXPECT_EQ(sink.bytes, body) << reply;
  }
}

// A first line that cannot become "HTTP/1.x NNN" fails as soon as its first
// bytes show it, without waiting for the line's end or the stream's: a
// server that sends something else and then holds the connection is
// refused at once, not at the stall deadline.
TEST(HttpReply, AFirstLineThatCannotBeAStatusLineFailsAtOnce) {
  // Each start breaks the expected "HTTP/1." prefix or its version at some byte, or lacks the
  // prefix entirely. None of them ends in a line break, so the failure cannot come from seeing a
  // whole line.
  const std::vector<std::string> refused = {"5",
                                            "500 Internal Server Error",
                                            "Content-Length: 2",
                                            "MZ\x90",
                                            "HTTP/2",
                                            "HTTP/1,1 200",
                                            "http/1.1 200",
                                            " HTTP/1.1 200"};
  for (const std::string& start : refused) {
    collected sink;
    http_reply_reader reader(1 << 20, sink);
    EXPECT_EQ(reader.feed(start.data(), start.size()), verdict::failed) << start;
  }
  // Its first byte is enough.
  {
    collected sink;
    http_reply_reader reader(1 << 20, sink);
    // One byte that cannot begin "HTTP/" is already a failure.
    EXPECT_EQ(reader.feed("X", 1), verdict::failed);
  }
  // A start that may still become a status line goes on.
  for (const std::string& start : {std::string("H"), std::string("HTTP/1."),
                                   std::string("HTTP/1.1 200"), std::string("HTTP/1.1 200 O")}) {
    collected sink;
    http_reply_reader reader(1 << 20, sink);
    // Each start is a prefix of a valid status line, even inside the reason phrase, so the reader
    // must keep reading rather than fail.
    EXPECT_EQ(reader.feed(start.data(), start.size()), verdict::reading) << start;
  }
}

// Every strict prefix of a framed reply is a failure at the end of stream.
TEST(HttpReply, EveryPrefixOfAFramedReplyFails) {
  const std::vector<std::string> replies = {
      ok + "Content-Length: 5\r\n\r\nhello",
      ok + "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n1\r\n!\r\n0\r\n\r\n",
  };
  for (const std::string& reply : replies) {
    // cut runs from 0, the empty reply, to one byte short of the whole. This includes cuts just
    // after the blank line and just before the last chunk's final CRLF, and each must fail at
    // end_of_stream.
    for (std::size_t cut = 0; cut < reply.size(); ++cut) {
      EXPECT_EQ(read_reply(reply.substr(0, cut), 0).v, verdict::failed) << reply << " at " << cut;
    }
    // The uncut reply completes, which shows that the failures above come from the cut alone.
    EXPECT_EQ(read_reply(reply, 0).v, verdict::complete);
  }
}

TEST(HttpReply, BodyBoundStopsAsSoonAsPassed) {
  // A body of exactly the 5-byte bound completes, so the bound is inclusive.
  EXPECT_EQ(read_reply(ok + "Content-Length: 5\r\n\r\nhello", 0, 5).v, verdict::complete);
  // A declared length over the bound fails before a byte of the body.
  const result declared = read_reply(ok + "Content-Length: 6\r\n\r\nhello!", 1, 5);
  EXPECT_EQ(declared.v, verdict::failed);
  EXPECT_EQ(declared.body, "");
  // The chunked counterpart: a first chunk size of 6 against a bound of 5 fails on its size line,
  // before "hello!" is handed on.
  const result chunk = read_reply(ok + "Transfer-Encoding: chunked\r\n\r\n6\r\nhello!", 1, 5);
  EXPECT_EQ(chunk.v, verdict::failed);
  EXPECT_EQ(chunk.body, "");
  // Without a length: the body handed on never passes the bound.
  const result open = read_reply(ok + "\r\n" + std::string(100, 'x'), 7, 50);
  EXPECT_EQ(open.v, verdict::failed);
  EXPECT_LE(open.body.size(), 50u);
}

// The good URLs check scheme case, default ports 80 and 443, and a bracketed IPv6 host returned
// without brackets. They also check that an empty path becomes "/" and the fragment is dropped,
// and that spaces, CR and LF become %XX while a high byte passes unchanged.
TEST(HttpAddress, ParsesHttpAndHttpsOnly) {
  struct good_case {
    const char* url;
    bool secure;
    const char* host;
    int port;
    const char* target;
  };
  const good_case good[] = {
      {"http://127.0.0.1:8631/tessarin/update.php?version=&os=windows", false, "127.0.0.1", 8631,
       "/tessarin/update.php?version=&os=windows"},
      {"HTTP://Host", false, "Host", 80, "/"},
      {"https://h.example/x#frag", true, "h.example", 443, "/x"},
      {"http://h?q", false, "h", 80, "/?q"},
      {"http://[::1]:8080/a", false, "::1", 8080, "/a"},
      // Bytes that would end the request line or start a header go as %XX.
      {"http://h/a b?v=1 2", false, "h", 80, "/a%20b?v=1%202"},
      {"http://h/a\r\nX: y", false, "h", 80, "/a%0D%0AX:%20y"},
      {"http://h/r\xE8gle", false, "h", 80, "/r\xE8gle"},
  };
  for (const auto& g : good) {
    http_address a;
    ASSERT_TRUE(http_address::parse(g.url, a)) << g.url;
    EXPECT_EQ(a.secure, g.secure) << g.url;
    EXPECT_EQ(a.host, g.host) << g.url;
    EXPECT_EQ(a.port, g.port) << g.url;
    EXPECT_EQ(a.target, g.target) << g.url;
  }
  // Refused inputs: other schemes, an empty or missing host, ports 0, 65536, empty or followed by
  // letters, user info, a space or line break in the host, a missing scheme and an unclosed
  // bracket.
  const char* bad[] = {"",
                       "ftp://h/x",
                       "file:///etc/passwd",
                       "http://",
                       "http://:80/",
                       "http://h:0/",
                       "http://h:65536/",
                       "http://h:/",
                       "http://u@h/",
                       "http://h x/",
                       "http://h\r\n/",
                       "127.0.0.1/ok",
                       "http://[::1/",
                       "http://h:80x/"};
  for (const char* url : bad) {
    http_address a;
    EXPECT_FALSE(http_address::parse(url, a)) << url;
  }
}

TEST(HttpAddress, RedirectTargetsResolveAgainstTheAnswer) {
  http_address base;
  // The base has port 81, a directory and a query, so each case shows what a Location keeps. An
  // absolute path keeps scheme, host and port, and a bare name replaces only the last segment. A
  // query alone replaces the query, and //g keeps only the scheme.
  ASSERT_TRUE(http_address::parse("http://h:81/files/a/setup.exe?x=1", base));
  struct resolve_case {
    const char* location;
    const char* url;  // nullptr: refused
  };
  // Only http and https results are accepted; other schemes and an empty Location are refused.
  const resolve_case cases[] = {
      {"/other", "http://h:81/other"},
      {"next.exe", "http://h:81/files/a/next.exe"},
      {"?y=2", "http://h:81/files/a/setup.exe?y=2"},
      {"//g/x", "http://g/x"},
      {"https://g:8443/y", "https://g:8443/y"},
      {"ftp://g/y", nullptr},
      {"file:///c:/x", nullptr},
      {"javascript:x", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    http_address out;
    const bool resolved = http_resolve_location(base, c.location, out);
    EXPECT_EQ(resolved, c.url != nullptr) << c.location;
    // The expected address is built with http_address::parse, so both sides are compared field by
    // field in the same form.
    if (resolved && c.url) {
      http_address expected;
      ASSERT_TRUE(http_address::parse(c.url, expected));
      EXPECT_EQ(out.secure, expected.secure) << c.location;
      EXPECT_EQ(out.host, expected.host) << c.location;
      EXPECT_EQ(out.port, expected.port) << c.location;
      EXPECT_EQ(out.target, expected.target) << c.location;
    }
  }
}

}  // namespace
