/*
 * Drives SpillTable through a real scratch directory: appends past its buffer, reads and rewrites
 * ranges, then checks the calls it must refuse.
 */
#include "maintenance/spill_table.h"

#include "dos/scratch_dir.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace cvfb::maintenance {
namespace {

struct Entry {
  int64_t position;
  uint64_t sum;
};

// More entries than one append buffer holds, read back and rewritten in ranges across its
// edges; nothing is left in the directory.
TEST(SpillTableTest, KeepsEveryEntryOnTheDiskAndLeavesNoFile) {
  bbsdata::ScratchDir scratch;
  ASSERT_TRUE(scratch.ok());
  SpillTable<Entry> table;
  ASSERT_TRUE(table.open(scratch.str()));
  // With 1024 entries to a block, two blocks reach the file while appending (2048 entries); the
  // last 952 stay buffered until the first read flushes them.
  constexpr int64_t kEntries = 3000;
  for (int64_t i = 0; i < kEntries; ++i) {
    ASSERT_TRUE(table.append(Entry{i, static_cast<uint64_t>(i * i)}));
  }
  EXPECT_EQ(table.size(), kEntries);
  EXPECT_TRUE(std::filesystem::is_empty(scratch.path()));

  std::vector<Entry> block(100);
  // Entries 1000 to 1099 lie on both sides of the block edge at 1024.
  ASSERT_TRUE(table.read(1000, 100, block.data()));
  for (Entry &entry : block) {
    entry.sum = 7;
  }
  ASSERT_TRUE(table.write(1000, 100, block.data()));
  std::vector<Entry> all(kEntries);
  ASSERT_TRUE(table.read(0, kEntries, all.data()));
  for (int64_t i = 0; i < kEntries; ++i) {
    EXPECT_EQ(all[static_cast<std::size_t>(i)].position, i);
    EXPECT_EQ(all[static_cast<std::size_t>(i)].sum,
              i >= 1000 && i < 1100 ? 7u : static_cast<uint64_t>(i * i));
  }
  // 2999 + 2 is 3001, one more than the 3000 appended.
  EXPECT_FALSE(table.read(kEntries - 1, 2, all.data())) << "past the end";
  EXPECT_FALSE(table.read(-1, 1, all.data()));
}

TEST(SpillTableTest, ADirectoryThatCannotHoldItFailsEveryCall) {
  SpillTable<Entry> table;
  EXPECT_FALSE(table.open("/nonexistent-directory-of-cvfbedit"));
  // Without a file, append refuses before it buffers or counts the entry.
  EXPECT_FALSE(table.append(Entry{0, 0}));
  Entry entry{};
  EXPECT_FALSE(table.read(0, 1, &entry));
}

} // namespace
} // namespace cvfb::maintenance
