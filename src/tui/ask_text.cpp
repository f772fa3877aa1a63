#include "tui/ask_text.h"

#include "tui/form.h"
#include "tui/input_field.h"
#include "tui/results.h"

#include <algorithm>

namespace cvfb::tui {

namespace {

constexpr int kTopRow = 8;
constexpr int kBottomRow = 15;
// The window spans columns 38 - h to 44 + h for half the prompt length h. h = 15 leaves the
// field two columns either side; h = 36 reaches the right edge of the screen.
constexpr int kLeastHalf = 15;
constexpr int kMostHalf = 36;

constexpr WindowColours kColours{Attr(kRed, kLightGrey), Attr(kBlack, kLightGrey),
                                 Attr(kBlack, kLightGrey), Attr(kBlack, kLightGrey)};
constexpr uint8_t kPromptAttr = Attr(kBlue, kLightGrey);
constexpr uint8_t kHelpAttr = Attr(kBlack, kLightGrey);
constexpr const char *kHelpText = "[ESC]ape to abort, [ENTER] to accept.";

} // namespace

Rect AskTextRect(int promptLength) {
  const int half = std::clamp(std::max(promptLength, 0) / 2, kLeastHalf, kMostHalf);
  return Rect{38 - half, kTopRow, 44 + half, kBottomRow};
}

std::string AskText(Toolkit &tk, std::string_view prompt) {
  Window window(tk, AskTextRect(static_cast<int>(prompt.size())), BorderStyle::Double, kColours);
  window.draw();
  window.writeAt(3, 2, kPromptAttr, prompt);
  window.writeAt(3, 5, kHelpAttr, kHelpText);

  Form form(tk, window);
  form.addKeys(FormKeys{kKeyEnter, kKeyTab, kKeyShiftTab, kKeyEsc});
  InputField &field = form.add<InputField>(tk.look, 3, 3, kAskTextFieldWidth, kAskTextMaxLength);
  field.setInsertMode(false);

  const int result = form.run();
  std::string text = result == ResultAccepted ? field.text() : std::string();
  window.remove();
  return text;
}

} // namespace cvfb::tui
