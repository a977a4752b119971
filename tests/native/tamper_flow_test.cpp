// Local tampering with a signed update: the update client built with the
// tests' key, a correctly signed offer, and another process that plays a
// local attacker in the product folder. It reacts to the client's own file
// events (inotify), so it strikes at the moments that matter: right after
// the client's clean-up at start, right after its rename, right after the
// signature was read. Each attack runs many times; the attacker's program
// must never start, no file outside the product folder may change, and the
// signed program starts each time.
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "child_run.h"
#include "offer_signature.h"
#include "updater_flow_harness.h"

namespace {

using namespace flow_test;

// Before the client held what it checked, each attack won all of 20 trials;
// these are plenty.
constexpr int trials = 10;

// One move of the attacker: when the event comes, the action.
struct step {
  enum class act {
    rename,   // renames first over second
    symlink,  // makes second a symbolic link to first
    link,     // makes second a hard link to first
    rewrite,  // rewrites second in place with the attacker's program
  };
  std::string watched;  // a folder (events on its entries) or a file
  std::uint32_t events;
  std::string entry;  // the folder entry whose event counts; empty: any
  act action;
  std::string first, second;
};

// The attacker's program: a script that leaves a mark when started.
std::string evil_program(const fs::path& mark) {
  return "#!/bin/sh\necho started >> '" + mark.string() + "'\n";
}

// Another process that takes its steps in order, each on its event.
// Everything it needs is prepared before the fork; the child makes system
// calls only. Stopped (and reaped) when the flow is over, whether or not
// its events came.
class attacker {
 public:
  attacker(const std::vector<step>& steps, const std::string& evil)
      : child_([&steps, &evil](int notes, int stop) { run(steps, evil, notes, stop); }) {
    ready_ = child_.started() && child_.next_note(std::chrono::seconds(60)).has_value();
  }

  bool ready() const { return ready_; }

  // Stops it; the number of steps it took.
  int finish() {
    if (!finished_) {
      child_.ask_to_stop();
      const child_run::result r = child_.finish(std::chrono::seconds(60));
      taken_ = r.exited ? r.exit_code : -1;
      finished_ = true;
    }
    return taken_;
  }

 private:
  [[noreturn]] static void run(const std::vector<step>& steps, const std::string& evil, int ready,
                               int stop) {
    const int events = inotify_init1(IN_CLOEXEC);
    std::vector<int> watches;
    for (const step& s : steps) {
      watches.push_back(inotify_add_watch(events, s.watched.c_str(), s.events));
      if (watches.back() < 0) _exit(100);
    }
    if (write(ready, "ready\t\n", 7) != 7) _exit(101);
    alignas(inotify_event) char buffer[sizeof(inotify_event) + NAME_MAX + 1];
    std::size_t next = 0;
    while (next < steps.size()) {
      pollfd waits[2] = {{events, POLLIN, 0}, {stop, POLLIN, 0}};
      if (poll(waits, 2, -1) < 0) continue;
      if (waits[1].revents != 0) break;  // the flow is over
      const ssize_t got = read(events, buffer, sizeof buffer);
      for (ssize_t at = 0; at < got && next < steps.size();) {
        const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
        at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
        const step& s = steps[next];
        if (e->wd != watches[next] || !(e->mask & s.events)) continue;
        if (!s.entry.empty() && (e->len == 0 || s.entry != e->name)) continue;
        if (!take(s, evil)) _exit(102);
        ++next;
      }
    }
    _exit(static_cast<int>(next));
  }

  static bool take(const step& s, const std::string& evil) {
    switch (s.action) {
      case step::act::rename:
        return rename(s.first.c_str(), s.second.c_str()) == 0;
      case step::act::symlink:
        return symlink(s.first.c_str(), s.second.c_str()) == 0;
      case step::act::link:
        return link(s.first.c_str(), s.second.c_str()) == 0;
      case step::act::rewrite: {
        const int fd = open(s.second.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        if (fd < 0) return false;
        const bool written =
            write(fd, evil.data(), evil.size()) == static_cast<ssize_t>(evil.size());
        close(fd);
        return written;
      }
    }
    return false;
  }

  child_run::child_process child_;
  bool ready_ = false;
  bool finished_ = false;
  int taken_ = 0;
};

// Every file under folder with its bytes (a link as its target's name).
std::map<std::string, std::string> contents(const fs::path& folder) {
  std::map<std::string, std::string> seen;
  for (const auto& e : fs::recursive_directory_iterator(folder)) {
    const std::string name = fs::relative(e.path(), folder).string();
    if (e.is_symlink()) {
      seen[name] = "-> " + fs::read_symlink(e.path()).string();
    } else if (e.is_regular_file()) {
      seen[name] = read_file(e.path());
    }
  }
  return seen;
}

// The places of one trial.
struct places {
  fs::path product, outside;
  std::string in_product(const std::string& name) const { return (product / name).string(); }
  std::string in_outside(const std::string& name) const { return (outside / name).string(); }
};

struct attack {
  std::string name;
  // Files the attacker has outside the product folder before the client
  // runs (the attacker's program is always there, as "attacker.exe").
  std::map<std::string, std::string> outside_files;
  std::function<std::vector<step>(const places&)> steps;
  // Whether the attacker takes all its steps against the client it beats.
  bool strikes_whatever_the_client_does;
};

// The client removes a leftover "vantrel.exe.part" at start (the trial
// leaves one there): the attacker plants its own right after that, before
// the download.
step plant_after_clean_up(step::act how, const places& at, const std::string& outside_file) {
  return {at.product.string(),         IN_DELETE,
          "vantrel.exe.part",          how,
          at.in_outside(outside_file), at.in_product("vantrel.exe.part")};
}

const std::vector<attack>& attacks() {
  static const std::vector<attack> all = {
      {"its own program renamed over vantrel.exe right after the rename",
       {},
       [](const places& at) {
         return std::vector<step>{{at.product.string(), IN_MOVED_TO, "vantrel.exe",
                                   step::act::rename, at.in_outside("attacker.exe"),
                                   at.in_product("vantrel.exe")}};
       },
       true},
      {"vantrel.exe.part planted as a symbolic link, its target rewritten once read",
       {{"victim.exe", "a file of the user's"}},
       [](const places& at) {
         return std::vector<step>{plant_after_clean_up(step::act::symlink, at, "victim.exe"),
                                  {at.in_outside("victim.exe"), IN_CLOSE_NOWRITE, "",
                                   step::act::rewrite, "", at.in_outside("victim.exe")}};
       },
       false},
      {"vantrel.exe.part planted as a hard link, rewritten once read",
       {{"mine.exe", "the attacker's file"}},
       [](const places& at) {
         return std::vector<step>{plant_after_clean_up(step::act::link, at, "mine.exe"),
                                  {at.in_outside("mine.exe"), IN_CLOSE_NOWRITE, "",
                                   step::act::rewrite, "", at.in_outside("mine.exe")}};
       },
       false},
  };
  return all;
}

class TamperFlow : public ::testing::TestWithParam<std::size_t> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(offer_signature_required()) << "this test needs the build with the test key";
    program = read_file(standin_program());
    ASSERT_GT(program.size(), 100u);
    write_file(files.path() / "signed.exe", program);
    server = std::make_unique<update_server>(scenario({}), 0, signing_options());
    ASSERT_TRUE(server->running());
    server->set_scenario(
        scenario({{module_path, module_reply("1.00")},
                  {update_path, update_reply("y", server->url("/files/setup.exe"))},
                  {"/files/setup.exe", file_route(files.path() / "signed.exe")}}));
  }

  std::string program;
  temp_folder files{"offered-files"};
  std::unique_ptr<update_server> server;
};

TEST_P(TamperFlow, AttackersProgramNeverStartsAndNothingOutsideChanges) {
  const attack& a = attacks()[GetParam()];
  int won = 0, struck = 0;
  for (int trial = 0; trial < trials; ++trial) {
    SCOPED_TRACE(a.name + ", trial " + std::to_string(trial));
    temp_folder product("product"), outside("outside"), marks("marks");
    lay_out(product.path());
    write_file(product.path() / "vantrel.exe.part", "a leftover");
    const fs::path mark = marks.path() / "attacker-started";
    const std::string evil = evil_program(mark);
    write_file(outside.path() / "attacker.exe", evil);
    fs::permissions(outside.path() / "attacker.exe", fs::perms::owner_all);
    for (const auto& [name, bytes] : a.outside_files) {
      write_file(outside.path() / name, bytes);
      fs::permissions(outside.path() / name, fs::perms::owner_all);  // startable
    }
    const auto before = contents(outside.path());
    const std::vector<step> steps = a.steps({product.path(), outside.path()});
    attacker enemy(steps, evil);
    ASSERT_TRUE(enemy.ready()) << "the attacker cannot watch";
    const flow_result r = run_flow(product.path(), "update_client auto", server->base());
    EXPECT_TRUE(r.exited) << r.all();
    EXPECT_EQ(r["end.thread"], "worker") << "handed over";
    // One program is started per hand-over: once either is seen, the other
    // cannot start any more.
    headless::wait_until([&] { return !starts(product.path()).empty() || fs::exists(mark); },
                         std::chrono::seconds(10));
    const int taken = enemy.finish();
    if (taken == static_cast<int>(steps.size())) ++struck;
    if (fs::exists(mark)) ++won;
    EXPECT_FALSE(fs::exists(mark)) << "the attacker's program started";
    EXPECT_EQ(starts(product.path()).size(), 1u) << "the signed program started";
    auto after = contents(outside.path());
    if (a.strikes_whatever_the_client_does) after["attacker.exe"] = before.at("attacker.exe");
    EXPECT_EQ(after, before) << "a file outside the product folder changed";
  }
  std::cout << a.name << ": the attacker took all its steps in " << struck << " and won " << won
            << " of " << trials << " trials\n";
  // An attack whose moment never comes tests nothing.
  if (a.strikes_whatever_the_client_does) {
    EXPECT_EQ(struck, trials);
  }
}

INSTANTIATE_TEST_SUITE_P(Attacks, TamperFlow, ::testing::Range<std::size_t>(0, 3));

}  // namespace
