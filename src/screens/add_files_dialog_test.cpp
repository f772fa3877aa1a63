/*
 * Drives AddFilesToBase from the source prompt to its end with scripted keys, then checks the
 * recorded screens and the files on the host. Each test lays down its whole script before Run, in
 * the order the dialog asks: source, list, then the erase question or an error box. Tests that
 * need something to go wrong either damage the board beforehand or delete a source file from a
 * hook while the dialog is running.
 */
#include "screens/add_files_dialog.h"

#include "filebase/base_lock.h"
#include "filebase/open_base.h"
#include "maintenance/pack_test_support.h"
#include "screens/recording_backend_test_support.h"
#include "tui/keys.h"
#include "tui/toolkit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace cvfb::screens {
namespace {

using namespace filebase;

using namespace maintenance;
using maintenance::testing::BoardFixture;

class AddFilesScreenTest : public BoardFixture {
protected:
  void SetUp() override {
    BoardFixture::SetUp();
    WriteBase({});
    maintenance::testing::MakeOld(host("DATA/udstat.cvn"));
    // Taken as the last step of the setup, so that the setup's own writes do not count as the
    // dialog's.
    modified_ = std::filesystem::last_write_time(host("DATA/udstat.cvn"));
  }

  // Answers the source prompt with C:\SOURCE, tags every file and ends the list with `listEnd`.
  void ScriptUpToTheList(tui::Key listEnd, bool tagAll = true) {
    backend_.text("C:\\SOURCE").key(tui::kKeyEnter);
    if (tagAll) {
      backend_.key(tui::kKeyAltT);
    }
    // Keys for whatever follows the list, the erase question or an error box, are left for the
    // test to add.
    backend_.key(listEnd);
  }

  void Run() { AddFilesToBase(board_, tk_); }
  // Compares times and not contents, so a record written back with the same bytes still counts as
  // written.
  bool AreaRecordWritten() const {
    return std::filesystem::last_write_time(host("DATA/udstat.cvn")) != modified_;
  }

  // Declared before tk_, which is built on it and so must also be destroyed first.
  screens::testing::RecordingBackend backend_;
  tui::Toolkit tk_{backend_};
  std::filesystem::file_time_type modified_;
};

TEST_F(AddFilesScreenTest, HoldWindowShowsEachCopyAndEachError) {
  // B.ZIP is tagged but cannot be read: it is gone by the time it is copied.
  WriteSourceFile("A.ZIP", 10);
  WriteSourceFile("B.ZIP", 10);
  WriteSourceFile("C.ZIP", 10);
  backend_.text("C:\\SOURCE").key(tui::kKeyEnter).key(tui::kKeyAltT).key(tui::kKeyF10);
  backend_.keys({tui::kKeyTab, tui::kKeyEnter}); // No to erasing
  // Files are copied in the order the directory gives them, which need not be by name. The
  // expected lines are therefore built from a search with the same mask and attributes as the
  // dialog's list.
  std::vector<std::string> order;
  for (const dos::DirEntry &entry : dos_.findFiles("C:\\SOURCE\\*.*", 46)) {
    order.push_back(entry.name);
  }
  ASSERT_EQ(order.size(), 3u);
  // The erase question comes after tagging and before copying, so deleting here leaves a tagged
  // name with no file behind it. The hook can run again while the question is still up; removing a
  // file that is already gone is no error.
  backend_.beforeEachEvent = [&](const tui::Screen &shown) {
    if (shown.row(11).find(kEraseQuestion) != std::string::npos) {
      std::filesystem::remove(host("SOURCE/" + order[1]));
    }
  };

  Run();

  EXPECT_EQ(backend_.holdLines(),
            (std::vector<std::string>{"Please hold...", "Copying C:\\SOURCE\\" + order[0] + " ...",
                                      "Copying C:\\SOURCE\\" + order[1] + " ...", "Error",
                                      "Copying C:\\SOURCE\\" + order[2] + " ..."}));
  // The failure in the middle does not end the run: the files before and after it are registered,
  // and the count in the area record agrees with the index.
  EXPECT_EQ(StoredIndex().size(), 2u);
  EXPECT_EQ(StoredAreaRecord().fileCount.get(), 2);
  EXPECT_TRUE(hostExists("SOURCE/" + order[0])) << "No to erasing keeps the originals";
}

// More files than the hold window is drawn for in a second: the lines are drawn in batches, but
// the "Error" of the one that fails is drawn, and so is the window's last state.
TEST_F(AddFilesScreenTest, FastRunStillDrawsEachErrorAndTheLastLine) {
  constexpr int kFiles = 60;
  for (int i = 0; i < kFiles; ++i) {
    WriteSourceFile("F" + std::to_string(i) + ".ZIP", 10);
  }
  backend_.text("C:\\SOURCE").key(tui::kKeyEnter).key(tui::kKeyAltT).key(tui::kKeyF10);
  backend_.keys({tui::kKeyTab, tui::kKeyEnter}); // No to erasing
  std::vector<std::string> order;
  for (const dos::DirEntry &entry : dos_.findFiles("C:\\SOURCE\\*.*", 46)) {
    order.push_back(entry.name);
  }
  ASSERT_EQ(order.size(), static_cast<std::size_t>(kFiles));
  // This is order[55] of 0 to 59. Four files follow it, so its "Error" is not the window's last
  // line and the final draw alone would not account for it.
  const std::string failing = order[kFiles - 5];
  backend_.beforeEachEvent = [&](const tui::Screen &shown) {
    if (shown.row(11).find(kEraseQuestion) != std::string::npos) {
      std::filesystem::remove(host("SOURCE/" + failing));
    }
  };

  Run();

  const std::vector<std::string> lines = backend_.holdLines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "Error"), 1);
  // The last file copies without an "Error" to force a draw, so its line may have to wait for
  // finish.
  EXPECT_EQ(lines.back(), "Copying C:\\SOURCE\\" + order.back() + " ...");
  const std::string failingLine = "Copying C:\\SOURCE\\" + failing + " ...";
  const bool errorDrawnUnderItsFile =
      std::any_of(backend_.frames.begin(), backend_.frames.end(), [&](const tui::Screen &frame) {
        // Tries rows 9 and 10, then 10 and 11, as a file's line and the one below it. rfind from
        // position 0 matches only at the start of the text, so whatever fills the rest of the row
        // does not matter.
        for (int row = 9; row < 11; ++row) {
          if (frame.text(row, 11, 69).rfind(failingLine, 0) == 0 &&
              frame.text(row + 1, 11, 69).rfind("Error ", 0) == 0) {
            return true;
          }
        }
        return false;
      });
  EXPECT_TRUE(errorDrawnUnderItsFile);
  EXPECT_EQ(StoredIndex().size(), static_cast<std::size_t>(kFiles - 1));
}

TEST_F(AddFilesScreenTest, HintStandsOnRowFiveBesideAndAfterTheList) {
  WriteSourceFile("A.ZIP", 10);
  ScriptUpToTheList(tui::kKeyF10);
  backend_.key(tui::kKeyEnter);

  Run();

  const tui::Screen *list = backend_.firstShowing("C:\\SOURCE\\*.*");
  ASSERT_NE(list, nullptr);
  // Three characters of the hint, in columns 7 to 9, are still visible to the left of the list
  // window.
  EXPECT_EQ(list->text(5, 7, 9), "Mar") << "the list window covers the rest";
  const tui::Screen *question = backend_.firstShowing(kEraseQuestion);
  ASSERT_NE(question, nullptr);
  // The hint's 65 characters fill columns 7 to 71 exactly, so this also checks the centring.
  EXPECT_EQ(question->text(5, 7, 71), kAddHint);
  // attr takes the column first, whereas text takes the row first.
  EXPECT_EQ(question->attr(7, 5), tui::Attr(tui::kLightBlue, tui::kBlack));
  EXPECT_EQ(question->attr(71, 5), tui::Attr(tui::kLightBlue, tui::kBlack));
}

TEST_F(AddFilesScreenTest, YesToErasingRemovesTheCopiedOriginals) {
  WriteSourceFile("A.ZIP", 10);
  ScriptUpToTheList(tui::kKeyF10);
  backend_.key(tui::kKeyEnter); // Yes has the focus

  Run();

  EXPECT_FALSE(hostExists("SOURCE/A.ZIP"));
  EXPECT_TRUE(hostExists("FILES/A.ZIP"));
  EXPECT_EQ(StoredIndex().size(), 1u);
}

TEST_F(AddFilesScreenTest, EscAtTheListWritesNothing) {
  for (const tui::Key end : {tui::kKeyEsc, tui::kKeyCloseIcon}) {
    WriteSourceFile("A.ZIP", 10);
    // No key is scripted for the erase question, because a cancelled list ends the dialog before
    // it is asked. The second round uses the same board, so it also depends on the first having
    // written nothing.
    ScriptUpToTheList(end);

    Run();

    EXPECT_EQ(backend_.remaining(), 0u);
    EXPECT_FALSE(AreaRecordWritten());
    EXPECT_FALSE(hostExists("FILES/A.ZIP"));
    EXPECT_EQ(dataFile("1.idx"), "");
  }
}

TEST_F(AddFilesScreenTest, NothingTaggedStillWritesTheRecordBackUnchanged) {
  WriteSourceFile("A.ZIP", 10);
  const std::string before = dataFile("udstat.cvn");
  // Enter accepts the list even with nothing tagged, so the dialog goes on to the erase question,
  // which the next Enter answers, and to a copying step without names.
  ScriptUpToTheList(tui::kKeyEnter, false);
  backend_.key(tui::kKeyEnter);

  Run();

  // The time must change while the bytes stay the same; either check alone would miss half of
  // this.
  EXPECT_TRUE(AreaRecordWritten());
  EXPECT_EQ(dataFile("udstat.cvn"), before);
  EXPECT_EQ(backend_.holdLines(), std::vector<std::string>{"Please hold..."});
  EXPECT_FALSE(hostExists("FILES/A.ZIP"));
}

TEST_F(AddFilesScreenTest, EmptySourceAnswerEndsAtOnce) {
  backend_.key(tui::kKeyEnter);

  Run();

  EXPECT_EQ(backend_.remaining(), 0u);
  EXPECT_FALSE(AreaRecordWritten());
  // An empty answer returns before the hint is written, so it must not be among the texts shown.
  EXPECT_TRUE(backend_.shownInOrder({kAddHint}).empty());
}

TEST_F(AddFilesScreenTest, BaseThatCannotBeOpenedIsNamedInAnErrorBox) {
  WriteSourceFile("A.ZIP", 10);
  std::filesystem::remove(host("DATA/1.cvn"));
  // Whether the base opens is checked only after the list has ended, so the list still needs its
  // keys.
  ScriptUpToTheList(tui::kKeyF10);
  backend_.key(tui::kKeyEnter); // OK

  Run();

  // Two texts are looked for and one is expected: the box came up and the erase question never
  // did.
  EXPECT_EQ(backend_.shownInOrder({CannotOpenBaseMessage(1), kEraseQuestion}),
            std::vector<std::string>{CannotOpenBaseMessage(1)});
  EXPECT_FALSE(hostExists("FILES/A.ZIP"));
  EXPECT_TRUE(hostExists("SOURCE/A.ZIP"));
  EXPECT_FALSE(AreaRecordWritten());
}

// The board's base and area directory belong to its user and the sysops' group, and the sysop
// running the editor is in that group but is not the board's user: a copy he made there would
// be his, in a group the board's user is not in. Nothing is copied, and a box says why, naming
// the directory and who could add the files.
TEST_F(AddFilesScreenTest, ACopyTheBoardCouldNotOpenIsRefusedInABox) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "only root can give the board's files to other users and run as them";
  }
  constexpr uid_t kBoardUser = 61000, kSysop = 61002;
  constexpr gid_t kSysopsGroup = 61001;
  WriteSourceFile("A.ZIP", 10);
  // Made before the loop over DATA below, so that the lock file is handed to the board's user
  // along with the rest.
  scratch_.write(std::string("DATA/") + filebase::kLockFileName, std::string(1, '\0'));
  // Lets the sysop's process pass through the scratch directory, which is not given to his group.
  std::filesystem::permissions(scratch_.path(), std::filesystem::perms(0755));
  for (const char *dir : {"DATA", "FILES"}) {
    ASSERT_EQ(::chown(host(dir).c_str(), kBoardUser, kSysopsGroup), 0);
    // The group may read, write and enter, so the sysop can create files here and the refusal does
    // not come from a lack of write permission.
    ASSERT_EQ(::chmod(host(dir).c_str(), 02770), 0);
  }
  for (const auto &entry : std::filesystem::directory_iterator(host("DATA"))) {
    ASSERT_EQ(::chown(entry.path().c_str(), kBoardUser, kSysopsGroup), 0);
    ASSERT_EQ(::chmod(entry.path().c_str(), 0660), 0);
  }
  ScriptUpToTheList(tui::kKeyF10);
  // This refusal is reported by the copying step, after the erase question, so both the question
  // and the box need keys.
  backend_.keys({tui::kKeyTab, tui::kKeyEnter}); // No to erasing
  backend_.key(tui::kKeyEnter);                  // OK on the box

  // Giving up root cannot be undone, so a child does it and the parent stays root for the checks
  // that follow.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const gid_t groups[] = {kSysopsGroup};
    // Groups are set before the user, because a process that is no longer root may not change
    // them. Real, effective and saved ids are all set, leaving no way back to root.
    if (::setgroups(1, groups) != 0 || ::setresgid(kSysopsGroup, kSysopsGroup, kSysopsGroup) != 0 ||
        ::setresuid(kSysop, kSysop, kSysop) != 0) {
      ::_exit(2);
    }
    // Expectations that fail here are recorded only in the child's memory, so the exit status
    // carries them to the parent: 1 for a failed check, 2 when the ids could not be set. Leaving
    // by _exit also keeps the child from running the fixture's teardown, which is the parent's to
    // do.
    Run();
    EXPECT_EQ(backend_.remaining(), 0u);
    EXPECT_NE(backend_.firstShowing(host("FILES")), nullptr) << "the box names the directory";
    EXPECT_NE(backend_.firstShowing("61000"), nullptr) << "and who could add the files";
    ::_exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the run as the sysop";
  // Memory is not shared with the child but the disk is, so the parent can check for itself that
  // nothing was copied or erased.
  EXPECT_FALSE(hostExists("FILES/A.ZIP"));
  EXPECT_TRUE(hostExists("SOURCE/A.ZIP"));
}

} // namespace
} // namespace cvfb::screens
