#include "text/helpers.h"

#include <cstdio>

namespace cvfb::text {

namespace {

bool IsAsciiLetter(char ch) { return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z'); }

char ToUpper(char ch) { return (ch >= 'a' && ch <= 'z') ? static_cast<char>(ch - 'a' + 'A') : ch; }

char ToLower(char ch) { return (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch - 'A' + 'a') : ch; }

} // namespace

std::string DateText(int year, int month, int day) {
  char buffer[48];
  std::snprintf(buffer, sizeof buffer, "%02d/%02d/%d", month, day, year);
  return buffer;
}

bool IsCharInText(char ch, std::string_view chars) {
  return chars.find(ch) != std::string_view::npos;
}

std::string ProperCase(std::string_view text) {
  std::string result(text);
  bool wordHasLetter = false;
  for (char &ch : result) {
    if (ch == ' ') {
      wordHasLetter = false;
    } else if (IsAsciiLetter(ch)) {
      ch = wordHasLetter ? ToLower(ch) : ToUpper(ch);
      wordHasLetter = true;
    }
  }
  return result;
}

std::string PadRight(std::string_view text, std::size_t width) {
  std::string result(text.substr(0, width));
  result.resize(width, ' ');
  return result;
}

} // namespace cvfb::text
