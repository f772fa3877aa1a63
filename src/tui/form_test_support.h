// Shared pieces of the form tests: a toolkit on a scripted backend whose look carries the
// program's form settings, and a chooser-like form of a list and two buttons.
#pragma once

#include "tui/button.h"
#include "tui/form.h"
#include "tui/headless_backend.h"
#include "tui/list_field.h"
#include "tui/toolkit.h"

#include <memory>
#include <string>
#include <vector>

namespace cvfb::tui::testing {

// The form settings the program's colour scheme puts into the look.
inline void SetProgramFormLook(Look &look) {
  look.buttons = {Attr(kBlack, kCyan), Attr(kBlack, kCyan), Attr(kWhite, kBlue),
                  Attr(kWhite, kBlue)};
  look.lists = {Attr(kBlack, kLightGrey), Attr(kWhite, kBlue), Attr(kWhite, kBlue),
                Attr(kDarkGrey, kBlack)};
  look.fieldNormal = Attr(kBlack, kLightGrey);
  look.fieldEdit = Attr(kBlue, kLightGrey);
  look.fillChar = 176;
  look.eraseOnFirstKey = true;
  look.moveOnWhenFull = true;
  look.formKeys = FormKeys{};
}

inline std::vector<std::string> Names(int count) {
  std::vector<std::string> names;
  for (int i = 1; i <= count; ++i)
    names.push_back("Area " + std::to_string(i));
  return names;
}

// A window at (28,5)-(57,19) holding the form keys, a 26 x 10 list at interior (2,1), an OK
// button at (2,12) that finishes and an ABORT button at (15,12) that cancels: OK covers screen
// columns 30 to 39 and ABORT 43 to 50 of row 17.
struct ChooserForm {
  ChooserForm(Toolkit &tk, std::vector<std::string> entries)
      : window(tk, Rect{28, 5, 57, 19}, BorderStyle::Single, tk.look.window), form(tk, window) {
    window.draw();
    form.addKeys();
    list = &form.add<ListField>(tk.look, 2, 1, 26, 10, std::move(entries));
    ok = &form.add<Button>(tk.look, "    OK    ", 2, 12, ResultAccepted);
    abort = &form.add<Button>(tk.look, " ABORT  ", 15, 12, ResultCancelled);
  }

  Window window;
  Form form;
  ListField *list;
  Button *ok;
  Button *abort;
};

} // namespace cvfb::tui::testing
