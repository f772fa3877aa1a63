#include "tui/key_stream.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>
#include <vector>

namespace cvfb::tui {
namespace {

// What reaches the key stream: bytes as they came, a key curses decoded, or a wait for the
// rest of a key that passed with nothing.
struct Step {
  enum class Kind { Bytes, CursesKey, Pause } kind;
  std::string bytes;
  Key key = kKeyNone;
};
Step B(std::string bytes) { return {Step::Kind::Bytes, std::move(bytes)}; }
Step K(Key key) { return {Step::Kind::CursesKey, {}, key}; }
Step P() { return {Step::Kind::Pause, {}}; }

// The expected events, written out as numbers (PC scan codes plus 256) so that a wrong
// constant in keys.h shows up here too; a click as Click(col, row).
struct Expected {
  bool click;
  int key, col, row;
};
Expected Keys(int key) { return {false, key, 0, 0}; }
Expected Click(int col, int row) { return {true, 0, col, row}; }

std::vector<Expected> Typed(const std::string &text) {
  std::vector<Expected> out;
  for (unsigned char c : text)
    out.push_back(Keys(c));
  return out;
}

std::vector<Expected> Then(std::vector<Expected> a, const std::vector<Expected> &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::string Describe(const std::vector<Expected> &events) {
  std::string out;
  for (const Expected &e : events)
    out += e.click ? "click(" + std::to_string(e.col) + "," + std::to_string(e.row) + ") "
                   : std::to_string(e.key) + " ";
  return out.empty() ? "(nothing)" : out;
}

std::vector<Expected> Feed(const InputCharset &charset, const std::vector<Step> &steps) {
  KeyStream stream(charset);
  for (const Step &step : steps) {
    switch (step.kind) {
    case Step::Kind::Bytes:
      for (unsigned char b : step.bytes)
        stream.byte(b);
      break;
    case Step::Kind::CursesKey:
      stream.event(InputEvent::KeyPress(step.key));
      break;
    case Step::Kind::Pause:
      stream.endUnfinished();
      break;
    }
  }
  // What a reader does when the stream asks for more and nothing comes.
  if (stream.unfinished())
    stream.endUnfinished();
  std::vector<Expected> out;
  while (auto e = stream.take())
    out.push_back(e->kind == InputEvent::Kind::Mouse ? Click(e->col, e->row) : Keys(e->key));
  return out;
}

bool Same(const std::vector<Expected> &a, const std::vector<Expected> &b) {
  return Describe(a) == Describe(b);
}

constexpr int kEsc = 27, kDown = 256 + 80, kUp = 256 + 72, kAltE = 256 + 18, kAltX = 256 + 45;
constexpr int kAltI = 256 + 23;

struct StreamCase {
  const char *name;
  std::vector<Step> steps;
  std::vector<Expected> expected;
};

std::string Repeat(const std::string &s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i)
    out += s;
  return out;
}

// UTF-8, as a C.UTF-8 or en_US.UTF-8 locale reads.
const std::vector<StreamCase> &Utf8Cases() {
  static const std::vector<StreamCase> cases = {
      // A byte that is not valid UTF-8 is dropped, and what follows it is read at once.
      {"LoneE9ThenEsc", {B("\xE9\x1B")}, {Keys(kEsc)}},
      {"LoneE9ThenEscAfterAPause", {B("\xE9"), P(), B("\x1B"), P()}, {Keys(kEsc)}},
      {"LoneE9ThenArrowSequence", {B("\xE9\x1B[B")}, {Keys(kDown)}},
      {"LoneE9ThenArrowCursesDecoded", {B("\xE9"), K(kDown)}, {Keys(kDown)}},
      {"LoneE9ThenThirtyNineDowns",
       {B("\xE9"), B(Repeat("\x1B[B", 39))},
       std::vector<Expected>(39, Keys(kDown))},
      {"LoneE9ThenText",
       {B("\xE9"
          "abc")},
       Typed("abc")},
      {"LoneC3ThenText",
       {B("\xC3"
          "def")},
       Typed("def")},
      {"LoneFFThenText",
       {B("\xFF"
          "x")},
       Typed("x")},
      {"LoneE9ThenCtrlC", {B("\xE9\x03")}, {Keys(3)}},
      {"LoneE9ThenEnter", {B("\xE9\r")}, {Keys(13)}},
      {"ContinuationByteAlone",
       {B("\x80\xBF"
          "q")},
       Typed("q")},
      {"OverlongSlash",
       {B("\xC0\xAF"
          "z")},
       Typed("z")},
      {"Surrogate",
       {B("\xED\xA0\x80"
          "q")},
       Typed("q")},
      {"BeyondTheLastCodePoint",
       {B("\xF4\x90\x80\x80"
          "q")},
       Typed("q")},
      {"FourByteCutShort",
       {B("\xF0\x9F\x98"
          "A")},
       Typed("A")},
      {"StartByteAfterStartByte", {B("\xE9\xC3\xA9")}, {Keys(130)}},
      // Valid characters: their code page 437 code, or nothing when it has none.
      {"EAcute", {B("\xC3\xA9")}, {Keys(130)}},
      {"ARing", {B("\xC3\xA5")}, {Keys(134)}},
      {"LightShade", {B("\xE2\x96\x91")}, {Keys(176)}},
      {"EuroSignHasNoCode",
       {B("\xE2\x82\xAC"
          "x")},
       Typed("x")},
      {"CharacterSplitByAPauseIsDropped",
       {B("\xC3"), P(),
        B("\xA9"
          "y")},
       Typed("y")},
      // ESC: the Esc key, an Alt key, a sequence.
      {"EscAlone", {B("\x1B"), P()}, {Keys(kEsc)}},
      {"EscEsc", {B("\x1B\x1B"), P()}, {Keys(kEsc), Keys(kEsc)}},
      {"AltX", {B("\x1Bx")}, {Keys(kAltX)}},
      {"EscThenCharacterWithNoAltKey", {B("\x1B\xC3\xA9")}, {Keys(kEsc), Keys(130)}},
      {"EscThenInvalidByte",
       {B("\x1B\xE9"
          "a")},
       {Keys(kEsc), Keys('a')}},
      {"EscThenCursesKey", {B("\x1B"), K(kUp)}, {Keys(kEsc), Keys(kUp)}},
      {"ArrowByteByByte", {B("\x1B"), B("["), B("A")}, {Keys(kUp)}},
      {"UnknownSequenceDroppedWhole", {B("\x1B[99~x")}, Typed("x")},
      {"SequenceCutShort", {B("\x1B["), P(), B("A")}, Typed("A")},
      {"SequenceEndedByACharacter", {B("\x1B[\xC3\xA9")}, {Keys(130)}},
      {"SequenceEndedByEsc", {B("\x1B[1\x1B[B")}, {Keys(kDown)}},
      // Mouse reports never become text: the X10 form whatever kmous says...
      {"X10PressInText",
       {B("Mouse\x1B[M #% end")},
       Then(Then(Typed("Mouse"), {Click(3, 5)}), Typed(" end"))},
      {"X10PressByteByByte", {B("\x1B[M"), B(" "), B("#"), B("%")}, {Click(3, 5)}},
      {"X10ShiftPress", {B("\x1B[M$#%")}, {Click(3, 5)}},
      {"X10Release", {B("\x1B[M##%x")}, Typed("x")},
      {"X10RightButton", {B("\x1B[M\"#%x")}, Typed("x")},
      {"X10Wheel", {B("\x1B[M`#%x")}, Typed("x")},
      {"X10Motion", {B("\x1B[M@#%x")}, Typed("x")},
      {"X10ReportOfEscAndLetters",
       {B("\x1B[M \x1B"
          "Ax")},
       Typed("x")},
      {"X10OffTheScreen",
       {B("\x1B[M \xF0\xF0"
          "x")},
       Typed("x")},
      {"X10CutShort", {B("\x1B[M #"), P(), B("x")}, Typed("x")},
      // ...and the SGR form.
      {"SgrPress", {B("\x1B[<0;3;5M")}, {Click(3, 5)}},
      {"SgrPressInText",
       {B("ab\x1B[<0;80;25Mc")},
       Then(Then(Typed("ab"), {Click(80, 25)}), Typed("c"))},
      {"SgrRelease", {B("\x1B[<0;3;5mx")}, Typed("x")},
      {"SgrWheel", {B("\x1B[<64;3;5Mx")}, Typed("x")},
      {"SgrOffTheScreen", {B("\x1B[<0;81;5Mx")}, Typed("x")},
      {"SgrMalformed", {B("\x1B[<0;;5Mx")}, Typed("x")},
      {"SgrCutShort", {B("\x1B[<0;3"), P(), B("x")}, Typed("x")},
      {"SequenceTooLongIsDropped",
       {B("\x1B[" + Repeat("1", 40) + "~")},
       Typed(Repeat("1", 9) + "~")},
  };
  return cases;
}

class KeyStreamUtf8 : public ::testing::TestWithParam<StreamCase> {};

TEST_P(KeyStreamUtf8, BytesBecomeTheseEvents) {
  const StreamCase &c = GetParam();
  const auto got = Feed(InputCharset::Utf8Text(), c.steps);
  EXPECT_TRUE(Same(got, c.expected))
      << "got " << Describe(got) << "\nwanted " << Describe(c.expected);
}

INSTANTIATE_TEST_SUITE_P(Table, KeyStreamUtf8, ::testing::ValuesIn(Utf8Cases()),
                         [](const auto &info) { return std::string(info.param.name); });

// The same streams read through the C library's own decoder, as another multibyte locale is:
// it must agree with the UTF-8 decoder of this file wherever both are UTF-8.
TEST(KeyStreamMultibyte, AgreesWithTheUtf8DecoderUnderAUtf8Locale) {
  const char *previous = std::setlocale(LC_CTYPE, nullptr);
  const std::string saved = previous ? previous : "C";
  if (std::setlocale(LC_CTYPE, "C.UTF-8") == nullptr)
    GTEST_SKIP() << "this system has no C.UTF-8 locale";
  for (const StreamCase &c : Utf8Cases()) {
    const auto got = Feed(InputCharset::MultibyteText(), c.steps);
    EXPECT_TRUE(Same(got, c.expected))
        << c.name << ": got " << Describe(got) << "\nwanted " << Describe(c.expected);
  }
  std::setlocale(LC_CTYPE, saved.c_str());
}

std::array<char32_t, 128> Latin1Upper() {
  std::array<char32_t, 128> upper{};
  for (int b = 0xA0; b <= 0xFF; ++b)
    upper[b - 0x80] = static_cast<char32_t>(b); // 0x80-0x9F are control codes: none
  return upper;
}

struct EightBitCase {
  const char *name;
  bool latin1; // otherwise the C locale: the top bit is Alt
  std::vector<Step> steps;
  std::vector<Expected> expected;
};

void PrintTo(const EightBitCase &c, std::ostream *os) { *os << c.name; }

const EightBitCase kEightBitCases[] = {
    // Where the locale has letters beyond ASCII, they are letters...
    {"Latin1ARingIsALetter", true, {B("\xE5")}, {Keys(134)}},
    {"Latin1EAcuteIsALetter", true, {B("\xE9")}, {Keys(130)}},
    {"Latin1WordWithLetters", true, {B("Caf\xE9!")}, Typed("Caf\x82!")},
    {"Latin1ControlCodeIsNothing",
     true,
     {B("\x85"
        "x")},
     Typed("x")},
    {"Latin1NoCodePage437Code",
     true,
     {B("\xDE"
        "x")},
     Typed("x")}, // the thorn
    {"Latin1EscThenLetter", true, {B("\x1B\xE5")}, {Keys(kEsc), Keys(134)}},
    {"Latin1AltStillByEsc",
     true,
     {B("\x1B"
        "e")},
     {Keys(kAltE)}},
    {"Latin1X10Report", true, {B("\x1B[M #%")}, {Click(3, 5)}},
    // ...and where it has none (the C locale), the top bit is Alt.
    {"CLocaleMetaE", false, {B("\xE5")}, {Keys(kAltE)}},
    {"CLocaleMetaI", false, {B("\xE9")}, {Keys(kAltI)}},
    {"CLocaleMetaWithoutAltKey",
     false,
     {B("\xA0"
        "x")},
     Typed("x")},
    {"CLocaleEscThenMeta", false, {B("\x1B\xE5")}, {Keys(kEsc), Keys(kAltE)}},
    {"CLocaleX10ReportFarRight", false, {B("\x1B[M p%")}, {Click(80, 5)}},
};

class KeyStreamEightBit : public ::testing::TestWithParam<EightBitCase> {};

TEST_P(KeyStreamEightBit, BytesBecomeTheseEvents) {
  const EightBitCase &c = GetParam();
  const InputCharset charset =
      c.latin1 ? InputCharset::SingleByteText(Latin1Upper()) : InputCharset::MetaAltBytes();
  const auto got = Feed(charset, c.steps);
  EXPECT_TRUE(Same(got, c.expected))
      << "got " << Describe(got) << "\nwanted " << Describe(c.expected);
}

INSTANTIATE_TEST_SUITE_P(Table, KeyStreamEightBit, ::testing::ValuesIn(kEightBitCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(KeyStreamWait, OnlyTheRestOfAKeyIsWaitedForAndOnlyForTheEscapeDelay) {
  constexpr int kDelay = 200;
  KeyStream stream(InputCharset::Utf8Text());
  EXPECT_EQ(stream.waitMs(kDelay), -1);
  stream.byte(0x1B);
  EXPECT_EQ(stream.waitMs(kDelay), 0) << "curses has waited for the byte after ESC already";
  stream.byte('[');
  EXPECT_EQ(stream.waitMs(kDelay), kDelay);
  stream.byte('A');
  EXPECT_EQ(stream.waitMs(kDelay), -1);
  stream.byte(0xC3);
  EXPECT_EQ(stream.waitMs(kDelay), kDelay) << "the rest of a character";
  stream.byte(0xA9);
  EXPECT_EQ(stream.waitMs(kDelay), -1);
  stream.byte(0xE9);
  stream.byte('a');
  EXPECT_FALSE(stream.unfinished()) << "an invalid byte holds nothing back";
}

} // namespace
} // namespace cvfb::tui
