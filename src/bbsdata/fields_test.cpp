/*
 * Checks the record field types byte by byte: integers against their little-endian bytes, texts
 * against the length byte, the capacity and the bytes behind the used length. Most text tests copy
 * raw bytes into the field first, since set() could not produce the damaged or leftover contents
 * they need.
 */
#include "bbsdata/fields.h"

#include <gtest/gtest.h>

#include <cstring>

namespace cvfb::bbsdata {
namespace {

TEST(LeIntTest, StoresLowByteFirstWhateverTheHost) {
  LeInt32 value;
  value.set(0x12345678);
  EXPECT_EQ(value.bytes, (std::array<uint8_t, 4>{0x78, 0x56, 0x34, 0x12}));
  // 0xFFFFFFFE is -2 in two's complement, so the sign must survive the unsigned assembly.
  value.bytes = {0xFE, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(value.get(), -2);
}

TEST(LeIntTest, SixteenBitExtremesRoundTrip) {
  struct Case {
    int16_t value;
    std::array<uint8_t, 2> bytes;
  };
  // -32768 is 0x8000, stored as 00 80.
  for (const Case &c : {Case{0, {0, 0}}, Case{1, {1, 0}}, Case{-1, {0xFF, 0xFF}},
                        Case{32767, {0xFF, 0x7F}}, Case{-32768, {0x00, 0x80}}}) {
    LeInt16 field;
    field.set(c.value);
    EXPECT_EQ(field.bytes, c.bytes) << c.value;
    EXPECT_EQ(field.get(), c.value);
  }
}

TEST(PascalTextTest, ReadsOnlyTheUsedLength) {
  PascalText<5> text;
  // The literal is split because a, b, c, d and e are hex digits and would otherwise be read as
  // part of the \x escape.
  std::memcpy(text.bytes.data(),
              "\x03"
              "abcde",
              6);
  EXPECT_EQ(text.get(), "abc");
}

TEST(PascalTextTest, DamagedLengthByteReadsTheFullCapacityAndNoFurther) {
  struct Holder {
    PascalText<5> text;
    std::array<uint8_t, 3> after;
  } holder{};
  std::memcpy(holder.text.bytes.data(),
              "\xFF"
              "abcde",
              6);
  // These bytes lie directly behind the field, so a read that trusted the length 255 would return
  // them too.
  holder.after = {'X', 'Y', 'Z'};
  EXPECT_EQ(holder.text.get(), "abcde");
  EXPECT_EQ(holder.text.length(), 5u);
}

TEST(PascalTextTest, SetCutsAtCapacityAndKeepsTheBytesBehind) {
  PascalText<5> text;
  std::memcpy(text.bytes.data(),
              "\x05"
              "vwxyz",
              6);
  text.set("ab");
  // Only the length, a and b are written; x, y and z remain from the old text.
  EXPECT_EQ(std::string(text.bytes.begin(), text.bytes.end()), std::string("\x02"
                                                                           "abxyz",
                                                                           6));
  text.set("0123456789");
  EXPECT_EQ(text.get(), "01234");
}

TEST(PascalTextTest, StoringTheSameTextChangesNoByte) {
  PascalText<8> text;
  std::memcpy(text.bytes.data(),
              "\x02"
              "hi\x01\x02\x03\x04\x05\x06",
              9);
  const auto before = text.bytes;
  // The six bytes behind "hi" are no text, yet must survive.
  text.set(text.get());
  EXPECT_EQ(text.bytes, before);
}

TEST(PascalTextTest, SetClearingRestZeroesBehindTheText) {
  PascalText<5> text;
  std::memcpy(text.bytes.data(),
              "\x05"
              "vwxyz",
              6);
  text.setClearingRest("ab");
  EXPECT_EQ(std::string(text.bytes.begin(), text.bytes.end()), std::string("\x02"
                                                                           "ab\0\0\0",
                                                                           6));
}

TEST(PascalTextTest, TextOfExactCapacityUsesEveryByte) {
  PascalText<50> text;
  text.set(std::string(50, 'q'));
  EXPECT_EQ(text.bytes[0], 50);
  // Index 50 is the last of the 51 bytes.
  EXPECT_EQ(text.bytes[50], 'q');
}

} // namespace
} // namespace cvfb::bbsdata
