// The name table of an import: found in either case, the first of a name twice kept, names that
// differ only past their eighth character or in length told apart, thousands past its room.
#include "maintenance/name_positions.h"

#include <gtest/gtest.h>

#include <string>

namespace cvfb::maintenance {
namespace {

TEST(NamePositions, FindsNamesInEitherCaseAndKeepsTheFirstOfTwo) {
  NamePositions names;
  EXPECT_TRUE(names.insert("Game.zip", 4));
  EXPECT_FALSE(names.insert("GAME.ZIP", 9));
  EXPECT_EQ(names.find("game.ZIP"), 4);
  EXPECT_EQ(names.size(), 1u);
}

TEST(NamePositions, TellsApartNamesAlikeUpToTheirLastCharacters) {
  NamePositions names;
  const char *const table[] = {
      "ABCDEFGH.ZIP", "ABCDEFGH.ARJ", "ABCDEFGH.ZI", "ABCDEFGH", "ABCDEFG", "A", ""};
  for (int i = 0; i < 7; ++i)
    ASSERT_TRUE(names.insert(table[i], i)) << table[i];
  for (int i = 0; i < 7; ++i)
    EXPECT_EQ(names.find(table[i]), i) << table[i];
  EXPECT_EQ(names.find("ABCDEFGH.ZIQ"), std::nullopt);
  EXPECT_EQ(names.find("B"), std::nullopt);
}

TEST(NamePositions, OnlyTheLettersAToZHaveTwoCases) {
  for (int c = 0; c < 256; ++c) {
    const char byte = static_cast<char>(c);
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    const char other = static_cast<char>(c ^ 0x20); // the other case of a letter
    NamePositions names;
    ASSERT_TRUE(names.insert(std::string("ABCDEFGHIJ") + byte + byte, c));
    EXPECT_EQ(names.find(std::string("abcdefghij") + byte + byte), c) << c;
    EXPECT_EQ(names.find(std::string("ABCDEFGHIJ") + other + other).has_value(), letter) << c;
    EXPECT_EQ(names.find(std::string("ABCDEFGHIJ") + byte + static_cast<char>(c ^ 1)), std::nullopt)
        << c;
  }
}

TEST(NamePositions, RefusesNamesLongerThanAnIndexHolds) {
  NamePositions names;
  EXPECT_FALSE(names.insert("A LONG NAME.TXT", 1));
  EXPECT_TRUE(names.insert("ABCDEFGH.TXT", 2));
  EXPECT_EQ(names.find("ABCDEFGH.TXTX"), std::nullopt);
}

TEST(NamePositions, GrowsPastTheRoomItWasMadeWith) {
  NamePositions names(4);
  for (int i = 0; i < 5000; ++i)
    ASSERT_TRUE(names.insert("F" + std::to_string(i) + ".ZIP", i));
  for (int i = 0; i < 5000; ++i)
    ASSERT_EQ(names.find("f" + std::to_string(i) + ".zip"), i);
  EXPECT_EQ(names.size(), 5000u);
}

} // namespace
} // namespace cvfb::maintenance
