/*
 * Breaks an error text into lines that fit the screen and shows them in a message box;
 * ShowWrappedError does not call Sentence, so a caller wanting the capital and full stop applies
 * it first.
 */
#include "screens/error_box.h"

#include "dos/host_io.h"
#include "tui/message_box.h"

namespace cvfb::screens {

namespace {

constexpr std::size_t kLineWidth = 70; // within the box's borders on an 80-column screen

} // namespace

std::string Sentence(std::string_view reason) {
  std::string sentence(reason);
  if (!sentence.empty()) {
    sentence[0] = dos::AsciiUpper(sentence[0]);
  }
  // The empty test comes first because back() needs a character; an empty reason becomes ".".
  if (sentence.empty() || sentence.back() != '.') {
    sentence += '.';
  }
  return sentence;
}

std::vector<std::string> WrapWords(std::string_view text, std::size_t width) {
  std::vector<std::string> lines;
  std::string line;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t space = text.find(' ', at);
    std::string word(
        text.substr(at, space == std::string_view::npos ? text.size() - at : space - at));
    at = space == std::string_view::npos ? text.size() : space + 1;
    if (word.empty()) {
      continue;
    }
    // The 1 is the joining space: at width 9, "one two" (7) and "three" (5) would make 13, so a
    // new line starts.
    if (!line.empty() && line.size() + 1 + word.size() > width) {
      lines.push_back(line);
      line.clear();
    }
    // A word this long has just flushed `line`, so the pieces keep their order. `width` must be at
    // least 1 for the word to shrink.
    while (word.size() > width) {
      lines.push_back(word.substr(0, width));
      word.erase(0, width);
    }
    line += (line.empty() ? "" : " ") + word;
  }
  if (!line.empty()) {
    lines.push_back(line);
  }
  return lines;
}

void ShowWrappedError(tui::Toolkit &tk, std::string_view title, std::string_view headline,
                      std::string_view sentence) {
  tui::MessageBox box(tk, tui::BoxKind::Message, " " + std::string(title) + " ",
                      tui::BorderStyle::Single, tk.look.window);
  box.addLine("");
  if (!headline.empty()) {
    box.addLine(std::string(headline));
  }
  const std::vector<std::string> lines = WrapWords(sentence, kLineWidth);
  for (const std::string &line : lines) {
    box.addLine(line);
  }
  // A one-line sentence gives three lines with or without a headline.
  if (headline.empty() || lines.empty()) {
    box.addLine("");
  }
  box.run();
}

} // namespace cvfb::screens
