// Forms: a window's interior holding items in a fixed order (which is also the Tab order). The
// focused item sees each key first; a key it leaves alone goes to every item in order, which is
// where the form keys and the buttons' hot keys act. The form ends when an item ends it.
//
//   Window window(tk, rect, BorderStyle::Single, colours);
//   window.draw();
//   Form form(tk, window);
//   form.addKeys();                                   // the shared form keys of the look
//   ListField &list = form.add<ListField>(tk.look, 2, 1, 26, 10, names);
//   form.add<Button>(tk.look, "    OK    ", 2, 12, ResultAccepted);
//   form.add<Button>(tk.look, " ABORT  ", 15, 12, ResultCancelled);
//   int chosen = form.run() == ResultAccepted ? list.highlighted() : 0;
//   window.remove();
#pragma once

#include "tui/results.h"
#include "tui/toolkit.h"

#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace cvfb::tui {

// What an item did with a key or a click.
struct ItemReply {
  enum class Kind { Ignored, Handled, Next, Previous, End };
  Kind kind = Kind::Ignored;
  int result = 0; // the form's result, for End

  static ItemReply Ignored() { return {}; }
  static ItemReply Handled() { return {Kind::Handled, 0}; }
  static ItemReply Next() { return {Kind::Next, 0}; }
  static ItemReply Previous() { return {Kind::Previous, 0}; }
  static ItemReply End(int result) { return {Kind::End, result}; }
};

// One item of a form. Coordinates are 1-based within the interior of the form's window.
class FormItem {
public:
  virtual ~FormItem() = default;

  virtual bool focusable() const { return true; }
  virtual bool contains(int /*col*/, int /*row*/) const { return false; }
  virtual void draw(Window & /*win*/, bool /*focused*/) const {}
  virtual void gainFocus() {}
  virtual void loseFocus() {}

  // A key while this item has the focus.
  virtual ItemReply key(Key /*k*/) { return ItemReply::Ignored(); }
  // A key the focused item ignored; every item is asked in order until one acts.
  virtual ItemReply formKey(Key /*k*/) { return ItemReply::Ignored(); }
  // A click inside the item, which has just been given the focus.
  virtual ItemReply click(int /*col*/, int /*row*/, bool /*doubleClick*/) {
    return ItemReply::Ignored();
  }
  // The cursor while this item has the focus, relative to the interior; none hides it.
  virtual std::optional<Cursor> cursor() const { return std::nullopt; }
};

// The keys that finish the form, move the focus and cancel the form. It takes no focus.
class FormKeysItem : public FormItem {
public:
  explicit FormKeysItem(FormKeys keys) : keys_(keys) {}

  bool focusable() const override { return false; }
  ItemReply formKey(Key k) override;
  const FormKeys &keys() const { return keys_; }

private:
  FormKeys keys_;
};

class Form {
public:
  // The form draws into the interior of `window`, which the caller has drawn.
  Form(Toolkit &tk, Window &window) : tk_(tk), window_(window) {}
  Form(const Form &) = delete;
  Form &operator=(const Form &) = delete;

  // Appends an item built from the arguments; the form owns it.
  template <class T, class... Args> T &add(Args &&...args) {
    auto item = std::make_unique<T>(std::forward<Args>(args)...);
    T &ref = *item;
    items_.push_back(std::move(item));
    return ref;
  }
  FormKeysItem &addKeys(FormKeys keys) { return add<FormKeysItem>(keys); }
  FormKeysItem &addKeys() { return addKeys(tk_.look.formKeys); }

  size_t itemCount() const { return items_.size(); }
  FormItem &item(size_t index) { return *items_.at(index); }
  // Index of the item with the focus, or none before run() when no focus was set.
  std::optional<size_t> focus() const { return focus_; }
  void setFocus(size_t index); // ignored for an item that takes no focus

  void draw();
  // Runs until an item ends the form: ResultAccepted when finished, ResultCancelled when
  // cancelled (also by a click on the window's close icon), or a button's own result code.
  int run();

private:
  std::optional<size_t> nextFocusable(size_t from, int step) const;
  void moveFocus(int step);
  std::optional<int> apply(ItemReply reply);
  std::optional<int> handleKey(Key k);
  std::optional<int> handleClick(const InputEvent &e);
  void placeCursor();

  Toolkit &tk_;
  Window &window_;
  std::vector<std::unique_ptr<FormItem>> items_;
  std::optional<size_t> focus_;
};

} // namespace cvfb::tui
