// The program's key codes. A key is a character code (1 to 255), or an extended key (one that
// produces no character) as 256 + its PC scan code, the form the toolkit's widgets read. The
// field editors read the same keys the BIOS way, a 0 followed by the scan code (see Keyboard).
#pragma once

namespace cvfb::tui {

using Key = int;

constexpr Key Extended(int scan) { return 256 + scan; }
constexpr bool IsExtended(Key k) { return k >= 256 && k < 512; }
constexpr int ScanCode(Key k) { return k - 256; }

inline constexpr Key kKeyNone = 0;
inline constexpr Key kKeyBackspace = 8;
inline constexpr Key kKeyTab = 9;
inline constexpr Key kKeyEnter = 13;
inline constexpr Key kKeyEsc = 27;
inline constexpr Key kKeySpace = 32;

inline constexpr Key kKeyShiftTab = Extended(15);
inline constexpr Key kKeyAltQ = Extended(16);
inline constexpr Key kKeyAltW = Extended(17);
inline constexpr Key kKeyAltE = Extended(18);
inline constexpr Key kKeyAltR = Extended(19);
inline constexpr Key kKeyAltT = Extended(20);
inline constexpr Key kKeyAltY = Extended(21);
inline constexpr Key kKeyAltU = Extended(22);
inline constexpr Key kKeyAltI = Extended(23);
inline constexpr Key kKeyAltO = Extended(24);
inline constexpr Key kKeyAltP = Extended(25);
inline constexpr Key kKeyAltA = Extended(30);
inline constexpr Key kKeyAltS = Extended(31);
inline constexpr Key kKeyAltD = Extended(32);
inline constexpr Key kKeyAltF = Extended(33);
inline constexpr Key kKeyAltG = Extended(34);
inline constexpr Key kKeyAltH = Extended(35);
inline constexpr Key kKeyAltJ = Extended(36);
inline constexpr Key kKeyAltK = Extended(37);
inline constexpr Key kKeyAltL = Extended(38);
inline constexpr Key kKeyAltZ = Extended(44);
inline constexpr Key kKeyAltX = Extended(45);
inline constexpr Key kKeyAltC = Extended(46);
inline constexpr Key kKeyAltV = Extended(47);
inline constexpr Key kKeyAltB = Extended(48);
inline constexpr Key kKeyAltN = Extended(49);
inline constexpr Key kKeyAltM = Extended(50);
inline constexpr Key kKeyF1 = Extended(59);
inline constexpr Key kKeyF2 = Extended(60);
inline constexpr Key kKeyF3 = Extended(61);
inline constexpr Key kKeyF4 = Extended(62);
inline constexpr Key kKeyF5 = Extended(63);
inline constexpr Key kKeyF6 = Extended(64);
inline constexpr Key kKeyF7 = Extended(65);
inline constexpr Key kKeyF8 = Extended(66);
inline constexpr Key kKeyF9 = Extended(67);
inline constexpr Key kKeyF10 = Extended(68);
inline constexpr Key kKeyHome = Extended(71);
inline constexpr Key kKeyUp = Extended(72);
inline constexpr Key kKeyPgUp = Extended(73);
inline constexpr Key kKeyLeft = Extended(75);
inline constexpr Key kKeyRight = Extended(77);
inline constexpr Key kKeyEnd = Extended(79);
inline constexpr Key kKeyDown = Extended(80);
inline constexpr Key kKeyPgDn = Extended(81);
inline constexpr Key kKeyIns = Extended(82);
inline constexpr Key kKeyDel = Extended(83);
inline constexpr Key kKeyF11 = Extended(133);
inline constexpr Key kKeyF12 = Extended(134);

// Codes the toolkit returns for ways of ending a widget that are not keys.
inline constexpr Key kKeyCloseIcon = 600; // a click on a window's close icon

} // namespace cvfb::tui
