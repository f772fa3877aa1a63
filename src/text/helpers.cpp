/*
 * Formats and parses dates and does small ASCII-only text work. Dates travel as one integer, year
 * * 10000 + month * 100 + day, which DayNumber and DayNumberBefore build and DateTextOf takes
 * apart. Such numbers sort by date, but their difference is not a count of days.
 */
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
  // Only a space starts a new word, so "o'neil" becomes "O'neil"; a leading digit does not use up
  // the capital, so "3com" becomes "3Com".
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
  // Longer text is cut to the width, so the result has exactly `width` bytes.
  std::string result(text.substr(0, width));
  result.resize(width, ' ');
  return result;
}

} // namespace cvfb::text

namespace cvfb::text {

namespace {

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// The month must be 1 to 12, as it indexes the table unchecked.
int DaysIn(int month, int year) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

std::optional<int> Digits(std::string_view digits) {
  // Four digits at most keep the value within 9999, so the packed date fits in 32 bits.
  if (digits.empty() || digits.size() > 4)
    return std::nullopt;
  int n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9')
      return std::nullopt;
    n = n * 10 + (c - '0');
  }
  return n;
}

} // namespace

std::optional<int32_t> DayNumber(std::string_view text, bool shortForms) {
  const std::size_t a = text.find('/');
  // Without a first slash `b` is npos too, so one test covers both.
  const std::size_t b = a == std::string_view::npos ? a : text.find('/', a + 1);
  if (b == std::string_view::npos)
    return std::nullopt;
  const std::string_view m = text.substr(0, a), d = text.substr(a + 1, b - a - 1),
                         y = text.substr(b + 1);
  if (!shortForms && (m.size() != 2 || d.size() != 2 || y.size() != 4))
    return std::nullopt;
  if (m.size() > 2 || d.size() > 2 || (y.size() != 2 && y.size() != 4))
    return std::nullopt;
  const auto month = Digits(m), day = Digits(d);
  auto year = Digits(y);
  if (!month || !day || !year)
    return std::nullopt;
  // Two-digit years pivot at 80: 79 is 2079, 80 is 1980.
  if (y.size() == 2)
    *year += *year < 80 ? 2000 : 1900;
  // The month is tested before DaysIn uses it.
  if (*year < 1 || *month < 1 || *month > 12 || *day < 1 || *day > DaysIn(*month, *year))
    return std::nullopt;
  return *year * 10000 + *month * 100 + *day;
}

// Steps back one day at a time: one day before 2024-03-01 is 20240229. Zero or negative `days`
// leaves the date as given.
int32_t DayNumberBefore(int year, int month, int day, int days) {
  for (; days > 0; --days) {
    if (--day < 1) {
      if (--month < 1) {
        month = 12;
        --year;
      }
      day = DaysIn(month, year);
    }
  }
  return year * 10000 + month * 100 + day;
}

std::string DateTextOf(int32_t dayNumber) {
  return DateText(dayNumber / 10000, dayNumber / 100 % 100, dayNumber % 100);
}

} // namespace cvfb::text
