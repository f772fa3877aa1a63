/*
 * Parses the configuration text strictly in order, one value per line. Nothing in the text names a
 * value, so its line number alone decides the field it fills, and a read added, dropped or moved
 * in ParseSystemConfig shifts all that follow.
 */
#include "bbsdata/system_config.h"

#include <cstddef>

namespace cvfb::bbsdata {

namespace {

constexpr std::size_t kCharsWidth = 100;
constexpr std::size_t kDirCapacity = 255;

// Skipping the line's remainder drops text beyond the capacity, so the next read starts on its own
// line.
std::string TextLine(dos::TextReader &reader, std::size_t capacity) {
  std::string value = reader.readText(capacity);
  reader.skipLine();
  return value;
}

// Fields narrower than the number keep its low bits, as the board's own reader does.
template <typename Field> Field IntegerLine(dos::TextReader &reader) {
  // As uint8_t, 300 becomes 300 - 256 = 44.
  const int64_t value = reader.readInteger();
  reader.skipLine();
  return static_cast<Field>(value);
}

std::array<bool, 32> FlagLine(dos::TextReader &reader) {
  // The limit of 32 also keeps the index below inside `flags`; a shorter line leaves the rest
  // false.
  const std::string line = TextLine(reader, 32);
  std::array<bool, 32> flags{};
  for (std::size_t k = 0; k < line.size(); ++k) {
    flags[k] = line[k] == '1';
  }
  return flags;
}

} // namespace

void ParseSystemConfig(dos::TextReader &reader, SystemConfig &config) {
  config = SystemConfig{};
  config.text1 = TextLine(reader, 80);
  config.text2 = TextLine(reader, 30);
  config.text3 = TextLine(reader, 30);
  config.text4 = TextLine(reader, 20);
  config.text5 = TextLine(reader, 20);
  config.text6 = TextLine(reader, 35);
  config.text7 = TextLine(reader, 10);
  config.number1 = IntegerLine<int16_t>(reader);
  config.number2 = IntegerLine<int32_t>(reader);
  config.chars1 = reader.readChars(kCharsWidth);
  reader.skipLine();
  config.chars2 = reader.readChars(kCharsWidth);
  reader.skipLine();
  for (uint8_t &value : config.byteValues) {
    value = IntegerLine<uint8_t>(reader);
  }
  config.realValue = reader.readReal();
  reader.skipLine();
  for (int16_t &value : config.wordValues) {
    value = IntegerLine<int16_t>(reader);
  }
  config.longValue = IntegerLine<int32_t>(reader);
  config.text60a = TextLine(reader, 60);
  config.text60b = TextLine(reader, 60);
  for (std::string &dir : config.dirs) {
    dir = TextLine(reader, kDirCapacity);
  }
  config.flags1 = FlagLine(reader);
  config.flags2 = FlagLine(reader);
  config.flags3 = FlagLine(reader);
}

} // namespace cvfb::bbsdata
