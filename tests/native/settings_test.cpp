// The settings reader over real files: the lookup rules as one table, the
// reader's life cycle, and bad input.
#include "settings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "case_names.h"
#include "input_memory_limit.h"
#include "service_fixtures.h"

namespace {

using service_test::scratch_folder;

// One row of the lookup table. An expected value of "DEF" means the key was not found, so a found
// empty value ("") and a miss stay distinct.
struct lookup_case {
  const char* what;
  std::string text;
  std::string key;
  std::string expected;  // with the default "DEF"
};

// A failing row is shown by its description, not its object's bytes.
void PrintTo(const lookup_case& row, std::ostream* out) {
  *out << row.what;
}

// Must match the "DEF" used in the expected column. PureLookupAndReaderAgree maps a false return
// of settings_lookup to this text, so both paths are checked against one column.
const std::string kDefault = "DEF";

// The rows holding a zero byte use the s suffix (std::string_literals) so the string keeps the
// bytes after '\0'. A plain char array would end the text at the first zero, and those rows would
// test nothing.
std::vector<lookup_case> lookup_cases() {
  using namespace std::string_literals;
  return {
      {"plain line", "version=1.2\n", "version", "1.2"},
      {"blanks around key and value, key case ignored", "  VERSION =   1.2\n", "version", "1.2"},
      {"key given in other case", "version=1.2\n", "VeRsIoN", "1.2"},
      {"trailing blanks belong to the value", "version=1.2  \n", "version", "1.2  "},
      {"no line end at all", "version=1.2", "version", "1.2"},
      {"prefix of the key does not match", "version=1.2\n", "ver", "DEF"},
      {"longer key does not match a shorter one", "ver=1\n", "version", "DEF"},
      {"further equals signs stay in the value", "url=a?b=c\n", "url", "a?b=c"},
      {"group header on the first line hides everything", "[main]\nversion=1\n", "version", "DEF"},
      {"keys below a group header are not found", "a=1\n[g]\nversion=2\n", "version", "DEF"},
      {"keys above a group header are found", "a=1\n[g]\nversion=2\n", "a", "1"},
      {"blanks before the bracket: no group header", "  [g]\nversion=2\n", "version", "2"},
      {"bracket line with = is a value line when indented", " [g]=x\n", "[g]", "x"},
      {"comment line", ";version=1\nversion=2\n", "version", "2"},
      {"comment after leading blanks", "   ;version=1\nversion=2\n", "version", "2"},
      {"no comments at the end of a value", "version=9 ; old\n", "version", "9 ; old"},
      {"first match wins", "date=1\ndate=2\n", "date", "1"},
      {"CR LF line ends: no CR in the value", "a=1\r\nversion=2\r\n", "version", "2"},
      {"CR LF: first key", "a=1\r\nversion=2\r\n", "a", "1"},
      {"lone CR: one single line, first key found", "a=1\rversion=2\r", "a", "1"},
      {"lone CR: later keys are not found", "a=1\rversion=2\r", "version", "DEF"},
      {"empty value is not the default", "version=\nx=1\n", "version", ""},
      {"empty value with CR LF", "version=\r\n", "version", ""},
      {"value of blanks only is empty", "version=   \n", "version", ""},
      {"missing key gives the default", "a=1\n", "version", "DEF"},
      {"line without equals sign is ignored", "version\nversion=3\n", "version", "3"},
      {"byte-order mark sticks to the first key", "\xEF\xBB\xBFversion=1\n", "version", "DEF"},
      {"byte-order mark: second line still found",
       "\xEF\xBB\xBF"
       "a=1\nversion=2\n",
       "version", "2"},
      {"tab is an ordinary character in the key", "\tversion=1\n", "version", "DEF"},
      {"tab is kept in the value", "version=\t1\t\n", "version", "\t1\t"},
      {"tab key matches literally", "\tversion=1\n", "\tversion", "1"},
      {"zero byte ends the usable text", "a=1\0version=2\n"s, "version", "DEF"},
      {"zero byte ends a value",
       "version=1\0"
       "2\n"s,
       "version", "1"},
      {"key with blank inside", "my key=v\n", "my key", "v"},
      {"blank lines are skipped", "\n\n   \nversion=5\n", "version", "5"},
      {"equals sign first: empty key never matches", "=x\nversion=6\n", "version", "6"},
      {"key containing CR does not match", "version\r=1\n", "version", "DEF"},
      {"non-ASCII bytes compare exactly", "cl\xE9=1\n", "CL\xC9", "DEF"},
      {"non-ASCII key found exactly", "cl\xE9=1\n", "cl\xE9", "1"},
      {"empty text", "", "version", "DEF"},
      {"LF only text", "\n", "version", "DEF"},
  };
}

class SettingsLookupTable : public ::testing::TestWithParam<lookup_case> {};

// Each row runs twice over the same bytes: once through settings_lookup on the in-memory text,
// once through settings_open and settings_read on a real file. Both results must equal the one
// expected column.
TEST_P(SettingsLookupTable, PureLookupAndReaderAgree) {
  const lookup_case& c = GetParam();
  std::string value;
  const bool found = settings_lookup(c.text, c.key, value);
  // For example, "version=\n" gives found true and value "", so the row expects "" and not "DEF".
  EXPECT_EQ(found ? value : kDefault, c.expected) << c.what;

  scratch_folder folder;
  folder.write("s.ini", c.text);
  // A failed open makes settings_read return the default. ASSERT stops the row here so that rows
  // expecting "DEF" cannot pass on a file that never loaded.
  ASSERT_NE(settings_open(folder.system_path("s.ini")), 0) << c.what;
  EXPECT_EQ(settings_read(c.key, kDefault), c.expected) << c.what;
  // Closed before the next row, so no row reads text loaded by an earlier one.
  settings_close();
}

INSTANTIATE_TEST_SUITE_P(Cases, SettingsLookupTable, ::testing::ValuesIn(lookup_cases()),
                         case_name());

// crlf is built from lf by replacing each '\n' with "\r\n". The keys cover a plain value, a value
// after a comment line, a value holding '=' and '?', and a missing key. Both the found flag and
// the value must match.
TEST(Settings, CrlfAndLfFilesReadTheSame) {
  const std::vector<std::string> keys = {"version", "date", "url", "missing"};
  const std::string lf = "version=1.2\n; note\ndate=2024-01-01\nurl=http://x/y?a=b\n";
  std::string crlf;
  for (char c : lf) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  for (const std::string& key : keys) {
    std::string a, b;
    const bool found_lf = settings_lookup(lf, key, a);
    const bool found_crlf = settings_lookup(crlf, key, b);
    EXPECT_EQ(found_lf, found_crlf) << key;
    EXPECT_EQ(a, b) << key;
  }
}

// On this miss the out parameter keeps its earlier text, so callers cannot tell a miss from the
// value alone and must use the return.
TEST(Settings, EmptyKeyGivesTheDefault) {
  std::string value = "untouched";
  EXPECT_FALSE(settings_lookup("=x\n", "", value));
  EXPECT_EQ(value, "untouched");
}

// With one argument, settings_read falls back to the empty text for a missing key.
TEST(Settings, DefaultAbsentGivesTheEmptyText) {
  scratch_folder folder;
  folder.write("s.ini", "a=1\n");
  ASSERT_NE(settings_open(folder.system_path("s.ini")), 0);
  EXPECT_EQ(settings_read("b"), "");
  EXPECT_EQ(settings_read("a"), "1");
  settings_close();
}

// After a close, reads give the default. A second close on an already closed reader changes
// nothing.
TEST(Settings, ClosedReaderGivesDefaults) {
  scratch_folder folder;
  folder.write("s.ini", "a=1\n");
  ASSERT_NE(settings_open(folder.system_path("s.ini")), 0);
  settings_close();
  EXPECT_EQ(settings_read("a", "DEF"), "DEF");
  settings_close();  // closing twice is harmless
  EXPECT_EQ(settings_read("a", "DEF"), "DEF");
}

// A failed open also drops the text loaded before it, so "a" now reads as the default rather than
// the old "1".
TEST(Settings, FailedOpenLeavesThePreviousFileClosed) {
  scratch_folder folder;
  folder.write("s.ini", "a=1\n");
  ASSERT_NE(settings_open(folder.system_path("s.ini")), 0);
  EXPECT_EQ(settings_open(folder.system_path("missing.ini")), 0);
  EXPECT_EQ(settings_read("a", "DEF"), "DEF");
}

// While a file is loaded, exactly one descriptor more than before is open. After the close the
// count returns to where it started.
TEST(Settings, ReopeningReplacesTheLoadedText) {
  scratch_folder folder;
  folder.write("one.ini", "a=1\n");
  folder.write("two.ini", "b=2\n");
  const int before = service_test::open_descriptors();
  ASSERT_NE(settings_open(folder.system_path("one.ini")), 0);
  ASSERT_NE(settings_open(folder.system_path("two.ini")), 0);
  EXPECT_EQ(settings_read("a", "DEF"), "DEF");
  EXPECT_EQ(settings_read("b", "DEF"), "2");
  EXPECT_EQ(service_test::open_descriptors(), before + 1) << "the first file stays open";
  settings_close();
  EXPECT_EQ(service_test::open_descriptors(), before);
}

// The text is read at open time. Rewriting the file afterwards does not change what settings_read
// returns.
TEST(Settings, LoadedTextIsASnapshot) {
  scratch_folder folder;
  folder.write("s.ini", "a=1\n");
  ASSERT_NE(settings_open(folder.system_path("s.ini")), 0);
  folder.write("s.ini", "a=2\n");
  EXPECT_EQ(settings_read("a"), "1");
  settings_close();
}

// remove returning true shows the reader no longer holds the file after settings_close.
TEST(Settings, FileCanBeDeletedAfterClose) {
  scratch_folder folder;
  folder.write("s.ini", "a=1\n");
  ASSERT_NE(settings_open(folder.system_path("s.ini")), 0);
  settings_close();
  EXPECT_TRUE(std::filesystem::remove(folder.path() / "s.ini"));
}

// Bad input: each gives a defined result, never a crash or a read beyond
// the loaded text (the suite runs under ASan and UBSan).

TEST(SettingsBadInput, MissingEmptyFolderLongPathOversized) {
  // Set-up for the table below: an empty file, a folder named like a settings file, and an
  // oversized file.
  scratch_folder folder;
  folder.write("empty.ini", "");
  std::filesystem::create_directory(folder.path() / "folder.ini");
  // A file bigger than any settings text (sparse where the file system
  // allows): not loaded.
  const auto huge = folder.write("huge.ini", "");
  // 65 × 1024 × 1024 = 68,157,440 bytes. The empty file is extended to that size and must be
  // refused at open.
  std::filesystem::resize_file(huge, 65 * 1024 * 1024);
  // A 1,100-character name puts the full path past 1,024 characters.
  const std::string long_path = folder.system_path(std::string(1100, 'a'));

  const struct {
    const char* what;
    std::string path;
    bool opens;
  } cases[] = {
      {"missing file", folder.system_path("missing.ini"), false},
      {"empty path", "", false},
      {"empty file", folder.system_path("empty.ini"), true},
      {"a folder", folder.system_path("folder.ini"), false},
      {"a folder with trailing backslash", folder.system_path("folder.ini") + "\\", false},
      {"path of 1,024 characters or more", long_path, false},
      {"oversized file", folder.system_path("huge.ini"), false},
  };
  // Every case, including the empty file that does open, must then give the default for both read
  // forms. Closing after each case keeps an opened file from carrying into the next.
  for (const auto& c : cases) {
    EXPECT_EQ(settings_open(c.path) != 0, c.opens) << c.what;
    EXPECT_EQ(settings_read("version", "DEF"), "DEF") << c.what;
    EXPECT_EQ(settings_read("version"), "") << c.what;
    settings_close();
  }
}

// "version=1.2\r\n" is 13 bytes (7 for the key, 1 for '=', 3 for the value, 2 for CR LF). A cap of
// 12 must make the open fail with nothing held open. A cap of exactly 13 must load.
TEST(SettingsBadInput, TextTheMemoryCannotHoldCountsAsNotLoaded) {
  scratch_folder folder;
  folder.write("s.ini", "version=1.2\r\n");
  const std::string path = folder.system_path("s.ini");
  const int before = service_test::open_descriptors();
  {
    // The cap lasts until the end of this block, when the destructor lifts it. The second cap
    // lasts to the end of the test.
    const input_memory_limit short_of_the_text(12);
    EXPECT_EQ(settings_open(path), 0);
    EXPECT_EQ(settings_read("version", "DEF"), "DEF");
    EXPECT_EQ(settings_read("version"), "");
    // A load refused for memory must not leave the file's descriptor open.
    EXPECT_EQ(service_test::open_descriptors(), before) << "not held open";
  }
  const input_memory_limit just_the_text(13);
  ASSERT_NE(settings_open(path), 0);
  EXPECT_EQ(settings_read("version", "DEF"), "1.2");
  settings_close();
}

TEST(SettingsBadInput, TextWithoutFinalLineEndOrWithOnlyBlanks) {
  // Each ends right inside the scan of a key or value.
  const std::string texts[] = {"version",    "version ", "version=", " ",  ";",
                               "[",          "   ;",     "a=1\r",    "\r", std::string(1, '\0'),
                               "version=x\r"};
  // Only the calls' returning is checked here; results are ignored. Each text ends while a key or
  // value is still being scanned.
  for (const std::string& t : texts) {
    std::string value;
    settings_lookup(t, "version", value);
    scratch_folder folder;
    folder.write("s.ini", t);
    ASSERT_NE(settings_open(folder.system_path("s.ini")), 0);
    settings_read("version", "DEF");
    settings_close();
  }
  std::string value;
  // "version=" with no line end still counts as found with an empty value.
  EXPECT_TRUE(settings_lookup("version=", "version", value));
  EXPECT_EQ(value, "");
  // A final CR with no LF after it is still dropped, so the value is "x". value is reused from the
  // previous check and overwritten.
  EXPECT_TRUE(settings_lookup("version=x\r", "version", value));
  EXPECT_EQ(value, "x");
}

TEST(SettingsBadInput, LongLinesAreReadWhole) {
  // Longer than a 64,000-byte string work area: the value is kept whole
  // rather than truncated.
  const std::string big(200000, 'v');
  scratch_folder folder;
  // The 100,000-byte first line has no '=' and is skipped. The 200,000-byte value on the second
  // line must come back complete.
  folder.write("s.ini", std::string(100000, 'x') + "\nkey=" + big + "\n");
  ASSERT_NE(settings_open(folder.system_path("s.ini")), 0);
  EXPECT_EQ(settings_read("key"), big);
  settings_close();
}

}  // namespace
