#include "screens/field_editor.h"

#include "text/helpers.h"
#include "tui/cursor.h"

#include <algorithm>
#include <string_view>

namespace cvfb::screens {

namespace {

constexpr uint8_t kEnter = 13;
constexpr uint8_t kEsc = 27;
constexpr uint8_t kBackspace = 8;
constexpr uint8_t kBackquote = 96;
constexpr std::size_t kTextCapacity = 255;

// The allowed characters as a text, so that the tests read as the rule does: one membership
// test against a set.
std::string MakeBaseSet() {
  std::string set;
  for (int ch = 32; ch <= 126; ++ch)
    if (ch != kBackquote && ch != '~')
      set.push_back(static_cast<char>(ch));
  return set;
}

const std::string &BaseSet() {
  static const std::string set = MakeBaseSet();
  return set;
}

const std::string &EditingSet() {
  static const std::string set =
      BaseSet() + std::string{char(kEnter), char(kBackspace), char(kBackquote), char(kEsc)};
  return set;
}

// The next key of the editing set. An extended key arrives as 0 and then its scan code; both
// are dropped, so a scan code is never taken for the character that shares its number.
uint8_t ReadEditingKey(tui::Toolkit &tk) {
  for (;;) {
    const uint8_t key = tk.readKey();
    if (key == 0) {
      (void)tk.readKey();
      continue;
    }
    if (IsFieldEditingKey(key))
      return key;
  }
}

void Echo(tui::Toolkit &tk, char ch) { tk.console().write(std::string_view(&ch, 1)); }

} // namespace

bool IsFieldBaseChar(uint8_t ch) { return ch != 0 && text::IsCharInText(char(ch), BaseSet()); }

bool IsFieldEditingKey(uint8_t ch) { return ch != 0 && text::IsCharInText(char(ch), EditingSet()); }

std::string EditField(tui::Toolkit &tk, uint8_t firstKey, int16_t maxLength,
                      std::string_view initial) {
  const std::size_t limit = std::min<std::size_t>(std::max<int16_t>(maxLength, 0), kTextCapacity);
  std::string text(initial.substr(0, limit));
  if (!text.empty()) {
    tk.console().write(text);
  } else if (IsFieldBaseChar(firstKey) && limit > 0) {
    text.push_back(char(firstKey));
    Echo(tk, char(firstKey));
  }
  for (;;) {
    const std::size_t noted = text.size();
    const uint8_t key = ReadEditingKey(tk);
    if (key == kEnter)
      break;
    if (key == kEsc) {
      text.clear();
      break;
    }
    if (key == kBackspace) {
      if (!text.empty()) {
        text.pop_back();
        tk.console().write("\b \b");
      }
      continue;
    }
    if (noted < limit) {
      text.push_back(char(key));
      Echo(tk, char(key));
    }
  }
  tui::FlushKeyboard(tk);
  return text;
}

} // namespace cvfb::screens
