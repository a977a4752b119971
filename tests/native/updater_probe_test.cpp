// The definitions version probe over real files: a product folder as the
// current folder, and a "Temp" folder named by the environment.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bomb_pack.h"
#include "client_state.h"
#include "definitions_probe.h"
#include "pack_writer.h"
#include "settings.h"
#include "test_environment.h"

namespace fs = std::filesystem;

namespace {

// Tests probe_definitions_version against real files. Each test gets a fresh folder pair, makes
// "product" the current folder and points the "Temp" variable at "temp". It writes a pack named
// "eas" through pack_append_entry and pack_write_file, runs the probe, then checks the globals
// definitions_version and definitions_date. Going by these expectations, the probe reads only the
// first entry's text and ignores keys after a group header. On any failure it leaves both globals
// empty. TearDown also fails any case that leaves a file named DEF000056 in Temp; info is the
// entry text most cases reuse, with CR LF line ends.
const std::string info =
    "version_definition = 2005.10.12\r\n"
    "date = 12/10/2005\r\n";

class DefinitionsProbe : public ::testing::Test {
 protected:
  void SetUp() override {
    // root_ is named after the running test, so no two tests share a folder, and remove_all first
    // clears what an earlier interrupted run left.
    root_ =
        fs::path(::testing::TempDir()) /
        ("probe_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(root_);
    fs::create_directories(root_ / "product");
    fs::create_directories(root_ / "temp");
    // The probe finds "eas" through the current folder, so that folder is saved here and restored
    // in TearDown before root_ is deleted.
    old_folder_ = fs::current_path();
    fs::current_path(root_ / "product");
    set_temp((root_ / "temp").string());
    // Values of an earlier run, which the probe must replace.
    definitions_version = "stale version";
    definitions_date = "stale date";
  }
  // A folder named DEF000056 does not count as a leftover; only a file in that place fails the
  // check.
  void TearDown() override {
    // Whatever the case, the probe leaves no copy behind.
    EXPECT_FALSE(fs::exists(root_ / "temp" / "DEF000056") &&
                 !fs::is_directory(root_ / "temp" / "DEF000056"))
        << "a copy was left in Temp";
    fs::current_path(old_folder_);
    fs::remove_all(root_);
  }

  static void set_temp(const std::string& value) { test_environment::set("Temp", value); }

  // Writes "eas" with the given entries, each plain or compressed.
  static void write_eas(const std::vector<std::pair<std::string, bool>>& entries) {
    std::vector<std::uint8_t> pack;
    for (const auto& [data, compressed] : entries) {
      // ASSERT_TRUE returns from this helper, not from the calling test.
      ASSERT_TRUE(pack_append_entry(pack, data, compressed));
    }
    // The relative name lands in the current folder, which SetUp made the product folder.
    ASSERT_TRUE(pack_write_file("eas", pack));
  }
  static void write_file(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
  }
  static std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    // If the file cannot be opened, the two iterators are equal at once and the result is empty.
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  fs::path root_;
  fs::path old_folder_;
};

TEST_F(DefinitionsProbe, NoDefinitionsFileLeavesOtherFilesAlone) {
  // Files that share the copy's name must survive a run with no "eas"; the test deletes the Temp
  // one itself so TearDown's leftover check still passes.
  write_file(root_ / "product" / "DEF000056", "not ours, in the product folder");
  write_file(root_ / "temp" / "DEF000056", "not ours, in Temp");
  probe_definitions_version();
  EXPECT_EQ(definitions_version, "");
  EXPECT_EQ(definitions_date, "");
  EXPECT_EQ(read_file(root_ / "product" / "DEF000056"), "not ours, in the product folder");
  EXPECT_EQ(read_file(root_ / "temp" / "DEF000056"), "not ours, in Temp");
  fs::remove(root_ / "temp" / "DEF000056");
}

TEST_F(DefinitionsProbe, PlainAndCompressedEntriesGiveTheSameValues) {
  for (bool compressed : {false, true}) {
    write_eas({{info, compressed}});
    // Resetting both globals on each pass keeps the second pass from passing on values the first
    // pass left.
    definitions_version = definitions_date = "stale";
    probe_definitions_version();
    EXPECT_EQ(definitions_version, "2005.10.12") << "compressed " << compressed;
    EXPECT_EQ(definitions_date, "12/10/2005") << "compressed " << compressed;
    EXPECT_FALSE(fs::exists(root_ / "temp" / "DEF000056"));
  }
}

TEST_F(DefinitionsProbe, EntryTexts) {
  struct row {
    const char* name;
    std::string entry;
    std::string version;
    std::string date;
  };
  // Line ends may be LF or CR LF, and keys may come in any order, with or without spaces around
  // "=". Keys after a "[...]" header are ignored. Leading spaces of a value are dropped, while
  // trailing spaces and commas are kept.
  const row rows[] = {
      {"CR LF after the version", "version_definition = 2005.10.12\r\n", "2005.10.12", ""},
      {"LF only, date first, other keys", "produit = x\ndate = 1 mai\nversion_definition=7\n", "7",
       "1 mai"},
      {"keys below a group header", "[definitions]\r\n" + info, "", ""},
      {"version above, date below a header",
       "version_definition = 3\r\n[x]\r\ndate = 12/10/2005\r\n", "3", ""},
      {"no keys at all", "; nothing here\r\nautre = 1\r\n", "", ""},
      {"empty entry", "", "", ""},
      {"date taken unchanged", "date =  le 12 octobre, 2005 \r\n", "", "le 12 octobre, 2005 "},
  };
  for (const row& r : rows) {
    for (bool compressed : {false, true}) {
      write_eas({{r.entry, compressed}});
      probe_definitions_version();
      EXPECT_EQ(definitions_version, r.version) << r.name << ", compressed " << compressed;
      EXPECT_EQ(definitions_date, r.date) << r.name << ", compressed " << compressed;
      EXPECT_FALSE(fs::exists(root_ / "temp" / "DEF000056")) << r.name;
    }
  }
}

TEST_F(DefinitionsProbe, OnlyTheFirstEntryCounts) {
  // The second entry holds both keys but is never read, which is why the date stays empty.
  write_eas({{"version_definition = 1\r\n", true}, {info, false}});
  probe_definitions_version();
  EXPECT_EQ(definitions_version, "1");
  EXPECT_EQ(definitions_date, "");
}

// Unreadable first entries give empty values; a wrong checksum alone does not
// make an entry unreadable.
TEST_F(DefinitionsProbe, DamagedFirstEntries) {
  struct row {
    const char* name;
    std::vector<std::uint8_t> eas;
    const char* version;
    const char* date;
  };
  std::vector<std::uint8_t> bad_block;
  ASSERT_TRUE(pack_append_entry(bad_block, info, true));
  bad_block[8 + 6] ^= 1;  // the block's checksum
  std::vector<std::uint8_t> followed;
  // followed is one plain entry; dropping its last byte gives the "payload cut short" row.
  ASSERT_TRUE(pack_append_entry(followed, info, false));
  const row rows[] = {
      {"empty file", {}, "", ""},
      {"header cut short", {1, 0, 0}, "", ""},
      {"payload cut short", std::vector<std::uint8_t>(followed.begin(), followed.end() - 1), "",
       ""},
      {"checksum mismatch", bad_block, "2005.10.12", "12/10/2005"},
  };
  for (const row& r : rows) {
    ASSERT_TRUE(pack_write_file("eas", r.eas));
    probe_definitions_version();
    EXPECT_EQ(definitions_version, r.version) << r.name;
    EXPECT_EQ(definitions_date, r.date) << r.name;
    EXPECT_FALSE(fs::exists(root_ / "temp" / "DEF000056")) << r.name;
  }
}

TEST_F(DefinitionsProbe, ValuesAreReplacedOnEveryRun) {
  write_eas({{info, true}});
  probe_definitions_version();
  EXPECT_EQ(definitions_version, "2005.10.12");
  // With "eas" gone, the second run must clear the values the first run set rather than keep them.
  fs::remove("eas");
  probe_definitions_version();
  EXPECT_EQ(definitions_version, "");
  EXPECT_EQ(definitions_date, "");
}

TEST_F(DefinitionsProbe, TempThatNamesNoFolder) {
  write_eas({{info, true}});
  // A missing folder, a missing nested folder and an empty string all fail, and the probe must not
  // create the missing folder.
  const std::string temps[] = {(root_ / "missing").string(), (root_ / "temp" / "a" / "b").string(),
                               ""};
  for (const std::string& temp : temps) {
    set_temp(temp);
    probe_definitions_version();
    EXPECT_EQ(definitions_version, "") << "Temp=" << temp;
    EXPECT_EQ(definitions_date, "") << "Temp=" << temp;
    EXPECT_FALSE(fs::exists(root_ / "missing")) << "Temp=" << temp;
  }
  // With Temp unset, no copy may appear at the filesystem root or in the current folder.
  test_environment::remove("Temp");
  probe_definitions_version();
  EXPECT_EQ(definitions_version, "");
  EXPECT_FALSE(fs::exists(fs::path("/DEF000056")));
  EXPECT_FALSE(fs::exists(root_ / "product" / "DEF000056"));
}

TEST_F(DefinitionsProbe, CopyThatCannotBeCreatedIsNeitherReadNorDeleted) {
  // A folder in the copy's place: creating the copy fails.
  fs::create_directory(root_ / "temp" / "DEF000056");
  // The file inside makes the folder non-empty; finding it afterwards shows the probe deleted
  // nothing there.
  write_file(root_ / "temp" / "DEF000056" / "inside", "x");
  write_eas({{info, true}});
  probe_definitions_version();
  EXPECT_EQ(definitions_version, "");
  EXPECT_EQ(definitions_date, "");
  EXPECT_TRUE(fs::exists(root_ / "temp" / "DEF000056" / "inside"));
  fs::remove_all(root_ / "temp" / "DEF000056");
}

TEST_F(DefinitionsProbe, TempWithATrailingBackslashOrSlash) {
  write_eas({{info, false}});
  // A trailing separator of either kind must still lead to the same folder and the same values.
  for (const char* suffix : {"/", "\\"}) {
    set_temp((root_ / "temp").string() + suffix);
    probe_definitions_version();
    EXPECT_EQ(definitions_version, "2005.10.12") << suffix;
  }
}

TEST_F(DefinitionsProbe, LeavesTheSettingsReaderClosed) {
  write_eas({{info, true}});
  probe_definitions_version();
  // With no reader open, settings_read returns the default given; getting "closed" rather than the
  // date shows the probe closed what it opened.
  EXPECT_EQ(settings_read("date", "closed"), "closed");
}

// A few bytes that declare 4 GiB (tests/fixtures/pack/bomb.eas): refused
// from the entry's header, so the values stay empty and nothing reaches
// Temp. (The memory it costs is measured in updater_probe_posix_test.)
TEST_F(DefinitionsProbe, EntryDeclaringGigabytesIsRefused) {
  const std::string bomb = bomb_pack();
  // The size check keeps the fixture small, so the refusal must come from the size the entry's
  // header declares, not from the file's own size.
  ASSERT_EQ(bomb.size(), 66u);
  write_file(root_ / "product" / "eas", bomb);
  probe_definitions_version();
  EXPECT_EQ(definitions_version, "");
  EXPECT_EQ(definitions_date, "");
  // is_empty checks that nothing at all was written to Temp, not just that no DEF000056 is there.
  EXPECT_TRUE(fs::is_empty(root_ / "temp"));
}

}  // namespace
