#include "tui/cp437.h"

#include <gtest/gtest.h>

namespace cvfb::tui {
namespace {

TEST(Cp437AcsTest, LinesShadesAndMarksHaveTheirLineDrawingLetter) {
  // Single lines, double ones (drawn single), shades, block, close icon, pointers and signs;
  // then letters, digits and characters the set has nothing for.
  struct Case {
    uint8_t ch;
    char letter;
  } cases[] = {
      {196, 'q'}, {179, 'x'}, {218, 'l'}, {191, 'k'}, {192, 'm'}, {217, 'j'}, {195, 't'},
      {180, 'u'}, {194, 'w'}, {193, 'v'}, {197, 'n'}, {205, 'q'}, {186, 'x'}, {201, 'l'},
      {187, 'k'}, {200, 'm'}, {188, 'j'}, {176, 'a'}, {177, 'a'}, {178, 'a'}, {219, '0'},
      {254, '`'}, {16, '+'},  {17, ','},  {248, 'f'}, {241, 'g'}, {'A', 0},   {'q', 0},
      {' ', 0},   {0, 0},     {251, 0},   {130, 0},
  };
  for (const Case &c : cases)
    EXPECT_EQ(Cp437ToAcs(c.ch), c.letter) << "character " << int(c.ch);
}

TEST(Cp437AcsTest, EveryBoxCharacterHasOne) {
  for (int ch = 179; ch <= 218; ++ch)
    EXPECT_NE(Cp437ToAcs(static_cast<uint8_t>(ch)), 0) << ch;
}

} // namespace
} // namespace cvfb::tui
