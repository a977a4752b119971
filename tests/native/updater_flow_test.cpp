// The whole update client on the headless toolkit against the local update
// server: the update check, its verdicts, the module check, the download
// and the hand-over, each run in a child process (see updater_flow_harness.h).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "case_table.h"
#include "updater_flow_harness.h"

namespace {

using namespace flow_test;
using namespace std::chrono_literals;

// The target as the server logs it, query included; the module check sends only os=windows.
std::string module_request() {
  return std::string(module_path) + "?os=windows";
}
// The version is sent as read from the definitions file. The reserved-characters case expects it
// unencoded, and a missing file gives "version=&os=windows".
std::string update_request(const std::string& version) {
  return std::string(update_path) + "?version=" + version + "&os=windows";
}

// Gives each test a fresh product folder; tests that loop over cases make their own folder for
// each case.
class UpdaterFlow : public ::testing::Test {
 protected:
  fs::path dir() const { return folder.path(); }
  std::string canonical_dir() const { return fs::canonical(folder.path()).string(); }
  std::string standin_bytes() const { return read_file(standin_program()); }

  temp_folder folder{"product"};
};

// Requests for the offered file in the server's log.
std::size_t file_requests(const fs::path& log) {
  // Counts every logged request for the offered file, failed ones included, so that attempts can
  // be counted after the fact.
  std::size_t count = 0;
  for (const std::string& line : lines_of(read_file(log))) {
    if (json_field(line, "target") == "/files/setup.exe") ++count;
  }
  return count;
}

// Waits until the check is over (it sets animation_stop last) and the bar
// has come to rest at 100.
bool wait_check_over() {
  // Returns false when the time limit passes; every caller here uses it only to let the check
  // settle and ignores the result.
  return child::wait_for([] { return animation_stop.load() == 1 && child::progress() == 100; });
}

// ---- verdicts -----------------------------------------------------------------

TEST_F(UpdaterFlow, AutoModeEndsAfterNoAndErrorVerdicts) {
  // Each of these verdicts ends an auto-mode client by itself, so no driver is given. The offered
  // URL points at port 1 and must never be fetched.
  const std::vector<std::pair<std::string, int>> cases = {{"n", 10}, {"e", 13}};
  for (const auto& [verdict, status] : cases) {
    SCOPED_TRACE("verdict " + verdict);
    // A folder and a server for each case, so one case's log and files cannot carry into the next.
    temp_folder product("product");
    lay_out(product.path());
    update_server server(scenario({{module_path, module_reply("1.00")},
                                   {update_path, update_reply(verdict, "http://127.0.0.1:1/x")}}));
    ASSERT_TRUE(server.running());
    // Each status as it is set, with the requests the server had by then.
    const fs::path log = server.log();
    // The observer is installed before the client starts, so the first status is seen, and each
    // note records how many requests the log held at that moment. For example, "entry 8 | 1" means
    // that the module request was logged before the update-check status appeared.
    const flow_result r =
        run_flow(product.path(), "update_client auto", server.base(), {}, 40s, [log] {
          headless::on_status_text([log](int, int, const std::string& text) {
            child::note("status", text + " | " + std::to_string(lines_of(read_file(log)).size()));
          });
        });
    EXPECT_TRUE(r.exited) << r.all();
    EXPECT_EQ(r.exit_code, 0);
    // Entry 6 for the module check, entry 8 for the update check, then the
    // verdict's.
    EXPECT_EQ(r.values("status"), (std::vector<std::string>{entry(6) + " | 0", entry(8) + " | 1",
                                                            entry(status) + " | 2"}));
    // The start-up gives the bar 50; the animation thread takes it from there.
    EXPECT_EQ(r.values("ui.progress"), std::vector<std::string>{"50"});
    EXPECT_EQ(r["end.thread"], "worker") << "the check ends the client itself";
    EXPECT_EQ(r["end.status"], entry(status));
    // Made of entry 4, then the definitions version, then the date in parentheses, all taken from
    // the eas file that lay_out wrote.
    EXPECT_EQ(r["end.installed"], entry(4) + "2024.05.01 (01/05/2024)");
    EXPECT_EQ(r["end.available"], entry(2) + "5.2 (12/03/2024)");
    EXPECT_EQ(r["end.button"], "disabled");
    EXPECT_EQ(r["end.download_url"], "http://127.0.0.1:1/x");
    // No reply file is left, and nothing was installed or started for these verdicts.
    EXPECT_FALSE(fs::exists(product.path() / "vantrel.ini"));
    EXPECT_FALSE(fs::exists(product.path() / "vantrel.exe"));
    EXPECT_EQ(server.targets(),
              (std::vector<std::string>{module_request(), update_request("2024.05.01")}));
    EXPECT_TRUE(starts(product.path()).empty());
  }
}

TEST_F(UpdaterFlow, AutoModeYesDownloadsAndHandsOverWithoutAClick) {
  lay_out(dir());
  write_file(dir() / "offered.exe", standin_bytes());
  // Starts with no routes because the update reply needs the server's own URL, which is known only
  // once the port is chosen; set_scenario then swaps in the full scenario.
  update_server server(scenario({}));
  ASSERT_TRUE(server.running());
  server.set_scenario(scenario({{module_path, module_reply("1.00")},
                                {update_path, update_reply("y", server.url("/files/setup.exe"))},
                                {"/files/setup.exe", file_route(dir() / "offered.exe")}}));
  const flow_result r = run_flow(dir(), "update_client auto", server.base());
  EXPECT_TRUE(r.exited) << r.all();
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r["end.thread"], "worker");
  EXPECT_EQ(r["end.status"], entry(11));
  EXPECT_EQ(r["end.button"], "disabled") << "disabled for the download";
  EXPECT_TRUE(read_file(dir() / "vantrel.exe") == standin_bytes()) << "the offered program";
  const std::vector<start_record> started = wait_for_starts(dir(), 1);
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0].program, "vantrel.exe");
  EXPECT_EQ(started[0].folder, canonical_dir());
  EXPECT_EQ(started[0].command_line, "vantrel.exe") << "no parameters";
  // Started without parameters, not waited for, shown.
  EXPECT_EQ(r.values("start"), std::vector<std::string>{"vantrel.exe||0"});
  EXPECT_FALSE(fs::exists(dir() / "vantrel.ini"));
  // Exactly three requests: the two checks and a single download.
  EXPECT_EQ(server.targets(),
            (std::vector<std::string>{module_request(), update_request("2024.05.01"),
                                      "/files/setup.exe"}));
}

TEST_F(UpdaterFlow, ManualYesWaitsForTheClickThenHandsOver) {
  lay_out(dir());
  write_file(dir() / "offered.exe", standin_bytes());
  update_server server(scenario({}));
  ASSERT_TRUE(server.running());
  server.set_scenario(scenario({{module_path, module_reply("1.00")},
                                {update_path, update_reply("y", server.url("/files/setup.exe"))},
                                {"/files/setup.exe", file_route(dir() / "offered.exe")}}));
  const fs::path log = server.log();
  // Manual mode: the offer must stay on screen until the driver clicks.
  const flow_result r = run_flow(dir(), "update_client", server.base(), [log] {
    if (!child::wait_for(child::offer_shown)) return;
    child::note_window("offer");
    child::note("offer.download_url", download_url);
    // Nothing happens without the click.
    wait_check_over();
    // Counting after the check settles shows that no file request went out before the click; two
    // requests means only the two checks.
    child::note("before_click.requests", std::to_string(lines_of(read_file(log)).size()));
    headless::click(update_button);
  });
  EXPECT_TRUE(r.exited) << r.all();
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r["offer.status"], entry(11));
  EXPECT_EQ(r["offer.download_url"], server.url("/files/setup.exe"));
  EXPECT_EQ(r["before_click.requests"], "2");
  EXPECT_EQ(r["end.thread"], "worker") << "the download runs off the user-interface thread";
  EXPECT_TRUE(read_file(dir() / "vantrel.exe") == standin_bytes()) << "the offered program";
  const std::vector<start_record> started = wait_for_starts(dir(), 1);
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0].folder, canonical_dir());
  // The two checks plus one download.
  EXPECT_EQ(server.targets().size(), 3u);
}

// In auto mode a failed download does not end the client: the window stays
// with entry 13 and the button enabled, and a click tries again.
TEST_F(UpdaterFlow, AutoModeFailedDownloadKeepsTheWindowForARetry) {
  lay_out(dir());
  write_file(dir() / "offered.exe", standin_bytes());
  update_server server(scenario({}));
  ASSERT_TRUE(server.running());
  // Builds the same offer with a different route for the file, so only the file's answer changes
  // between attempts.
  auto offer = [&](const std::string& file_route_json) {
    return scenario({{module_path, module_reply("1.00")},
                     {update_path, update_reply("y", server.url("/files/setup.exe"))},
                     {"/files/setup.exe", file_route_json}});
  };
  server.set_scenario(offer(fault_route("\"status\": 404")));
  // The driver receives copies of paths and text because update_server cannot be copied into the
  // [=] lambda; the driver then runs in the child.
  const fs::path log = server.log();
  const fs::path scenario_file = server.scenario_file();
  const std::string serving = offer(file_route(dir() / "offered.exe"));
  const fs::path where = dir();
  const flow_result r = run_flow(dir(), "update_client auto", server.base(), [=] {
    // Waits for the failed request first and then for the settled failure state, so the notes
    // describe the window after the failure and not the offer.
    if (!child::wait_for([&] { return file_requests(log) >= 1; })) return;
    child::wait_for([] {
      return animation_stop.load() == 1 && child::button_state() == "enabled" &&
             child::status_text() == entry(13) && child::progress() == 100;
    });
    child::note_window("failed");
    child::note("failed.requests", std::to_string(file_requests(log)));
    // The client removes its reply file even when the download fails.
    child::note("failed.reply_file", fs::exists(where / "vantrel.ini") ? "present" : "gone");
    // From here on the file is served, so the next click succeeds.
    update_server::write_scenario(scenario_file, serving);
    headless::click(update_button);
  });
  EXPECT_TRUE(r.exited) << r.all();
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r["failed.window"], "open");
  EXPECT_EQ(r["failed.status"], entry(13));
  EXPECT_EQ(r["failed.button"], "enabled");
  EXPECT_EQ(r["failed.requests"], "1");
  EXPECT_EQ(r["failed.reply_file"], "gone");
  EXPECT_EQ(r["end.thread"], "worker") << "handed over after the click";
  // One failed request and one served request.
  EXPECT_EQ(file_requests(server.log()), 2u);
  EXPECT_TRUE(read_file(dir() / "vantrel.exe") == standin_bytes()) << "the offered program";
  EXPECT_EQ(wait_for_starts(dir(), 1).size(), 1u);
}

// A failed download leaves the window as it was offered, with entry 13; a
// second failure changes nothing; once the file is served, a click hands
// over.
TEST_F(UpdaterFlow, FailedDownloadCanBeRetried) {
  // Three ways to fail: the route answers 404 or 500, or the file's URL names a port where no
  // server listens.
  const std::vector<std::string> kinds = {"404", "500", "server down"};
  for (const std::string& kind : kinds) {
    SCOPED_TRACE(kind);
    temp_folder product("product");
    lay_out(product.path());
    const fs::path offered = product.path() / "offered.exe";
    write_file(offered, standin_bytes());
    update_server server(scenario({}));
    ASSERT_TRUE(server.running());
    // The port is free when chosen and left unbound, so connections to it are refused until the
    // driver starts a server on it for the last attempt.
    const int files_port = unused_port();
    const std::string file_url =
        kind == "server down"
            ? "http://127.0.0.1:" + std::to_string(files_port) + "/files/setup.exe"
            : server.url("/files/setup.exe");
    auto offer = [file_url](const std::string& file_route_json) {
      return scenario({{module_path, module_reply("1.00")},
                       {update_path, update_reply("y", file_url)},
                       {"/files/setup.exe", file_route_json}});
    };
    // For "server down" the main server does serve the file, but the offered URL points at
    // files_port, so this route is never reached.
    server.set_scenario(offer(kind == "404"   ? fault_route("\"status\": 404")
                              : kind == "500" ? fault_route("\"status\": 500")
                                              : file_route(offered)));
    // Once two attempts have failed, the driver makes the file available
    // itself (the parent stays single-threaded for the fork): a new offer
    // from the server, or a server where there was none.
    const fs::path scenario_file = server.scenario_file();
    const std::string serving = offer(file_route(offered));
    const std::string files_only = scenario({{"/files/setup.exe", file_route(offered)}});
    const bool down = kind == "server down";
    const fs::path log = server.log();
    const flow_result r = run_flow(product.path(), "update_client", server.base(), [=] {
      // Each attempt must reach the server: the window alone looks the same
      // after one failure as after two.
      auto attempt = [&](const std::string& name, std::size_t requests) {
        wait_check_over();
        headless::click(update_button);
        // The new animation thread starts the bar from the beginning.
        child::note(name + ".restarted",
                    child::wait_for([] { return child::progress() < 100; }) ? "yes" : "no");
        if (!down) {
          child::wait_for([&] { return file_requests(log) >= requests; });
        }
        child::wait_for([] {
          return animation_stop.load() == 1 && child::button_state() == "enabled" &&
                 child::status_text() == entry(13) && child::progress() == 100;
        });
        child::note_window(name);
        child::note(name + ".requests", std::to_string(file_requests(log)));
      };
      // Both attempts begin with a click: the first on the offer, the second on the window that
      // the first failure left.
      if (!child::wait_for(child::offer_shown)) return;
      attempt("first", 1);
      attempt("second", 2);
      if (down) {
        // A second server on files_port, started in the child. Its pid and folder are noted so
        // that the parent can stop it and remove the folder once the child has ended.
        auto* started = new update_server(files_only, files_port);  // ends with the parent's kill
        child::note("files_server.pid", std::to_string(started->pid()));
        child::note("files_server.folder", started->folder().string());
      } else {
        update_server::write_scenario(scenario_file, serving);
      }
      wait_check_over();
      headless::click(update_button);
    });
    // Only the "server down" case notes a pid. The parent kills and reaps that server, then
    // removes its folder with an error code so that a missing folder does not throw.
    if (r.has("files_server.pid")) {
      const pid_t pid = std::stoi(r["files_server.pid"]);
      if (pid > 0) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
      }
      std::error_code ignored;
      fs::remove_all(r["files_server.folder"], ignored);
    }
    EXPECT_TRUE(r.exited) << r.all();
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r["first.restarted"], "yes");
    EXPECT_EQ(r["first.status"], entry(13));
    EXPECT_EQ(r["first.button"], "enabled");
    EXPECT_EQ(r["first.window"], "open");
    // The second failure must leave every noted item exactly as the first did.
    for (const char* item : {"status", "button", "window", "available", "installed", "title"}) {
      EXPECT_EQ(r[std::string("second.") + item], r[std::string("first.") + item]) << item;
    }
    EXPECT_EQ(r["second.restarted"], "yes");
    if (!down) {
      // A refused connection reaches no server; the other kinds count.
      EXPECT_EQ(r["first.requests"], "1");
      EXPECT_EQ(r["second.requests"], "2");
      EXPECT_EQ(file_requests(server.log()), 3u) << "the third click fetched it";
    }
    EXPECT_EQ(r["end.thread"], "worker");
    EXPECT_TRUE(read_file(product.path() / "vantrel.exe") == standin_bytes())
        << "the offered program";
    EXPECT_EQ(wait_for_starts(product.path(), 1).size(), 1u);
    // The temporary download file is gone once the program is in place.
    EXPECT_FALSE(fs::exists(product.path() / "vantrel.exe.part"));
  }
}

// During a manual download the user-interface thread keeps handling events:
// closing the window ends the client at once, and the bar keeps moving.
TEST_F(UpdaterFlow, WindowAnswersDuringASlowDownload) {
  lay_out(dir());
  write_file(dir() / "offered.exe", standin_bytes());
  update_server server(scenario({}));
  ASSERT_TRUE(server.running());
  // The file route's delay keeps the download running long enough to close the window during it.
  server.set_scenario(
      scenario({{module_path, module_reply("1.00")},
                {update_path, update_reply("y", server.url("/files/setup.exe"))},
                {"/files/setup.exe", file_route(dir() / "offered.exe", "\"delay\": 8")}}));
  const fs::path part = dir() / "vantrel.exe.part";
  const flow_result r = run_flow(dir(), "update_client", server.base(), [part] {
    if (!child::wait_for(child::offer_shown)) return;
    wait_check_over();
    headless::click(update_button);
    // A disabled button marks the download as under way.
    child::wait_for([] { return child::button_state() == "disabled"; });
    // Two samples taken 200 ms apart; a different value shows that the bar is still driven while
    // the download runs.
    const int before = child::progress();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    child::note("moving", child::progress() != before ? "yes" : "no");
    child::note("part", child::wait_for([&] { return fs::exists(part); }) ? "present" : "none");
    // Closing now, with the download still running, must end the client from the user-interface
    // thread.
    headless::request_close(progress_window);
  });
  EXPECT_TRUE(r.exited) << r.all();
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r["moving"], "yes");
  // The close is handled by the main loop, so the end seam runs on the user-interface thread.
  EXPECT_EQ(r["end.thread"], "ui");
  EXPECT_EQ(r["end.window"], "none") << "closed by the main loop";
  EXPECT_EQ(r["part"], "present") << "the download was under way";
  EXPECT_FALSE(fs::exists(part)) << "the end removes the download's temporary file";
  EXPECT_FALSE(fs::exists(dir() / "vantrel.exe"));
  EXPECT_TRUE(starts(dir()).empty());
}

// ---- module check ---------------------------------------------------------------

TEST_F(UpdaterFlow, ModuleVersionIsComparedExactly) {
  // Rows of the "module_versions" table give a version string and whether the module is fetched
  // for it.
  for (const case_table::row& c : case_table::read("module_versions")) {
    const std::string version = c["version"];
    const bool fetched = c.yes("fetched");
    SCOPED_TRACE(c["label"] + ": version \"" + version + "\"");
    temp_folder product("product");
    lay_out(product.path());
    write_file(product.path() / "module.exe", standin_bytes());
    update_server server(scenario({}));
    ASSERT_TRUE(server.running());
    // The module reply offers module.exe, so a fetch shows up as a request for it; the update
    // check always answers "n".
    server.set_scenario(
        scenario({{module_path, module_reply(version, server.url("/files/module.exe"))},
                  {update_path, update_reply("n")},
                  {"/files/module.exe", file_route(product.path() / "module.exe")}}));
    const fs::path base = product.path();
    // When the module is fetched, the client ends before entry 10 appears, so the driver stops at
    // its wait.
    const flow_result r = run_flow(base, "update_client", server.base(), [base] {
      // Equal versions: the reply is gone before the update check request.
      if (!child::wait_status(entry(10))) return;
      child::note("ini_after_check", fs::exists(base / "vantrel.ini") ? "yes" : "no");
      headless::request_close(progress_window);
    });
    EXPECT_TRUE(r.exited) << r.all();
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_FALSE(fs::exists(product.path() / "vantrel.ini"));
    // A fetch replaces the update check: the status shows entry 7, no update request is sent, and
    // the module file is started under the name vantrel.exe.
    if (fetched) {
      EXPECT_EQ(r["end.thread"], "worker");
      EXPECT_EQ(r["end.status"], entry(7));
      EXPECT_EQ(server.targets(),
                (std::vector<std::string>{module_request(), "/files/module.exe"}));
      const std::vector<start_record> started = wait_for_starts(product.path(), 1);
      ASSERT_EQ(started.size(), 1u);
      EXPECT_EQ(started[0].program, "vantrel.exe");
      EXPECT_EQ(started[0].folder, fs::canonical(product.path()).string());
      EXPECT_EQ(r.values("start"), std::vector<std::string>{"vantrel.exe||0"});
    } else {
      // Without a fetch, the client ends only when the driver closes the window, hence "ui".
      EXPECT_EQ(r["end.thread"], "ui");
      EXPECT_EQ(r["ini_after_check"], "no");
      EXPECT_EQ(server.targets(),
                (std::vector<std::string>{module_request(), update_request("2024.05.01")}));
      EXPECT_TRUE(starts(product.path()).empty());
    }
  }
}

// A module reply that cannot be used is passed over in silence and the
// update check request follows.
TEST_F(UpdaterFlow, UnusableModuleCheckIsSilent) {
  // Each route makes the module reply unusable: keys under a group header, an error status, a
  // reset connection, or a body cut short.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"keys below a group header",
       body_route("[module]\r\nversion=1.01\r\nurl={host}/files/module.exe\r\n")},
      {"404", fault_route("\"status\": 404")},
      {"500", fault_route("\"status\": 500")},
      {"reset", fault_route("\"fault\": \"reset\"")},
      {"cut short", body_route("version=1.01\r\nurl=x\r\n", "\"fault\": \"cut\"")},
  };
  for (const auto& [label, route] : cases) {
    SCOPED_TRACE(label);
    temp_folder product("product");
    lay_out(product.path());
    write_file(product.path() / "module.exe", standin_bytes());
    update_server server(
        scenario({{module_path, route},
                  {update_path, update_reply("n")},
                  {"/files/module.exe", file_route(product.path() / "module.exe")}}));
    ASSERT_TRUE(server.running());
    // Auto mode with an "n" verdict ends by itself, so no driver is needed.
    const flow_result r = run_flow(product.path(), "update_client auto", server.base());
    EXPECT_TRUE(r.exited) << r.all();
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r["end.status"], entry(10));
    // Only the two checks reach the server; the served module file is never requested.
    EXPECT_EQ(server.targets(),
              (std::vector<std::string>{module_request(), update_request("2024.05.01")}));
    EXPECT_TRUE(starts(product.path()).empty());
    EXPECT_FALSE(fs::exists(product.path() / "vantrel.exe"));
    EXPECT_FALSE(fs::exists(product.path() / "vantrel.ini"));
  }
}

// ---- the update check request ----------------------------------------------------

TEST_F(UpdaterFlow, RequestsCarryTheDefinitionsVersionAsItStands) {
  struct case_t {
    const char* label;
    bool has_definitions;
    std::string version, date, installed;
  };
  // Without a definitions file the version and date are empty, which gives "version=" in the
  // request and " ()" after entry 4.
  const std::vector<case_t> cases = {
      {"definitions", true, "2024.05.01", "01/05/2024", "2024.05.01 (01/05/2024)"},
      {"no definitions file", false, "", "", " ()"},
      {"reserved characters", true, "7+b&x=1", "d", "7+b&x=1 (d)"},
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.label);
    temp_folder product("product");
    {
      product_layout p;
      p.has_definitions = c.has_definitions;
      p.definitions_version = c.version;
      p.definitions_date = c.date;
      lay_out(product.path(), p);
    }
    update_server server(
        scenario({{module_path, module_reply("1.00")}, {update_path, update_reply("n")}}));
    ASSERT_TRUE(server.running());
    const flow_result r = run_flow(product.path(), "update_client auto", server.base());
    EXPECT_TRUE(r.exited) << r.all();
    EXPECT_EQ(server.targets(),
              (std::vector<std::string>{module_request(), update_request(c.version)}));
    // The installed line joins version and date in the same way whether they are empty or hold
    // reserved characters.
    EXPECT_EQ(r["end.installed"], entry(4) + c.installed);
  }
}

TEST_F(UpdaterFlow, FailedUpdateCheckShowsEntry9AndTheWindowStays) {
  // Each row gives the update script's route and whether the server is "down"; each row runs in
  // both manual and auto mode.
  for (const case_table::row& c : case_table::read("failed_update_checks")) {
    for (const std::string mode : {"update_client", "update_client auto"}) {
      SCOPED_TRACE(c["label"] + ", " + mode);
      temp_folder product("product");
      lay_out(product.path());
      // Held for the whole case, so that a "down" row points the client at a port that refuses
      // connections.
      refused_port nobody;
      update_server server(
          scenario({{module_path, module_reply("1.00")}, {update_path, c["route"]}}));
      ASSERT_TRUE(server.running());
      // A down row sends both checks to the refused port, not only the update check.
      const std::string base = c["server"] == "down" ? nobody.base() : server.base();
      const fs::path where = product.path();
      const flow_result r = run_flow(where, mode, base, [where] {
        // The window stays open after the failure in both modes, so the driver waits for entry 9,
        // lets the check settle, notes the window and closes it.
        if (!child::wait_status(entry(9))) return;
        wait_check_over();
        child::note_window("after");
        child::note("ini", fs::exists(where / "vantrel.ini") ? "yes" : "no");
        headless::request_close(progress_window);
      });
      EXPECT_TRUE(r.exited) << r.all();
      EXPECT_EQ(r.exit_code, 0);
      EXPECT_EQ(r["after.status"], entry(9));
      EXPECT_EQ(r["after.window"], "open");
      EXPECT_EQ(r["after.button"], "disabled");
      EXPECT_EQ(r["after.available"], entry(2)) << "no reply, no version shown";
      EXPECT_EQ(r["ini"], "no");
      EXPECT_EQ(r["end.thread"], "ui") << "only the user's close ends it";
    }
  }
}

TEST_F(UpdaterFlow, UnknownVerdictOffersNothing) {
  // Each row names a verdict that must be treated as unknown.
  for (const case_table::row& c : case_table::read("unknown_verdicts")) {
    const std::string verdict = c["verdict"];
    SCOPED_TRACE("verdict \"" + verdict + "\"");
    temp_folder product("product");
    lay_out(product.path());
    // The offered URL points at port 1; two targets in all show that it was never fetched.
    update_server server(scenario({{module_path, module_reply("1.00")},
                                   {update_path, update_reply(verdict, "http://127.0.0.1:1/x")}}));
    ASSERT_TRUE(server.running());
    const flow_result r = run_flow(product.path(), "update_client auto", server.base(), [] {
      wait_check_over();
      child::note_window("after");
      headless::request_close(progress_window);
    });
    EXPECT_TRUE(r.exited) << r.all();
    // The status stays at entry 8 from the check, while the version and date still show.
    EXPECT_EQ(r["after.status"], entry(8));
    EXPECT_EQ(r["after.button"], "disabled");
    EXPECT_EQ(r["after.available"], entry(2) + "5.2 (12/03/2024)");
    EXPECT_EQ(r["end.thread"], "ui") << "auto mode stays open too";
    EXPECT_EQ(server.targets().size(), 2u);
  }
}

// A reply in a wrong encoding, or a huge one, is read like any other text:
// no key is found in a UTF-16 reply, and a huge reply still gives its keys.
TEST_F(UpdaterFlow, OddRepliesAreReadAsText) {
  {
    SCOPED_TRACE("UTF-16");
    temp_folder product("product");
    lay_out(product.path());
    // The reply's keys are sent in UTF-16, so no key is found and the available line ends in " ()"
    // with an empty version and date.
    update_server server(scenario(
        {{module_path, module_reply("1.00")},
         {update_path, body_route("update=n\r\nversion=5.2\r\n", "\"encoding\": \"utf-16\"")}}));
    ASSERT_TRUE(server.running());
    const flow_result r = run_flow(product.path(), "update_client auto", server.base(), [] {
      wait_check_over();
      child::note_window("after");
      headless::request_close(progress_window);
    });
    EXPECT_TRUE(r.exited) << r.all();
    EXPECT_EQ(r["after.status"], entry(8));
    EXPECT_EQ(r["after.available"], entry(2) + " ()");
  }
  {
    SCOPED_TRACE("huge");
    temp_folder product("product");
    lay_out(product.path());
    // A reply of 20,000,000 bytes still yields its keys: entry 10 and "5.2 (d)".
    update_server server(
        scenario({{module_path, module_reply("1.00")},
                  {update_path, body_route("update=n\r\nversion=5.2\r\ndate=d\r\n",
                                           "\"fault\": \"huge\", \"bytes\": 20000000")}}));
    ASSERT_TRUE(server.running());
    const flow_result r = run_flow(product.path(), "update_client auto", server.base());
    EXPECT_TRUE(r.exited) << r.all();
    EXPECT_EQ(r["end.status"], entry(10));
    EXPECT_EQ(r["end.available"], entry(2) + "5.2 (d)");
    // Even the huge reply leaves no reply file behind.
    EXPECT_FALSE(fs::exists(product.path() / "vantrel.ini"));
  }
}

}  // namespace
