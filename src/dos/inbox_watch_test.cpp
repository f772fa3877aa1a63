/*
 * Runs the inbox watch on real files in a scratch directory, so that inotify and /proc take part.
 * A test writes files, starts the watch once, then compares the names each wait returns. A pipe
 * takes the place of the signal descriptor: a second thread writes a byte to it to end a wait that
 * should give no names. The byte keeps the pipe readable until it is read, so a test drains it
 * before it waits again. The wakes come several settle times later, so a file wrongly seen as
 * settled would be offered first.
 */
#include "dos/inbox_watch.h"

#include "dos/scratch_dir.h"

#include <atomic>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <set>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace cvfb::dos {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Names = std::vector<std::string>;

class InboxWatchTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(scratch.ok());
    inbox = scratch.str() + "/inbox";
    fs::create_directory(inbox);
    ASSERT_EQ(::pipe2(wake, O_CLOEXEC), 0);
  }
  void TearDown() override {
    ::close(wake[0]);
    ::close(wake[1]);
  }
  // With the default mode the file is made or cut to nothing first; std::ios::app keeps the bytes
  // it has and adds to them.
  void write(const std::string &name, const std::string &bytes, std::ios::openmode mode = {}) {
    std::ofstream(inbox + "/" + name, std::ios::binary | mode) << bytes;
  }
  static FileId IdOf(const std::string &path) {
    struct stat st;
    ::stat(path.c_str(), &st);
    return {st.st_dev, st.st_ino};
  }
  // Wakes the wait from a second thread after `after`, so that a wait that must not return a
  // file ends all the same.
  std::thread WakeAfter(std::chrono::milliseconds after) {
    return std::thread([this, after] {
      std::this_thread::sleep_for(after);
      (void)!::write(wake[1], "x", 1);
    });
  }

  bbsdata::ScratchDir scratch;
  std::string inbox;
  int wake[2] = {-1, -1};
};

TEST_F(InboxWatchTest, OnlyAWriterKeepsAFileOpenForWriting) {
  write("A", "a");
  write("B", "b");
  const std::set<FileId> both = {IdOf(inbox + "/A"), IdOf(inbox + "/B")};
  EXPECT_TRUE(OpenForWriting(both).empty());
  // Both descriptors stay open across the next scan, so the access mode alone tells A from B.
  const int reader = ::open((inbox + "/A").c_str(), O_RDONLY | O_CLOEXEC);
  const int writer = ::open((inbox + "/B").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  EXPECT_EQ(OpenForWriting(both), (std::set<FileId>{IdOf(inbox + "/B")}));
  ::close(writer);
  EXPECT_TRUE(OpenForWriting(both).empty());
  ::close(reader);
}

TEST_F(InboxWatchTest, AFileOpenForWritingWaitsAReaderDoesNot) {
  write("READ.ZIP", "read");
  write("WRITE.ZIP", "written");
  const int reader = ::open((inbox + "/READ.ZIP").c_str(), O_RDONLY | O_CLOEXEC);
  int writer = ::open((inbox + "/WRITE.ZIP").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  InboxWatch watch(inbox, 50ms);
  std::string error;
  ASSERT_TRUE(watch.start(error)) << error;
  EXPECT_EQ(watch.wait(wake[0]), Names{"READ.ZIP"});
  // 400 ms is eight settle times: size and modification time have long been still, and only the
  // open writer keeps WRITE.ZIP back.
  std::thread waker = WakeAfter(400ms);
  EXPECT_EQ(watch.wait(wake[0]), Names{}) << "taken while open for writing";
  waker.join();
  char drained;
  (void)!::read(wake[0], &drained, 1);
  ::close(writer);
  EXPECT_EQ(watch.wait(wake[0]), Names{"WRITE.ZIP"});
  EXPECT_TRUE(watch.unchangedSinceSettled("WRITE.ZIP"));
  // The file grows from 7 bytes to 11, so the size gives the change away even if the clock behind
  // the modification time has not ticked.
  write("WRITE.ZIP", "more", std::ios::app);
  EXPECT_FALSE(watch.unchangedSinceSettled("WRITE.ZIP"));
  ::close(reader);
}

TEST_F(InboxWatchTest, AHeldFileComesBackOnlyWhenItChangesAndHiddenOnesNever) {
  write("A.ZIP", "a");
  write(".partial", "p");
  InboxWatch watch(inbox, 50ms);
  std::string error;
  ASSERT_TRUE(watch.start(error)) << error;
  EXPECT_EQ(watch.wait(wake[0]), Names{"A.ZIP"});
  // A.ZIP stays in the inbox with its old state, so the next wait must give B.ZIP alone.
  watch.hold("A.ZIP");
  write("B.ZIP", "b");
  EXPECT_EQ(watch.wait(wake[0]), Names{"B.ZIP"});
  watch.forget("B.ZIP");
  // The rewrite takes the file from 1 byte to 9. It no longer matches the state it was held with,
  // which is what lets it be offered again.
  write("A.ZIP", "a changed");
  EXPECT_EQ(watch.wait(wake[0]), Names{"A.ZIP"});
  // Nothing is written here, unlike after the hold: the file is to come back by time alone.
  watch.retryLater("A.ZIP");
  EXPECT_EQ(watch.wait(wake[0]), Names{"A.ZIP"}) << "offered again after another settle time";
}

TEST_F(InboxWatchTest, AnInboxRemovedAndMadeAgainIsWatchedAgain) {
  InboxWatch watch(inbox, 50ms);
  std::string error;
  ASSERT_TRUE(watch.start(error)) << error;
  write("A.ZIP", "a");
  EXPECT_EQ(watch.wait(wake[0]), Names{"A.ZIP"});
  fs::remove_all(inbox);
  std::thread waker = WakeAfter(200ms);
  // With the inbox gone there is nothing to settle, so only the waker's byte ends this wait.
  EXPECT_EQ(watch.wait(wake[0]), Names{});
  waker.join();
  char drained;
  (void)!::read(wake[0], &drained, 1);
  EXPECT_FALSE(watch.inboxPresent());
  fs::create_directory(inbox);
  // The file is in place before the next wait begins, so it may have arrived before the new
  // directory was watched and must be found even without an event of its own.
  write("B.ZIP", "b");
  EXPECT_EQ(watch.wait(wake[0]), Names{"B.ZIP"});
  EXPECT_TRUE(watch.inboxPresent());
}

TEST_F(InboxWatchTest, AnInboxMissingAtTheStartIsWaitedFor) {
  fs::remove_all(inbox);
  InboxWatch watch(inbox, 50ms);
  std::string error;
  ASSERT_TRUE(watch.start(error)) << error;
  EXPECT_FALSE(watch.inboxPresent());
  fs::create_directory(inbox);
  write("LATE.ZIP", "late");
  EXPECT_EQ(watch.wait(wake[0]), Names{"LATE.ZIP"});
}

// More arrivals than the kernel queues events for: the queue overflows, the events of most files
// are lost, and the listing the overflow calls for finds every one of them all the same.
TEST_F(InboxWatchTest, FilesWhoseEventsTheKernelDroppedAreFoundByAListing) {
  std::ifstream limit("/proc/sys/fs/inotify/max_queued_events");
  long queued = 0;
  if (!(limit >> queued) || queued <= 0 || queued > 200000) {
    GTEST_SKIP() << "the inotify queue's length is not known or too large to fill here (" << queued
                 << ")";
  }
  InboxWatch watch(inbox, 1ms);
  std::string error;
  ASSERT_TRUE(watch.start(error)) << error;
  // With a queue of 1000 events, 1100 files are made before the first wait reads any.
  const long files = queued + 100; // each file makes at least one event
  for (long i = 0; i < files; ++i) {
    write("F" + std::to_string(i), "");
  }
  // A watch that lost the files would wait for ever: a second thread wakes it every 50 ms, and
  // twenty wakes in a row with nothing new end the test.
  ASSERT_EQ(::fcntl(wake[0], F_SETFL, O_NONBLOCK), 0);
  std::atomic<bool> done = false;
  std::thread waker([&] {
    while (!done) {
      std::this_thread::sleep_for(50ms);
      (void)!::write(wake[1], "x", 1);
    }
  });
  std::set<std::string> seen;
  // The files may come in several batches, so the end is told by the count of different names, not
  // by one wait.
  for (int idle = 0; idle < 20 && static_cast<long>(seen.size()) < files;) {
    const Names names = watch.wait(wake[0]);
    char drained[64];
    // The waker may have left several bytes. The read end is non-blocking, so the loop ends once
    // the pipe is empty instead of hanging there.
    while (::read(wake[0], drained, sizeof drained) > 0) {
    }
    idle = names.empty() ? idle + 1 : 0;
    for (const std::string &name : names) {
      seen.insert(name);
      watch.forget(name);
    }
  }
  // Set before the join, since the waker loops until it sees this.
  done = true;
  waker.join();
  EXPECT_EQ(static_cast<long>(seen.size()), files);
}

} // namespace
} // namespace cvfb::dos
