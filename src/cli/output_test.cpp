#include "cli/output.h"

#include <gtest/gtest.h>

namespace cvfb::cli {
namespace {

TEST(PrintableTest, ControlsAndBytesThatAreNoUtf8BecomeEscapes) {
  const std::pair<std::string, std::string> cases[] = {
      {"C:\\BBS\\FILES\\", "C:\\BBS\\FILES\\"},                 // backslashes stay
      {"caf\xC3\xA9 \xE2\x96\x91", "caf\xC3\xA9 \xE2\x96\x91"}, // UTF-8 stays
      {"a\tb\nc", "a\tb\nc"},                                   // tab and line end stay
      {"x\033[2Ky", "x\\x1b[2Ky"},                              // C0
      {"\r\a\x7F", "\\x0d\\x07\\x7f"},                          // CR, BEL, DEL
      {"\xC2\x9B"
       "1m",
       "\\xc2\\x9b1m"}, // C1 written as UTF-8
      {"\x9B"
       "1m",
       "\\x9b1m"},                // C1 as a raw byte
      {"\xC0\xAF", "\\xc0\\xaf"}, // overlong
      {"\xE2\x96", "\\xe2\\x96"}, // cut short
      {std::string("\0z", 2), "\\x00z"},
  };
  for (const auto &[bytes, shown] : cases) {
    EXPECT_EQ(Printable(bytes), shown) << shown;
  }
}

TEST(Cp437Test, TypedUtf8BecomesTheBoardsBytesAndWhatItCannotHoldAQuestionMark) {
  const std::pair<std::string, std::string> cases[] = {
      {"Plain text", "Plain text"},
      {"caf\xC3\xA9 \xE2\x96\x91", "caf\x82 \xB0"}, // e acute, light shade
      {"\xE2\x82\xAC"
       "5",
       "?5"},                      // the euro sign has no form
      {"\xF0\x9F\x98\x80!", "?!"}, // one character, one '?'
      {"\xFF"
       "a",
       "?a"},             // no UTF-8
      {"\xC3", "?"},      // cut short
      {"\xC0\xAF", "??"}, // overlong: two bytes of no character
  };
  for (const auto &[typed, stored] : cases) {
    EXPECT_EQ(Cp437(typed), stored) << stored;
  }
}

} // namespace
} // namespace cvfb::cli
