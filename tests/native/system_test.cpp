// System services on the POSIX backend over real files and processes:
// command-line splitting, file size limits, copy, starting programs (the
// stand-in), message boxes, the process's end. The portable tables of the
// services are in services_test.cpp, which runs on both platforms.
#include "system.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "case_names.h"
#include "child_run.h"
#include "json_field.h"
#include "posix/headless.h"
#include "service_fixtures.h"
#include "system_rules.h"

namespace {

namespace fs = std::filesystem;
using service_test::current_folder_scope;
using service_test::scratch_folder;
using strings = std::vector<std::string>;
}  // namespace

// The backend's command line text (what next_program_parameter reads when
// no line was set).
std::string platform_command_line();

namespace {

// ---- command line ---------------------------------------------------------

struct split_case {
  const char* what;
  std::string line;
  strings items;  // the program's name first
};

// A failing row is shown by its description, not its object's bytes.
void PrintTo(const split_case& row, std::ostream* out) {
  *out << row.what;
}

// Only the blank separates items; tabs stay inside them. A quote opens a quoted item only at the
// start of an item, and its closing quote ends that item even mid-word. An unclosed quote runs to
// the end of the line.
std::vector<split_case> split_cases() {
  return {
      {"quoted program path with blanks, then auto",
       "\"C:\\Program Files\\Tessarin\\update_client.exe\" auto",
       {"C:\\Program Files\\Tessarin\\update_client.exe", "auto"}},
      {"quoted parameter", "prog two \"words in\" three", {"prog", "two", "words in", "three"}},
      {"a quote closing mid-word starts the next item", "prog \"ab\"cd", {"prog", "ab", "cd"}},
      {"a quote inside an unquoted item is ordinary", "prog ab\"cd\" e", {"prog", "ab\"cd\"", "e"}},
      {"runs of blanks count as one", "prog   a     b", {"prog", "a", "b"}},
      {"leading and trailing blanks", "   prog a   ", {"prog", "a"}},
      {"tabs are ordinary characters", "prog a\tb \tc", {"prog", "a\tb", "\tc"}},
      {"unclosed quote runs to the end", "prog \"a b", {"prog", "a b"}},
      {"empty quoted item", "prog \"\" x", {"prog", "", "x"}},
      {"two quoted items back to back", "prog \"a\"\"b\"", {"prog", "a", "b"}},
      {"quoted item then blank", "\"p q\" \"r\" s", {"p q", "r", "s"}},
      {"program only", "prog", {"prog"}},
      {"empty line", "", {}},
      {"blanks only", "    ", {}},
      {"bytes above 127", "prog caf\xE9", {"prog", "caf\xE9"}},
  };
}

class SplitTable : public ::testing::TestWithParam<split_case> {};

TEST_P(SplitTable, Items) {
  const split_case& c = GetParam();
  // The program's name is the first item of the result, as in the rows' items.
  EXPECT_EQ(split_command_line(c.line), c.items) << c.what;
}

INSTANTIATE_TEST_SUITE_P(Cases, SplitTable, ::testing::ValuesIn(split_cases()), case_name());

// next_program_parameter skips the program's name, returns the items in order, and then keeps
// returning "". A new set_command_line starts the sequence again from its own first parameter.
TEST(ProgramParameters, NextParameterThenEmptyTexts) {
  set_command_line("\"/opt/my programs/update_client\" auto");
  EXPECT_EQ(next_program_parameter(), "auto");
  EXPECT_EQ(next_program_parameter(), "");
  EXPECT_EQ(next_program_parameter(), "");

  set_command_line("prog two \"words in\" three");
  EXPECT_EQ(next_program_parameter(), "two");
  EXPECT_EQ(next_program_parameter(), "words in");
  EXPECT_EQ(next_program_parameter(), "three");
  EXPECT_EQ(next_program_parameter(), "");
}

// argc is 5 and argv ends with nullptr. Splitting the recorded text must give back every argument,
// including the one with blanks, the empty one and the one holding a tab.
TEST(ProgramParameters, RecordedArgumentsSplitBack) {
  char a0[] = "/opt/my dir/prog", a1[] = "auto", a2[] = "two words", a3[] = "", a4[] = "a\tb";
  char* argv[] = {a0, a1, a2, a3, a4, nullptr};
  record_program_arguments(5, argv);
  EXPECT_EQ(split_command_line(platform_command_line()),
            (strings{"/opt/my dir/prog", "auto", "two words", "", "a\tb"}));
}

// ---- file size, copy ------------------------------------------------------

TEST(FileSize, PathLengthLimit) {
  // A real file whose path has exactly 1,023 characters is looked up; the
  // same file named with one more character is not.
  scratch_folder folder;
  // Adds 200-character folders while another would still leave room. The loop stops once size +
  // 201 reaches 1,013, so size is between 812 and 1,012 and the file name below is 10 to 210
  // characters, keeping every component short.
  std::string path = folder.path().string();
  while (path.size() + 1 + 200 < 1023 - 10) {
    path += "/" + std::string(200, 'd');
  }
  fs::create_directories(path);
  path += "/" + std::string(1023 - path.size() - 1, 'f');
  ASSERT_EQ(path.size(), 1023u);
  std::ofstream(path) << "abc";
  // file_size takes the system form with backslashes, so each '/' is turned into '\\'.
  std::string system = path;
  for (char& c : system) {
    if (c == '/') c = '\\';
  }
  EXPECT_EQ(file_size(system), 3);
  // One leading backslash makes the same file's name 1,024 characters, which is refused with -1.
  EXPECT_EQ(file_size("\\" + system), -1) << "1,024 characters";
  EXPECT_EQ(file_size(std::string(5000, 'x')), -1);
}

// The old destination is longer than the source. Reading exactly "new" shows none of its tail
// survives.
TEST(FileCopy, ReplacesAnExistingDestination) {
  scratch_folder folder;
  folder.write("new.txt", "new");
  folder.write("old.txt", "old and much longer contents");
  EXPECT_NE(file_copy(folder.system_path("new.txt"), folder.system_path("old.txt")), 0);
  EXPECT_EQ(folder.read("old.txt"), "new");
  EXPECT_EQ(folder.read("new.txt"), "new");
}

TEST(FileCopy, CreatesAndKeepsBytesAndPermissions) {
  scratch_folder folder;
  std::string bytes;
  // i * 7 cast to char runs through every byte value, zero included, across 300,000 bytes.
  for (int i = 0; i < 300000; ++i) bytes += static_cast<char>(i * 7);
  const fs::path source = folder.write("prog", bytes);
  // owner_all leaves only the owner's read, write and execute bits. The copy must keep execute.
  fs::permissions(source, fs::perms::owner_all);
  ASSERT_NE(file_copy(folder.system_path("prog"), folder.system_path("copy")), 0);
  EXPECT_EQ(folder.read("copy"), bytes);
  EXPECT_EQ(fs::status(folder.path() / "copy").permissions() & fs::perms::owner_exec,
            fs::perms::owner_exec);
}

// Each failure returns 0 without touching files. Covered: a missing source (no "x" appears), a
// folder as source, a folder as destination, a file onto itself, and an empty destination.
TEST(FileCopy, FailuresLeaveFilesAlone) {
  scratch_folder folder;
  folder.write("a.txt", "keep");
  fs::create_directory(folder.path() / "dir");
  EXPECT_EQ(file_copy(folder.system_path("missing"), folder.system_path("x")), 0);
  EXPECT_FALSE(fs::exists(folder.path() / "x"));
  EXPECT_EQ(file_copy(folder.system_path("dir"), folder.system_path("x")), 0);
  EXPECT_EQ(file_copy(folder.system_path("a.txt"), folder.system_path("dir")), 0);
  // Onto itself: refused rather than emptied.
  EXPECT_EQ(file_copy(folder.system_path("a.txt"), folder.system_path("a.txt")), 0);
  EXPECT_EQ(folder.read("a.txt"), "keep");
  EXPECT_EQ(file_copy(folder.system_path("a.txt"), ""), 0);
}

// Names in a folder, for checking that nothing is left behind.
std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename());
  return names;
}

// Limits the size of files this process writes while in scope; writes past
// it fail with EFBIG (root is bound by it too) instead of raising SIGXFSZ.
class file_size_limit {
 public:
  // The old limit is saved first so the destructor can restore it. Only the soft limit changes;
  // the hard limit is kept. ok_ is false when setrlimit refuses, for example with bytes above the
  // hard limit. Ignoring SIGXFSZ keeps an oversized write from ending the process.
  explicit file_size_limit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved_;
    limit.rlim_cur = bytes;
    ok_ = setrlimit(RLIMIT_FSIZE, &limit) == 0;
  }
  // Restores the saved limit and the earlier handler even when setting the limit failed.
  ~file_size_limit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, old_handler_);
  }
  bool ok() const { return ok_; }

 private:
  rlimit saved_{};
  void (*old_handler_)(int) = nullptr;
  bool ok_ = false;
};

// A help file whose copy fails part-way must not cost the installed one.
TEST(FileCopy, FailurePartWayKeepsThePreviousDestinationAndLeavesNoFile) {
  // 300,000 letter bytes. A limit of half, 150,000 bytes, lets the copy start and fail partway.
  std::string large;
  for (int i = 0; i < 300000; ++i) large += static_cast<char>('a' + i % 26);
  const std::string previous = "previous help file";

  {
    SCOPED_TRACE("writing stops part-way");
    scratch_folder folder;
    folder.write("fr.chm", large);
    folder.write("aide.chm", previous);
    // After a failed copy the folder must hold the same names, so no temporary file is left, and
    // aide.chm must keep its old bytes.
    const std::set<std::string> before = names_in(folder.path());
    int result = 0;
    {
      // Half the source fits: the copy fails in the middle of its writes.
      file_size_limit limit(large.size() / 2);
      ASSERT_TRUE(limit.ok());
      // The result is kept so the checks run after the inner block, once the limit is lifted.
      result = file_copy(folder.system_path("fr.chm"), folder.system_path("aide.chm"));
    }
    EXPECT_EQ(result, 0);
    const std::string kept = folder.read("aide.chm");
    EXPECT_TRUE(kept == previous) << kept.size() << " bytes instead of the previous file";
    EXPECT_EQ(names_in(folder.path()), before);
  }
  {
    // A regular file whose reading fails: this process's memory from
    // address 0, which is never mapped.
    SCOPED_TRACE("the source fails on reading");
    scratch_folder folder;
    folder.write("aide.chm", previous);
    const std::set<std::string> before = names_in(folder.path());
    char probe;
    // Reading /proc/self/mem at offset 0 is tried first. If it succeeded, the copy below would not
    // be a read failure.
    const int fd = ::open("/proc/self/mem", O_RDONLY);
    ASSERT_GE(fd, 0);
    const ssize_t got = ::read(fd, &probe, 1);
    ::close(fd);
    ASSERT_LT(got, 0) << "reading /proc/self/mem at 0 must fail for this case to mean anything";
    EXPECT_EQ(file_copy("/proc/self/mem", folder.system_path("aide.chm")), 0);
    const std::string kept = folder.read("aide.chm");
    EXPECT_TRUE(kept == previous) << kept.size() << " bytes instead of the previous file";
    EXPECT_EQ(names_in(folder.path()), before);
  }
  {
    SCOPED_TRACE("a successful copy leaves only the destination");
    scratch_folder folder;
    folder.write("fr.chm", large);
    folder.write("aide.chm", previous);
    const std::set<std::string> before = names_in(folder.path());
    // A successful copy adds no name either: only aide.chm changes, and it now holds the source.
    EXPECT_NE(file_copy(folder.system_path("fr.chm"), folder.system_path("aide.chm")), 0);
    EXPECT_TRUE(folder.read("aide.chm") == large);
    EXPECT_EQ(names_in(folder.path()), before);
  }
}

// ---- starting programs ----------------------------------------------------

struct standin_line {
  std::string program, folder, command_line;
};

// The stand-in's JSON lines.
std::vector<standin_line> read_log(const fs::path& log) {
  // A missing log makes the stream fail and the loop never run, giving an empty list.
  std::vector<standin_line> lines;
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);) {
    lines.push_back({json_field(line, "program"), json_field(line, "folder"),
                     json_field(line, "command_line")});
  }
  return lines;
}

class RunProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path standin = fs::path(BUILD_DIR) / "tools" / "standin";
    ASSERT_TRUE(fs::exists(standin)) << "build the standin target";
    fs::create_directories(folder_.path() / "app");
    fs::create_directories(folder_.path() / "other");
    fs::copy_file(standin, folder_.path() / "app" / "vantrel");
    fs::copy_file(standin, folder_.path() / "tessarin");
    folder_.write("document.txt", "not a program");
    log_ = folder_.path() / "standin.log";
    setenv("STANDIN_LOG", log_.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("STANDIN_LOG");
    unsetenv("STANDIN_DELAY_MS");
  }
  // Polls up to 1,000 times at 10 ms, about ten seconds, until count lines exist. It then returns
  // whatever is there, and callers check the size.
  std::vector<standin_line> wait_for_lines(std::size_t count) {
    for (int i = 0; i < 1000 && read_log(log_).size() < count; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return read_log(log_);
  }
  scratch_folder folder_;
  fs::path log_;
};

TEST_F(RunProgram, WorkingFolderRuleAndParameters) {
  // Relative file names below resolve against the scratch folder for the rest of this test.
  current_folder_scope inside(folder_.path());
  const std::string root = fs::current_path().string();
  // The expected line uses '/' where the file was given with '\\', followed by the parameters
  // after one blank as given. Without a folder part, the working folder is the caller's.
  const struct {
    const char* what;
    std::string file, parameters, folder;
    std::string expected_folder, expected_line;
  } cases[] = {
      {"folder of the file's path", "app\\vantrel", "auto \"two words\" x\"y\"", "", root + "/app",
       "app/vantrel auto \"two words\" x\"y\""},
      {"given folder wins", "app\\vantrel", "", folder_.system_path("other"), root + "/other",
       "app/vantrel"},
      {"no folder part: the caller's folder", "tessarin", "", "", root, "tessarin"},
      {"absolute path", folder_.system_path("app\\vantrel"), "a", "", root + "/app",
       folder_.path().string() + "/app/vantrel a"},
  };
  // Each case adds one line, so the log must reach 1, 2, 3 and then 4 lines.
  std::size_t expected_count = 0;
  for (const auto& c : cases) {
    EXPECT_NE(run_program(c.file, c.parameters, c.folder, run_wait), 0) << c.what;
    const std::vector<standin_line> lines = wait_for_lines(++expected_count);
    ASSERT_EQ(lines.size(), expected_count) << c.what;
    EXPECT_EQ(lines.back().folder, c.expected_folder) << c.what;
    EXPECT_EQ(lines.back().command_line, c.expected_line) << c.what;
  }
}

TEST_F(RunProgram, WithoutWaitTheProgramStillRunsOnce) {
  current_folder_scope inside(folder_.path());
  // The program has no wait flag here. After its line appears, 100 ms more must bring no second
  // line.
  EXPECT_NE(run_program("app\\vantrel"), 0);
  const std::vector<standin_line> lines = wait_for_lines(1);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].program, "vantrel");
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(read_log(log_).size(), 1u);
}

TEST_F(RunProgram, WaitReturnsAfterTheProgramEnded) {
  current_folder_scope inside(folder_.path());
  setenv("STANDIN_DELAY_MS", "300", 1);
  EXPECT_NE(run_program("tessarin", "", "", run_wait | run_hidden), 0);
  EXPECT_EQ(read_log(log_).size(), 1u) << "the line is written before the program ends";
}

TEST_F(RunProgram, WhatCannotBeStartedGivesZero) {
  current_folder_scope inside(folder_.path());
  const struct {
    const char* what;
    std::string file, folder;
  } cases[] = {
      {"missing file", "missing", ""},
      {"empty name", "", ""},
      {"a document", "document.txt", ""},
      {"a folder", "app", ""},
      {"missing working folder", "tessarin", "no such folder"},
  };
  // Nothing may start, with or without waiting, so the log stays empty.
  for (const auto& c : cases) {
    EXPECT_EQ(run_program(c.file, "", c.folder, run_wait), 0) << c.what;
    EXPECT_EQ(run_program(c.file, "", c.folder, 0), 0) << c.what;
  }
  EXPECT_TRUE(read_log(log_).empty());
}

// ---- message boxes, process end -------------------------------------------

TEST(MessageBoxes, RecordedAndAnsweredWithOk) {
  // The headless backend records each box. The check counts from the earlier total, since other
  // tests may have added boxes.
  const std::size_t before = headless::message_boxes().size();
  EXPECT_EQ(message_box("", "Erreur dans la lecture des langues", message_stop), 1);
  const std::vector<headless::message_record> boxes = headless::message_boxes();
  ASSERT_EQ(boxes.size(), before + 1);
  EXPECT_EQ(boxes.back().title, "");
  EXPECT_EQ(boxes.back().text, "Erreur dans la lecture des langues");
  // message_stop is recorded as flags 16.
  EXPECT_EQ(boxes.back().flags, 16);
}

TEST(ProcessEnd, EndsWithTheCodeAfterFlushingOutput) {
  scratch_folder folder;
  const fs::path out = folder.path() / "out.txt";
  // Pending output is flushed first so the child does not carry a copy of it.
  std::fflush(nullptr);
  const child_run::result r = child_run::run(
      [&](int) {
        // _exit skips flushing and gives 99, so a failed redirect cannot pass for exit code 7.
        if (std::freopen(out.c_str(), "w", stdout) == nullptr) _exit(99);
        std::printf("buffered, not yet written");
        // The printf text has no newline, so it is still buffered. The file must hold it, which
        // shows process_end flushes before ending with 7.
        process_end(7);
      },
      std::chrono::seconds(60));
  // The run is given up to 60 seconds and must have ended by exiting.
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.exit_code, 7);
  EXPECT_EQ(scratch_folder::read_bytes(out), "buffered, not yet written");
}

}  // namespace
