/*
 * Checks how FieldWrites builds its ranges and that a copy touches nothing outside them. The first
 * test runs a table of added fields against the ranges expected; the second goes from comparing
 * two records to copying into a third. Both work in memory, without a file.
 */
#include "filebase/field_write.h"

#include <gtest/gtest.h>
#include <utility>
#include <vector>

namespace cvfb::filebase {
namespace {

using Range = FieldWrites::Range;

TEST(FieldWritesTest, AdjacentFieldsAreJoinedAndOthersKeptApart) {
  struct Case {
    std::vector<std::pair<std::size_t, std::size_t>> fields; // in the order added
    std::vector<Range> ranges;
  } cases[] = {
      {{}, {}},
      {{{10, 0}}, {}},
      {{{10, 5}}, {{10, 5}}},
      {{{10, 5}, {15, 2}}, {{10, 7}}},          // touching: one write
      {{{15, 2}, {10, 5}}, {{10, 7}}},          // in any order
      {{{10, 5}, {16, 2}}, {{10, 5}, {16, 2}}}, // a byte of another field between: two
      {{{20, 4}, {0, 3}, {10, 5}, {15, 5}}, {{0, 3}, {10, 14}}},
      {{{10, 5}, {10, 5}}, {{10, 5}}}, // the same field twice
  };
  for (const Case &c : cases) {
    FieldWrites writes;
    for (const auto &[offset, size] : c.fields)
      writes.add(offset, size);
    // Called on a named object, ranges() gives a reference and leaves the list in place, so
    // empty() below still sees it.
    EXPECT_EQ(writes.ranges(), c.ranges);
    EXPECT_EQ(writes.empty(), c.ranges.empty());
  }
}

TEST(FieldWritesTest, OnlyFieldsThatDifferAreAddedAndCopied) {
  const std::vector<uint8_t> before = {1, 2, 3, 4, 5, 6, 7, 8};
  std::vector<uint8_t> after = before;
  after[1] = 20; // field [0, 2)
  after[5] = 60; // field [4, 6)
  FieldWrites writes;
  for (std::size_t offset = 0; offset < before.size(); offset += 2)
    writes.addIfChanged(before.data(), after.data(), offset, 2);
  EXPECT_EQ(writes.ranges(), (std::vector<Range>{{0, 2}, {4, 2}}));

  // The nines stand for bytes changed elsewhere meanwhile: those outside the two ranges must
  // survive, while the unchanged 1 and 5 are copied as part of their fields.
  std::vector<uint8_t> board = {9, 9, 9, 9, 9, 9, 9, 9};
  writes.copyTo(board.data(), after.data());
  EXPECT_EQ(board, (std::vector<uint8_t>{1, 20, 9, 9, 5, 60, 9, 9}));
}

} // namespace
} // namespace cvfb::filebase
