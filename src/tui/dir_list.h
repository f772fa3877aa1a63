// The scrolling directory list with tagging: one row per file of a directory search, the operator
// moves a highlight bar, tags files and ends the list with a key. The list does not search
// directories itself; its caller hands it the entries in the order the search found them.
#pragma once

#include "tui/keys.h"
#include "tui/list_cursor.h"
#include "tui/toolkit.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace cvfb::tui {

// DOS attribute bits as a directory search reports them.
inline constexpr uint8_t kDirAttrReadOnly = 0x01;
inline constexpr uint8_t kDirAttrHidden = 0x02;
inline constexpr uint8_t kDirAttrSystem = 0x04;
inline constexpr uint8_t kDirAttrVolume = 0x08;
inline constexpr uint8_t kDirAttrDirectory = 0x10;
inline constexpr uint8_t kDirAttrArchive = 0x20;

struct DirListEntry {
  std::string name; // as the search reported it, without directory
  int32_t size = 0;
  uint16_t year = 1980;
  uint8_t month = 1, day = 1, hour = 0, minute = 0, second = 0;
  uint8_t attr = 0;
};

// The name of the one entry of a search that found nothing; it is shown as kNoFilesText.
inline constexpr const char *kNoFilesName = "No Files";
inline constexpr const char *kNoFilesText = "No matching files found";

class DirList {
public:
  static constexpr Rect kDefaultRect{10, 5, 71, 20};

  explicit DirList(Toolkit &tk);
  DirList(const DirList &) = delete;
  DirList &operator=(const DirList &) = delete;
  ~DirList(); // a window still shown is removed

  // Window settings; they take effect the next time the window is drawn.
  void setRect(Rect rect) { rect_ = rect; }
  void setBorder(BorderStyle border) { border_ = border; }
  void setColours(WindowColours colours) { colours_ = colours; }
  void setTitle(std::string title);
  const std::string &title() const { return title_; }

  // Replaces the entries, all untagged, the highlight on the first. No entries at all gives the
  // single entry kNoFilesName.
  void setEntries(std::vector<DirListEntry> entries);

  // Draws the window (unless shown) and lets the operator move and tag until an ending key:
  // kKeyEsc, kKeyCloseIcon, kKeyEnter or kKeyF10. The window stays shown until remove().
  Key run();
  Key lastKey() const { return lastKey_; }
  void remove(); // restores the screen beneath the window

  int32_t entryCount() const;
  bool tagged(int32_t i) const;          // 1-based; false outside the list
  std::string fileName(int32_t i) const; // 1-based; empty outside the list
  int32_t highlighted() const { return cursor_.current + 1; }

  // The text of entry i (1-based) as a row of `width` characters: pointer column, tag mark,
  // name, size, date, time, attribute letters. Pointers are blanks unless `pointer` is set.
  std::string formatRow(int32_t i, bool pointer, int width) const;

private:
  struct Item {
    DirListEntry entry;
    bool tagged = false;
  };

  int pageRows() const;
  int32_t count() const { return static_cast<int32_t>(items_.size()); }
  uint8_t rowAttr(int32_t index) const;
  std::string rowText(int32_t index, bool pointer, int width) const;
  void draw();
  void drawRows();
  bool handleKey(Key k); // true when the key ends the list
  bool handleClick(const InputEvent &e);
  void moveTo(int32_t index) { cursor_.moveTo(index, count(), pageRows()); }
  void setAllTags(bool on);

  Toolkit &tk_;
  Rect rect_ = kDefaultRect;
  BorderStyle border_ = BorderStyle::Single;
  WindowColours colours_;
  std::string title_;
  std::unique_ptr<Window> window_;
  std::vector<Item> items_;
  bool empty_ = true; // the search found nothing: the one item is the "No Files" entry
  ListCursor cursor_;
  Key lastKey_ = kKeyNone;
};

} // namespace cvfb::tui
