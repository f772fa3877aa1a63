/*
 * Checks the conversions in both directions and the upper-casing against literal bytes, including
 * a zero byte, input that is not UTF-8 and a character the code page lacks.
 */
#include "text/cp437.h"

#include <gtest/gtest.h>

namespace cvfb::text {
namespace {

TEST(Cp437TextToUtf8Test, AsciiStaysAndTheRestBecomesItsCharacter) {
  EXPECT_EQ(Cp437TextToUtf8("A<b>&"), "A<b>&");
  EXPECT_EQ(Cp437TextToUtf8("\xC9\xCD\xBB"), "\u2554\u2550\u2557");
  EXPECT_EQ(Cp437TextToUtf8("caf\x82"), "caf\u00E9");
  // The explicit length keeps the embedded zero, at which a plain literal would end.
  EXPECT_EQ(Cp437TextToUtf8(std::string("a\0b", 3)), "a b");
}

TEST(Utf8ToCp437Test, TypedTextBecomesTheBoardsBytes) {
  EXPECT_EQ(Utf8ToCp437("caf\u00E9 \u2550"), std::optional<std::string>("caf\x82 \xCD"));
  EXPECT_EQ(Utf8ToCp437("plain"), std::optional<std::string>("plain"));
  // 0x82 is a continuation byte and cannot start a sequence, so it passes through unchanged.
  EXPECT_EQ(Utf8ToCp437("\x82x"), std::optional<std::string>("\x82x"));
  EXPECT_EQ(Utf8ToCp437("\u20AC"), std::nullopt);
}

TEST(Cp437UpperTest, FoldsAsDosDoes) {
  struct Case {
    uint8_t ch, upper;
  } cases[] = {
      {'a', 'A'},   {'Z', 'Z'},   {'1', '1'},   {0x82, 0x90}, {0x90, 0x90}, {0x84, 0x8E},
      {0x81, 0x9A}, {0x94, 0x99}, {0xA4, 0xA5}, {0x87, 0x80}, {0x83, 'A'},  {0xA0, 'A'},
      {0x91, 0x92}, {0x98, 'Y'},  {0x9B, 0x9B}, {0xC9, 0xC9}, {0xE1, 0xE1}, {0xFF, 0xFF},
  };
  // The cast makes a failure print the byte's number instead of a raw character.
  for (const Case &c : cases)
    EXPECT_EQ(Cp437Upper(c.ch), c.upper) << int(c.ch);
  EXPECT_EQ(Cp437Upper("caf\x82 Menu"), "CAF\x90 MENU");
}

} // namespace
} // namespace cvfb::text
