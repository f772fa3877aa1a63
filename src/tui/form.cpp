/*
 * Runs a window of items as one form: it draws them, hands each key or click to an item, and acts
 * on the reply by moving the focus, going on, or ending with a result. An empty optional from the
 * handlers means that the form continues. At most one item has the focus, and it gets a key before
 * the form-wide keys are tried.
 */
#include "tui/form.h"

namespace cvfb::tui {

ItemReply FormKeysItem::formKey(Key k) {
  // Tested first so that a key in keys_ set to kKeyNone can never match.
  if (k == kKeyNone)
    return ItemReply::Ignored();
  if (k == keys_.finish)
    return ItemReply::End(ResultAccepted);
  if (k == keys_.cancel)
    return ItemReply::End(ResultCancelled);
  if (k == keys_.next)
    return ItemReply::Next();
  if (k == keys_.previous)
    return ItemReply::Previous();
  return ItemReply::Ignored();
}

void Form::setFocus(size_t index) {
  if (index >= items_.size() || !items_[index]->focusable() || focus_ == index)
    return;
  // The old item loses the focus before the new one gains it.
  if (focus_)
    items_[*focus_]->loseFocus();
  focus_ = index;
  items_[index]->gainFocus();
}

std::optional<size_t> Form::nextFocusable(size_t from, int step) const {
  const size_t n = items_.size();
  for (size_t i = 1; i <= n; ++i) {
    // The search wraps and tries the starting item last: of 4 items, from 3 forward gives 0, 1, 2,
    // 3. Adding n keeps the unsigned value from going below zero.
    const size_t index = step > 0 ? (from + i) % n : (from + n - i) % n;
    if (items_[index]->focusable())
      return index;
  }
  return std::nullopt;
}

// With a single focusable item the focus comes back to the item that passed it on; that item
// keeps its state (setFocus does nothing for the item already focused).
void Form::moveFocus(int step) {
  if (items_.empty())
    return;
  // Without a focus, the start is chosen so that the first step lands on the first item going
  // forward, or the last going back.
  const size_t from = focus_.value_or(step > 0 ? items_.size() - 1 : 0);
  if (auto to = nextFocusable(from, step))
    setFocus(*to);
}

void Form::draw() {
  for (size_t i = 0; i < items_.size(); ++i)
    items_[i]->draw(window_, focus_ == i);
  placeCursor();
}

void Form::placeCursor() {
  std::optional<Cursor> c;
  if (focus_)
    c = items_[*focus_]->cursor();
  Cursor &screenCursor = tk_.screen().cursor;
  if (!c) {
    screenCursor.shape = CursorShape::Hidden;
    return;
  }
  const Rect in = window_.interior();
  // Items give positions from 1 within the interior; with x1 at 11, column 1 is screen column 11.
  screenCursor = Cursor{in.x1 + c->col - 1, in.y1 + c->row - 1, c->shape};
}

std::optional<int> Form::apply(ItemReply reply) {
  switch (reply.kind) {
  case ItemReply::Kind::Next:
    moveFocus(+1);
    break;
  case ItemReply::Kind::Previous:
    moveFocus(-1);
    break;
  case ItemReply::Kind::End:
    return reply.result;
  case ItemReply::Kind::Ignored:
  case ItemReply::Kind::Handled:
    break;
  }
  return std::nullopt;
}

std::optional<int> Form::handleKey(Key k) {
  if (focus_) {
    ItemReply reply = items_[*focus_]->key(k);
    if (reply.kind != ItemReply::Kind::Ignored)
      return apply(reply);
  }
  // The focused item is asked here too; the first item that does not ignore the key decides.
  for (auto &item : items_) {
    ItemReply reply = item->formKey(k);
    if (reply.kind != ItemReply::Kind::Ignored)
      return apply(reply);
  }
  return std::nullopt;
}

std::optional<int> Form::handleClick(const InputEvent &e) {
  if (window_.closeIconAt(e.col, e.row))
    return ResultCancelled;
  const Rect in = window_.interior();
  if (!in.contains(e.col, e.row))
    return std::nullopt;
  const int col = e.col - in.x1 + 1;
  const int row = e.row - in.y1 + 1;
  for (size_t i = 0; i < items_.size(); ++i) {
    if (!items_[i]->focusable() || !items_[i]->contains(col, row))
      continue;
    // The focus moves before the click is passed on, so a reply of Next counts from the clicked
    // item.
    setFocus(i);
    return apply(items_[i]->click(col, row, e.doubleClick));
  }
  return std::nullopt;
}

int Form::run() {
  if (!focus_)
    moveFocus(+1);
  for (;;) {
    draw();
    const InputEvent e = tk_.nextEvent();
    const std::optional<int> result =
        e.kind == InputEvent::Kind::Key ? handleKey(e.key) : handleClick(e);
    if (result) {
      // Shows the last change before returning, as the loop will not draw again.
      draw();
      return *result;
    }
  }
}

} // namespace cvfb::tui
