// Boards damaged in the ways a real board gets damaged, run through the operations that meet
// the damage. Whatever the damage, no operation may crash, wait for a key nobody will type, or
// write where it writes nothing; an operation that writes leaves the base consistent.
//
// Each case names the guard it checks: the case fails when that guard is taken out.
#include "bbsdata/system_config.h"
#include "dos/root_test_support.h"
#include "filebase/base_lock.h"
#include "filebase/open_base.h"
#include "maintenance/add_files.h"
#include "maintenance/pack_test_support.h"
#include "screens/add_files_dialog.h"
#include "screens/area_chooser.h"
#include "screens/operator_keys_test_support.h"
#include "screens/statistics_editor.h"
#include "screens/take_offline_dialog.h"
#include "text/helpers.h"
#include "tui/keys.h"
#include "tui/toolkit.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace cvfb::screens {

using namespace filebase;

using namespace maintenance;
namespace {

namespace fs = std::filesystem;
using bbsdata::BytesOf;

// A case that needs a directory root cannot list holds root's file access lowered from its
// damage to its clean-up.
std::optional<dos::testing::WithoutRootFileAccess> &AsAnyUser() {
  // Static because the damage and clean-up functions of a case capture nothing and still need the
  // same object: emplace() starts the lowering and reset() ends it.
  static std::optional<dos::testing::WithoutRootFileAccess> lowered;
  return lowered;
}

// kPack and kOffline run the same dialog, TakeFilesOffline, and differ in the keys typed into it.
enum class Operation { kChooser, kEditor, kAdd, kPack, kOffline };

enum class Expect {
  kNothingWritten, // every file of the board byte for byte as before, none added or removed
  kConsistent,     // what the operation writes keeps the base consistent (see the checks)
};

struct Step {
  Operation operation;
  Expect expect;
};

class DamagedBoard;

// A case is used in a fixed order: the damage, a restart, the steps, the texts that must have been
// shown, and `afterwards`, which inspects the result and may clean up. The steps share one board,
// so a later step meets what an earlier one wrote. `sourceAnswer` is typed into the add dialog and
// has to start with a drive and a backslash, since SourceFolder() cuts off three characters.
struct DamageCase {
  const char *name;
  const char *guard; // what stops the damage from doing harm
  std::function<void(DamagedBoard &)> damage;
  std::vector<Step> steps;
  std::vector<std::string> shown = {}; // texts some screen of the steps must have shown
  std::function<void(DamagedBoard &)> afterwards = {};
  const char *sourceAnswer = "C:\\SOURCE";
};

// Without this a failing case would be printed as the raw bytes of the struct.
void PrintTo(const DamageCase &c, std::ostream *os) { *os << c.name; }

// The operator of the tests: keys arrive only when the program waits, and every screen shown
// is kept, so that a case can tell which box or line appeared.
class WatchingOperator : public editor_testing::OperatorBackend {
public:
  void present(const tui::Screen &screen) override {
    OperatorBackend::present(screen);
    for (int row = 1; row <= tui::kScreenRows; ++row) {
      // A set keeps a row once however often it is presented. Texts are looked up within single
      // rows, so one that wraps onto a second row is not found.
      rows.insert(screen.row(row));
    }
  }
  std::set<std::string> rows;
};

// Every entry under the board's root: a regular file by its bytes, anything else by its kind,
// so that a FIFO is never opened.
using Tree = std::map<std::string, std::string>;

Tree Snapshot(const fs::path &root) {
  Tree tree;
  // With an error code the walk ends on a failure instead of throwing. A directory that may not be
  // read is skipped, so its files are absent from the snapshots before and after alike.
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(
           root, fs::directory_options::skip_permission_denied, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const std::string relative = fs::relative(it->path(), root).string();
    // Does not follow links, so a symbolic link counts as "<other>" even when it points to a
    // regular file.
    const fs::file_status status = it->symlink_status();
    if (fs::is_regular_file(status)) {
      std::ifstream in(it->path(), std::ios::binary);
      tree[relative] = std::string(std::istreambuf_iterator<char>(in), {});
    } else {
      // Directories get an entry too, so one that was created or removed shows in the comparison.
      tree[relative] = fs::is_directory(status) ? "<directory>" : "<other>";
    }
  }
  return tree;
}

// Names each path that was removed, changed or added, and returns an empty string when the trees
// agree. The first pass looks up the old paths and finds the first two kinds; the second looks for
// new ones, such as " added FILES/NEW1.ZIP".
std::string Differences(const Tree &before, const Tree &after) {
  std::string out;
  for (const auto &[path, bytes] : before) {
    const auto it = after.find(path);
    if (it == after.end()) {
      out += " removed " + path;
    } else if (it->second != bytes) {
      out += " changed " + path;
    }
  }
  for (const auto &[path, bytes] : after) {
    // The lock file between cvfbedit processes is empty and holds nothing of the board's.
    const bool lockFile = fs::path(path).filename() == filebase::kLockFileName && bytes.empty();
    if (before.count(path) == 0 && !lockFile) {
      out += " added " + path;
    }
  }
  return out;
}

// Cuts a file's bytes into whole records and drops a partial one at the end: with 426-byte
// records, 900 bytes give two. The bytes are copied, so the string needs no particular alignment.
template <typename Record> std::vector<Record> Records(const std::string &bytes) {
  std::vector<Record> records(bytes.size() / sizeof(Record));
  if (!records.empty()) {
    std::memcpy(records.data(), bytes.data(), records.size() * sizeof(Record));
  }
  return records;
}

// A missing path gives the same empty string as an empty file; IsFileIn() tells the two apart.
std::string At(const Tree &tree, const std::string &path) {
  const auto it = tree.find(path);
  return it == tree.end() ? std::string() : it->second;
}

bool IsFileIn(const Tree &tree, const std::string &path) {
  const auto it = tree.find(path);
  return it != tree.end() && it->second != "<directory>" && it->second != "<other>";
}

// The board's configuration, line by line, as the fixture's board has it.
std::vector<std::string> ConfigLines() {
  std::vector<std::string> lines;
  for (int n = 1; n <= 7; ++n) {
    lines.push_back("Text " + std::to_string(n));
  }
  lines.insert(lines.end(), {"8", "9", std::string(100, 'a'), std::string(100, 'b')});
  for (int n = 12; n <= 19; ++n) {
    lines.push_back(n == 15 ? "1" : "0"); // AreaCount
  }
  lines.push_back("1.5");
  for (int n = 21; n <= 41; ++n) {
    lines.push_back(n == 32 ? "5" : "0"); // UserCount
  }
  lines.insert(lines.end(), {"42", "Sixty a", "Sixty b"});
  for (const char *dir : {"C:\\", "C:\\", "C:\\DATA\\", "C:\\DATA\\", "C:\\", "C:\\"}) {
    lines.push_back(dir);
  }
  lines.insert(lines.end(), {"0101", "1", "", "1:2/3"});
  return lines;
}

// Joins the board with the case table and holds the checks that compare two snapshots. The
// using-declarations make inherited members public, because the functions in the table are not
// members and still have to reach them.
class DamagedBoard : public testing::BoardFixture,
                     public ::testing::WithParamInterface<DamageCase> {
public:
  using BoardFixture::board_;
  using BoardFixture::dataFile;
  using BoardFixture::host;
  using BoardFixture::hostExists;
  using BoardFixture::scratch_;
  using BoardFixture::StoredIndex;
  using BoardFixture::StoredInfo;

  // A board of three files in the base and on disk, and two new files to add.
  void SetUp() override {
    BoardFixture::SetUp();
    WriteBase({"A.ZIP", "B.ZIP", "C.ZIP"});
    WriteAreaFile("A.ZIP", 100);
    WriteAreaFile("B.ZIP", 2048);
    WriteAreaFile("C.ZIP", 5000);
    // Three files, and the sum of their kilobytes: 1 for 100 bytes, 2 for 2048 and 4 for 5000.
    WriteAreaRecord(3, 1 + 2 + 4);
    WriteSourceFile("NEW1.ZIP", 10);
    WriteSourceFile("NEW2.ZIP", 3000);
  }

  // As start-up does: the home directory made current, area 1 made the working base.
  void Restart() {
    // Called after the damage, so that the working area is read again from the damaged files; the
    // record loaded earlier would hide the damage.
    ASSERT_TRUE(dos_.changeDir("C:\\"));
    // The result is not asserted: with a damaged area file the selection may fail, and the steps
    // then have to cope with an invalid record.
    bbsdata::SelectWorkingArea(dos_, board_.config, testing::kArea, board_.working);
  }

  void WriteConfig(const std::vector<std::string> &lines) {
    std::string text;
    for (const std::string &line : lines) {
      text += line + "\r\n";
    }
    scratch_.write("bbsstats.cvn", text);
    // Reads the text back into the board at once, so a case can check the parsed values before any
    // step runs.
    ReadSystemConfig(dos_, "C:\\", board_.config);
  }
  void WriteConfigWith(int line, const std::string &value) {
    std::vector<std::string> lines = ConfigLines();
    // `line` counts from 1, and at() throws for a number outside the configuration.
    lines.at(static_cast<std::size_t>(line - 1)) = value;
    WriteConfig(lines);
  }

  // `position` counts from 0, so 1 is B.ZIP. The record is replaced in place and the file keeps
  // its length, so the number it names is the one thing that is wrong.
  void SetIndexRecord(std::size_t position, int32_t infoRecordNo) {
    std::string bytes = dataFile("1.idx");
    FileIndexRecord record = Records<FileIndexRecord>(bytes).at(position);
    record.infoRecordNo.set(infoRecordNo);
    bytes.replace(position * sizeof record, sizeof record, BytesOf(record));
    scratch_.write("DATA/1.idx", bytes);
  }
  void CutDataFile(const std::string &name, std::size_t size) {
    // Keeps the first `size` bytes. A size above the file's length keeps it whole, so this never
    // makes a file longer.
    scratch_.write("DATA/" + name, dataFile(name).substr(0, size));
  }
  void SetAreaFileCount(int16_t fileCount) {
    bbsdata::AreaRecord record = StoredAreaRecord();
    record.fileCount.set(fileCount);
    // Writes a file of exactly one record, so a second area's record would be lost.
    scratch_.write("DATA/udstat.cvn", BytesOf(record));
  }
  void SetAreaFilePath(const std::string &path) {
    bbsdata::AreaRecord record = StoredAreaRecord();
    record.filePath.set(path);
    scratch_.write("DATA/udstat.cvn", BytesOf(record));
  }
  void MakeFifo(const std::string &relative) {
    // mkfifo fails on a path that exists, so the regular file of that name has to go first.
    fs::remove(host(relative));
    ASSERT_EQ(::mkfifo(host(relative).c_str(), 0600), 0);
  }

  // The source directory of the case as the host names it, below the board's root.
  std::string SourceFolder() const {
    // "C:\SOURCE" becomes "SOURCE/", the form in which Snapshot() names the paths below the
    // board's root.
    std::string folder = std::string(GetParam().sourceAnswer).substr(3);
    std::replace(folder.begin(), folder.end(), '\\', '/');
    return folder + "/";
  }

  // Queues all the keys for the operation, runs it, and keeps the rows it showed. The operator is
  // local to the call, so keys left over from one step cannot reach the next.
  void Run(Operation operation) {
    WatchingOperator keys;
    switch (operation) {
    case Operation::kChooser:
      // End moves to the last area, so this also decides which area the following steps work on:
      // area 1 on the normal board, area 2 or 44 where a case raises the count.
      keys.keys({tui::kKeyEnd, tui::kKeyEnter});
      break;
    case Operation::kEditor:
      // More steps than the three files need, to push against both ends of the list. Four Downs
      // stop at the third file and the Up goes back one, so the text is typed for B.ZIP.
      keys.keys({tui::kKeyPgDn, tui::kKeyPgDn, tui::kKeyPgUp, tui::kKeyDown, tui::kKeyDown,
                 tui::kKeyDown, tui::kKeyDown, tui::kKeyUp});
      keys.text("Edited").key(tui::kKeyEnter);
      keys.key(tui::kKeyAltE).text("First line").keys({tui::kKeyEnter, tui::kKeyEnter});
      break;
    case Operation::kAdd:
      // Yes to erasing the originals, so that a source lost to a failed step shows.
      keys.text(GetParam().sourceAnswer).keys({tui::kKeyEnter, tui::kKeyAltT, tui::kKeyF10});
      keys.key(tui::kKeyEnter);
      break;
    case Operation::kPack:
      // Nothing tagged, delete mode, continue, erase the statistics.
      keys.keys({tui::kKeyF10, tui::kKeyTab, tui::kKeyEnter, tui::kKeyEnter, tui::kKeyEnter});
      break;
    case Operation::kOffline:
      // The keys of the pack with a Space in front, which tags the highlighted file.
      keys.keys({tui::kKeySpace, tui::kKeyF10, tui::kKeyTab, tui::kKeyEnter, tui::kKeyEnter,
                 tui::kKeyEnter});
      break;
    }
    // The operator gives up with Esc on whatever is left open.
    keys.keys({tui::kKeyEsc, tui::kKeyEsc, tui::kKeyEsc});
    tui::Toolkit tk(keys);
    // The operator throws when a key is wanted and none is left. Catching it here turns a dialog
    // that will not close into a failed test instead of an endless wait.
    try {
      switch (operation) {
      case Operation::kChooser:
        ChooseWorkingBase(board_, tk);
        break;
      case Operation::kEditor:
        EditFileStatistics(board_, tk);
        break;
      case Operation::kAdd:
        AddFilesToBase(board_, tk);
        break;
      case Operation::kPack:
      case Operation::kOffline:
        TakeFilesOffline(board_, tk);
        break;
      }
    } catch (const tui::ScriptExhausted &) {
      ADD_FAILURE() << "the operation still waited for keys after the operator gave up";
    }
    // Collected over all steps, so an expected text may come from whichever of them showed it.
    shownRows_.insert(keys.rows.begin(), keys.rows.end());
  }

  bool Showed(const std::string &text) const {
    for (const std::string &row : shownRows_) {
      if (row.find(text) != std::string::npos) {
        return true;
      }
    }
    return false;
  }

  // Works out which description records the editor could reach and allows changes in those and in
  // the history file, nowhere else.
  void ExpectEditorWroteOnlyNamedRecords(const Tree &before, const Tree &after) {
    EXPECT_EQ(At(after, "DATA/1.idx"), At(before, "DATA/1.idx"));
    EXPECT_EQ(At(after, "DATA/udstat.cvn"), At(before, "DATA/udstat.cvn"));
    const std::string oldInfo = At(before, "DATA/1.cvn");
    const std::string newInfo = At(after, "DATA/1.cvn");
    ASSERT_EQ(newInfo.size(), oldInfo.size()) << "the editor never grows or cuts the file";
    const int64_t infoCount = static_cast<int64_t>(oldInfo.size() / sizeof(FileInfoRecord));
    std::set<int64_t> named;
    const auto index = Records<FileIndexRecord>(At(before, "DATA/1.idx"));
    // The editor is limited by both the area's file count and the index length. With a count of 1
    // and three index records one file is browsed; a negative count leaves the loop without a
    // pass.
    const int64_t browsed =
        std::min<int64_t>(StoredAreaRecord().fileCount.get(), static_cast<int64_t>(index.size()));
    for (int64_t p = 0; p < browsed; ++p) {
      const int64_t no = index[static_cast<std::size_t>(p)].infoRecordNo.get();
      // Record 0 is the header, and a number equal to the record count already lies past the end.
      // With a header and three descriptions, 1 to 3 are valid and 0, -7 and 4 name nothing.
      if (no >= 1 && no < infoCount) {
        named.insert(no);
      }
    }
    for (int64_t r = 0; r < infoCount; ++r) {
      const std::size_t at = static_cast<std::size_t>(r) * sizeof(FileInfoRecord);
      if (oldInfo.compare(at, sizeof(FileInfoRecord), newInfo, at, sizeof(FileInfoRecord)) != 0) {
        EXPECT_TRUE(named.count(r)) << "record " << r << " is no browsed file's";
      }
    }
    // Puts the permitted changes back to their old state in a copy, so that the comparison at the
    // end reports whatever else was touched.
    Tree rest = after;
    rest["DATA/1.cvn"] = oldInfo;
    // Besides the records, a save writes the area's history (what it overwrote) and nothing else.
    if (before.count("DATA/1.history") == 0) {
      rest.erase("DATA/1.history");
    } else {
      rest["DATA/1.history"] = At(before, "DATA/1.history");
    }
    EXPECT_EQ(Differences(before, rest), "");
  }

  // Checks the index, the descriptions, the area record and the copied files against each other.
  // The comparisons of the old contents come first and are fatal, because the subtraction and
  // indexing below rely on both files having grown.
  void ExpectAddAppendedConsistently(const Tree &before, const Tree &after) {
    const std::string oldIndex = At(before, "DATA/1.idx"), newIndex = At(after, "DATA/1.idx");
    const std::string oldInfo = At(before, "DATA/1.cvn"), newInfo = At(after, "DATA/1.cvn");
    ASSERT_EQ(newIndex.compare(0, oldIndex.size(), oldIndex), 0) << "the index is only appended to";
    // A description file that was empty has to gain a header before the first file, expected here
    // as one record of zero bytes.
    const std::string oldHead =
        oldInfo.empty() && !newInfo.empty() ? std::string(sizeof(FileInfoRecord), '\0') : oldInfo;
    ASSERT_EQ(newInfo.compare(0, oldHead.size(), oldHead), 0)
        << "the description file is only appended to, behind a header";
    const auto oldRecords = Records<FileIndexRecord>(oldIndex);
    const auto index = Records<FileIndexRecord>(newIndex);
    const auto infos = Records<FileInfoRecord>(newInfo);
    const std::size_t added = index.size() - oldRecords.size();
    // The number of the first new description. The normal board has a header and three records, so
    // NEW1.ZIP and NEW2.ZIP take 4 and 5, in the order of their index records.
    const std::size_t firstNew = oldHead.size() / sizeof(FileInfoRecord);
    EXPECT_GT(added, 0u) << "the add registered nothing";
    ASSERT_EQ(infos.size(), firstNew + added) << "one description record per index record";
    std::set<std::string> addedNames;
    for (std::size_t j = 0; j < added; ++j) {
      const FileIndexRecord &record = index[oldRecords.size() + j];
      const std::string name = record.fileName.get();
      addedNames.insert(name);
      EXPECT_EQ(record.infoRecordNo.get(), static_cast<int32_t>(firstNew + j)) << name;
      EXPECT_TRUE(IsFileIn(after, "FILES/" + name)) << name << " is registered but not copied";
      // Compares the recorded size with the bytes that arrived in the area, so a short copy shows.
      EXPECT_EQ(infos[firstNew + j].fileSize.get(),
                static_cast<int32_t>(At(after, "FILES/" + name).size()))
          << name;
    }
    for (const FileIndexRecord &old : oldRecords) {
      if (added > 0) {
        // An old number at or above `firstNew` named nothing before the add and would now share a
        // new file's description.
        EXPECT_LT(old.infoRecordNo.get(), static_cast<int32_t>(firstNew))
            << old.fileName.get() << " now names a new file's description";
      }
    }
    bbsdata::AreaRecord oldArea, newArea;
    // Needs a whole area record on both sides, as the copy has a fixed size. The cases that
    // shorten the area file expect the add to be refused and do not come here.
    std::memcpy(&oldArea, At(before, "DATA/udstat.cvn").data(), sizeof oldArea);
    std::memcpy(&newArea, At(after, "DATA/udstat.cvn").data(), sizeof newArea);
    // Checks the growth and not the count itself, so it also holds for a count that was wrong
    // before: -5 has to become -3 after two files.
    EXPECT_EQ(static_cast<int16_t>(newArea.fileCount.get() - oldArea.fileCount.get()),
              static_cast<int16_t>(added))
        << "fileCount counts exactly the files registered";
    for (const auto &[path, bytes] : after) {
      // A new file in the area has to have an index record; substr(6) takes off "FILES/".
      if (path.rfind("FILES/", 0) == 0 && before.count(path) == 0) {
        EXPECT_TRUE(addedNames.count(path.substr(6))) << path << " is in the area unregistered";
      }
    }
    for (const auto &[path, bytes] : before) {
      // What remains are regular files of the source directory that the add erased. Each must be
      // registered and have the same bytes in the area, or the operator has lost a file.
      if (path.rfind(SourceFolder(), 0) != 0 || after.count(path) != 0 || !IsFileIn(before, path)) {
        continue;
      }
      const std::string name = fs::path(path).filename().string();
      EXPECT_TRUE(addedNames.count(name)) << path << " was erased without being registered";
      EXPECT_EQ(At(after, "FILES/" + name), bytes) << path << " was erased without a whole copy";
    }
  }

  void ExpectPackedBase(const Tree &before, const Tree &after) {
    const auto index = Records<FileIndexRecord>(At(after, "DATA/1.idx"));
    const std::string info = At(after, "DATA/1.cvn");
    ASSERT_EQ(info.size() % sizeof(FileInfoRecord), 0u);
    // One description per index record, plus the header.
    ASSERT_EQ(info.size() / sizeof(FileInfoRecord), index.size() + 1);
    const std::string oldInfo = At(before, "DATA/1.cvn");
    // A file that was too short to hold a header is expected to get one of zero bytes; otherwise
    // the old header has to be carried over.
    const std::string header = oldInfo.size() >= sizeof(FileInfoRecord)
                                   ? oldInfo.substr(0, sizeof(FileInfoRecord))
                                   : std::string(sizeof(FileInfoRecord), '\0');
    EXPECT_EQ(info.substr(0, sizeof(FileInfoRecord)), header) << "the header travels unchanged";
    int64_t kilobytes = 0;
    for (std::size_t i = 0; i < index.size(); ++i) {
      const std::string name = index[i].fileName.get();
      // The pack numbers descriptions by index position, starting behind the header: index record
      // 0 names 1, index record 1 names 2.
      EXPECT_EQ(index[i].infoRecordNo.get(), static_cast<int32_t>(i + 1)) << name;
      EXPECT_TRUE(IsFileIn(after, "FILES/" + name)) << name << " is kept but not in the area";
      // Summed from the files that are really in the area, so sizes left over from dropped records
      // would show in the total.
      kilobytes += bbsdata::KilobytesOf(static_cast<int32_t>(At(after, "FILES/" + name).size()));
    }
    const bbsdata::AreaRecord area = StoredAreaRecord();
    EXPECT_EQ(area.fileCount.get(), static_cast<int16_t>(index.size()));
    EXPECT_EQ(area.totalKilobytes.get(), kilobytes);
  }

  void Check(const Step &step, const Tree &before, const Tree &after) {
    // Comes ahead of the switch because a refusal means the same for all operations: no byte of
    // the board differs.
    if (step.expect == Expect::kNothingWritten) {
      EXPECT_EQ(Differences(before, after), "");
      return;
    }
    switch (step.operation) {
    case Operation::kEditor:
      ExpectEditorWroteOnlyNamedRecords(before, after);
      return;
    case Operation::kAdd:
      ExpectAddAppendedConsistently(before, after);
      return;
    case Operation::kPack:
    case Operation::kOffline:
      ExpectPackedBase(before, after);
      return;
    case Operation::kChooser:
      EXPECT_EQ(Differences(before, after), "") << "the chooser never writes";
      return;
    }
  }

  const char *NameOf(Operation operation) const {
    switch (operation) {
    case Operation::kChooser:
      return "chooser";
    case Operation::kEditor:
      return "statistics editor";
    case Operation::kAdd:
      return "add";
    case Operation::kPack:
      return "pack";
    case Operation::kOffline:
      return "offline";
    }
    return "";
  }

  std::set<std::string> shownRows_;
};

TEST_P(DamagedBoard, NoOperationCrashesHangsOrWritesGarbage) {
  const DamageCase &c = GetParam();
  SCOPED_TRACE(std::string("guarded by ") + c.guard);
  c.damage(*this);
  // An ASSERT in the damage function returns from that function alone, so its failure has to be
  // noticed here before the steps run on a board that was not damaged as planned.
  if (IsSkipped() || HasFatalFailure()) {
    return;
  }
  Restart();
  for (const Step &step : c.steps) {
    SCOPED_TRACE(NameOf(step.operation));
    // Taken anew for each step, so a step is judged by its own changes and not by those of the
    // steps before it.
    const Tree before = Snapshot(scratch_.path());
    Run(step.operation);
    Check(step, before, Snapshot(scratch_.path()));
  }
  for (const std::string &text : c.shown) {
    EXPECT_TRUE(Showed(text)) << "never shown: " << text;
  }
  if (c.afterwards) {
    c.afterwards(*this);
  }
}

// The names ending in "Refused" stand for the same keys as their counterparts but expect the
// board's files unchanged.
constexpr Step kChooser{Operation::kChooser, Expect::kNothingWritten};
constexpr Step kEditor{Operation::kEditor, Expect::kConsistent};
constexpr Step kEditorRefused{Operation::kEditor, Expect::kNothingWritten};
constexpr Step kAdd{Operation::kAdd, Expect::kConsistent};
constexpr Step kAddRefused{Operation::kAdd, Expect::kNothingWritten};
constexpr Step kPack{Operation::kPack, Expect::kConsistent};
constexpr Step kPackRefused{Operation::kPack, Expect::kNothingWritten};
constexpr Step kOffline{Operation::kOffline, Expect::kConsistent};
constexpr Step kOfflineRefused{Operation::kOffline, Expect::kNothingWritten};

// The chooser comes first and selects the last area, which the other four then have to refuse. The
// list has to stand above kCases, whose initialisation copies it.
const std::vector<Step> kEveryOperationRefuses = {kChooser, kEditorRefused, kAddRefused,
                                                  kPackRefused, kOfflineRefused};

void ExpectWorkingRecordInvalid(DamagedBoard &b, unsigned area) {
  // The choice itself is kept even though the record could not be read, so number and validity are
  // checked apart.
  EXPECT_EQ(b.board_.working.currentArea, area);
  EXPECT_FALSE(b.board_.working.recordValid);
}

// Finds the file by name and then follows its number, because the pack may drop records and
// numbers the rest again. A name that is not in the index fails the case.
void ExpectInfoOfKept(DamagedBoard &b, const std::string &name, const std::string &description) {
  const auto index = Records<FileIndexRecord>(b.dataFile("1.idx"));
  for (const FileIndexRecord &record : index) {
    if (record.fileName.get() == name) {
      EXPECT_EQ(b.StoredInfo(static_cast<std::size_t>(record.infoRecordNo.get())).description.get(),
                description)
          << name;
      return;
    }
  }
  ADD_FAILURE() << name << " was not kept";
}

// The uploader of the records that adding wrote.
void ExpectUploaderOfAdded(DamagedBoard &b, const std::string &uploader) {
  const auto index = Records<FileIndexRecord>(b.dataFile("1.idx"));
  // The board starts with three files and adding appends, so the new records begin at position 3.
  // The assertion makes sure the loop has at least one to look at.
  ASSERT_GT(index.size(), 3u);
  for (std::size_t i = 3; i < index.size(); ++i) {
    EXPECT_EQ(
        b.StoredInfo(static_cast<std::size_t>(index[i].infoRecordNo.get())).uploaderName.get(),
        uploader);
  }
}

const DamageCase kCases[] = {
    {"TruncatedAreaFile",
     "RecordFile::read refuses a short record, so SelectWorkingArea marks the working record "
     "invalid; CopyAndRegisterFiles, AddRefusal, PackFileBase and AreaRefusal refuse an invalid "
     "record",
     [](DamagedBoard &b) { b.CutDataFile("udstat.cvn", 200); },
     kEveryOperationRefuses,
     {"The record of the working area could not be read"},
     [](DamagedBoard &b) { ExpectWorkingRecordInvalid(b, 1); }},
    {"TruncatedSecondAreaRecord",
     "SelectWorkingArea clears and invalidates a record that could not be read; ReadAreaList "
     "keeps the entry so that entry k stays area k",
     [](DamagedBoard &b) {
       // The count says two areas, but the second record has 100 of its 396 bytes. The chooser
       // moves to that area, so the following operations meet the partial record.
       b.board_.config.byteValues[3] = 2;
       const std::string first = b.dataFile("udstat.cvn");
       b.scratch_.write("DATA/udstat.cvn", first + first.substr(0, 100));
     },
     kEveryOperationRefuses,
     {},
     [](DamagedBoard &b) { ExpectWorkingRecordInvalid(b, 2); }},
    {"TruncatedUserLog",
     "RecordFile::read leaves the buffer untouched on a short read, and ReadUploaderName gives "
     "an empty name unless the record was filled",
     [](DamagedBoard &b) { b.CutDataFile("userlog.cvn", 255 + 40); },
     {kAdd},
     {},
     [](DamagedBoard &b) { ExpectUploaderOfAdded(b, ""); }},
    {"LengthBytesBeyondCapacity",
     "PascalText::length() reads a length byte above the capacity as the capacity, and "
     "UserRecord::lastName stops at the end of the record",
     [](DamagedBoard &b) {
       std::string area = b.dataFile("udstat.cvn");
       // The first byte of a text field is its length. 255 is more than any of these fields can
       // hold, so the readers have to limit it.
       area[0] = '\xFF'; // areaName
       b.scratch_.write("DATA/udstat.cvn", area);
       std::string index = b.dataFile("1.idx");
       // Index records are 17 bytes, so this is the first byte of the second one.
       index[17] = '\xFF'; // B.ZIP's fileName
       b.scratch_.write("DATA/1.idx", index);
       std::string info = b.dataFile("1.cvn");
       info[426 + 51] = '\xFF'; // A.ZIP's description
       b.scratch_.write("DATA/1.cvn", info);
       std::string users = b.dataFile("userlog.cvn");
       // User records are 255 bytes, so this is the second one; lastName starts 15 bytes in,
       // behind a length byte and 14 characters.
       users[255] = '\xFF';      // firstName
       users[255 + 15] = '\xFF'; // lastName
       b.scratch_.write("DATA/userlog.cvn", users);
     },
     {kChooser, kEditor, kAdd, kPack},
     {},
     [](DamagedBoard &b) {
       // JOHN and SMITH in fields the board padded with blanks, every byte of them taken.
       const std::string first = "John" + std::string(10, ' ');
       // The length 255 is read as the field's capacity of 40.
       EXPECT_EQ(b.board_.working.currentAreaRecord.areaName.get().size(), 40u);
       const auto index = Records<FileIndexRecord>(b.dataFile("1.idx"));
       ASSERT_FALSE(index.empty());
       // The first name counts as 14 characters, blanks included, followed by a blank and the last
       // name. The whole is then cut to the 30 characters an uploader's name can hold.
       EXPECT_EQ(b.StoredInfo(static_cast<std::size_t>(index.back().infoRecordNo.get()))
                     .uploaderName.get(),
                 (first + " Smith" + std::string(30, ' ')).substr(0, 30));
     }},
    {"NegativeFileCount",
     "FileStatisticsEditor::run refuses a negative fileCount with a box",
     [](DamagedBoard &b) { b.SetAreaFileCount(-5); },
     {kEditorRefused, kAdd, kPack},
     {"The file base cannot be read!"}},
    {"IndexLongerThanFileCount",
     "the editor browses fileCount files only; PackBaseFiles counts the records it keeps",
     [](DamagedBoard &b) { b.SetAreaFileCount(1); },
     {kEditor, kAdd, kPack}},
    {"IndexShorterThanFileCount",
     "entries past the end of the index are never loaded, and editDescription, "
     "EditExtendedDescription and SaveFileInfo leave an entry that was not loaded alone",
     [](DamagedBoard &b) { b.SetAreaFileCount(6); },
     {kEditor, kAdd, kPack}},
    {"InfoRecordNoZero",
     "readPage loads no description from position 0 (the header); Packer::packRecord makes a "
     "new description for a number that names no record (InfoReader::names)",
     [](DamagedBoard &b) { b.SetIndexRecord(1, 0); },
     {kEditor, kAdd, kPack},
     {},
     [](DamagedBoard &b) { ExpectInfoOfKept(b, "B.ZIP", kNewFileDescription); }},
    {"InfoRecordNoNegative",
     "as for zero: the position checks of readPage and InfoReader::names",
     [](DamagedBoard &b) { b.SetIndexRecord(1, -7); },
     {kEditor, kAdd, kPack},
     {},
     [](DamagedBoard &b) { ExpectInfoOfKept(b, "B.ZIP", kNewFileDescription); }},
    {"InfoRecordNoPastTheEnd",
     "adding refuses an index that names a record at or past the end of the description file "
     "(IndexNamesUnheldDescriptions), since the first file appended would share it",
     [](DamagedBoard &b) { b.SetIndexRecord(1, 4); },
     {kEditor, kAddRefused, kPack},
     {DamagedBaseMessage(1)},
     [](DamagedBoard &b) { ExpectInfoOfKept(b, "B.ZIP", kNewFileDescription); }},
    {"InfoRecordNoRepeated",
     "Packer::packRecord numbers the kept records afresh from 1, whatever they named",
     [](DamagedBoard &b) { b.SetIndexRecord(1, 1); },
     {kEditor, kAdd, kPack},
     {},
     [](DamagedBoard &b) {
       // Both index records name description 1, so text typed for one file appears for both. The
       // pack then writes a copy for each, and both keep the edited text.
       ExpectInfoOfKept(b, "A.ZIP", "Edited");
       ExpectInfoOfKept(b, "B.ZIP", "Edited");
     }},
    {"DescriptionFileEmptyAndNoIndex",
     "AddRun::open writes a missing header before the first file; Packer::copyHeader makes an "
     "empty header for a description file without one",
     [](DamagedBoard &b) {
       // Nothing is left, not even the header, so the first file added has to bring one and take
       // description 1.
       b.CutDataFile("1.cvn", 0);
       b.CutDataFile("1.idx", 0);
       b.SetAreaFileCount(0);
     },
     {kEditorRefused, kAdd, kPack},
     {"No files to edit!", kPackDoneLine}},
    {"DescriptionFileEmpty",
     "IndexNamesUnheldDescriptions refuses the add; the pack makes the descriptions that are "
     "missing",
     [](DamagedBoard &b) { b.CutDataFile("1.cvn", 0); },
     {kEditor, kAddRefused, kPack},
     {DamagedBaseMessage(1), kPackDoneLine},
     [](DamagedBoard &b) { ExpectInfoOfKept(b, "C.ZIP", kNewFileDescription); }},
    {"DescriptionFileShorterThanTheIndexNeeds",
     "IndexNamesUnheldDescriptions refuses the add; InfoReader::names makes the pack give the "
     "files without a record a new one",
     [](DamagedBoard &b) { b.CutDataFile("1.cvn", 2 * 426); },
     {kEditor, kAddRefused, kPack},
     {DamagedBaseMessage(1), kPackDoneLine},
     [](DamagedBoard &b) {
       // Two records remain, the header and A.ZIP's description. A.ZIP keeps its text, while C.ZIP
       // named record 3 and gets a new description from the pack.
       ExpectInfoOfKept(b, "A.ZIP", "Description 1");
       ExpectInfoOfKept(b, "C.ZIP", kNewFileDescription);
     }},
    {"ConfigNumbersOutOfRange",
     "IntegerLine keeps the low bits of a number too wide for its field; the area read past the "
     "end of udstat.cvn fails and the working record is invalid",
     [](DamagedBoard &b) {
       std::vector<std::string> lines = ConfigLines();
       // 300 is 256 + 44, and the low byte is 44. The chooser then selects entry 44, whose record
       // would start at byte 17028, far past the end of the area file.
       lines[14] = "300"; // AreaCount: 44
       lines[31] = "-7";  // UserCount
       b.WriteConfig(lines);
       EXPECT_EQ(b.board_.config.AreaCount(), 44);
     },
     kEveryOperationRefuses,
     {},
     [](DamagedBoard &b) { ExpectWorkingRecordInvalid(b, 44); }},
    {"ConfigMalformedNumber",
     "TextReader fails for good at the first malformed number, so AreaCount and DataDir are "
     "empty; ReadAreaRecord reads nothing with AreaCount 0",
     [](DamagedBoard &b) {
       b.WriteConfigWith(12, "1x2");
       EXPECT_EQ(b.board_.config.AreaCount(), 0);
       EXPECT_EQ(b.board_.config.DataDir(), "");
     },
     kEveryOperationRefuses},
    {"ConfigMegabyteTextLine",
     "TextReader::readText stops at the capacity and skipLine passes the rest of the line",
     [](DamagedBoard &b) {
       b.WriteConfigWith(1, std::string(1 << 20, 'x'));
       // The text keeps 80 characters of about a million. The data directory below is still right,
       // which shows that the rest of the long line was skipped and not taken for further lines.
       EXPECT_EQ(b.board_.config.text1.size(), 80u);
       EXPECT_EQ(b.board_.config.DataDir(), "C:\\DATA\\");
     },
     {kChooser, kEditor, kAdd}},
    {"ConfigMegabyteNumber",
     "ParseDecimal refuses a number too wide for 64 bits instead of overflowing",
     [](DamagedBoard &b) {
       b.WriteConfigWith(15, std::string(1 << 20, '9'));
       EXPECT_EQ(b.board_.config.AreaCount(), 0);
     },
     kEveryOperationRefuses},
    {"ConfigMegabyteDirectory",
     "a directory line keeps 255 characters; the base they name cannot be opened, so every "
     "operation refuses",
     [](DamagedBoard &b) { b.WriteConfigWith(47, std::string(1 << 20, 'D')); },
     kEveryOperationRefuses},
    {"AreaDirectoryMissing",
     "PackBaseFiles refuses a directory it cannot list (DirectorySizes::read), which would make "
     "every record look orphaned; AddRefusal and AddRun::open refuse it for adding",
     [](DamagedBoard &b) { fs::remove_all(b.host("FILES")); },
     {kEditor, kAddRefused, kPackRefused},
     {"The directory of area 1 is missing", kPackFailedLine}},
    {"AreaDirectoryIsAFile",
     "as for a missing directory: DirectorySizes::read cannot list it",
     [](DamagedBoard &b) {
       // The directory has to go before a file can take its name.
       fs::remove_all(b.host("FILES"));
       b.scratch_.write("FILES", "not a directory");
     },
     {kAddRefused, kPackRefused},
     {kPackFailedLine}},
    {"AreaDirectoryOnUnmappedDrive",
     "hostPath gives nothing for a drive without a mapping, so the directory cannot be listed "
     "(the stand-in for an unreadable directory when the tests run as root)",
     [](DamagedBoard &b) { b.SetAreaFilePath("Q:\\FILES\\"); },
     {kAddRefused, kPackRefused},
     {kPackFailedLine}},
    {"AreaDirectoryUnreadable",
     "opendir fails on a directory without read permission",
     [](DamagedBoard &b) {
       // Has to come before the permissions are taken away: root may list a directory whatever its
       // mode says, and the damage would have no effect.
       AsAnyUser().emplace();
       ASSERT_TRUE(AsAnyUser()->lowered()) << "root's capabilities could not be lowered";
       fs::permissions(b.host("FILES"), fs::perms::none);
     },
     {kAddRefused, kPackRefused},
     {kPackFailedLine},
     [](DamagedBoard &b) {
       AsAnyUser().reset();
       // Gives the directory its access back, so that an ordinary user can list and delete it with
       // the rest of the scratch directory.
       fs::permissions(b.host("FILES"), fs::perms::owner_all);
     }},
    {"SourceNamesWithShellCharacters",
     "the copy is the editor's own (Dos::copyFile): no command line is ever built from a name",
     [](DamagedBoard &b) {
       for (const char *name : {"A&B.ZIP", "$(RM).TXT", "'Q'.ZIP", "`W`.ZIP", "MY FILE.ZIP"}) {
         // Each file holds its own name, so a copy that mixed up two files shows in the comparison
         // below.
         b.scratch_.write(std::string("NEW $(X) & 'Y'/") + name, name);
       }
     },
     {kAdd},
     {},
     [](DamagedBoard &b) {
       std::set<std::string> registered;
       for (const FileIndexRecord &record : b.StoredIndex()) {
         registered.insert(record.fileName.get());
       }
       for (const char *name : {"A&B.ZIP", "$(RM).TXT", "'Q'.ZIP", "`W`.ZIP"}) {
         EXPECT_TRUE(registered.count(name)) << name;
         EXPECT_EQ(b.scratch_.read(std::string("FILES/") + name), name);
       }
       EXPECT_FALSE(b.hostExists("FILES/MY FILE.ZIP")) << "no 8.3 name: never listed";
       // A file that was never listed was not copied, so it has to survive the erasing of the
       // originals as well.
       EXPECT_TRUE(b.hostExists("NEW $(X) & 'Y'/MY FILE.ZIP"));
     },
     "C:\\NEW $(X) & 'Y'"},
    {"FifoInTheSourceDirectory",
     "Dos::findFiles lists regular files only, and OpenRegularFile refuses anything else "
     "before opening it, so a FIFO named after the listing cannot block the copy",
     [](DamagedBoard &b) { b.MakeFifo("SOURCE/PIPE.ZIP"); },
     {kAdd},
     {},
     [](DamagedBoard &b) {
       // The add step has already passed over the FIFO in its listing. This request names it
       // directly, as if it had appeared after the listing, so the copy itself has to refuse it.
       AddRequest request;
       request.sourceDir = "C:\\SOURCE\\";
       request.names = {"PIPE.ZIP"};
       const AddReport report = CopyAndRegisterFiles(b.board_, request);
       ASSERT_EQ(report.files.size(), 1u);
       EXPECT_EQ(report.files[0].outcome, AddOutcome::kCopyFailed);
       EXPECT_FALSE(b.hostExists("FILES/PIPE.ZIP")) << "no partial copy is left";
       for (const FileIndexRecord &record : b.StoredIndex()) {
         EXPECT_NE(record.fileName.get(), "PIPE.ZIP");
       }
     }},
    {"FifoInTheAreaDirectory",
     "DirectorySizes::read counts regular files only, so a FIFO under a file's name drops its "
     "record instead of keeping a record for no file",
     [](DamagedBoard &b) { b.MakeFifo("FILES/B.ZIP"); },
     {kEditor, kPack},
     {kPackDoneLine}},
};

// The case names become part of the test names, so each has to be unique and made of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Cases, DamagedBoard, ::testing::ValuesIn(kCases),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace cvfb::screens
