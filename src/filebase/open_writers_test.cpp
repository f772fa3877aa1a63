#include "filebase/open_writers.h"

#include "dos/scratch_dir.h"
#include "dos/second_process_test_support.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <optional>
#include <sys/wait.h>
#include <unistd.h>

namespace cvfb::filebase {
namespace {

// Another process's descriptor open for writing is seen whether or not this process has the
// file open for writing too; descriptors open only for reading, this process's own, and those of
// a cvfbedit process (one that holds the directory's lock file open) are not writers that keep
// a file from being replaced.
TEST(OpenWriters, AnotherProcessWritingIsSeenWhateverThisOneHoldsOpen) {
  bbsdata::ScratchDir scratch;
  ASSERT_TRUE(scratch.ok());
  scratch.write("1.idx", "records");
  const std::string path = scratch.str() + "/1.idx";
  const std::string lockPath = scratch.str() + "/cvfbedit.lck";
  const dos::Dos dos(dos::EnvironmentFromMap({}));
  struct Case {
    int ownFlags;   // -1: this process holds no descriptor
    int otherFlags; // -1: no other process holds one
    OpenWriters expected;
    bool otherHoldsLockFile = false; // as a cvfbedit process with a base open does
  } cases[] = {
      {-1, O_RDWR, OpenWriters::kNone, true}, {O_RDWR, O_RDWR, OpenWriters::kNone, true},
      {-1, -1, OpenWriters::kNone},           {-1, O_RDONLY, OpenWriters::kNone},
      {-1, O_WRONLY, OpenWriters::kHeld},     {-1, O_RDWR, OpenWriters::kHeld},
      {O_RDWR, -1, OpenWriters::kNone},       {O_RDWR, O_RDONLY, OpenWriters::kNone},
      {O_RDWR, O_WRONLY, OpenWriters::kHeld}, {O_RDONLY, O_WRONLY, OpenWriters::kHeld},
  };
  for (const Case &c : cases) {
    const int own = c.ownFlags < 0 ? -1 : ::open(path.c_str(), c.ownFlags);
    std::optional<dos::testing::SecondProcess> other;
    if (c.otherFlags >= 0) {
      other.emplace([&] {
        if (own >= 0) {
          ::close(own); // not inherited: the other process holds only its own descriptor
        }
        const bool lockOpen =
            !c.otherHoldsLockFile || ::open(lockPath.c_str(), O_RDWR | O_CREAT, 0600) >= 0;
        return lockOpen && ::open(path.c_str(), c.otherFlags) >= 0;
      });
      ASSERT_TRUE(other->took());
    }
    EXPECT_EQ(LookForOpenWriters(dos, path), c.expected)
        << c.ownFlags << " " << c.otherFlags << " " << c.otherHoldsLockFile;
    other.reset();
    if (own >= 0) {
      ::close(own);
    }
  }
  EXPECT_EQ(LookForOpenWriters(dos, scratch.str() + "/none.idx"), OpenWriters::kMissing);
}

} // namespace
} // namespace cvfb::filebase
