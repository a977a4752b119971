// Blocking download of a URL into a file, with the same rules on both
// backends (the reply is judged by http_reply.h; each backend only moves
// bytes: Winsock or WinINet on Windows, libcurl on POSIX). Used by the update
// client for the server's replies and for the programs that the server
// offers.
//
// Any thread may download; each call is independent. A target is written by
// one download at a time (the callers never download into the same file from
// two threads at once).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "platform_file.h"

// A check of a complete download before it takes its target's name: called
// with the temporary file, whole and held (platform_file::hold: at its
// start, open for reading only, no other process can write it); it reads
// the file through that handle, never by name. False fails the download,
// and the file is deleted as after any other failure.
using download_check = std::function<bool(platform_file& part)>;

// How long a download may take. Every download is stopped when it makes no
// progress for the stall deadline; a bounded one also when it has taken the
// total deadline in all, however steadily it trickles.
enum class download_time_limit {
  stall_only,  // a program, which may take long on a slow line
  total,       // a script's reply: a short text that a slow drip must not hold
};

// Fetches url (http or https) into the file path (relative to the current
// folder, backslashes as on Windows). Non-zero only when a reply with the
// status 200 or 203 arrived whole (see http_reply_reader: a declared length
// or chunked framing met exactly, nothing malformed) and is in path; the
// reply ends at its declared end, whatever the connection does after it.
// 0 on every failure: an empty or malformed URL, another scheme, a
// connection refused, reset or cut before the reply's end, no HTTP/1.x
// status line, any other status after redirects, more than 5 redirects
// (each to http or https), a body over max_bytes (stopped as soon as it
// passes, or at once when its declared length does), a download that makes
// no progress (under 1 KiB received) for the stall deadline, one limited to
// the total deadline that takes longer, a target that cannot be written,
// the end of the service.
// The body is received into a temporary file beside the target (path +
// ".part") and renamed over path only when complete, so a failed download
// never leaves an error page or a partial body under path; an existing file
// under path is replaced on success and kept on failure. The temporary file
// is always created new (platform_file::create_new: a file or link planted
// under its name is removed, never written through; one that cannot be
// removed fails the download). Once whole it is held (platform_file::hold)
// and, through that hold, checked when a check is given (its false is a
// failure like the others) and renamed to path. With held, a successful
// download hands the hold over (held is closed on entry and stays closed on
// failure), so the caller can start the very file that was checked
// (run_held_program) before another process can change or replace it.
int download_to_file(const std::string& url, const std::string& path, std::int64_t max_bytes,
                     download_time_limit limit, const download_check& check = {},
                     platform_file* held = nullptr);

// Redirects followed by one download; one more fails it.
constexpr int download_max_redirects = 5;

// The longest user agent (download_options).
constexpr std::size_t download_user_agent_max = 63;

// What the program sets for all of its downloads (download_service_start).
struct download_options {
  // The User-Agent of every request: ASCII, at most
  // download_user_agent_max characters, a text that lives as long as the
  // process.
  const char* user_agent = "";
  // Seconds without progress after which a download is stopped from
  // outside, whatever the platform's own timeouts do.
  int stall_seconds = 0;
};

// The options in force: those given to download_service_start.
const char* download_user_agent();
int download_stall_seconds();

// The total deadline of a download limited to it (download_time_limit::total),
// counted from its start, redirects included: twice the stall deadline.
int download_total_seconds();

// Removes the URL's entry from the platform's URL cache, if any (POSIX keeps
// no cache). The result is of no interest.
void forget_cached_url(const std::string& url);

// Prepares the network layer with the program's options; called once at
// start-up, before any thread downloads.
void download_service_start(const download_options& options);

// The network layer's part of the orderly end: downloads still running on
// other threads are stopped and fail, later ones fail at once, and the
// temporary files of those still running are deleted here (the process ends
// right after, before they could delete their own). Safe from any thread;
// nothing is torn down that another thread may still use.
void download_service_end();
