/*
 * Converts between code page 437 bytes, Unicode code points and UTF-8, and picks ASCII or
 * line-drawing substitutes for the same bytes. One table indexed by byte serves both directions:
 * Cp437ToUnicode indexes it and UnicodeToCp437 searches it. Text going out passes through
 * Cp437ToUtf8 for what is not printable ASCII; text coming in passes through DecodeUtf8, which
 * moves the caller's index only on success. Zero doubles as the "no match" answer of the reverse
 * search, so callers have to tell it apart from a real code point 0.
 */
#include "text/cp437.h"

#include <array>

namespace cvfb::text {

namespace {

// The low bytes map to glyphs, not to control codes: byte 10 is 0x25D9. Every entry is below
// 0x10000, so Cp437ToUtf8 gets by with at most three bytes.
constexpr std::array<char32_t, 256> kUnicode = {
    0x0000, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8, 0x25CB, 0x25D9, 0x2642,
    0x2640, 0x266A, 0x266B, 0x263C, 0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC, 0x0020, 0x0021, 0x0022, 0x0023,
    0x0024, 0x0025, 0x0026, 0x0027, 0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037, 0x0038, 0x0039, 0x003A, 0x003B,
    0x003C, 0x003D, 0x003E, 0x003F, 0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F, 0x0050, 0x0051, 0x0052, 0x0053,
    0x0054, 0x0055, 0x0056, 0x0057, 0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067, 0x0068, 0x0069, 0x006A, 0x006B,
    0x006C, 0x006D, 0x006E, 0x006F, 0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302, 0x00C7, 0x00FC, 0x00E9, 0x00E2,
    0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6, 0x00DC, 0x00A2,
    0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566,
    0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0,
    0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A,
    0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// DOS's upper-case table for the code page's second half, 128 to 165; above 165 nothing has a
// case.
constexpr std::array<uint8_t, 38> kUpperFrom128 = {
    0x80, 0x9A, 0x90, 0x41, 0x8E, 0x41, 0x8F, 0x80, 0x45, 0x45, 0x45, 0x49, 0x49,
    0x49, 0x8E, 0x8F, 0x90, 0x92, 0x92, 0x4F, 0x99, 0x4F, 0x55, 0x55, 0x59, 0x99,
    0x9A, 0x9B, 0x9C, 0x9D, 0x9E, 0x9F, 0x41, 0x49, 0x4F, 0x55, 0xA5, 0xA5,
};

} // namespace

std::string Cp437TextToUtf8(std::string_view text) {
  // Bytes from 0x80 up fail this test whether char is signed (they are negative) or unsigned (they
  // exceed 0x7E).
  const auto plain = [](char c) { return c >= 0x20 && c < 0x7F; };
  std::string out;
  out.reserve(text.size());
  // Runs of printable ASCII, most of every board text, go over whole.
  for (std::size_t i = 0; i < text.size();) {
    std::size_t run = i;
    while (run < text.size() && plain(text[run]))
      ++run;
    out.append(text, i, run - i);
    // Converts the one byte that ended the run and steps over it, so each pass advances even when
    // the run is empty. For "caf\x82" the run is "caf" and 0x82 becomes two UTF-8 bytes.
    if (run < text.size())
      out += Cp437ToUtf8(static_cast<uint8_t>(text[run++]));
    i = run;
  }
  return out;
}

// The caller must pass an `i` inside the text, as the lead byte is read before any bounds check.
std::optional<char32_t> DecodeUtf8(std::string_view text, std::size_t &i) {
  const auto lead = static_cast<uint8_t>(text[i]);
  // Length 0 marks a byte that cannot lead: the continuation bytes 0x80 to 0xBF, and 0xC0 and
  // 0xC1, which could only spell ASCII in two bytes.
  const std::size_t length = lead < 0x80    ? 1
                             : lead >= 0xF0 ? 4
                             : lead >= 0xE0 ? 3
                             : lead >= 0xC2 ? 2
                                            : 0;
  if (length == 0 || i + length > text.size())
    return std::nullopt;
  // The mask drops the length bits of the lead byte: 0x1F for two bytes, 0x0F for three, 0x07 for
  // four. C3 A9 gives 3, then (3 << 6) | 0x29 = 0xE9.
  char32_t cp = length == 1 ? lead : lead & (0x7F >> length);
  for (std::size_t k = 1; k < length; ++k) {
    const auto next = static_cast<uint8_t>(text[i + k]);
    if ((next & 0xC0) != 0x80)
      return std::nullopt;
    cp = (cp << 6) | (next & 0x3F);
  }
  // Moved only after the whole sequence has passed, so on failure the callers still find the
  // offending byte at `i`.
  i += length;
  return cp;
}

std::optional<std::string> Utf8ToCp437(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    const std::optional<char32_t> cp = DecodeUtf8(text, i);
    if (!cp) {
      // Only one byte is taken as it stands; decoding is tried again at the next one.
      out += text[i++];
      continue;
    }
    // ASCII bypasses the table, which has glyphs in place of the control codes: a newline looked
    // up there would come back as 0 and refuse the whole text.
    const uint8_t ch = *cp < 0x80 ? static_cast<uint8_t>(*cp) : UnicodeToCp437(*cp);
    // A 0 for any code point but 0 itself means that the table has no such character.
    if (ch == 0 && *cp != 0)
      return std::nullopt;
    out += static_cast<char>(ch);
  }
  return out;
}

std::optional<char32_t> FirstCharacterWithoutCp437(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const std::optional<char32_t> cp = DecodeUtf8(text, i);
    if (!cp) {
      ++i;
      continue;
    }
    // ASCII is exempt as in Utf8ToCp437, so both functions agree on which characters are refused.
    if (*cp >= 0x80 && UnicodeToCp437(*cp) == 0)
      return cp;
  }
  return std::nullopt;
}

uint8_t Cp437Upper(uint8_t ch) {
  if (ch >= 'a' && ch <= 'z')
    return static_cast<uint8_t>(ch - 'a' + 'A');
  // The 38 entries cover 128 to 165; byte 130 reads entry 2 and becomes 144.
  if (ch >= 128 && ch < 128 + kUpperFrom128.size())
    return kUpperFrom128[ch - 128];
  return ch;
}

std::string Cp437Upper(std::string_view text) {
  std::string out(text);
  for (char &c : out)
    c = static_cast<char>(Cp437Upper(static_cast<uint8_t>(c)));
  return out;
}

// The table's own entry for byte 0 is code point 0; the blank keeps NUL bytes out of the UTF-8
// output.
char32_t Cp437ToUnicode(uint8_t ch) { return ch == 0 ? U' ' : kUnicode[ch]; }

// Byte 0xC9 is 0x2554 and comes out as E2 95 94: the top 4 bits, then two groups of 6.
std::string Cp437ToUtf8(uint8_t ch) {
  char32_t cp = Cp437ToUnicode(ch);
  std::string out;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
  return out;
}

char Cp437ToAscii(uint8_t ch) {
  if (ch >= 32 && ch < 127)
    return static_cast<char>(ch);
  switch (ch) {
  case 176:
  case 177:
  case 178:
  case 219:
  case 220:
  case 221:
  case 222:
  case 223:
    return '#';
  case 179:
  case 186:
    return '|';
  case 196:
    return '-';
  case 205:
    return '=';
  case 16:
    return '>';
  case 17:
    return '<';
  case 251:
    return '*';
  case 254:
    return '#';
  default:
    break;
  }
  // What is left of this range is corners and junctions.
  if (ch >= 180 && ch <= 218)
    return '+';
  if (ch >= 128) {
    char32_t cp = kUnicode[ch];
    if (cp < 128)
      return static_cast<char>(cp);
  }
  return ch == 0 ? ' ' : '?';
}

// Single, double and mixed forms of a corner or junction share one letter: 201, 213 and 214 give
// 'l' just as 218 does.
char Cp437ToAcs(uint8_t ch) {
  switch (ch) {
  case 196: // ─ and ═
  case 205:
    return 'q';
  case 179: // │ and ║
  case 186:
    return 'x';
  case 218: // ┌ ╔ ╒ ╓
  case 201:
  case 213:
  case 214:
    return 'l';
  case 191: // ┐ ╗ ╕ ╖
  case 187:
  case 184:
  case 183:
    return 'k';
  case 192: // └ ╚ ╘ ╙
  case 200:
  case 212:
  case 211:
    return 'm';
  case 217: // ┘ ╝ ╛ ╜
  case 188:
  case 190:
  case 189:
    return 'j';
  case 195: // ├ ╠ ╞ ╟
  case 204:
  case 198:
  case 199:
    return 't';
  case 180: // ┤ ╣ ╡ ╢
  case 185:
  case 181:
  case 182:
    return 'u';
  case 194: // ┬ ╦ ╤ ╥
  case 203:
  case 209:
  case 210:
    return 'w';
  case 193: // ┴ ╩ ╧ ╨
  case 202:
  case 207:
  case 208:
    return 'v';
  case 197: // ┼ ╬ ╪ ╫
  case 206:
  case 216:
  case 215:
    return 'n';
  case 176: // ░ ▒ ▓
  case 177:
  case 178:
    return 'a';
  case 219: // █
    return '0';
  case 254: // ■
    return '`';
  case 249: // ∙ ·
  case 250:
    return '~';
  case 248:
    return 'f'; // °
  case 241:
    return 'g'; // ±
  case 243:
    return 'y'; // ≤
  case 242:
    return 'z'; // ≥
  case 227:
    return '{'; // π
  case 156:
    return '}'; // £
  case 16:
    return '+'; // ►
  case 17:
    return ','; // ◄
  case 24:
  case 30:
    return '-'; // ↑ ▲
  case 25:
  case 31:
    return '.'; // ↓ ▼
  // Ordinary letters end here too, so a caller must test for 0 before switching character sets.
  default:
    return 0;
  }
}

uint8_t UnicodeToCp437(char32_t cp) {
  if (cp >= 32 && cp < 127)
    return static_cast<uint8_t>(cp);
  // The search starts at 1 because 0 is the answer for "not found". Code point 0xE9 is found at
  // 130.
  for (int i = 1; i < 256; ++i)
    if (kUnicode[i] == cp)
      return static_cast<uint8_t>(i);
  return 0;
}

} // namespace cvfb::text
