#include "tui/dir_list.h"

#include <algorithm>
#include <cstdio>

namespace cvfb::tui {

namespace {

constexpr uint8_t kPointerBefore = 16;
constexpr uint8_t kPointerAfter = 17;

// Columns of a row, 1-based within the interior. The first and the last column of a row are kept
// for the monochrome pointers, so a file row reads the same in both looks.
constexpr int kTagCol = 2;
constexpr int kNameCol = 4;
constexpr int kNameWidth = 12;
constexpr int kSizeCol = 18;
constexpr int kSizeWidth = 10;
constexpr int kDateCol = 30;
constexpr int kTimeCol = 42;
constexpr int kAttrCol = 50;

// A title must end before it reaches the close icon "[■]" at the left of the top border, with a
// blank between them; a centred title of up to (width - 12) characters does.
constexpr int kTitleMargin = 12;

void Place(std::string &row, int col, std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    size_t at = static_cast<size_t>(col - 1) + i;
    if (at + 1 >= row.size()) // the last column belongs to the pointer
      break;
    row[at] = text[i];
  }
}

std::string SizeText(const DirListEntry &e) {
  std::string text =
      (e.attr & kDirAttrDirectory) ? "<DIR>" : std::to_string(std::max(e.size, int32_t{0}));
  if (text.size() < kSizeWidth)
    text.insert(0, kSizeWidth - text.size(), ' ');
  return text;
}

std::string DateText(const DirListEntry &e) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02u/%02u/%04u", unsigned{e.month}, unsigned{e.day},
                unsigned{e.year});
  return std::string(buf).substr(0, 10);
}

// Twelve-hour clock with a or p, as the board's own listings show times: 12:05a is just after
// midnight, 12:05p just after noon.
std::string TimeText(const DirListEntry &e) {
  const int hour = e.hour % 24;
  const int shown = hour % 12 == 0 ? 12 : hour % 12;
  char buf[16];
  std::snprintf(buf, sizeof buf, "%2d:%02u%c", shown, unsigned{e.minute} % 60u,
                hour < 12 ? 'a' : 'p');
  return buf;
}

std::string AttrText(uint8_t attr) {
  std::string text = "----";
  if (attr & kDirAttrReadOnly)
    text[0] = 'R';
  if (attr & kDirAttrHidden)
    text[1] = 'H';
  if (attr & kDirAttrSystem)
    text[2] = 'S';
  if (attr & kDirAttrArchive)
    text[3] = 'A';
  return text;
}

std::string ShownTitle(const std::string &title, int windowWidth) {
  const int room = windowWidth - kTitleMargin;
  if (room < 4 || static_cast<int>(title.size()) <= room)
    return title;
  // The end of a long mask says most: the directory nearest the files and the mask itself.
  return "..." + title.substr(title.size() - static_cast<size_t>(room - 3));
}

} // namespace

DirList::DirList(Toolkit &tk)
    : tk_(tk), colours_{tk.look.menu.border, tk.look.menu.textNormal, tk.look.menu.title,
                        tk.look.menu.icon} {
  setEntries({});
}

DirList::~DirList() { remove(); }

void DirList::setTitle(std::string title) {
  title_ = std::move(title);
  if (window_ && window_->shown()) {
    window_->setTitle(ShownTitle(title_, rect_.width()));
    window_->drawFrame();
  }
}

void DirList::setEntries(std::vector<DirListEntry> entries) {
  items_.clear();
  empty_ = entries.empty();
  if (empty_)
    entries.push_back(DirListEntry{kNoFilesName});
  items_.reserve(entries.size());
  for (DirListEntry &e : entries)
    items_.push_back(Item{std::move(e), false});
  cursor_ = {};
  if (window_ && window_->shown())
    drawRows();
}

int32_t DirList::entryCount() const { return count(); }

bool DirList::tagged(int32_t i) const { return i >= 1 && i <= count() && items_[i - 1].tagged; }

std::string DirList::fileName(int32_t i) const {
  if (i < 1 || i > count())
    return {};
  return items_[i - 1].entry.name;
}

std::string DirList::formatRow(int32_t i, bool pointer, int width) const {
  return rowText(i - 1, pointer, width);
}

std::string DirList::rowText(int32_t i, bool pointer, int width) const {
  if (width < 2 || i < 0 || i >= count())
    return std::string(static_cast<size_t>(std::max(width, 0)), ' ');
  std::string row(static_cast<size_t>(width), ' ');
  const Item &item = items_[i];
  if (pointer) {
    row.front() = static_cast<char>(kPointerBefore);
    row.back() = static_cast<char>(kPointerAfter);
  }
  if (item.tagged)
    Place(row, kTagCol, std::string(1, static_cast<char>(tk_.look.tagMark)));
  if (empty_) {
    Place(row, kNameCol, kNoFilesText);
    return row;
  }
  const DirListEntry &e = item.entry;
  Place(row, kNameCol, std::string_view(e.name).substr(0, kNameWidth));
  Place(row, kSizeCol, SizeText(e));
  Place(row, kDateCol, DateText(e));
  Place(row, kTimeCol, TimeText(e));
  Place(row, kAttrCol, AttrText(e.attr));
  return row;
}

int DirList::pageRows() const {
  const int frame = border_ == BorderStyle::None ? 0 : 2;
  return std::max(1, rect_.height() - frame);
}

// Directories and volume labels are not files to tag; should a search list them they stand
// apart in the alternate colour. Files, the "No Files" entry included, use the ordinary one.
uint8_t DirList::rowAttr(int32_t i) const {
  const MenuColours &m = tk_.look.menu;
  if (i == cursor_.current)
    return m.textHighlight;
  if (!empty_ && (items_[i].entry.attr & (kDirAttrDirectory | kDirAttrVolume)))
    return m.inactive;
  return m.textNormal;
}

void DirList::draw() {
  if (window_ && window_->shown())
    return;
  window_ =
      std::make_unique<Window>(tk_, rect_, border_, colours_, ShownTitle(title_, rect_.width()));
  window_->draw();
  tk_.setCursorShape(CursorShape::Hidden);
  drawRows();
}

void DirList::drawRows() {
  const int width = window_->interior().width();
  const bool pointers = tk_.look.pointers;
  for (int r = 0; r < pageRows(); ++r) {
    const int32_t i = cursor_.top + r;
    if (i < count())
      window_->writeAt(1, r + 1, rowAttr(i), rowText(i, pointers && i == cursor_.current, width));
    else
      window_->writeAt(1, r + 1, colours_.body, std::string(static_cast<size_t>(width), ' '));
  }
}

Key DirList::run() {
  draw();
  for (;;) {
    drawRows();
    const InputEvent e = tk_.nextEvent();
    const bool ended = e.kind == InputEvent::Kind::Key ? handleKey(e.key) : handleClick(e);
    if (ended) {
      drawRows();
      return lastKey_;
    }
  }
}

bool DirList::handleKey(Key k) {
  if (cursor_.moveByKey(k, count(), pageRows()))
    return false;
  Item &current = items_[cursor_.current];
  switch (k) {
  case kKeySpace:
    current.tagged = !current.tagged;
    moveTo(cursor_.current + 1);
    break;
  case kKeyAltT:
    setAllTags(true);
    break;
  case kKeyAltU:
    setAllTags(false);
    break;
  case kKeyEnter:
  case kKeyF10:
  case kKeyEsc:
  case kKeyCloseIcon:
    lastKey_ = k;
    return true;
  default:
    break;
  }
  return false;
}

// A click on an entry highlights it; a double click also toggles its tag, the mouse's Space
// without the move, so that the entry clicked stays under the pointer.
bool DirList::handleClick(const InputEvent &e) {
  if (window_->closeIconAt(e.col, e.row)) {
    lastKey_ = kKeyCloseIcon;
    return true;
  }
  const Rect in = window_->interior();
  if (!in.contains(e.col, e.row))
    return false;
  const int32_t i = cursor_.top + (e.row - in.y1);
  if (i >= count())
    return false;
  moveTo(i);
  if (e.doubleClick)
    items_[i].tagged = !items_[i].tagged;
  return false;
}

void DirList::setAllTags(bool on) {
  for (Item &item : items_)
    item.tagged = on;
}

void DirList::remove() {
  if (window_)
    window_->remove();
}

} // namespace cvfb::tui
