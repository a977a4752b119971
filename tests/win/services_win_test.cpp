// The Windows backend of the shared services on real files, run under Wine
// by tests/wine/test_services.py from a scratch folder that holds the
// stand-in program as app\vantrel.exe, app\traducteur.exe and tessarin.exe:
// what only Windows has (drive names, sharing modes, hidden files, the
// command line of a started copy, starting programs, message boxes). The
// portable tables (sizes, scans, threads, environment, settings, numbered
// files) run under Wine as Windows programs of their own.
//
//   services_win_test.exe run          the GoogleTest tables below, in
//                                      order (a later one uses what an
//                                      earlier one made in the folder)
//   services_win_test.exe parameters   prints each program parameter as
//                                      [text], one per line (used by "run"
//                                      on copies of itself)
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "files.h"
#include "settings.h"
#include "system.h"

namespace {

// The parameters "run" was given, as the program itself split them.
std::string& arguments_seen() {
  static std::string seen;
  return seen;
}

void write_bytes(const std::string& path, const std::string& bytes) {
  HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  DWORD put = 0;
  if (h != INVALID_HANDLE_VALUE) {
    WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &put, nullptr);
    CloseHandle(h);
  }
}

std::string read_bytes(const std::string& path) {
  std::string bytes;
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return bytes;
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(h, buffer, sizeof buffer, &got, nullptr) && got > 0) bytes.append(buffer, got);
  CloseHandle(h);
  return bytes;
}

std::string current_directory() {
  char buffer[MAX_PATH];
  const DWORD n = GetCurrentDirectoryA(sizeof buffer, buffer);
  return std::string(buffer, n < sizeof buffer ? n : 0);
}

std::string own_path() {
  char buffer[MAX_PATH];
  const DWORD n = GetModuleFileNameA(nullptr, buffer, sizeof buffer);
  return std::string(buffer, n < sizeof buffer ? n : 0);
}

int count_lines(const std::string& path) {
  int lines = 0;
  for (char c : read_bytes(path)) lines += c == '\n';
  return lines;
}

// ---- command line -----------------------------------------------------------

// Runs a copy of this program under the given command line and returns
// what it printed in "parameters" mode.
std::string run_with_command_line(const std::string& program, const std::string& line) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  const std::string out_name = "parameters.out";
  HANDLE out = CreateFileA(out_name.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                           CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = out;
  startup.hStdError = out;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  PROCESS_INFORMATION process{};
  std::vector<char> writable(line.begin(), line.end());
  writable.push_back('\0');
  const BOOL started = CreateProcessA(program.c_str(), writable.data(), nullptr, nullptr, TRUE, 0,
                                      nullptr, nullptr, &startup, &process);
  CloseHandle(out);
  if (!started) return "(not started)";
  WaitForSingleObject(process.hProcess, 30000);
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  std::string text = read_bytes(out_name);
  std::string cleaned;
  for (char c : text) {
    if (c != '\r') cleaned += c;
  }
  return cleaned;
}

TEST(WindowsCommandLine, OwnLineAsTheWineLoaderGaveIt) {
  EXPECT_EQ(arguments_seen(), "[run]");
}

TEST(WindowsCommandLine, StartedCopiesSplitTheirLines) {
  CreateDirectoryA("with blanks", nullptr);
  const std::string copy = current_directory() + "\\with blanks\\svc copy.exe";
  ASSERT_NE(CopyFileA(own_path().c_str(), copy.c_str(), FALSE), 0) << "copy of the test program";
  const struct {
    const char* what;
    std::string line;
    std::string printed;
  } cases[] = {
      {"quoted program path with blanks, then auto", "\"" + copy + "\" parameters auto",
       "[parameters]\n[auto]\n"},
      {"quoted parameter", "\"" + copy + "\" parameters two \"words in\" three",
       "[parameters]\n[two]\n[words in]\n[three]\n"},
      {"quote closing mid-word", "\"" + copy + "\" parameters \"ab\"cd",
       "[parameters]\n[ab]\n[cd]\n"},
      {"runs of blanks, tabs ordinary", "\"" + copy + "\"   parameters   a\tb   c",
       "[parameters]\n[a\tb]\n[c]\n"},
      {"program name quoted and followed directly", "\"" + copy + "\"parameters x",
       "[parameters]\n[x]\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(run_with_command_line(copy, c.line), c.printed) << "GetCommandLineA: " << c.what;
  }
}

// ---- file_size: what only Windows names ---------------------------------------
// (The table of files, folders, missing and over-long paths is
// services_test's, which runs under Wine too.)

TEST(WindowsFileSize, DriveRootsAndAMissingDrive) {
  EXPECT_EQ(file_size("C:\\"), -2) << "a drive root";
  EXPECT_EQ(file_size("C:"), -2) << "a drive root";
  EXPECT_EQ(file_size("c:"), -2) << "in lower case";
  const DWORD drives = GetLogicalDrives();
  for (char letter = 'Y'; letter > 'D'; --letter) {
    if (!(drives & (1u << (letter - 'A')))) {
      const std::string name = std::string(1, letter) + ":";
      EXPECT_EQ(file_size(name), -1) << "missing drive " << name;
      EXPECT_EQ(file_size(name + "\\"), -1) << "missing drive " << name << "\\";
      break;
    }
  }
}

TEST(WindowsFileSize, WildcardsNameNoFile) {
  CreateDirectoryA("sizes", nullptr);
  write_bytes("sizes\\five.txt", "12345");
  const struct {
    const char* path;
    long long size;
  } cases[] = {
      {"sizes\\five.txt", 5},
      {"sizes\\*.txt", -1},
      {"sizes\\fiv?.txt", -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(file_size(c.path), c.size) << "file_size of [" << c.path << "]";
  }
}

// ---- settings and numbered files ---------------------------------------------

TEST(WindowsSettings, ReadWhileHeldWithReadSharingOnly) {
  ASSERT_NE(file_create(0, "s.ini"), 0);
  EXPECT_EQ(file_write_line("  VERSION =   1.2"), 19u);
  file_write_line("; comment");
  file_write_line("url=a?b=c");
  file_write_line("empty=");
  file_write_line("[group]");
  file_write_line("below=1");
  EXPECT_EQ(file_write_line(""), 2u) << "a line of nothing writes CR LF";
  EXPECT_EQ(file_write_text(""), 0u);
  file_close(0);

  ASSERT_NE(settings_open("s.ini"), 0);
  EXPECT_EQ(settings_read("version", "d"), "1.2");
  EXPECT_EQ(settings_read("url", "d"), "a?b=c");
  EXPECT_EQ(settings_read("empty", "d"), "") << "empty value";
  EXPECT_EQ(settings_read("below", "d"), "d") << "below a group header";
  // Held with read sharing only: readers may open it, writers and deleters may not.
  HANDLE reader =
      CreateFileA("s.ini", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_NE(reader, INVALID_HANDLE_VALUE) << "readable by others while open";
  if (reader != INVALID_HANDLE_VALUE) CloseHandle(reader);
  HANDLE writer = CreateFileA("s.ini", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  EXPECT_EQ(writer, INVALID_HANDLE_VALUE) << "not writable by others while open";
  if (writer != INVALID_HANDLE_VALUE) CloseHandle(writer);
  EXPECT_EQ(file_delete("s.ini"), 0) << "cannot be deleted while open";
  settings_close();
  EXPECT_EQ(settings_read("version", "d"), "d") << "read after close";
  EXPECT_NE(file_delete("s.ini"), 0) << "deleted after close";
  EXPECT_EQ(settings_open("s.ini"), 0) << "a missing file";
  CreateDirectoryA("sizes", nullptr);
  EXPECT_EQ(settings_open("sizes"), 0) << "a folder";
}

TEST(WindowsNumberedFiles, ReadLinesAndShareWriting) {
  write_bytes("lines.txt", "one\r\ntwo\rthree\nfour");
  ASSERT_NE(file_open_read(1, "lines.txt"), 0);
  std::string got;
  for (int i = 0; i < 6; ++i) got += "[" + file_read_line() + "]";
  EXPECT_EQ(got, "[one][two][three][four][][]") << "lines over CR LF, CR, LF";
  // Numbered files opened for reading let others write.
  HANDLE other = CreateFileA("lines.txt", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_NE(other, INVALID_HANDLE_VALUE) << "open for reading shares writing";
  if (other != INVALID_HANDLE_VALUE) CloseHandle(other);
  file_close(1);
  EXPECT_EQ(file_read_line(), "") << "no current file after close";
}

// Windows refuses to re-create an existing hidden file with ordinary
// attributes, and file_create then empties it instead, keeping its
// attributes. Wine does not refuse, so here only the outcome is checked.
TEST(WindowsNumberedFiles, HiddenFileIsEmptiedAndKeepsItsAttributes) {
  write_bytes("hidden.txt", "old contents");
  SetFileAttributesA("hidden.txt", FILE_ATTRIBUTE_HIDDEN);
  EXPECT_NE(file_create(10, "hidden.txt"), 0);
  file_write_text("new");
  file_close(10);
  EXPECT_EQ(read_bytes("hidden.txt"), "new");
  const DWORD attributes = GetFileAttributesA("hidden.txt");
  EXPECT_TRUE(attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_HIDDEN))
      << "attributes " << attributes;
  SetFileAttributesA("hidden.txt", FILE_ATTRIBUTE_NORMAL);

  CreateDirectoryA("adir", nullptr);
  EXPECT_EQ(file_create(1, "adir"), 0) << "where a folder stands";
}

TEST(WindowsFileCopy, ReplacesRefusesAndDeletes) {
  write_bytes("copy-old.txt", "old and longer");
  write_bytes("copy-new.txt", "new");
  EXPECT_NE(file_copy("copy-new.txt", "copy-old.txt"), 0) << "onto an existing file";
  EXPECT_EQ(read_bytes("copy-old.txt"), "new") << "replaced the destination";
  EXPECT_EQ(file_copy("missing.txt", "x.txt"), 0) << "a missing file";
  EXPECT_EQ(file_copy("copy-old.txt", ".\\copy-old.txt"), 0) << "onto itself refused";
  EXPECT_EQ(read_bytes("copy-old.txt"), "new") << "onto itself keeps the file";
  EXPECT_NE(file_delete("copy-new.txt"), 0) << "file_delete";
  EXPECT_EQ(file_delete("copy-new.txt"), 0) << "file_delete of a missing file";
}

// The copy is made beside the destination and takes its name last: when
// that fails (here the destination is open without delete sharing), the
// destination keeps its bytes and the copy goes. The source is read-only,
// an attribute that Windows gives the copy too (Wine does not).
TEST(WindowsFileCopy, CopyThatCannotTakeTheNameLeavesTheDestination) {
  write_bytes("held-old.txt", "old help file");
  write_bytes("held-new.txt", "new help file");
  SetFileAttributesA("held-new.txt", FILE_ATTRIBUTE_READONLY);
  const HANDLE holder = CreateFileA("held-old.txt", GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  EXPECT_NE(holder, INVALID_HANDLE_VALUE) << "destination held open";
  EXPECT_EQ(file_copy("held-new.txt", "held-old.txt"), 0) << "onto a held destination";
  CloseHandle(holder);
  EXPECT_EQ(read_bytes("held-old.txt"), "old help file") << "failed copy keeps the destination";
  WIN32_FIND_DATAA found;
  const HANDLE scan = FindFirstFileA("cpy*.tmp", &found);
  EXPECT_EQ(scan, INVALID_HANDLE_VALUE)
      << "failed copy leaves a file beside the destination: "
      << (scan == INVALID_HANDLE_VALUE ? std::string() : std::string(found.cFileName));
  if (scan != INVALID_HANDLE_VALUE) FindClose(scan);
  EXPECT_NE(file_copy("held-new.txt", "held-old.txt"), 0) << "once the destination is free";
  EXPECT_EQ(read_bytes("held-old.txt"), "new help file") << "copy in place";
  SetFileAttributesA("held-new.txt", FILE_ATTRIBUTE_NORMAL);
  SetFileAttributesA("held-old.txt", FILE_ATTRIBUTE_NORMAL);
}

// ---- environment -----------------------------------------------------------------

// Threads and the environment's values are services_test's; that the
// system's Temp is there is the platform's.
TEST(WindowsEnvironment, TempIsSet) {
  EXPECT_FALSE(environment_variable("Temp").empty());
}

// ---- run_program --------------------------------------------------------------

// The stand-in writes one line a start; test_services.py checks the lines.
TEST(WindowsRunProgram, StartsWaitsAndRefuses) {
  const std::string log = environment_variable("STANDIN_LOG");
  ASSERT_FALSE(log.empty()) << "STANDIN_LOG is set";
  CreateDirectoryA("other", nullptr);

  int lines = count_lines(log);
  EXPECT_NE(run_program("app\\vantrel.exe", "auto \"two words\"", "", run_wait), 0)
      << "folder of the file's path";
  EXPECT_EQ(count_lines(log), ++lines) << "with wait: the stand-in has written";
  EXPECT_NE(run_program("app\\vantrel.exe", "", "other", run_wait), 0) << "given working folder";
  EXPECT_EQ(count_lines(log), ++lines) << "with wait: second line";
  EXPECT_NE(run_program("tessarin.exe", "", "", run_wait | run_hidden), 0)
      << "no folder part, hidden";
  EXPECT_EQ(count_lines(log), ++lines) << "with wait: third line";

  SetEnvironmentVariableA("STANDIN_DELAY_MS", "700");
  EXPECT_NE(run_program("tessarin.exe", "waited", "", run_wait), 0) << "waits (slow program)";
  EXPECT_EQ(count_lines(log), ++lines) << "returns after the program ended";
  SetEnvironmentVariableA("STANDIN_DELAY_MS", nullptr);

  EXPECT_EQ(run_program("missing.exe", "", "", run_wait), 0) << "a missing file";
  EXPECT_EQ(run_program("", "", "", 0), 0) << "nothing";
  // Started last and not waited for: the test driver waits for its line.
  EXPECT_NE(run_program("app\\traducteur.exe"), 0) << "without waiting";
}

// ---- message box ----------------------------------------------------------------

struct box_observation {
  HWND foreground = nullptr, other = nullptr, hidden = nullptr;
  bool seen = false;
  HWND owner = nullptr;
  bool foreground_enabled = false, other_enabled = true, hidden_enabled = false;
};

BOOL CALLBACK find_box(HWND window, LPARAM found) {
  DWORD process = 0;
  GetWindowThreadProcessId(window, &process);
  char name[64] = "";
  GetClassNameA(window, name, sizeof name);
  if (process == GetCurrentProcessId() && std::strcmp(name, "#32770") == 0 &&
      IsWindowVisible(window)) {
    *reinterpret_cast<HWND*>(found) = window;
    return FALSE;
  }
  return TRUE;
}

DWORD WINAPI watch_box(LPVOID parameter) {
  auto* o = static_cast<box_observation*>(parameter);
  for (int i = 0; i < 300; ++i) {
    HWND box = nullptr;
    EnumWindows(find_box, reinterpret_cast<LPARAM>(&box));
    if (box != nullptr) {
      o->seen = true;
      o->owner = GetWindow(box, GW_OWNER);
      o->foreground_enabled = IsWindowEnabled(o->foreground);
      o->other_enabled = IsWindowEnabled(o->other);
      o->hidden_enabled = IsWindowEnabled(o->hidden);
      PostMessageA(box, WM_COMMAND, IDOK, 0);
      return 0;
    }
    Sleep(50);
  }
  return 1;
}

TEST(WindowsMessageBox, OwnedByTheForegroundWindowWithTheOthersDisabled) {
  box_observation o;
  const DWORD style = WS_OVERLAPPEDWINDOW;
  o.foreground = CreateWindowExA(0, "STATIC", "services foreground", style | WS_VISIBLE, 10, 10,
                                 200, 100, nullptr, nullptr, nullptr, nullptr);
  o.other = CreateWindowExA(0, "STATIC", "services other", style | WS_VISIBLE, 300, 10, 200, 100,
                            nullptr, nullptr, nullptr, nullptr);
  o.hidden = CreateWindowExA(0, "STATIC", "services hidden", style, 10, 300, 200, 100, nullptr,
                             nullptr, nullptr, nullptr);
  SetForegroundWindow(o.foreground);
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
  EXPECT_EQ(GetForegroundWindow(), o.foreground) << "test window is the foreground window";

  HANDLE watcher = CreateThread(nullptr, 0, watch_box, &o, 0, nullptr);
  const int answer = message_box("", "services message", message_stop);
  WaitForSingleObject(watcher, 20000);
  CloseHandle(watcher);
  EXPECT_TRUE(o.seen) << "message box shown";
  EXPECT_EQ(answer, 1) << "message box answer is OK";
  EXPECT_EQ(o.owner, o.foreground) << "message box owned by the foreground window";
  EXPECT_FALSE(o.other_enabled) << "other visible window disabled while the box is open";
  EXPECT_TRUE(o.hidden_enabled) << "hidden window left alone";
  EXPECT_TRUE(IsWindowEnabled(o.foreground) && IsWindowEnabled(o.other) &&
              IsWindowEnabled(o.hidden))
      << "windows enabled again after the box";
  DestroyWindow(o.foreground);
  DestroyWindow(o.other);
  DestroyWindow(o.hidden);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = next_program_parameter();
  if (mode == "parameters") {
    std::printf("[%s]\n", mode.c_str());
    for (std::string p = next_program_parameter(); !p.empty(); p = next_program_parameter()) {
      std::printf("[%s]\n", p.c_str());
    }
    return 0;
  }
  if (mode != "run") {
    std::printf("usage: services_win_test run | parameters ...\n");
    return 2;
  }
  std::string rest;
  for (std::string p = next_program_parameter(); !p.empty(); p = next_program_parameter()) {
    rest += "[" + p + "]";
  }
  arguments_seen() = "[" + mode + "]" + rest;
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
