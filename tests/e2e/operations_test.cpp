// The main flows of the editor, through its menus, in a real terminal, checked in the board's
// files afterwards.
#include "e2e_support.h"

#include "bbsdata/area_record.h"
#include "filebase/records.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>

namespace cvfb::e2e {
namespace {

namespace fs = std::filesystem;

// Drives the editor through its menus by keystrokes and then judges the result from the files it
// leaves. The tests that change the base read area 1 before the first key and again after quit(),
// when the editor has ended and its writes are done. Each wait for a screen text holds the next
// keys back until the editor is ready for them.
std::string ReadBytes(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A missing file gives an empty vector, and bytes after the last whole record are dropped by the
// division. The bytes are copied straight into Record, so its layout must match the file's.
template <typename Record> std::vector<Record> ReadRecords(const std::string &path) {
  std::string bytes = ReadBytes(path);
  std::vector<Record> out(bytes.size() / sizeof(Record));
  if (!out.empty())
    std::memcpy(out.data(), bytes.data(), out.size() * sizeof(Record));
  return out;
}

struct Base {
  std::vector<filebase::FileIndexRecord> index;
  std::vector<filebase::FileInfoRecord> info;
  bbsdata::AreaRecord area;
};

// Area n has its own n.idx and n.cvn, while udstat.cvn holds one record per area in order, so area
// 1 is element 0. at() throws if that record is absent, which fails the test.
Base ReadBase(const SampleBoard &board, int n) {
  Base b;
  std::string data = board.host("c/BBS/DATA/");
  b.index = ReadRecords<filebase::FileIndexRecord>(data + std::to_string(n) + ".idx");
  b.info = ReadRecords<filebase::FileInfoRecord>(data + std::to_string(n) + ".cvn");
  b.area = ReadRecords<bbsdata::AreaRecord>(data + "udstat.cvn").at(n - 1);
  return b;
}

std::set<std::string> FilesIn(const std::string &dir) {
  std::set<std::string> names;
  for (const auto &e : fs::directory_iterator(dir))
    names.insert(e.path().filename().string());
  return names;
}

struct OperationsE2E : ::testing::Test {
  SampleBoard board;
  // Declared after the board so that it is destroyed first, while the board's directory still
  // exists.
  std::unique_ptr<TmuxTerminal> term;

  // A skip or a fatal failure here keeps the test body from running, so the bodies can rely on a
  // usable board and a main menu on screen.
  void SetUp() override {
    REQUIRE_E2E();
    ASSERT_TRUE(board.ok()) << board.error();
    term = std::make_unique<TmuxTerminal>(Editor(), board.env());
    ASSERT_TRUE(term->waitFor("Main Menu"));
  }
  // Call this from the main menu, where Escape ends the program; on other screens it only goes
  // back.
  void quit() {
    term->keys({"Escape"});
    EXPECT_EQ(term->waitExit(), 0);
    EXPECT_TRUE(term->restored());
  }
};

TEST_F(OperationsE2E, ChoosingAnAreaShowsItsNameOnTheStatusLine) {
  term->keys({"Enter"});
  ASSERT_TRUE(term->waitFor("[ESC] to abort switch"));
  term->keys({"Down", "Down", "Enter"});
  ASSERT_TRUE(term->waitFor("Current Base : Programming Languages, Tools and Sources"));
  quit();
}

TEST_F(OperationsE2E, EditedDescriptionIsInTheFile) {
  Base before = ReadBase(board, 1);
  term->keys({"Down", "Enter"});
  ASSERT_TRUE(term->waitFor("[ESC]=Cancel Edit"));
  term->type("Fresh words for the first file");
  term->keys({"Enter"});
  // The changed list row shows that the edit was accepted; an Escape sent sooner could cancel it
  // instead.
  ASSERT_TRUE(term->waitFor(" DISKTOOL.ZIP Fresh words for the first file"));
  term->keys({"Escape"});
  ASSERT_TRUE(term->waitFor("Main Menu"));
  quit();

  Base after = ReadBase(board, 1);
  // The description is found through the index entry's record number, not the entry's own
  // position, because the two differ by one.
  const int32_t n = after.index.at(0).infoRecordNo.get();
  EXPECT_EQ(after.info.at(n).description.get(), "Fresh words for the first file");
  // Nothing else of the record or the base changed.
  after.info.at(n).description = before.info.at(n).description;
  EXPECT_EQ(std::memcmp(after.info.data(), before.info.data(),
                        before.info.size() * sizeof(filebase::FileInfoRecord)),
            0);
}

TEST_F(OperationsE2E, AddingTwoFilesPutsThemInTheBaseAndTheAreaDirectory) {
  Base before = ReadBase(board, 1);
  auto area = board.host("c/BBS/FILES/UTIL");
  auto filesBefore = FilesIn(area);
  term->keys({"Down", "Down", "Enter"});
  ASSERT_TRUE(term->waitFor("Enter drive/directory to move files from"));
  term->type("C:\\UPLOADS");
  term->keys({"Enter"});
  ASSERT_TRUE(term->waitFor("C:\\UPLOADS\\*.*"));
  // Each Space tags one file and moves on, so two presses tag two different files.
  term->keys({"Space", "Space", "Enter"});
  ASSERT_TRUE(term->waitFor("Erase original copies ?"));
  term->keys({"Tab", "Enter"}); // No
  ASSERT_TRUE(term->waitFor("Main Menu"));
  quit();

  Base after = ReadBase(board, 1);
  ASSERT_EQ(after.index.size(), before.index.size() + 2);
  ASSERT_EQ(after.info.size(), before.info.size() + 2);
  EXPECT_EQ(after.area.fileCount.get(), before.area.fileCount.get() + 2);
  auto filesAfter = FilesIn(area);
  EXPECT_EQ(filesAfter.size(), filesBefore.size() + 2);
  // New entries are appended, so those from the old size onward are the added ones.
  for (size_t i = before.index.size(); i < after.index.size(); ++i) {
    const std::string name = after.index[i].fileName.get();
    EXPECT_TRUE(filesAfter.count(name)) << name;
    EXPECT_TRUE(fs::exists(board.host("c/UPLOADS/" + name))) << "the original stays";
    const int32_t n = after.index[i].infoRecordNo.get();
    // Description record 0 belongs to no file, so entry i points to record i + 1. If the base had
    // 5 files, the new entries 5 and 6 point to records 6 and 7.
    EXPECT_EQ(n, static_cast<int32_t>(i + 1));
    // No description was typed during the add, so the default text is expected.
    EXPECT_EQ(after.info.at(n).description.get(), "None.");
    EXPECT_EQ(after.info.at(n).uploaderName.get(), "John Smith");
    EXPECT_EQ(after.info.at(n).fileSize.get(),
              static_cast<int32_t>(fs::file_size(board.host("c/UPLOADS/" + name))));
  }
}

TEST_F(OperationsE2E, TakingAFileOfflineMovesItAndPacksTheBase) {
  Base before = ReadBase(board, 1);
  term->keys({"Down", "Down", "Down", "Enter"});
  ASSERT_TRUE(term->waitFor("*.*"));
  // Tags whichever file is listed first; its name is learned later from the offline directory.
  term->keys({"Space", "Enter"});
  ASSERT_TRUE(term->waitFor("Move files to non-active directory ?"));
  term->keys({"Enter"});
  ASSERT_TRUE(term->waitFor("Enter drive/directory to move files to"));
  term->type("C:\\BBS\\OFFLINE");
  term->keys({"Enter"});
  ASSERT_TRUE(term->waitFor("Are you sure you want to continue ?"));
  term->keys({"Enter"});
  ASSERT_TRUE(term->waitFor("Do you want the statistics on offline files erased ?"));
  // Enter accepts erasing the statistics, so the description record must go along with the index
  // entry.
  term->keys({"Enter"});
  ASSERT_TRUE(term->waitFor("Main Menu"));
  quit();

  auto offline = FilesIn(board.host("c/BBS/OFFLINE"));
  ASSERT_EQ(offline.size(), 1u);
  const std::string moved = *offline.begin();
  EXPECT_FALSE(fs::exists(board.host("c/BBS/FILES/UTIL/" + moved)));

  Base after = ReadBase(board, 1);
  ASSERT_EQ(after.index.size(), before.index.size() - 1);
  // The extra one is record 0, which survives the pack. Going from 5 files to 4 leaves 4 index
  // entries and 5 description records.
  EXPECT_EQ(after.info.size(), after.index.size() + 1);
  EXPECT_EQ(after.area.fileCount.get(), static_cast<int16_t>(after.index.size()));
  for (size_t i = 0; i < after.index.size(); ++i) {
    EXPECT_NE(after.index[i].fileName.get(), moved);
    // The pack renumbers what remains: after a removal the numbers still run 1, 2, 3 without a
    // gap.
    EXPECT_EQ(after.index[i].infoRecordNo.get(), static_cast<int32_t>(i + 1));
  }
}

} // namespace
} // namespace cvfb::e2e
