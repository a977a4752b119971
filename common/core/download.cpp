// The download rules, the same on both backends: redirects, bounds, the
// watchdog, and the temporary file that becomes the target only when whole.
#include "download.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include "download_parts.h"
#include "download_transport.h"
#include "http_reply.h"
#include "platform_file.h"
#include "system.h"
#include "thread_sync.h"

namespace {

// Set before any thread downloads, read only after.
download_options options_in_force;
// A server that trickles less than this per stall period makes no progress:
// one byte every few seconds would otherwise hold a download for ever.
constexpr std::int64_t progress_bytes = 1024;

std::atomic<int> service_ended{0};

// Downloads in flight, stopped by the service's end.
sync_mutex active_lock;
std::set<download_stop*>& active_downloads() {
  static std::set<download_stop*> stops;
  return stops;
}

class active_download {
 public:
  explicit active_download(download_stop& stop) : stop_(stop) {
    std::lock_guard<sync_mutex> hold(active_lock);
    active_downloads().insert(&stop_);
    if (service_ended.load()) stop_.stop();
  }
  ~active_download() {
    std::lock_guard<sync_mutex> hold(active_lock);
    active_downloads().erase(&stop_);
  }
  active_download(const active_download&) = delete;
  active_download& operator=(const active_download&) = delete;

 private:
  download_stop& stop_;
};

// Stops the download when it makes no progress for the stall deadline, and
// a bounded one at its total deadline. Runs on its own thread, so a call
// that blocks inside the platform (connect, a receive that never returns) is
// ended from outside.
class watchdog {
 public:
  watchdog(download_stop& stop, download_time_limit limit)
      : stop_(stop),
        mark_(sync_clock::now()),
        end_(limit == download_time_limit::total
                 ? mark_ + std::chrono::seconds(download_total_seconds())
                 : sync_clock::time_point::max()),
        thread_([this] { watch(); }) {}
  ~watchdog() {
    {
      std::lock_guard<sync_mutex> hold(lock_);
      finished_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }
  watchdog(const watchdog&) = delete;
  watchdog& operator=(const watchdog&) = delete;

  // A step that counts whatever its size (connected, request sent).
  void step() {
    std::lock_guard<sync_mutex> hold(lock_);
    mark_ = sync_clock::now();
    since_mark_ = 0;
  }

  void received(std::int64_t bytes) {
    std::lock_guard<sync_mutex> hold(lock_);
    since_mark_ += bytes;
    if (since_mark_ >= progress_bytes) {
      mark_ = sync_clock::now();
      since_mark_ = 0;
    }
  }

 private:
  void watch() {
    const auto deadline = std::chrono::seconds(download_stall_seconds());
    std::unique_lock<sync_mutex> hold(lock_);
    while (!finished_) {
      const auto until = std::min(mark_ + deadline, end_);
      if (sync_clock::now() >= until) {
        hold.unlock();
        stop_.stop();
        return;
      }
      wake_.wait_for(hold, until - sync_clock::now());
    }
  }

  download_stop& stop_;
  sync_mutex lock_;
  sync_condition wake_;
  bool finished_ = false;
  sync_clock::time_point mark_;
  const sync_clock::time_point end_;  // the total deadline, or none
  std::int64_t since_mark_ = 0;
  sync_thread thread_;  // last: starts once the rest is in place
};

class file_body : public http_reply_reader::body_sink {
 public:
  explicit file_body(platform_file& file) : file_(file) {}
  bool take(const char* data, std::size_t size) override { return file_.write(data, size); }

 private:
  platform_file& file_;
};

enum class outcome { complete, redirect, failed };

// One request and its reply; on a redirect, next is where it points.
outcome fetch_once(const http_address& address, platform_file& file, std::int64_t max_bytes,
                   download_stop& stop, watchdog& dog, http_address& next) {
  http_proxy proxy;
  bool proxied = download_proxy_for(address, proxy);
  std::unique_ptr<download_connection> connection =
      download_connect(address, proxied ? &proxy : nullptr, stop);
  if (!connection && proxied && !stop.stopped()) {
    // A proxy that cannot be reached: one direct attempt, as browsers make.
    proxied = false;
    connection = download_connect(address, nullptr, stop);
  }
  if (!connection || stop.stopped()) return outcome::failed;
  dog.step();
  if (!connection->send_all(http_request(address, options_in_force.user_agent, proxied))) {
    return outcome::failed;
  }
  dog.step();
  file_body body(file);
  http_reply_reader reader(max_bytes, body);
  char buffer[16 * 1024];
  http_reply_reader::verdict verdict = reader.state();
  // Up to the reply's declared end and no further: whether the connection
  // then stays open, resets or sends more is not the reply's business. Only
  // a body without a declared end waits for the close.
  while (verdict == http_reply_reader::verdict::reading) {
    const long got = connection->receive(buffer, sizeof buffer);
    if (got < 0 || stop.stopped()) return outcome::failed;
    if (got == 0) {
      verdict = reader.end_of_stream();
      break;
    }
    dog.received(got);
    verdict = reader.feed(buffer, static_cast<std::size_t>(got));
  }
  if (stop.stopped()) return outcome::failed;
  switch (verdict) {
    case http_reply_reader::verdict::complete:
      return outcome::complete;
    case http_reply_reader::verdict::redirect:
      return http_resolve_location(address, reader.location(), next) ? outcome::redirect
                                                                     : outcome::failed;
    default:
      return outcome::failed;
  }
}

bool fetch(const std::string& url, platform_file& file, std::int64_t max_bytes,
           download_time_limit limit) {
  http_address address;
  if (!http_address::parse(url, address)) return false;
  download_stop stop;
  active_download registered(stop);
  watchdog dog(stop, limit);
  // Our own redirects: the platform's have no limit under Wine.
  for (int hop = 0; hop <= download_max_redirects; ++hop) {
    http_address next;
    switch (fetch_once(address, file, max_bytes, stop, dog, next)) {
      case outcome::complete:
        return true;
      case outcome::failed:
        return false;
      case outcome::redirect:
        address = next;
        dog.step();
        break;
    }
  }
  return false;
}

}  // namespace

const char* download_user_agent() {
  return options_in_force.user_agent;
}

int download_stall_seconds() {
  return options_in_force.stall_seconds;
}

int download_total_seconds() {
  return 2 * options_in_force.stall_seconds;
}

void download_stop::stop() {
  std::lock_guard<sync_mutex> hold(lock_);
  if (stopped_.exchange(1) != 0) return;
  if (breaker_) breaker_();
}

void download_stop::set_breaker(std::function<void()> breaker) {
  std::lock_guard<sync_mutex> hold(lock_);
  breaker_ = std::move(breaker);
  if (stopped_.load() && breaker_) breaker_();
}

void download_stop::clear_breaker() {
  std::lock_guard<sync_mutex> hold(lock_);
  breaker_ = nullptr;
}

void download_service_start(const download_options& options) {
  options_in_force = options;
  download_backend_start();
}

void download_service_end() {
  service_ended.store(1);
  {
    std::lock_guard<sync_mutex> hold(active_lock);
    for (download_stop* stop : active_downloads()) stop->stop();
  }
  end_part_files();
}

int download_to_file(const std::string& url, const std::string& path, std::int64_t max_bytes,
                     download_time_limit limit, const download_check& check, platform_file* held) {
  if (held) held->close();
  if (url.empty() || path.empty() || max_bytes < 0 || service_ended.load()) return 0;
  download_backend_start();
  const std::string temporary = path + ".part";
  platform_file body;
  if (!make_part_file(temporary, [&] {
        body = platform_file::create_new(temporary);
        return body.valid();
      })) {
    return 0;
  }
  // From the hold on, the file checked, renamed and handed to the caller is
  // the one written here, whatever its names meanwhile.
  const bool ok = fetch(url, body, max_bytes, limit) && !service_ended.load() &&
                  body.hold(temporary) && (!check || check(body)) &&
                  body.rename_held(temporary, path);
  if (!ok) {
    body.close();
    file_delete(temporary);
  }
  forget_part_file(temporary);
  if (ok && held) *held = std::move(body);
  return ok ? 1 : 0;
}
