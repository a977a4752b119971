// A piece of a test run in a forked child, and what it noted on the way.
//
// The programs' run functions end the process, and an attacker must be a
// process of its own, so these run in a child. The child writes notes, lines
// "key<TAB>value", to a pipe; the parent reads them while the child runs and
// kills the child at its time limit. A second pipe lets the parent ask the
// child to stop: its read end becomes readable, at its end, once asked.
#pragma once

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace child_run {

// Backslashes, line feeds, tabs and carriage returns are escaped, so that a
// note carries any text.
inline std::string escaped(const std::string& text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out;
}

inline std::string unescaped(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size()) {
      const char c = text[++i];
      out += c == 'n' ? '\n' : c == 't' ? '\t' : c == 'r' ? '\r' : c;
    } else {
      out += text[i];
    }
  }
  return out;
}

// One note on fd. A note below PIPE_BUF goes in one write, so the notes of
// two threads never interleave.
inline void note(int fd, const std::string& key, const std::string& value = {}) {
  const std::string line = escaped(key) + "\t" + escaped(value) + "\n";
  const char* p = line.data();
  std::size_t left = line.size();
  while (left > 0) {
    const ssize_t n = write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

// The child's side: notes to one pipe.
class notes {
 public:
  explicit notes(int fd) : fd_(fd) {}
  void add(const std::string& key, const std::string& value = {}) { note(fd_, key, value); }
  void add(const std::string& key, long long value) { add(key, std::to_string(value)); }

 private:
  int fd_;
};

// How the child ended and what it noted, in order.
struct result {
  bool exited = false;  // ended by itself, before its time limit
  int exit_code = -1;   // when it ended by itself
  int signal = 0;       // the signal that ended it (SIGKILL at the time limit)
  std::vector<std::pair<std::string, std::string>> notes;

  bool has(const std::string& key) const {
    return std::any_of(notes.begin(), notes.end(), [&](const auto& n) { return n.first == key; });
  }
  // Every value noted under key, in order.
  std::vector<std::string> values(const std::string& key) const {
    std::vector<std::string> found;
    for (const auto& [k, v] : notes) {
      if (k == key) found.push_back(v);
    }
    return found;
  }
  std::vector<std::string> all(const std::string& key) const { return values(key); }
  // The first value under key ("<none>" when none).
  std::string first(const std::string& key) const {
    const auto found = values(key);
    return found.empty() ? std::string("<none>") : found.front();
  }
  // The last value under key (empty when none).
  std::string operator[](const std::string& key) const {
    const auto found = values(key);
    return found.empty() ? std::string() : found.back();
  }
  // Every note, one a line: for failure messages.
  std::string all() const {
    std::string text;
    for (const auto& [k, v] : notes) text += k + " = " + v + "\n";
    return text;
  }
};

// The body runs in the child with the note pipe's write end and the stop
// pipe's read end, and ends the process itself (a body that returns ends it
// with code 91).
using child_body = std::function<void(int notes_fd, int stop_fd)>;

// A child started by the constructor; a child still running when the object
// goes is killed and reaped.
class child_process {
 public:
  explicit child_process(const child_body& run) {
    int notes[2], stop[2];
    if (pipe2(notes, O_CLOEXEC) != 0) return;
    if (pipe2(stop, O_CLOEXEC) != 0) {
      close(notes[0]);
      close(notes[1]);
      return;
    }
    pid_ = fork();
    if (pid_ == 0) {
      close(notes[0]);
      close(stop[1]);
      run(notes[1], stop[0]);
      _exit(91);
    }
    close(notes[1]);
    close(stop[0]);
    if (pid_ < 0) {
      close(notes[0]);
      close(stop[1]);
      return;
    }
    notes_ = notes[0];
    stop_ = stop[1];
  }
  ~child_process() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      reap();
    }
    close_fd(notes_);
    close_fd(stop_);
  }
  child_process(const child_process&) = delete;
  child_process& operator=(const child_process&) = delete;

  bool started() const { return pid_ > 0; }

  // The next note, once it comes; none when the child ended, closed its end
  // or the time passed first. Every note also goes into the final result.
  std::optional<std::pair<std::string, std::string>> next_note(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (taken_ == result_.notes.size()) {
      if (!read_some(deadline)) return std::nullopt;
    }
    return result_.notes[taken_++];
  }

  // Asks the child to stop.
  void ask_to_stop() { close_fd(stop_); }

  // Reads the notes until the child has ended, killing it once limit has
  // passed, and reaps it.
  result finish(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    bool killed = false;
    while (notes_ >= 0) {
      if (!read_some(deadline) && notes_ >= 0) {
        kill(pid_, SIGKILL);
        killed = true;
        break;
      }
    }
    close_fd(notes_);
    const int status = reap();
    result_.exited = !killed && WIFEXITED(status);
    result_.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result_.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return result_;
  }

 private:
  static void close_fd(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
  }

  int reap() {
    int status = 0;
    while (pid_ > 0 && waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    return status;
  }

  // Reads what is there, waiting until deadline; false when the time passed
  // or the pipe is closed (every writer is gone: the child has ended).
  bool read_some(std::chrono::steady_clock::time_point deadline) {
    for (;;) {
      if (notes_ < 0) return false;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{notes_, POLLIN, 0};
      const int ready = poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 200)));
      if (ready <= 0) continue;
      char buffer[4096];
      const ssize_t got = read(notes_, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        close_fd(notes_);
        return false;
      }
      received_.append(buffer, static_cast<std::size_t>(got));
      parse();
      return true;
    }
  }

  void parse() {
    std::size_t start = 0;
    for (std::size_t end; (end = received_.find('\n', start)) != std::string::npos;
         start = end + 1) {
      const std::string line = received_.substr(start, end - start);
      const std::size_t tab = line.find('\t');
      if (tab == std::string::npos) continue;
      result_.notes.emplace_back(unescaped(line.substr(0, tab)), unescaped(line.substr(tab + 1)));
    }
    received_.erase(0, start);
  }

  pid_t pid_ = -1;
  int notes_ = -1, stop_ = -1;
  std::string received_;
  result result_;
  std::size_t taken_ = 0;
};

// Runs body in a child to its end, killed once limit has passed.
inline result run(const std::function<void(int notes_fd)>& body, std::chrono::milliseconds limit) {
  child_process child([&body](int notes_fd, int) { body(notes_fd); });
  if (!child.started()) return {};
  return child.finish(limit);
}

}  // namespace child_run
