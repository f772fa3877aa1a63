// The commands and the screens share one core: the same work through either leaves the same
// bytes in the board's files. Both boards are worked on the same day, so the dates agree.
#include "run_program.h"

#include "bbsdata/area_record.h"
#include "bbsdata/board.h"
#include "bbsdata/system_config.h"
#include "filebase/records.h"
#include "screens/add_files_dialog.h"
#include "screens/take_offline_dialog.h"
#include "tools/sample_board.h"
#include "tui/headless_backend.h"
#include "tui/keys.h"
#include "tui/toolkit.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace cvfb::clitest {
namespace {

namespace fs = std::filesystem;

class SampleBoardDir {
public:
  SampleBoardDir() {
    char tmpl[] = "/tmp/cvfb-same-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    std::string error;
    made_ = bbsdata::MakeSampleBoard(dir_, false, error);
  }
  ~SampleBoardDir() { fs::remove_all(dir_); }
  bool made() const { return made_; }
  std::string host(const std::string &relative) const { return dir_ + "/c/" + relative; }
  std::map<std::string, std::string> env() const { return bbsdata::SampleBoardEnvironment(dir_); }

  // The board's data files that an operation on `area` writes.
  std::vector<std::string> dataFiles(unsigned area) const {
    const std::string n = std::to_string(area);
    return {ReadFile(host("BBS/DATA/" + n + ".idx")), ReadFile(host("BBS/DATA/" + n + ".cvn")),
            ReadFile(host("BBS/DATA/udstat.cvn"))};
  }

private:
  std::string dir_;
  bool made_ = false;
};

// Runs one screen operation on `board` headless with the scripted keys, area `area` working.
template <typename Operation>
void RunScreen(const SampleBoardDir &dir, uint8_t area, tui::HeadlessBackend &keys,
               Operation operation) {
  dos::Dos dos(dos::EnvironmentFromMap(dir.env()));
  bbsdata::Board board(dos);
  ASSERT_EQ(bbsdata::FindHomeDir(dos, board.homeDir), 0);
  ASSERT_TRUE(bbsdata::ReadSystemConfig(dos, board.homeDir, board.config));
  ASSERT_TRUE(bbsdata::SelectWorkingArea(dos, board.config, area, board.working));
  tui::Toolkit tk(keys);
  operation(board, tk);
}

TEST(SameAsScreens, AddLeavesTheBytesTheAddFilesDialogLeaves) {
  SampleBoardDir screen, command;
  ASSERT_TRUE(screen.made() && command.made());
  tui::HeadlessBackend keys;
  keys.text("C:\\UPLOADS").key(tui::kKeyEnter).key(tui::kKeyAltT).key(tui::kKeyF10);
  keys.keys({tui::kKeyTab, tui::kKeyEnter}); // No to erasing the originals
  RunScreen(screen, 2, keys, screens::AddFilesToBase);

  const ProgramRun run = RunCvfbedit({"add", "2", "C:\\UPLOADS"}, command.env());
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(command.dataFiles(2)[0].size(), 4 * sizeof(filebase::FileIndexRecord));
  EXPECT_EQ(command.dataFiles(2), screen.dataFiles(2));
  EXPECT_EQ(ReadFile(command.host("BBS/FILES/EMPTY/BIGFILE.ZIP")).size(), 150000u);
  EXPECT_EQ(ReadFile(command.host("BBS/FILES/EMPTY/BIGFILE.ZIP")),
            ReadFile(screen.host("BBS/FILES/EMPTY/BIGFILE.ZIP")));
}

TEST(SameAsScreens, PackLeavesTheBytesTheTakeOfflinePackLeaves) {
  SampleBoardDir screen, command;
  ASSERT_TRUE(screen.made() && command.made());
  for (const SampleBoardDir *board : {&screen, &command}) {
    fs::remove(board->host("BBS/FILES/UTIL/CALC.COM"));
    fs::remove(board->host("BBS/FILES/UTIL/README"));
  }
  tui::HeadlessBackend keys;
  keys.key(tui::kKeyF10);                     // nothing tagged
  keys.keys({tui::kKeyTab, tui::kKeyEnter});  // No: delete mode
  keys.key(tui::kKeyEnter);                   // Yes: continue
  keys.key(tui::kKeyEnter);                   // Yes: erase the statistics (the pack)
  keys.key(tui::kKeyEnter);                   // the message of the finished pack
  RunScreen(screen, 1, keys, screens::TakeFilesOffline);

  const ProgramRun run = RunCvfbedit({"pack", "1"}, command.env());
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(command.dataFiles(1)[0].size(), 27 * sizeof(filebase::FileIndexRecord));
  EXPECT_EQ(command.dataFiles(1), screen.dataFiles(1));
}

} // namespace
} // namespace cvfb::clitest
