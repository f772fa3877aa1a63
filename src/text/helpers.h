// Small text routines shared by the editor's operations. Characters are code page 437 bytes;
// only the ASCII letters have a case.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace cvfb::text {

// The date as the board's data files hold it: month and day in two digits, the year with all
// its digits ("03/07/1992").
std::string DateText(int year, int month, int day);

// True when `ch` occurs in `chars`, compared exactly (no case folding).
bool IsCharInText(char ch, std::string_view chars);

// Every letter lower case except the first letter of each blank-separated word, which is upper
// case: "mary o'neil" gives "Mary O'neil", "2nd" gives "2Nd".
std::string ProperCase(std::string_view text);

// The text cut or padded with blanks to exactly `width` characters.
std::string PadRight(std::string_view text, std::size_t width);

} // namespace cvfb::text
