// Runs the whole update client on the headless toolkit in a child process.
//
// end_client ends the process, so every flow runs in a forked child: its
// main thread runs run_update_client in the product folder, a driver thread
// plays the user through headless::* and notes what it sees, and the client's
// end seam notes the window as the client leaves it. Notes travel to the
// parent through a pipe; the parent waits for the child's exit code.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "child_run.h"
#include "client_state.h"
#include "client_test_seams.h"
#include "posix/headless.h"
#include "progress_window.h"
#include "system.h"
#include "update_client.h"
#include "update_server_harness.h"

namespace flow_test {

using namespace server_test;

// The texts of the built-in catalogue (Windows-1252), as the window must
// show them.
inline const std::map<int, std::string>& french() {
  static const std::map<int, std::string> texts = {
      {1, "Vantrel"},
      {2, "Version disponible : "},
      {3, "Bienvenue"},
      {4, "Version install\xE9 : "},
      {5, ""},
      {6, "Recherche d'une mise \xE0 jour de Vantrel..."},
      {7,
       "T\xE9l\xE9"
       "chargement de la mise \xE0 jour de Vantrel..."},
      {8, "Recherche d'une mise \xE0 jour de Parvisol..."},
      {9, "Connexion Impossible, v\xE9rifiez votre PareFeu..."},
      {10, "Pas de mise \xE0 jour disponible"},
      {11, "Une mise \xE0 jour est disponible"},
      {13, "Une erreur s'est produite"},
  };
  return texts;
}
inline const std::string& entry(int n) {
  return french().at(n);
}
// A case table's text with each "{N}" replaced by entry N.
inline std::string with_entries(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const std::size_t close = text[i] == '{' ? text.find('}', i) : std::string::npos;
    if (close != std::string::npos && close > i + 1 &&
        text.find_first_not_of("0123456789", i + 1) == close) {
      out += entry(std::stoi(text.substr(i + 1, close - i - 1)));
      i = close;
    } else {
      out += text[i];
    }
  }
  return out;
}

// What a flow's child reported.
using flow_result = child_run::result;

// ---- inside the child ---------------------------------------------------------

namespace child {

inline int& note_fd() {
  static int fd = -1;
  return fd;
}
inline std::string& server_base() {
  static std::string base;
  return base;
}
inline std::thread::id& main_thread() {
  static std::thread::id id;
  return id;
}

inline void note(const std::string& key, const std::string& value) {
  child_run::note(note_fd(), key, value);
}

inline std::string status_text() {
  const auto bar = headless::status_bar(status_bar);
  if (!bar || bar->texts.empty()) return {};
  return bar->texts[0];
}
inline std::string control_text(int number) {
  const auto c = headless::control(number);
  return c ? c->text : std::string("(none)");
}
inline std::string button_state() {
  const auto c = headless::control(update_button);
  if (!c) return "none";
  return c->enabled ? "enabled" : "disabled";
}
inline int progress() {
  const auto c = headless::control(progress_bar);
  return c ? c->state : -1;
}
// The offer is on screen: the button is enabled and the status says so. The
// button alone is not enough: it is briefly enabled between the window's
// showing and its first disabling.
inline bool offer_shown() {
  return button_state() == "enabled" && status_text() == entry(11);
}
inline bool window_open() {
  return headless::window(progress_window).has_value();
}

// Notes the window's state under prefix.
inline void note_window(const std::string& prefix) {
  const auto w = headless::window(progress_window);
  note(prefix + ".window", w ? "open" : "none");
  if (w) note(prefix + ".title", w->title);
  note(prefix + ".status", status_text());
  note(prefix + ".available", control_text(available_version_label));
  note(prefix + ".installed", control_text(installed_version_label));
  note(prefix + ".button", button_state());
  note(prefix + ".progress", std::to_string(progress()));
}

inline bool wait_for(const std::function<bool()>& condition,
                     std::chrono::milliseconds timeout = std::chrono::seconds(15)) {
  return headless::wait_until(condition, timeout);
}
inline bool wait_status(const std::string& text,
                        std::chrono::milliseconds timeout = std::chrono::seconds(15)) {
  return wait_for([&] { return status_text() == text; }, timeout);
}

inline void at_end() {
  note("end.thread", std::this_thread::get_id() == main_thread() ? "ui" : "worker");
  note_window("end");
  note("end.auto_mode", auto_mode);
  note("end.animation_stop", std::to_string(animation_stop.load()));
  note("end.download_url", download_url);
  const auto boxes = headless::message_boxes();
  note("end.boxes", std::to_string(boxes.size()));
  for (const auto& box : boxes) {
    note("end.box",
         "title=" + box.title + "|text=" + box.text + "|flags=" + std::to_string(box.flags));
  }
}

inline void point_at_server() {
  note("fixed.module_check_url", module_check_url);
  note("fixed.update_check_url", update_check_url);
  note("fixed.module_version", module_version);
  note("fixed.auto_mode", auto_mode);
  if (!server_base().empty()) {
    module_check_url = server_base() + "/tessarin/version_module_update.php";
    update_check_url = server_base() + "/tessarin/update.php";
  }
}

}  // namespace child

// The parent's sockets (a port held to refuse connections, say) must not
// stay bound in the child.
inline void close_inherited_sockets() {
  std::vector<int> sockets;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    const int fd = std::atoi(entry.path().filename().c_str());
    struct stat info {};
    if (fd > 2 && fstat(fd, &info) == 0 && S_ISSOCK(info.st_mode)) sockets.push_back(fd);
  }
  for (const int fd : sockets) close(fd);
}

using driver = std::function<void()>;

// Observers that every flow installs: each program start as it is asked for
// ("start" = file, parameters and run flags joined by "|"), and each state
// that the user-interface thread gives the progress bar ("ui.progress").
inline void observe_starts_and_progress() {
  headless::on_program_start([](const std::string& file, const std::string& parameters, int flags) {
    child::note("start", file + "|" + parameters + "|" + std::to_string(flags));
  });
  headless::on_control_state([](int control, int value) {
    if (control == progress_bar && std::this_thread::get_id() == child::main_thread())
      child::note("ui.progress", std::to_string(value));
  });
}

// Runs the client in folder with the command line (the program's name
// first) against the server at server_base ("" keeps the compiled-in
// host). The driver runs on its own thread beside the client and returns
// when it is done; the client must end by itself within the time limit.
// observe, when given, runs in the child before the client starts: for
// observers of calls the client makes from its start on.
inline flow_result run_flow(const fs::path& folder, const std::string& command_line,
                            const std::string& server_base, const driver& drive = {},
                            std::chrono::seconds limit = std::chrono::seconds(40),
                            const driver& observe = {}) {
  return child_run::run(
      [&](int fd) {
        child::note_fd() = fd;
        close_inherited_sockets();
        if (chdir(folder.c_str()) != 0) _exit(90);
        fs::create_directories(folder / "temp");
        setenv("Temp", (folder / "temp").c_str(), 1);
        for (const char* name :
             {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
          unsetenv(name);
        }
        setenv("STANDIN_LOG", (folder / "standin.log").c_str(), 1);
        child::server_base() = server_base;
        child::main_thread() = std::this_thread::get_id();
        set_command_line(command_line);
        client_test_seams seams;
        seams.after_fixed_values = child::point_at_server;
        seams.at_end = child::at_end;
        set_client_test_seams(seams);
        observe_starts_and_progress();
        if (observe) observe();
        std::thread([drive] {
          if (drive) drive();
          child::note("driver", "done");
        }).detach();
        run_update_client();
      },
      limit);
}

// ---- product folders ----------------------------------------------------------

// A definitions file "eas" whose first entry is stored plain.
inline std::string plain_pack(const std::string& first_entry) {
  std::string pack;
  auto u32 = [&](std::size_t v) {
    for (int i = 0; i < 4; ++i) pack += static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  u32(first_entry.size());
  u32(first_entry.size());
  pack += first_entry;
  return pack;
}

struct product_layout {
  std::string language_ini = "francais.txt\r\n";  // empty optional: no langue.ini
  bool has_language_ini = true;
  std::string definitions_version = "2024.05.01";
  std::string definitions_date = "01/05/2024";
  bool has_definitions = true;
};

inline void lay_out(const fs::path& folder, const product_layout& p = {}) {
  if (p.has_language_ini) write_file(folder / "langue.ini", p.language_ini);
  if (p.has_definitions) {
    write_file(folder / "eas", plain_pack("version_definition=" + p.definitions_version +
                                          "\r\ndate=" + p.definitions_date + "\r\n"));
  }
}

// The tests' fixed key pairs (tests/fixtures/signing).
inline fs::path signing_fixtures() {
  return fs::path(SOURCE_DIR) / "tests" / "fixtures" / "signing";
}

// The update server's options that make it sign with the tests' key.
inline std::vector<std::string> signing_options() {
  return {"--sign-key", (signing_fixtures() / "test_key.secret").string(), "--sign-tool",
          (fs::path(BUILD_DIR) / "tools" / "update_sign").string()};
}

// The stand-in program of the build (records its starts in STANDIN_LOG).
inline fs::path standin_program() {
  return fs::path(BUILD_DIR) / "tools" / "standin";
}

struct start_record {
  std::string program, folder, command_line;
};

inline std::vector<start_record> starts(const fs::path& folder) {
  std::vector<start_record> records;
  for (const std::string& line : lines_of(read_file(folder / "standin.log"))) {
    records.push_back({json_field(line, "program"), json_field(line, "folder"),
                       json_field(line, "command_line")});
  }
  return records;
}

// The client does not wait for what it starts: waits until count starts are
// recorded (or a few seconds passed).
inline std::vector<start_record> wait_for_starts(const fs::path& folder, std::size_t count) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  std::vector<start_record> seen;
  while ((seen = starts(folder)).size() < count && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return seen;
}

// Routes of a server that answers both scripts.
inline std::string module_reply(const std::string& version, const std::string& url = {},
                                const std::string& extra = {}) {
  return settings_route({{"version", version}, {"url", url}}, extra);
}
inline std::string update_reply(const std::string& verdict, const std::string& url = {},
                                const std::string& extra = {}) {
  return settings_route(
      {{"update", verdict}, {"url", url}, {"version", "5.2"}, {"date", "12/03/2024"}}, extra);
}

constexpr const char* module_path = "/tessarin/version_module_update.php";
constexpr const char* update_path = "/tessarin/update.php";

}  // namespace flow_test
