/*
 * Translates the forms in which a terminal key press can arrive into the program's Key values.
 * Curses codes, capability names, Alt characters and escape sequences are looked up in one table
 * built at compile time, where each entry is tagged with its source; plain characters go through
 * DecodeCharacter() without the table. The first matching entry wins, and kKeyNone means that
 * there is no such key. The functions keep no state, so they can be called in any order.
 */
#include "tui/key_decoder.h"

#include "text/cp437.h"

// Has to come before the include: it stops curses from defining macros with common names such as
// move, clear and erase, which would rewrite C++ code using those names.
#define NCURSES_NOMACROS 1
#include <curses.h>

#include <array>

namespace cvfb::tui {

namespace {

// These makers fill only the field by which their source is looked up: `code` for Curses and Alt,
// `text` for Named and Sequence. The texts are views, so they must come from string literals or
// other storage that outlives the table.
constexpr KeyEntry Curses(int code, Key key) { return {KeySource::Curses, code, {}, key}; }
constexpr KeyEntry Named(std::string_view cap, Key key) { return {KeySource::Named, 0, cap, key}; }
constexpr KeyEntry Alt(char ch, int scan) {
  return {KeySource::Alt, static_cast<unsigned char>(ch), {}, Extended(scan)};
}
constexpr KeyEntry Seq(std::string_view s, Key key) { return {KeySource::Sequence, 0, s, key}; }

// PC scan codes of the keys with Shift, Ctrl or Alt held where they differ from the plain key.
constexpr int kShiftF1 = 84, kCtrlF1 = 94, kAltF1 = 104;
// F11 and F12 follow each other, so Shift+F12 is 136, Ctrl+F12 is 138 and Alt+F12 is 140.
constexpr int kShiftF11 = 135, kCtrlF11 = 137, kAltF11 = 139;
constexpr Key kKeyCtrlLeft = Extended(115), kKeyCtrlRight = Extended(116);
constexpr Key kKeyCtrlEnd = Extended(117), kKeyCtrlPgDn = Extended(118);
constexpr Key kKeyCtrlHome = Extended(119), kKeyCtrlPgUp = Extended(132);
constexpr Key kKeyCtrlUp = Extended(141), kKeyCtrlDown = Extended(145);
constexpr Key kKeyCtrlIns = Extended(146), kKeyCtrlDel = Extended(147);
constexpr Key kKeyAltHome = Extended(151), kKeyAltUp = Extended(152);
constexpr Key kKeyAltPgUp = Extended(153), kKeyAltLeft = Extended(155);
constexpr Key kKeyAltRight = Extended(157), kKeyAltEnd = Extended(159);
constexpr Key kKeyAltDown = Extended(160), kKeyAltPgDn = Extended(161);
constexpr Key kKeyAltIns = Extended(162), kKeyAltDel = Extended(163);
constexpr Key kKeyPadCentre = Extended(76);

// Valid for 1 to 12. F1 to F10 give 59 to 68, then the numbers jump: F11 is 133 and F12 is 134.
constexpr Key FunctionKey(int n) { return n <= 10 ? Extended(58 + n) : Extended(122 + n); }

// Terminals number Shift+F1..F12 as F13..F24, Ctrl+F1..F12 as F25..F36 and Alt+F1..F12 as
// F49..F60; the PC keyboard numbers them in runs of ten with F11 and F12 apart.
constexpr auto kFunctionKeys = [] {
  // Four groups of twelve: plain, Shift, Ctrl and Alt.
  std::array<KeyEntry, 48> keys{};
  for (int n = 1; n <= 12; ++n) {
    int i = n - 1;
    keys[i] = Curses(KEY_F(n), FunctionKey(n));
    bool low = n <= 10;
    // For n = 3, F15 becomes 84 + 2 = 86; for n = 12, F24 becomes 135 + 12 - 11 = 136.
    keys[12 + i] = Curses(KEY_F(12 + n), Extended(low ? kShiftF1 + i : kShiftF11 + n - 11));
    keys[24 + i] = Curses(KEY_F(24 + n), Extended(low ? kCtrlF1 + i : kCtrlF11 + n - 11));
    // The array index advances by another twelve, but the curses number jumps to 48 + n, so F37 to
    // F48 have no entry.
    keys[36 + i] = Curses(KEY_F(48 + n), Extended(low ? kAltF1 + i : kAltF11 + n - 11));
  }
  return keys;
}();

// Many inputs may lead to one key, but an input repeated within a source would be hidden by its
// first entry. Alt letters must be in lower case, because the lookup folds capitals to it.
// Sequences are written without their leading Esc. In the capability names and sequences with a
// modifier, 5 stands for Ctrl and 3 for Alt. Backspace and Enter have two Alt entries each, since
// terminals differ in the character they send.
constexpr KeyEntry kOtherKeys[] = {
    Curses(KEY_UP, kKeyUp),
    Curses(KEY_DOWN, kKeyDown),
    Curses(KEY_LEFT, kKeyLeft),
    Curses(KEY_RIGHT, kKeyRight),
    Curses(KEY_HOME, kKeyHome),
    Curses(KEY_END, kKeyEnd),
    Curses(KEY_LL, kKeyEnd),
    // Terminals of the VT220 kind have Find and Select where the PC keyboard has Home and End,
    // and send for them what others send for Home and End.
    Curses(KEY_FIND, kKeyHome),
    Curses(KEY_SELECT, kKeyEnd),
    Curses(KEY_PPAGE, kKeyPgUp),
    Curses(KEY_NPAGE, kKeyPgDn),
    Curses(KEY_IC, kKeyIns),
    Curses(KEY_DC, kKeyDel),
    Curses(KEY_BTAB, kKeyShiftTab),
    Curses(KEY_ENTER, kKeyEnter),
    Curses(KEY_BACKSPACE, kKeyBackspace),
    // The keypad's own codes, as terminals in application keypad mode send them.
    Curses(KEY_A1, kKeyHome),
    Curses(KEY_A3, kKeyPgUp),
    Curses(KEY_B2, kKeyPadCentre),
    Curses(KEY_BEG, kKeyPadCentre),
    Curses(KEY_C1, kKeyEnd),
    Curses(KEY_C3, kKeyPgDn),
    // Shift with a cursor key is the cursor key on the PC keyboard.
    Curses(KEY_SR, kKeyUp),
    Curses(KEY_SF, kKeyDown),
    Curses(KEY_SLEFT, kKeyLeft),
    Curses(KEY_SRIGHT, kKeyRight),
    Curses(KEY_SHOME, kKeyHome),
    Curses(KEY_SEND, kKeyEnd),
    Curses(KEY_SPREVIOUS, kKeyPgUp),
    Curses(KEY_SNEXT, kKeyPgDn),
    Curses(KEY_SIC, kKeyIns),
    Curses(KEY_SDC, kKeyDel),

    Named("kUP5", kKeyCtrlUp),
    Named("kDN5", kKeyCtrlDown),
    Named("kLFT5", kKeyCtrlLeft),
    Named("kRIT5", kKeyCtrlRight),
    Named("kHOM5", kKeyCtrlHome),
    Named("kEND5", kKeyCtrlEnd),
    Named("kPRV5", kKeyCtrlPgUp),
    Named("kNXT5", kKeyCtrlPgDn),
    Named("kIC5", kKeyCtrlIns),
    Named("kDC5", kKeyCtrlDel),
    Named("kUP3", kKeyAltUp),
    Named("kDN3", kKeyAltDown),
    Named("kLFT3", kKeyAltLeft),
    Named("kRIT3", kKeyAltRight),
    Named("kHOM3", kKeyAltHome),
    Named("kEND3", kKeyAltEnd),
    Named("kPRV3", kKeyAltPgUp),
    Named("kNXT3", kKeyAltPgDn),
    Named("kIC3", kKeyAltIns),
    Named("kDC3", kKeyAltDel),

    Alt('q', 16),
    Alt('w', 17),
    Alt('e', 18),
    Alt('r', 19),
    Alt('t', 20),
    Alt('y', 21),
    Alt('u', 22),
    Alt('i', 23),
    Alt('o', 24),
    Alt('p', 25),
    Alt('a', 30),
    Alt('s', 31),
    Alt('d', 32),
    Alt('f', 33),
    Alt('g', 34),
    Alt('h', 35),
    Alt('j', 36),
    Alt('k', 37),
    Alt('l', 38),
    Alt('z', 44),
    Alt('x', 45),
    Alt('c', 46),
    Alt('v', 47),
    Alt('b', 48),
    Alt('n', 49),
    Alt('m', 50),
    Alt('1', 120),
    Alt('2', 121),
    Alt('3', 122),
    Alt('4', 123),
    Alt('5', 124),
    Alt('6', 125),
    Alt('7', 126),
    Alt('8', 127),
    Alt('9', 128),
    Alt('0', 129),
    Alt('-', 130),
    Alt('=', 131),
    Alt('[', 26),
    Alt(']', 27),
    Alt(';', 39),
    Alt('\'', 40),
    Alt('`', 41),
    Alt('\\', 43),
    Alt(',', 51),
    Alt('.', 52),
    Alt('/', 53),
    Alt('\b', 14),
    Alt('\x7f', 14),
    Alt('\r', 28),
    Alt('\n', 28),
    Alt('\t', 165),

    // Sequences of the common terminals, for when the terminal description does not match the
    // terminal in use.
    Seq("[A", kKeyUp),
    Seq("[B", kKeyDown),
    Seq("[C", kKeyRight),
    Seq("[D", kKeyLeft),
    Seq("[H", kKeyHome),
    Seq("[F", kKeyEnd),
    Seq("[E", kKeyPadCentre),
    Seq("[Z", kKeyShiftTab),
    Seq("OA", kKeyUp),
    Seq("OB", kKeyDown),
    Seq("OC", kKeyRight),
    Seq("OD", kKeyLeft),
    Seq("OH", kKeyHome),
    Seq("OF", kKeyEnd),
    Seq("OE", kKeyPadCentre),
    Seq("OM", kKeyEnter),
    Seq("[1~", kKeyHome),
    Seq("[2~", kKeyIns),
    Seq("[3~", kKeyDel),
    Seq("[4~", kKeyEnd),
    Seq("[5~", kKeyPgUp),
    Seq("[6~", kKeyPgDn),
    Seq("[7~", kKeyHome),
    Seq("[8~", kKeyEnd),
    Seq("OP", kKeyF1),
    Seq("OQ", kKeyF2),
    Seq("OR", kKeyF3),
    Seq("OS", kKeyF4),
    Seq("[[A", kKeyF1),
    Seq("[[B", kKeyF2),
    Seq("[[C", kKeyF3),
    Seq("[[D", kKeyF4),
    Seq("[[E", kKeyF5),
    Seq("[11~", kKeyF1),
    Seq("[12~", kKeyF2),
    Seq("[13~", kKeyF3),
    Seq("[14~", kKeyF4),
    Seq("[15~", kKeyF5),
    Seq("[17~", kKeyF6),
    Seq("[18~", kKeyF7),
    Seq("[19~", kKeyF8),
    Seq("[20~", kKeyF9),
    Seq("[21~", kKeyF10),
    Seq("[23~", kKeyF11),
    Seq("[24~", kKeyF12),
    Seq("[1;5A", kKeyCtrlUp),
    Seq("[1;5B", kKeyCtrlDown),
    Seq("[1;5C", kKeyCtrlRight),
    Seq("[1;5D", kKeyCtrlLeft),
    Seq("[1;5H", kKeyCtrlHome),
    Seq("[1;5F", kKeyCtrlEnd),
    Seq("[5;5~", kKeyCtrlPgUp),
    Seq("[6;5~", kKeyCtrlPgDn),
    Seq("[1;3A", kKeyAltUp),
    Seq("[1;3B", kKeyAltDown),
    Seq("[1;3C", kKeyAltRight),
    Seq("[1;3D", kKeyAltLeft),
};

// Joins both lists into one array. Its size is computed from theirs, so a new entry in kOtherKeys
// needs no count adjusted.
constexpr auto kTable = [] {
  constexpr size_t n = kFunctionKeys.size() + std::size(kOtherKeys);
  std::array<KeyEntry, n> all{};
  size_t i = 0;
  for (const KeyEntry &e : kFunctionKeys)
    all[i++] = e;
  for (const KeyEntry &e : kOtherKeys)
    all[i++] = e;
  return all;
}();

// Scans from front to back. The source must be compared as well as the value, because unused
// fields hold defaults: Named and Sequence entries all have code 0, which an Alt lookup of
// character 0 would otherwise match.
template <typename Match> Key Find(KeySource source, Match match) {
  for (const KeyEntry &e : kTable)
    if (e.source == source && match(e))
      return e.key;
  return kKeyNone;
}

} // namespace

// The table has static storage, so the span stays valid for the whole run of the program.
std::span<const KeyEntry> KeyTable() { return kTable; }

Key DecodeCursesKey(int cursesKey) {
  return Find(KeySource::Curses, [&](const KeyEntry &e) { return e.code == cursesKey; });
}

// Curses gives extended capabilities such as kUP5 their key codes at run time, so they can't be
// listed by number; the caller has to pass the name.
Key DecodeNamedKey(std::string_view capability) {
  return Find(KeySource::Named, [&](const KeyEntry &e) { return e.text == capability; });
}

// Folds only A to Z, so Alt+Shift+Q, 'Q' + 32 = 'q', is the same key as Alt+Q. Other shifted
// characters, such as '!', are not folded and give kKeyNone.
Key DecodeAltCharacter(char32_t ch) {
  if (ch >= U'A' && ch <= U'Z')
    ch += U'a' - U'A';
  return Find(KeySource::Alt, [&](const KeyEntry &e) { return char32_t(e.code) == ch; });
}

// For terminals that send Alt by setting the top bit: 0xF1 without it is 0x71, 'q', and decodes as
// Alt+Q. A byte below 0x80 has no such bit and is refused.
Key DecodeMetaByte(unsigned char byte) {
  if (byte < 0x80)
    return kKeyNone;
  return DecodeAltCharacter(static_cast<char32_t>(byte & 0x7F));
}

// Expects everything after the Esc, and matches it whole. An unfinished "[1" gives kKeyNone just
// like an unknown sequence, so the result does not tell whether more characters should be awaited.
Key DecodeEscapeSequence(std::string_view afterEsc) {
  return Find(KeySource::Sequence, [&](const KeyEntry &e) { return e.text == afterEsc; });
}

// The special cases must come before the ASCII test, which would pass them on as plain character
// codes. Tab, Esc and the remaining control characters do take that path and keep their own value,
// so character 1 becomes key 1.
Key DecodeCharacter(char32_t ch) {
  switch (ch) {
  case U'\r':
  case U'\n':
    return kKeyEnter;
  case U'\b':
  case 0x7F:
    return kKeyBackspace;
  case 0:
    return Extended(3); // Ctrl+@ (Ctrl+2) on the PC keyboard
  default:
    break;
  }
  if (ch < 0x80)
    return static_cast<Key>(ch);
  // Code page 437 also draws pictures for the control codes; typed, those would be taken for
  // Ctrl keys, so only the upper half is accepted.
  uint8_t code = text::UnicodeToCp437(ch);
  // For example, U+00E9 is 0x82 in code page 437 and becomes key 130, while a character that maps
  // below 0x80 gives kKeyNone.
  return code >= 0x80 ? code : kKeyNone;
}

} // namespace cvfb::tui
