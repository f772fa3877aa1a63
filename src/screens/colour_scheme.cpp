#include "screens/colour_scheme.h"

namespace cvfb::screens {

using tui::Attr;

namespace {

constexpr uint8_t kLightShade = 176;

void SetFormColours(tui::Look &look) {
  look.buttons = {Attr(tui::kBlack, tui::kCyan), Attr(tui::kBlack, tui::kCyan),
                  Attr(tui::kWhite, tui::kBlue), Attr(tui::kWhite, tui::kBlue)};
  look.lists = {Attr(tui::kBlack, tui::kLightGrey), Attr(tui::kWhite, tui::kBlue),
                Attr(tui::kWhite, tui::kBlue), Attr(tui::kDarkGrey, tui::kBlack)};
  look.fieldNormal = Attr(tui::kBlack, tui::kLightGrey);
  look.fieldEdit = Attr(tui::kBlue, tui::kLightGrey);
}

void SetFieldOptions(tui::Look &look) {
  look.fillChar = kLightShade;
  look.eraseOnFirstKey = true;
  look.moveOnWhenFull = true;
}

void SetMenuColours(tui::Look &look) {
  const uint8_t white = Attr(tui::kWhite, tui::kBlack);
  look.menu = {Attr(tui::kLightRed, tui::kBlack),  white, white, Attr(tui::kRed, tui::kLightGrey),
               Attr(tui::kBlack, tui::kLightGrey), white, white, Attr(tui::kDarkGrey, tui::kBlack)};
}

void SetWindowColours(tui::Look &look) {
  const uint8_t white = Attr(tui::kWhite, tui::kBlack);
  look.window = {white, white, white, white};
}

} // namespace

void ApplyColourScheme(tui::Toolkit &tk) {
  // Keeps the start-up decision: a display that is not colour stays forced to monochrome.
  tk.forceMonochrome = !tk.colourDisplay();
  tk.clearScreen(Attr(tui::kLightGrey, tui::kBlack));
  tk.recolour(tui::Rect{1, tui::kScreenRows, tui::kScreenCols, tui::kScreenRows},
              Attr(tui::kWhite, tui::kBlack));
  SetFormColours(tk.look);
  SetFieldOptions(tk.look);
  SetMenuColours(tk.look);
  SetWindowColours(tk.look);
  tk.look.formKeys = tui::FormKeys{};
  // The mouse needs no reset here: the pointer is drawn by the terminal only while a widget
  // waits for input.
}

} // namespace cvfb::screens
