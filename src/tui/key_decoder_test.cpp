/*
 * Compares each decoding function with tables of input and expected number, where 0 stands for
 * kKeyNone. Checking runs both ways: the tables show that known inputs give the right code, and
 * passes over KeyTable() show that entries of each source have test cases. Curses entries are
 * matched by code, while Alt, Sequence and Named entries are matched by count, so a new table
 * entry needs a new row here. The tests share only constant tables, so they can run in any order.
 */
#include "tui/key_decoder.h"

// Has to stand before curses.h is included. It stops ncurses from defining function-like macros
// for calls such as move() and clear(), which would rewrite the same names in the headers included
// after it.
#define NCURSES_NOMACROS 1
#include <curses.h>

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <tuple>

namespace cvfb::tui {
namespace {

struct CursesCase {
  int cursesKey;
  int expected; // the program's code, written out as a number
};

// The expected codes are PC scan codes plus 256, spelt out rather than taken from keys.h so
// that a wrong constant there shows up here too.
const CursesCase kCursesCases[] = {
    {KEY_UP, 256 + 72},
    {KEY_DOWN, 256 + 80},
    {KEY_LEFT, 256 + 75},
    {KEY_RIGHT, 256 + 77},
    {KEY_HOME, 256 + 71},
    {KEY_END, 256 + 79},
    {KEY_LL, 256 + 79},
    {KEY_FIND, 256 + 71},   // Find, where the VT220 keyboard has Home
    {KEY_SELECT, 256 + 79}, // Select, where it has End
    {KEY_PPAGE, 256 + 73},
    {KEY_NPAGE, 256 + 81},
    {KEY_IC, 256 + 82},
    {KEY_DC, 256 + 83},
    {KEY_BTAB, 256 + 15},
    {KEY_ENTER, 13},
    {KEY_BACKSPACE, 8},
    {KEY_A1, 256 + 71},
    {KEY_A3, 256 + 73},
    {KEY_B2, 256 + 76},
    {KEY_BEG, 256 + 76},
    {KEY_C1, 256 + 79},
    {KEY_C3, 256 + 81},
    {KEY_SR, 256 + 72},
    {KEY_SF, 256 + 80},
    {KEY_SLEFT, 256 + 75},
    {KEY_SRIGHT, 256 + 77},
    {KEY_SHOME, 256 + 71},
    {KEY_SEND, 256 + 79},
    {KEY_SPREVIOUS, 256 + 73},
    {KEY_SNEXT, 256 + 81},
    {KEY_SIC, 256 + 82},
    {KEY_SDC, 256 + 83},
    {KEY_F(1), 256 + 59},
    {KEY_F(2), 256 + 60},
    {KEY_F(3), 256 + 61},
    {KEY_F(4), 256 + 62},
    {KEY_F(5), 256 + 63},
    {KEY_F(6), 256 + 64},
    {KEY_F(7), 256 + 65},
    {KEY_F(8), 256 + 66},
    {KEY_F(9), 256 + 67},
    {KEY_F(10), 256 + 68},
    {KEY_F(11), 256 + 133},
    {KEY_F(12), 256 + 134},
    {KEY_F(13), 256 + 84}, // Shift+F1
    {KEY_F(22), 256 + 93}, // Shift+F10
    {KEY_F(23), 256 + 135},
    {KEY_F(24), 256 + 136},
    {KEY_F(25), 256 + 94}, // Ctrl+F1
    {KEY_F(34), 256 + 103},
    {KEY_F(35), 256 + 137},
    {KEY_F(36), 256 + 138},
    {KEY_F(49), 256 + 104}, // Alt+F1
    {KEY_F(58), 256 + 113},
    {KEY_F(59), 256 + 139},
    {KEY_F(60), 256 + 140},
    // Keys the program has no use for.
    {KEY_F(37), 0},
    {KEY_PRINT, 0},
    {KEY_RESIZE, 0},
};

// Several curses codes may share one key: KEY_END, KEY_LL and KEY_SELECT all expect 256 + 79 =
// 335. The failure message prints the curses code because the expected number alone would not tell
// which row failed.
TEST(KeyDecoderTest, CursesKeysBecomePcKeys) {
  for (const CursesCase &c : kCursesCases)
    EXPECT_EQ(DecodeCursesKey(c.cursesKey), c.expected) << "curses key " << c.cursesKey;
}

TEST(KeyDecoderTest, EveryCursesKeyOfTheTableIsChecked) {
  std::set<int> checked;
  for (const CursesCase &c : kCursesCases)
    checked.insert(c.cursesKey);
  // Goes from the table back to the cases, which catches an entry added without a row. The
  // opposite slip, a row whose entry is gone, fails in the test above, where the lookup no longer
  // gives the expected code.
  for (const KeyEntry &e : KeyTable())
    if (e.source == KeySource::Curses && !checked.contains(e.code)) {
      // Shift, Ctrl and Alt function keys between the ends checked above follow the same run.
      bool inRun = e.code > KEY_F(13) && e.code < KEY_F(60);
      // The range leaves out F13 and F60 themselves because both have rows of their own.
      EXPECT_TRUE(inRun) << "table entry for curses key " << e.code << " has no test case";
    }
}

// Covers the rows that kCursesCases leaves out between the ends of each run. With i = 9 the first
// line checks F22 against 256 + 84 + 9 = 349, the same as its row of 256 + 93. The loop stops at
// ten because the eleventh and twelfth keys of each group have codes outside the run: F23 is 256 +
// 135, not 256 + 94.
TEST(KeyDecoderTest, FunctionKeyRunsAreContiguous) {
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(DecodeCursesKey(KEY_F(13 + i)), 256 + 84 + i);
    EXPECT_EQ(DecodeCursesKey(KEY_F(25 + i)), 256 + 94 + i);
    EXPECT_EQ(DecodeCursesKey(KEY_F(49 + i)), 256 + 104 + i);
  }
}

struct AltCase {
  char32_t ch;
  // Without the 256, unlike the expected codes of the other case types; the test adds it.
  int scan;
};

// Letters appear in lower case only, as the row count must equal the number of Alt entries in the
// table. Upper case has its own test.
const AltCase kAltCases[] = {
    {U'q', 16},  {U'w', 17},  {U'e', 18},   {U'r', 19},  {U't', 20},  {U'y', 21},  {U'u', 22},
    {U'i', 23},  {U'o', 24},  {U'p', 25},   {U'a', 30},  {U's', 31},  {U'd', 32},  {U'f', 33},
    {U'g', 34},  {U'h', 35},  {U'j', 36},   {U'k', 37},  {U'l', 38},  {U'z', 44},  {U'x', 45},
    {U'c', 46},  {U'v', 47},  {U'b', 48},   {U'n', 49},  {U'm', 50},  {U'1', 120}, {U'2', 121},
    {U'3', 122}, {U'4', 123}, {U'5', 124},  {U'6', 125}, {U'7', 126}, {U'8', 127}, {U'9', 128},
    {U'0', 129}, {U'-', 130}, {U'=', 131},  {U'[', 26},  {U']', 27},  {U';', 39},  {U'\'', 40},
    {U'`', 41},  {U'\\', 43}, {U',', 51},   {U'.', 52},  {U'/', 53},  {U'\b', 14}, {0x7F, 14},
    {U'\r', 28}, {U'\n', 28}, {U'\t', 165},
};

TEST(KeyDecoderTest, EscapeThenCharacterIsAltKey) {
  for (const AltCase &c : kAltCases)
    EXPECT_EQ(DecodeAltCharacter(c.ch), 256 + c.scan) << "Alt+" << static_cast<int>(c.ch);
}

TEST(KeyDecoderTest, AltLetterInEitherCase) {
  for (char32_t ch = U'a'; ch <= U'z'; ++ch) {
    // Needed before the comparison below, which would also hold if both cases of a letter gave
    // kKeyNone.
    EXPECT_NE(DecodeAltCharacter(ch), 0) << static_cast<char>(ch);
    EXPECT_EQ(DecodeAltCharacter(ch - U'a' + U'A'), DecodeAltCharacter(ch));
  }
}

TEST(KeyDecoderTest, EveryAltEntryIsChecked) {
  size_t altEntries = 0;
  for (const KeyEntry &e : KeyTable())
    altEntries += e.source == KeySource::Alt;
  // An Alt entry added without a row makes the counts differ. Duplicate entries, which would upset
  // the count, are caught by the last table test.
  EXPECT_EQ(altEntries, std::size(kAltCases));
}

// KeyStream::typed() depends on this result: when ESC comes before such a character, it sends the
// Esc key and then the character itself.
TEST(KeyDecoderTest, EscapeThenUnknownCharacterIsNoAltKey) {
  for (char32_t ch : {U'\x1b', U' ', U'!', U'~', char32_t(0xE9)})
    EXPECT_EQ(DecodeAltCharacter(ch), 0) << static_cast<int>(ch);
}

struct MetaCase {
  unsigned char byte;
  int expected;
};

// The byte 0x80 | 'e' is 0xE5; without the top bit it is 0x65, 'e', so the result is Alt+E, 256 +
// 18 = 274.
const MetaCase kMetaCases[] = {
    {0x80 | 'e', 256 + 18},
    {0x80 | 'E', 256 + 18},
    {0x80 | 't', 256 + 20},
    {0x80 | 'u', 256 + 22},
    {0x80 | 'q', 256 + 16},
    {0x80 | 'x', 256 + 45},
    {0x80 | '1', 256 + 120},
    {0x80 | '=', 256 + 131},
    {0x80 | '\r', 256 + 28},
    {0x80 | '\t', 256 + 165},
    {0x80 | 0x7F, 256 + 14},
    // No Alt key on the PC keyboard, and bytes without the meta bit.
    {0x80 | 0x1B, 0},
    {0x80 | ' ', 0},
    {0x80 | '~', 0},
    {'e', 0},
    {0x1B, 0},
    {0x00, 0},
};

TEST(KeyDecoderTest, MetaBitBytesAreAltKeys) {
  for (const MetaCase &c : kMetaCases)
    EXPECT_EQ(DecodeMetaByte(c.byte), c.expected) << "byte " << std::hex << int(c.byte);
  // A terminal may send Alt as the top bit or as a leading ESC, and both forms must name the same
  // key.
  for (unsigned char ch = 'a'; ch <= 'z'; ++ch)
    EXPECT_EQ(DecodeMetaByte(static_cast<unsigned char>(0x80 | ch)), DecodeAltCharacter(ch));
}

struct TextCase {
  // For a sequence, the bytes after ESC; for a named key, the capability name.
  const char *text;
  int expected;
};

// One key may have several spellings: "[H", "OH", "[1~" and "[7~" are all Home, 256 + 71. In the
// longer forms the number after the semicolon is the modifier, 5 for Ctrl and 3 for Alt, so
// "[1;5A" is Ctrl+Up.
const TextCase kSequenceCases[] = {
    {"[A", 256 + 72},     {"[B", 256 + 80},     {"[C", 256 + 77},     {"[D", 256 + 75},
    {"[H", 256 + 71},     {"[F", 256 + 79},     {"[E", 256 + 76},     {"[Z", 256 + 15},
    {"OA", 256 + 72},     {"OB", 256 + 80},     {"OC", 256 + 77},     {"OD", 256 + 75},
    {"OH", 256 + 71},     {"OF", 256 + 79},     {"OE", 256 + 76},     {"OM", 13},
    {"[1~", 256 + 71},    {"[2~", 256 + 82},    {"[3~", 256 + 83},    {"[4~", 256 + 79},
    {"[5~", 256 + 73},    {"[6~", 256 + 81},    {"[7~", 256 + 71},    {"[8~", 256 + 79},
    {"OP", 256 + 59},     {"OQ", 256 + 60},     {"OR", 256 + 61},     {"OS", 256 + 62},
    {"[[A", 256 + 59},    {"[[B", 256 + 60},    {"[[C", 256 + 61},    {"[[D", 256 + 62},
    {"[[E", 256 + 63},    {"[11~", 256 + 59},   {"[12~", 256 + 60},   {"[13~", 256 + 61},
    {"[14~", 256 + 62},   {"[15~", 256 + 63},   {"[17~", 256 + 64},   {"[18~", 256 + 65},
    {"[19~", 256 + 66},   {"[20~", 256 + 67},   {"[21~", 256 + 68},   {"[23~", 256 + 133},
    {"[24~", 256 + 134},  {"[1;5A", 256 + 141}, {"[1;5B", 256 + 145}, {"[1;5C", 256 + 116},
    {"[1;5D", 256 + 115}, {"[1;5H", 256 + 119}, {"[1;5F", 256 + 117}, {"[5;5~", 256 + 132},
    {"[6;5~", 256 + 118}, {"[1;3A", 256 + 152}, {"[1;3B", 256 + 160}, {"[1;3C", 256 + 157},
    {"[1;3D", 256 + 155},
};

TEST(KeyDecoderTest, EscapeSequencesOfCommonTerminals) {
  for (const TextCase &c : kSequenceCases)
    EXPECT_EQ(DecodeEscapeSequence(c.text), c.expected) << "ESC " << c.text;
  size_t entries = 0;
  for (const KeyEntry &e : KeyTable())
    entries += e.source == KeySource::Sequence;
  EXPECT_EQ(entries, std::size(kSequenceCases));
}

// Beginnings of known sequences, such as "[" and "O", must not match. The mouse report must give
// no key either, since KeyStream::endSequence() tries DecodeMouseReport() only after this lookup
// finds none.
TEST(KeyDecoderTest, UnknownSequencesAreNoKey) {
  for (const char *s : {"", "[", "[99~", "[<0;10;3M", "[1;9A", "O"})
    EXPECT_EQ(DecodeEscapeSequence(s), 0) << s;
}

// The codes agree with the escape sequences for the same keys: "kUP5" and "[1;5A" both give 256 +
// 141.
const TextCase kNamedCases[] = {
    {"kUP5", 256 + 141},  {"kDN5", 256 + 145},  {"kLFT5", 256 + 115}, {"kRIT5", 256 + 116},
    {"kHOM5", 256 + 119}, {"kEND5", 256 + 117}, {"kPRV5", 256 + 132}, {"kNXT5", 256 + 118},
    {"kIC5", 256 + 146},  {"kDC5", 256 + 147},  {"kUP3", 256 + 152},  {"kDN3", 256 + 160},
    {"kLFT3", 256 + 155}, {"kRIT3", 256 + 157}, {"kHOM3", 256 + 151}, {"kEND3", 256 + 159},
    {"kPRV3", 256 + 153}, {"kNXT3", 256 + 161}, {"kIC3", 256 + 162},  {"kDC3", 256 + 163},
};

TEST(KeyDecoderTest, NamedTerminalKeys) {
  for (const TextCase &c : kNamedCases)
    EXPECT_EQ(DecodeNamedKey(c.text), c.expected) << c.text;
  size_t entries = 0;
  for (const KeyEntry &e : KeyTable())
    entries += e.source == KeySource::Named;
  EXPECT_EQ(entries, std::size(kNamedCases));
  // The name must match in full; the start of a known name is not enough.
  EXPECT_EQ(DecodeNamedKey("kUP"), 0);
}

TEST(KeyDecoderTest, TableHasNoConflictingEntries) {
  // Curses and Alt entries differ by code, Named and Sequence entries by text. The source is part
  // of the identity, so the same number may serve as a curses code and as a character.
  std::set<std::tuple<KeySource, int, std::string>> seen;
  for (const KeyEntry &e : KeyTable()) {
    bool fresh = seen.insert({e.source, e.code, std::string(e.text)}).second;
    EXPECT_TRUE(fresh) << "duplicate entry " << e.code << " " << e.text;
    // An entry with key 0 could not be told from a failed lookup.
    EXPECT_NE(e.key, 0);
  }
}

struct CharCase {
  char32_t ch;
  int expected;
};

// NUL becomes 256 + 3 rather than itself, because 0 already means no key. Beyond ASCII the code
// point and the result differ: U+00E9 is 233 but gives 130.
const CharCase kCharCases[] =
    {
        {U'a', 'a'},  {U'Z', 'Z'}, {U' ', 32},  {U'~', 126}, {U'\r', 13}, {U'\n', 13},
        {U'\b', 8},   {0x7F, 8},   {U'\t', 9},  {0x1B, 27},  {0x03, 3},   {0x01, 1},
        {0, 256 + 3}, {U'é', 130}, {U'Ç', 128}, {U'ü', 129}, {U'ñ', 164}, {U'£', 156},
        {U'░', 176},  {U'═', 205}, {U'■', 254}, {U'√', 251}, {U'ß', 225}, {U'\u00A0', 255},
        {U'€', 0},    {U'日', 0},  {U'☺', 0}, // code page 437 draws these for control codes
        {U'►', 0},    {U'⌂', 0},
};

TEST(KeyDecoderTest, CharactersBecomeCodePage437Codes) {
  for (const CharCase &c : kCharCases)
    EXPECT_EQ(DecodeCharacter(c.ch), c.expected) << "U+" << std::hex << int(c.ch);
}

// Brings together the three ways Backspace can arrive, two as characters and one as a curses key,
// so that code handling keys need only compare with 8.
TEST(KeyDecoderTest, BackspaceIsEightWhicheverCodeTheTerminalSends) {
  EXPECT_EQ(DecodeCharacter(8), 8);
  EXPECT_EQ(DecodeCharacter(127), 8);
  EXPECT_EQ(DecodeCursesKey(KEY_BACKSPACE), 8);
}

} // namespace
} // namespace cvfb::tui
