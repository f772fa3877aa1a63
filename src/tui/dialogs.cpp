#include "tui/dialogs.h"

#include "tui/message_box.h"

#include <string>

namespace cvfb::tui {

namespace {

constexpr Rect kHoldWindowRect{10, 8, 70, 12};

WindowColours QuestionColours() {
  const uint8_t text = Attr(kBlack, kLightGrey);
  return {Attr(kRed, kLightGrey), text, text, text};
}

WindowColours HoldWindowColours() {
  const uint8_t text = Attr(kRed, kLightGrey);
  return {Attr(kBlack, kLightGrey), text, text, text};
}

} // namespace

// The choice takes effect at once: a box is removed as soon as it is answered.
void ShowErrorBox(Toolkit &tk, std::string_view title, std::string_view message) {
  MessageBox box(tk, BoxKind::Message, " " + std::string(title) + " ", BorderStyle::Single,
                 tk.look.window);
  box.addLine("");
  box.addLine(std::string(message));
  box.addLine("");
  box.run();
}

int AskYesNo(Toolkit &tk, std::string_view question) {
  MessageBox box(tk, BoxKind::Prompt, "", BorderStyle::Single, QuestionColours());
  box.addLine("");
  box.addLine(" " + std::string(question) + " ");
  box.addLine("");
  // No character is 255 on the keyboard, so Yes has no letter key; C answers No.
  box.setButtons({{"  ~Y~es  ", ResultAccepted, 255}, {"  ~N~o   ", ResultCancelled, 'C'}});
  return box.run() == ResultAccepted ? ResultAccepted : ResultCancelled;
}

void OpenHoldWindow(Toolkit &tk) {
  if (tk.holdWindow)
    return;
  tk.holdWindow =
      std::make_unique<Window>(tk, kHoldWindowRect, BorderStyle::Single, HoldWindowColours());
  tk.holdWindow->draw();
  tk.console().setAttr(Attr(kBlue, kLightGrey));
}

void CloseHoldWindow(Toolkit &tk) {
  if (!tk.holdWindow)
    return;
  tk.holdWindow->remove();
  tk.holdWindow.reset();
}

} // namespace cvfb::tui
