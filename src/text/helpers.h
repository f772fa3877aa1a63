// Small text routines shared by the editor's operations. Characters are code page 437 bytes;
// only the ASCII letters have a case.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace cvfb::text {

// The date as the board's data files hold it: month and day in two digits, the year with all
// its digits ("03/07/1992").
std::string DateText(int year, int month, int day);

// A date of the board's data files, "mm/dd/yyyy" of a real day, as the number yyyymmdd, which
// orders dates; nullopt for anything else. With `shortForms` also as a sysop may type one:
// m/d/yyyy, m/d/yy (a two-digit year below 80 is in the 2000s).
std::optional<int32_t> DayNumber(std::string_view text, bool shortForms = false);
// yyyymmdd of the day `days` before year-month-day.
int32_t DayNumberBefore(int year, int month, int day, int days);
// "mm/dd/yyyy" of a yyyymmdd.
std::string DateTextOf(int32_t dayNumber);

// True when `ch` occurs in `chars`, compared exactly (no case folding).
bool IsCharInText(char ch, std::string_view chars);

// Every letter lower case except the first letter of each blank-separated word, which is upper
// case: "mary o'neil" gives "Mary O'neil", "2nd" gives "2Nd".
std::string ProperCase(std::string_view text);

// The text cut or padded with blanks to exactly `width` characters.
std::string PadRight(std::string_view text, std::size_t width);

} // namespace cvfb::text
