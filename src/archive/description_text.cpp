#include "archive/description_text.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace cvfb::archive {

namespace {

constexpr char kEsc = 0x1B;
constexpr char kEndOfFile = 0x1A;
constexpr std::size_t kSauceSize = 128;
constexpr std::size_t kCommentLineSize = 64;
constexpr std::size_t kSauceCommentCountOffset = 104;
constexpr std::string_view kSauceId = "SAUCE00";
constexpr std::string_view kCommentId = "COMNT";
constexpr std::size_t kTabWidth = 8;

// The text without a SAUCE record at its end, and without the COMNT block the record counts.
std::string_view WithoutSauce(std::string_view text) {
  if (text.size() < kSauceSize ||
      text.substr(text.size() - kSauceSize, kSauceId.size()) != kSauceId)
    return text;
  const std::string_view sauce = text.substr(text.size() - kSauceSize);
  text.remove_suffix(kSauceSize);
  const std::size_t comments = static_cast<uint8_t>(sauce[kSauceCommentCountOffset]);
  const std::size_t block = kCommentId.size() + comments * kCommentLineSize;
  if (comments > 0 && text.size() >= block &&
      text.substr(text.size() - block, kCommentId.size()) == kCommentId)
    text.remove_suffix(block);
  return text;
}

// Collects the lines; a tab counts the columns of the line so far, every byte being one column.
class LineBuilder {
public:
  void put(char c) { current_ += c; }
  void spaces(std::size_t n) { current_.append(n, ' '); }
  void tab() { spaces(kTabWidth - current_.size() % kTabWidth); }
  void endLine() {
    current_.erase(current_.find_last_not_of(' ') + 1);
    lines_.push_back(std::move(current_));
    current_.clear();
  }
  std::vector<std::string> finish() {
    endLine();
    const auto blank = [](const std::string &line) { return line.empty(); };
    const auto firstText = std::find_if_not(lines_.begin(), lines_.end(), blank);
    lines_.erase(lines_.begin(), firstText);
    while (!lines_.empty() && lines_.back().empty())
      lines_.pop_back();
    return std::move(lines_);
  }

private:
  std::string current_;
  std::vector<std::string> lines_;
};

// Reads one escape sequence starting at text[i] (the ESC); returns the index behind it. A
// control sequence (ESC [) runs through its parameter bytes to a final byte from 0x40 to 0x7E;
// any other escape is the ESC and the one printable byte after it. A line end is never eaten.
std::size_t SkipEscape(std::string_view text, std::size_t i, LineBuilder &out) {
  ++i;
  if (i >= text.size())
    return i;
  if (text[i] != '[')
    return static_cast<uint8_t>(text[i]) < 0x20 ? i : i + 1;
  ++i;
  std::size_t count = 0;
  bool digitsOnly = true;
  while (i < text.size() && static_cast<uint8_t>(text[i]) >= 0x20 &&
         static_cast<uint8_t>(text[i]) < 0x40) {
    if (text[i] >= '0' && text[i] <= '9')
      count = std::min(count * 10 + static_cast<std::size_t>(text[i] - '0'), kMaxCursorForward);
    else
      digitsOnly = false;
    ++i;
  }
  if (i >= text.size())
    return i;
  if (text[i] == 'C' && digitsOnly)
    out.spaces(std::max<std::size_t>(count, 1));
  return static_cast<uint8_t>(text[i]) >= 0x40 && static_cast<uint8_t>(text[i]) <= 0x7E ? i + 1 : i;
}

} // namespace

std::vector<std::string> CleanDescriptionText(std::string_view raw) {
  std::string_view text = WithoutSauce(raw);
  text = text.substr(0, text.find(kEndOfFile));
  LineBuilder out;
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == kEsc) {
      i = SkipEscape(text, i, out);
      continue;
    }
    if (c == '\r' || c == '\n') {
      out.endLine();
      i += c == '\r' && i + 1 < text.size() && text[i + 1] == '\n' ? 2 : 1;
      continue;
    }
    if (c == '\t')
      out.tab();
    else if (static_cast<uint8_t>(c) >= 0x20)
      out.put(c);
    ++i;
  }
  return out.finish();
}

} // namespace cvfb::archive
