#include "screens/take_offline_dialog.h"

#include "dos/host_io.h"
#include "maintenance/pack.h"
#include "maintenance/pack_test_support.h"
#include "maintenance/take_offline.h"
#include "screens/recording_backend_test_support.h"
#include "tui/keys.h"
#include "tui/toolkit.h"

#include <gtest/gtest.h>

namespace cvfb::screens {
namespace {

using namespace filebase;

using namespace maintenance;
using bbsdata::BytesOf;
using maintenance::testing::BoardFixture;

class TakeOfflineTest : public BoardFixture {
protected:
  void SetUp() override {
    BoardFixture::SetUp();
    WriteOfflineArea();
  }
};

class TakeOfflineScreenTest : public TakeOfflineTest {
protected:
  void Run() { TakeFilesOffline(board_, tk_); }
  std::vector<std::string> Questions() const {
    return backend_.shownInOrder(
        {kMoveQuestion, kDestinationPrompt, kContinueQuestion, kEraseStatisticsQuestion});
  }

  screens::testing::RecordingBackend backend_;
  tui::Toolkit tk_{backend_};
};

TEST_F(TakeOfflineScreenTest, DeleteModeAsksThreeQuestionsThenPacks) {
  backend_.keys({tui::kKeyAltT, tui::kKeyF10});
  backend_.keys({tui::kKeyTab, tui::kKeyEnter}); // No: delete
  backend_.key(tui::kKeyEnter);                  // Yes: continue
  backend_.key(tui::kKeyEnter);                  // Yes: erase the statistics

  Run();

  EXPECT_EQ(backend_.remaining(), 0u);
  EXPECT_EQ(Questions(),
            (std::vector<std::string>{kMoveQuestion, kContinueQuestion, kEraseStatisticsQuestion}));
  EXPECT_EQ(
      backend_.holdLines(),
      (std::vector<std::string>{"Please hold ...", "Offline files successfully deleted ..."}));
  const tui::Screen *done = backend_.firstShowing("Offline files successfully deleted ...");
  ASSERT_NE(done, nullptr);
  EXPECT_EQ(done->text(10, 11, 49), "Offline files successfully deleted ... ");
  EXPECT_FALSE(hostExists("FILES/A.ZIP"));
  EXPECT_FALSE(hostExists("FILES/B.ZIP"));
  EXPECT_EQ(dataFile("1.idx"), "");
  EXPECT_EQ(StoredAreaRecord().fileCount.get(), 0);
}

// The files taken offline are all the directory held, and the base lists one more that is not
// there (its disk not mounted?): before a pack that would empty the base the dialog asks, and
// Enter keeps the base.
TEST_F(TakeOfflineScreenTest, APackThatWouldEmptyTheBaseIsAskedForAndNoKeepsIt) {
  for (const bool yes : {false, true}) {
    SCOPED_TRACE(yes);
    WriteOfflineArea();
    std::filesystem::remove(host("FILES/C.ZIP"));
    const std::string index = dataFile("1.idx");
    screens::testing::RecordingBackend backend;
    tui::Toolkit tk{backend};
    backend.keys({tui::kKeyAltT, tui::kKeyF10});
    backend.keys({tui::kKeyTab, tui::kKeyEnter}); // No: delete
    backend.key(tui::kKeyEnter);                  // Yes: continue
    backend.key(tui::kKeyEnter);                  // Yes: erase the statistics
    backend.key(yes ? tui::Key('Y') : tui::kKeyEnter);

    TakeFilesOffline(board_, tk);

    EXPECT_EQ(backend.remaining(), 0u);
    EXPECT_NE(backend.firstShowing(kEmptyAreaQuestion1), nullptr);
    EXPECT_FALSE(hostExists("FILES/A.ZIP"));
    if (yes) {
      EXPECT_EQ(dataFile("1.idx"), "");
    } else {
      EXPECT_EQ(dataFile("1.idx"), index) << "No keeps the base as it was";
      EXPECT_EQ(backend.holdLines(), std::vector<std::string>{"Please hold ..."});
    }
  }
}

TEST_F(TakeOfflineScreenTest, MoveModeAsksForTheDestination) {
  backend_.keys({tui::kKeyAltT, tui::kKeyF10});
  backend_.key(tui::kKeyEnter).text("C:\\OLD").key(tui::kKeyEnter);
  backend_.key(tui::kKeyEnter);                  // Yes: continue
  backend_.keys({tui::kKeyTab, tui::kKeyEnter}); // No: keep the statistics

  Run();

  EXPECT_EQ(backend_.remaining(), 0u);
  EXPECT_EQ(Questions(), (std::vector<std::string>{kMoveQuestion, kDestinationPrompt,
                                                   kContinueQuestion, kEraseStatisticsQuestion}));
  EXPECT_EQ(scratch_.read("OLD/B.ZIP"), std::string(2048, 'x'));
  EXPECT_FALSE(hostExists("FILES/B.ZIP"));
  EXPECT_EQ(StoredIndex().size(), 3u) << "No to the statistics leaves the base";
  EXPECT_TRUE(backend_.holdLines().empty());
}

TEST_F(TakeOfflineScreenTest, AreaDirectoryAsDestinationIsRefusedWithABox) {
  backend_.keys({tui::kKeyAltT, tui::kKeyF10});
  backend_.key(tui::kKeyEnter).text("c:\\files").key(tui::kKeyEnter);
  backend_.key(tui::kKeyEnter); // OK

  Run();

  EXPECT_EQ(backend_.remaining(), 0u);
  EXPECT_NE(backend_.firstShowing("Files cannot be moved into their own directory"), nullptr);
  EXPECT_EQ(Questions(), (std::vector<std::string>{kMoveQuestion, kDestinationPrompt}));
  EXPECT_TRUE(hostExists("FILES/A.ZIP"));
  EXPECT_TRUE(hostExists("FILES/B.ZIP"));
}

TEST_F(TakeOfflineScreenTest, NothingTaggedStillAsksAndPacks) {
  std::filesystem::remove(host("FILES/B.ZIP"));
  backend_.key(tui::kKeyF10);
  backend_.keys({tui::kKeyTab, tui::kKeyEnter}); // No: delete
  backend_.key(tui::kKeyEnter);                  // Yes: continue
  backend_.key(tui::kKeyEnter);                  // Yes: erase the statistics

  Run();

  EXPECT_TRUE(hostExists("FILES/A.ZIP"));
  EXPECT_TRUE(hostExists("FILES/C.ZIP"));
  const std::vector<FileIndexRecord> index = StoredIndex();
  ASSERT_EQ(index.size(), 2u);
  EXPECT_EQ(index[0].fileName.get(), "A.ZIP");
  EXPECT_EQ(index[1].fileName.get(), "C.ZIP");
  EXPECT_EQ(StoredAreaRecord().fileCount.get(), 2);
}

TEST_F(TakeOfflineScreenTest, EscAtTheMoveQuestionDeletes) {
  backend_.keys({tui::kKeyAltT, tui::kKeyF10, tui::kKeyEsc, tui::kKeyEnter});
  backend_.keys({tui::kKeyTab, tui::kKeyEnter});

  Run();

  EXPECT_FALSE(hostExists("FILES/A.ZIP"));
  EXPECT_FALSE(hostExists("OLD/A.ZIP"));
}

TEST_F(TakeOfflineScreenTest, NoToContinueMovesNothingButStillOffersThePack) {
  backend_.keys({tui::kKeyAltT, tui::kKeyF10});
  backend_.keys({tui::kKeyTab, tui::kKeyEnter}); // No: delete
  backend_.keys({tui::kKeyTab, tui::kKeyEnter}); // No: do not continue
  backend_.keys({tui::kKeyTab, tui::kKeyEnter}); // No: keep the statistics

  Run();

  EXPECT_EQ(backend_.remaining(), 0u);
  EXPECT_EQ(Questions().back(), kEraseStatisticsQuestion);
  EXPECT_TRUE(hostExists("FILES/A.ZIP"));
}

TEST_F(TakeOfflineScreenTest, FailedPackIsNotReportedAsSuccess) {
  // With its directory gone every record would look orphaned, so the pack refuses.
  std::filesystem::remove_all(host("FILES"));
  backend_.key(tui::kKeyF10);
  backend_.keys({tui::kKeyTab, tui::kKeyEnter, tui::kKeyEnter, tui::kKeyEnter});
  backend_.key(tui::kKeyEnter); // OK on the box that says why

  Run();

  EXPECT_EQ(backend_.remaining(), 0u);
  EXPECT_EQ(backend_.holdLines(),
            (std::vector<std::string>{"Please hold ...", "The file base could not be packed ..."}));
  EXPECT_NE(backend_.firstShowing("the area directory could not be read"), nullptr);
  EXPECT_EQ(StoredIndex().size(), 3u);
}

// A flush that fails once the new base is in place (the data directory after the first
// rename) is told in an error box, not as a success; the new base stands.
TEST_F(TakeOfflineScreenTest, AFailedFlushAfterTheRenamesIsShownInAnErrorBox) {
  int renames = 0;
  dos::SetHostFaultHook([&](dos::HostCall call, const std::string &) {
    renames += call == dos::HostCall::kRename;
    return renames == 1 && call == dos::HostCall::kSyncDirectory ? EIO : 0;
  });
  backend_.keys({tui::kKeyAltT, tui::kKeyF10});
  backend_.keys({tui::kKeyTab, tui::kKeyEnter, tui::kKeyEnter, tui::kKeyEnter});
  backend_.key(tui::kKeyEnter); // OK on the error box

  Run();
  dos::SetHostFaultHook({});

  EXPECT_EQ(backend_.remaining(), 0u);
  EXPECT_EQ(backend_.holdLines(),
            (std::vector<std::string>{"Please hold ...", "The file base could not be packed ..."}));
  const tui::Screen *box = backend_.firstShowing("Packed, but the disk did not confirm");
  ASSERT_NE(box, nullptr);
  bool whole = false; // the sentence wrapped, not cut at the box's edge
  for (int row = 1; row <= tui::kScreenRows; ++row) {
    whole = whole || box->row(row).find("check the disk.") != std::string::npos;
  }
  EXPECT_TRUE(whole);
  EXPECT_EQ(dataFile("1.idx"), "") << "the new base stands";
}

TEST_F(TakeOfflineScreenTest, EscAtTheListAsksNothing) {
  backend_.keys({tui::kKeyAltT, tui::kKeyEsc});

  Run();

  EXPECT_TRUE(Questions().empty());
  EXPECT_TRUE(hostExists("FILES/A.ZIP"));
}

} // namespace
} // namespace cvfb::screens
