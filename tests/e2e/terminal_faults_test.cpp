// The terminal going away or the program being told to end in the middle of work, and the
// terminal shrinking below 80 x 25 on every screen: the board's files stay whole, the terminal
// is given back, and a screen that was covered is drawn again whole.
#include "e2e_support.h"

#include "bbsdata/area_record.h"
#include "filebase/records.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <thread>

namespace cvfb::e2e {
namespace {

namespace fs = std::filesystem;
using filebase::FileIndexRecord;
using filebase::FileInfoRecord;

std::string ReadBytes(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteBytes(const std::string &path, const std::string &bytes) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

template <typename Record> std::vector<Record> Records(const std::string &bytes) {
  std::vector<Record> out(bytes.size() / sizeof(Record));
  if (!out.empty()) {
    std::memcpy(out.data(), bytes.data(), out.size() * sizeof(Record));
  }
  return out;
}

template <typename Record> std::string BytesOf(const std::vector<Record> &records) {
  return std::string(reinterpret_cast<const char *>(records.data()),
                     records.size() * sizeof(Record));
}

std::set<std::string> FilesIn(const std::string &dir) {
  std::set<std::string> names;
  for (const auto &e : fs::directory_iterator(dir)) {
    names.insert(e.path().filename().string());
  }
  return names;
}

// The base of area 1 of the sample board as it is on disk.
struct Base {
  std::string indexBytes, infoBytes;
  std::vector<FileIndexRecord> index;
  std::vector<FileInfoRecord> info;
  bbsdata::AreaRecord area{};
  std::set<std::string> temporaries; // n.ibi and n.ibh left in DataDir
};

Base ReadBase(const SampleBoard &board) {
  Base b;
  const std::string data = board.host("c/BBS/DATA/");
  b.indexBytes = ReadBytes(data + "1.idx");
  b.infoBytes = ReadBytes(data + "1.cvn");
  b.index = Records<FileIndexRecord>(b.indexBytes);
  b.info = Records<FileInfoRecord>(b.infoBytes);
  const auto areas = Records<bbsdata::AreaRecord>(ReadBytes(data + "udstat.cvn"));
  if (!areas.empty()) {
    b.area = areas.front();
  }
  for (const char *temporary : {"1.ibi", "1.ibh"}) {
    if (fs::exists(data + temporary)) {
      b.temporaries.insert(temporary);
    }
  }
  return b;
}

// The invariants of a consistent base whose files are all in `areaDir`.
void ExpectConsistent(const Base &b, const std::string &areaDir) {
  EXPECT_EQ(b.indexBytes.size() % sizeof(FileIndexRecord), 0u);
  EXPECT_EQ(b.infoBytes.size() % sizeof(FileInfoRecord), 0u);
  ASSERT_EQ(b.info.size(), b.index.size() + 1) << "a description record per index record";
  EXPECT_EQ(b.area.fileCount.get(), static_cast<int16_t>(b.index.size()));
  for (std::size_t i = 0; i < b.index.size(); ++i) {
    const std::string name = b.index[i].fileName.get();
    EXPECT_EQ(b.index[i].infoRecordNo.get(), static_cast<int32_t>(i + 1)) << name;
    EXPECT_TRUE(fs::is_regular_file(areaDir + name)) << name << " is in the base, not the area";
  }
  EXPECT_TRUE(b.temporaries.empty());
}

// What the signal does to the editor, as its launcher shell reports it.
int ExitStatusOf(int sig) { return 128 + sig; }

std::string SignalName(int sig) { return sig == SIGHUP ? "Hangup" : "Terminate"; }

class TerminalFaults : public ::testing::TestWithParam<int> {
protected:
  void SetUp() override {
    REQUIRE_E2E();
    ASSERT_TRUE(board.ok()) << board.error();
  }
  void Start() {
    term = std::make_unique<TmuxTerminal>(Editor(), board.env());
    ASSERT_TRUE(term->waitFor("Main Menu", 30));
  }
  void ExpectKilledAndRestored(int sig) {
    EXPECT_EQ(term->waitExit(60), ExitStatusOf(sig));
    EXPECT_TRUE(term->restored());
  }

  SampleBoard board;
  std::unique_ptr<TmuxTerminal> term;
};

constexpr int kManyFiles = 2000;

std::string ManyFileName(int n) {
  char name[16];
  std::snprintf(name, sizeof name, "M%04d.DAT", n);
  return name;
}

// Each file's bytes tell which file it is, so that a copy of the wrong one or a short one shows.
std::string ManyFileContent(int n) {
  const std::string name = ManyFileName(n);
  std::string content;
  while (content.size() < 16 * 1024) {
    content += name;
  }
  return content;
}

TEST_P(TerminalFaults, DuringAddingNoFileIsLostOrLeftHalfRegistered) {
  const int sig = GetParam();
  const std::string source = board.host("c/MANY/");
  for (int n = 1; n <= kManyFiles; ++n) {
    WriteBytes(source + ManyFileName(n), ManyFileContent(n));
  }
  const std::string areaDir = board.host("c/BBS/FILES/UTIL/");
  const Base before = ReadBase(board);
  const std::set<std::string> areaBefore = FilesIn(areaDir);
  ExpectConsistent(before, areaDir);
  Start();

  term->keys({"Down", "Down", "Enter"});
  ASSERT_TRUE(term->waitFor("Enter drive/directory to move files from"));
  term->type("C:\\MANY");
  term->keys({"Enter"});
  ASSERT_TRUE(term->waitFor("C:\\MANY\\*.*"));
  term->keys({"M-t", "F10"});
  ASSERT_TRUE(term->waitFor("Erase original copies ?"));
  term->keys({"Enter"}); // Yes: a source erased before its copy is whole would be lost
  ASSERT_TRUE(term->waitFor("Copying", 30));
  term->signal(sig);
  ExpectKilledAndRestored(sig);

  const Base after = ReadBase(board);
  ExpectConsistent(after, areaDir);
  ASSERT_EQ(after.indexBytes.compare(0, before.indexBytes.size(), before.indexBytes), 0);
  ASSERT_EQ(after.infoBytes.compare(0, before.infoBytes.size(), before.infoBytes), 0);
  std::set<std::string> registered;
  for (std::size_t i = before.index.size(); i < after.index.size(); ++i) {
    const std::string name = after.index[i].fileName.get();
    registered.insert(name);
    EXPECT_EQ(after.info[i + 1].fileSize.get(), static_cast<int32_t>(fs::file_size(areaDir + name)))
        << name;
  }
  for (const std::string &name : FilesIn(areaDir)) {
    EXPECT_TRUE(areaBefore.count(name) || registered.count(name))
        << name << " was left in the area without its records";
  }
  for (int n = 1; n <= kManyFiles; ++n) {
    const std::string name = ManyFileName(n);
    const bool inSource = fs::exists(source + name);
    if (registered.count(name)) {
      EXPECT_EQ(ReadBytes(areaDir + name), ManyFileContent(n)) << name;
    } else {
      EXPECT_TRUE(inSource) << name << " is neither in the source nor in the base";
    }
    if (inSource) {
      EXPECT_EQ(ReadBytes(source + name), ManyFileContent(n)) << name;
    }
  }
  // The signal came while the files were being added; had it come after, nothing above would
  // have been tested.
  EXPECT_LT(registered.size(), static_cast<std::size_t>(kManyFiles))
      << "the add finished before the signal arrived";
}

constexpr int kExtraRecords = 30000;

// Area 1 with many more files, so that a pack has plenty to write. The files are links to one
// file, which makes them quick to make; every other file of the area is dropped by the pack, so
// the new base differs from the old.
void AddManyKeptRecords(SampleBoard &board) {
  const std::string data = board.host("c/BBS/DATA/");
  const std::string areaDir = board.host("c/BBS/FILES/UTIL/");
  WriteBytes(areaDir + "ONE.BIN", "one");
  std::vector<FileIndexRecord> index = Records<FileIndexRecord>(ReadBytes(data + "1.idx"));
  std::string info = ReadBytes(data + "1.cvn");
  for (const FileIndexRecord &record : index) {
    fs::remove(areaDir + record.fileName.get());
  }
  for (int n = 0; n < kExtraRecords; ++n) {
    char name[16];
    std::snprintf(name, sizeof name, "K%07d.ZIP", n);
    fs::create_hard_link(areaDir + "ONE.BIN", areaDir + name);
    const int32_t position = static_cast<int32_t>(info.size() / sizeof(FileInfoRecord));
    index.push_back(filebase::NewFileIndexRecord(name, position));
    const FileInfoRecord record = filebase::NewFileInfoRecord("Someone", "01/02/1993", 3);
    info.append(reinterpret_cast<const char *>(&record), sizeof record);
  }
  WriteBytes(data + "1.idx", BytesOf(index));
  WriteBytes(data + "1.cvn", info);
  std::string areas = ReadBytes(data + "udstat.cvn");
  bbsdata::AreaRecord area;
  std::memcpy(&area, areas.data(), sizeof area);
  area.fileCount.set(static_cast<int16_t>(index.size()));
  areas.replace(0, sizeof area, reinterpret_cast<const char *>(&area), sizeof area);
  WriteBytes(data + "udstat.cvn", areas);
}

// Waits, looking at the data directory far more often than a pack takes, until `moment`.
bool PollUntil(const std::function<bool()> &moment, double seconds) {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<int>(seconds * 1e3));
  while (std::chrono::steady_clock::now() < deadline) {
    if (moment()) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return false;
}

class PackFaults : public TerminalFaults {
protected:
  void SetUp() override {
    TerminalFaults::SetUp();
    if (IsSkipped() || HasFatalFailure()) {
      return;
    }
    AddManyKeptRecords(board);
    before = ReadBase(board);
    Start();
  }

  // Takes files offline with nothing tagged and asks for the pack; the signal comes at
  // `moment` of the pack. Returns the base as the signal left it.
  Base PackAndSignalAt(const std::function<bool()> &moment) {
    const int sig = GetParam();
    term->keys({"Down", "Down", "Down", "Enter"});
    EXPECT_TRUE(term->waitFor("*.*"));
    term->keys({"F10"});
    EXPECT_TRUE(term->waitFor("Move files to non-active directory ?"));
    term->keys({"Tab", "Enter"}); // No: delete, and nothing is tagged
    EXPECT_TRUE(term->waitFor("Are you sure you want to continue ?"));
    term->keys({"Enter"});
    EXPECT_TRUE(term->waitFor("Do you want the statistics on offline files erased ?"));
    term->keys({"Enter"});
    EXPECT_TRUE(PollUntil(moment, 30)) << "the pack never came to the moment of the signal";
    term->signal(sig);
    ExpectKilledAndRestored(sig);
    return ReadBase(board);
  }

  // The next operation on the base recovers an interrupted pack first.
  Base RecoveredByTheNextRun() {
    Start();
    term->keys({"Down", "Enter"});
    EXPECT_TRUE(term->waitFor("[ESC]=Cancel Edit", 30));
    term->keys({"Escape"});
    EXPECT_TRUE(term->waitFor("Main Menu"));
    term->keys({"Escape"});
    EXPECT_EQ(term->waitExit(), 0);
    return ReadBase(board);
  }

  bool Exists(const char *name) const { return fs::exists(board.host("c/BBS/DATA/") + name); }

  Base before;
};

TEST_P(PackFaults, WhileTheNewBaseIsWrittenTheOldOneStays) {
  const Base killed = PackAndSignalAt([this] { return Exists("1.ibh"); });
  EXPECT_FALSE(killed.temporaries.empty()) << "the signal came after the pack";
  EXPECT_EQ(killed.indexBytes, before.indexBytes);
  EXPECT_EQ(killed.infoBytes, before.infoBytes);

  const Base after = RecoveredByTheNextRun();
  EXPECT_TRUE(after.temporaries.empty()) << "the half-written new base is removed";
  EXPECT_EQ(after.indexBytes, before.indexBytes);
  EXPECT_EQ(after.infoBytes, before.infoBytes);
  EXPECT_EQ(after.area.fileCount.get(), before.area.fileCount.get());
}

TEST_P(PackFaults, OnceTheOldBaseIsReplacedTheNewOneIsWholeWithItsTotals) {
  bool seen = false;
  const Base killed = PackAndSignalAt([&] {
    seen = seen || Exists("1.ibh");
    return seen && !Exists("1.ibh");
  });
  EXPECT_NE(killed.infoBytes, before.infoBytes);

  const Base after = RecoveredByTheNextRun();
  ExpectConsistent(after, board.host("c/BBS/FILES/UTIL/"));
  EXPECT_EQ(after.index.size(), static_cast<std::size_t>(kExtraRecords))
      << "the new base holds exactly the files still in the area";
}

INSTANTIATE_TEST_SUITE_P(Signals, PackFaults, ::testing::Values(SIGTERM, SIGHUP),
                         [](const auto &info) { return SignalName(info.param); });

INSTANTIATE_TEST_SUITE_P(Signals, TerminalFaults, ::testing::Values(SIGTERM, SIGHUP),
                         [](const auto &info) { return SignalName(info.param); });

// A screen reached from the main menu, and the keys that lead back to it.
struct ResizeCase {
  const char *name;
  std::vector<std::string> keys; // from the main menu; "text:" types the rest literally
  const char *shows;
  std::vector<std::string> back;
};

void PrintTo(const ResizeCase &c, std::ostream *os) { *os << c.name; }

void Press(TmuxTerminal &term, const std::vector<std::string> &keys) {
  for (const std::string &k : keys) {
    if (k.rfind("text:", 0) == 0) {
      term.type(k.substr(5));
    } else {
      term.keys({k});
    }
  }
}

bool WaitForScreen(const TmuxTerminal &term, const std::vector<std::string> &expected,
                   double seconds) {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<int>(seconds * 1e3));
  while (std::chrono::steady_clock::now() < deadline) {
    if (term.screen() == expected) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

class ResizeRedraw : public ::testing::TestWithParam<ResizeCase> {};

TEST_P(ResizeRedraw, ShrinkingBelowTheScreenAndBackDrawsItWhole) {
  REQUIRE_E2E();
  SampleBoard board;
  ASSERT_TRUE(board.ok()) << board.error();
  TmuxTerminal term(Editor(), board.env());
  ASSERT_TRUE(term.waitFor("Main Menu", 30));
  const ResizeCase &c = GetParam();
  Press(term, c.keys);
  ASSERT_TRUE(term.waitFor(c.shows));
  // The screen settles before it is taken as the one to come back.
  std::vector<std::string> before = term.screen();
  while (!WaitForScreen(term, before, 0.3)) {
    before = term.screen();
  }
  ASSERT_EQ(before.size(), 25u);

  term.resize(60, 20);
  ASSERT_TRUE(term.waitFor("Please enlarge the terminal to at least 80 x 25"));
  term.resize(80, 25);
  EXPECT_TRUE(WaitForScreen(term, before, 10)) << "the screen was not drawn again whole";

  // The screen still works after the resize.
  Press(term, c.back);
  ASSERT_TRUE(term.waitFor("Main Menu"));
  term.keys({"Escape"});
  EXPECT_EQ(term.waitExit(), 0);
  EXPECT_TRUE(term.restored());
}

const ResizeCase kScreens[] = {
    {"MainMenu", {}, "Main Menu", {}},
    {"Chooser", {"Enter"}, "[ESC] to abort switch", {"Escape"}},
    {"StatisticsEditor", {"Down", "Enter"}, "[ESC]=Cancel Edit", {"Escape"}},
    {"ExtendedDescription",
     {"Down", "Enter", "M-e"},
     "Enter new description (blank line finishes edit)",
     {"Enter", "Escape"}},
    {"AddPrompt",
     {"Down", "Down", "Enter"},
     "Enter drive/directory to move files from",
     {"Escape"}},
    {"AddList",
     {"Down", "Down", "Enter", "text:C:\\UPLOADS", "Enter"},
     "C:\\UPLOADS\\*.*",
     {"Escape"}},
    {"AddQuestion",
     {"Down", "Down", "Enter", "text:C:\\UPLOADS", "Enter", "F10"},
     "Erase original copies ?",
     {"Tab", "Enter"}},
    {"OfflineMoveQuestion",
     {"Down", "Down", "Down", "Enter", "F10"},
     "Move files to non-active directory ?",
     {"Tab", "Enter", "Tab", "Enter", "Tab", "Enter"}},
    {"OfflineContinueQuestion",
     {"Down", "Down", "Down", "Enter", "F10", "Tab", "Enter"},
     "Are you sure you want to continue ?",
     {"Tab", "Enter", "Tab", "Enter"}},
    {"OfflineStatisticsQuestion",
     {"Down", "Down", "Down", "Enter", "F10", "Tab", "Enter", "Tab", "Enter"},
     "Do you want the statistics on offline files erased ?",
     {"Tab", "Enter"}},
};

INSTANTIATE_TEST_SUITE_P(Screens, ResizeRedraw, ::testing::ValuesIn(kScreens),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace cvfb::e2e
