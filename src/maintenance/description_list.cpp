#include "maintenance/description_list.h"

#include <algorithm>
#include <cctype>

namespace cvfb::maintenance {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && IsBlank(text.front()))
    text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back()))
    text.remove_suffix(1);
  return text;
}

// A tab inside a description becomes one blank: a record holds no character below 32.
std::string Cleaned(std::string_view text) {
  std::string out(TrimBlanks(text));
  std::replace(out.begin(), out.end(), '\t', ' ');
  return out;
}

std::string_view FirstWord(std::string_view text) {
  std::size_t end = 0;
  while (end < text.size() && !IsBlank(text[end]))
    ++end;
  return text.substr(0, end);
}

std::string_view AfterFirstWord(std::string_view text) {
  return TrimBlanks(text.substr(FirstWord(text).size()));
}

bool AllDigits(std::string_view word, std::string_view also = {}) {
  return !word.empty() && std::all_of(word.begin(), word.end(), [&](char c) {
    return std::isdigit(static_cast<unsigned char>(c)) || also.find(c) != also.npos;
  });
}

// mm/dd/yy, mm/dd/yyyy or the same with '-' or '.', as boards write a list's dates.
bool LooksLikeDate(std::string_view word) {
  if (word.size() != 8 && word.size() != 10)
    return false;
  const char sep = word[2];
  if ((sep != '/' && sep != '-' && sep != '.') || word[5] != sep)
    return false;
  return AllDigits(word.substr(0, 2)) && AllDigits(word.substr(3, 2)) && AllDigits(word.substr(6));
}

// What follows the name of a FILES.BBS line: a download counter "[12]", a size with its date or
// a date alone stand before the description and are not part of it. A number alone is kept:
// "3 games in one" is a description.
std::string_view DescriptionAfterName(std::string_view rest) {
  std::string_view word = FirstWord(rest);
  if (word.size() >= 3 && word.front() == '[' && word.back() == ']' &&
      AllDigits(word.substr(1, word.size() - 2))) {
    rest = AfterFirstWord(rest);
    word = FirstWord(rest);
  }
  if (AllDigits(word, ",") && LooksLikeDate(FirstWord(AfterFirstWord(rest))))
    return AfterFirstWord(AfterFirstWord(rest));
  if (LooksLikeDate(word))
    return AfterFirstWord(rest);
  return rest;
}

bool IsNameCharacter(unsigned char c) {
  if (c >= 128)
    return true;
  if (std::isalnum(c))
    return true;
  return std::string_view("!#$%&'()-@^_`{}~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool IsCommentLine(std::string_view line) {
  return !line.empty() && (line.front() == ';' || line.front() == '-' || line.front() == '=');
}

std::vector<std::string_view> SplitLines(std::string_view bytes) {
  std::vector<std::string_view> lines;
  while (!bytes.empty()) {
    const std::size_t end = bytes.find('\n');
    std::string_view line = bytes.substr(0, end);
    if (!line.empty() && line.back() == '\r')
      line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos)
      break;
    bytes.remove_prefix(end + 1);
  }
  // A DOS end-of-file mark ends the list.
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::size_t mark = lines[i].find('\x1a');
    if (mark != std::string_view::npos) {
      lines[i] = lines[i].substr(0, mark);
      lines.resize(i + 1);
      if (lines.back().empty())
        lines.pop_back();
      break;
    }
  }
  return lines;
}

class FilesBbsReader {
public:
  explicit FilesBbsReader(DescriptionList &list) : list_(list) {}

  void line(std::size_t number, std::string_view text) {
    if (TrimBlanks(text).empty()) {
      // A blank line inside an entry may stand for an empty extended line (as an exported list
      // writes one between two that hold text); it counts only when a continuation follows.
      if (current_ != nullptr)
        ++pendingBlanks_;
      return;
    }
    if (IsBlank(text.front()) || text.front() == '|' || text.front() == '+') {
      continuation(number, text);
      return;
    }
    pendingBlanks_ = 0;
    if (IsCommentLine(text)) {
      current_ = nullptr;
      return;
    }
    const std::string_view name = FirstWord(text);
    if (!IsDosFileName(name)) {
      current_ = nullptr;
      list_.problems.push_back(
          {number, std::string(text), "not a file name: " + std::string(name)});
      return;
    }
    ListEntry entry;
    entry.lineNumber = number;
    entry.name = std::string(name);
    entry.lines.push_back(Cleaned(DescriptionAfterName(AfterFirstWord(text))));
    list_.entries.push_back(std::move(entry));
    current_ = &list_.entries.back();
  }

private:
  void continuation(std::size_t number, std::string_view text) {
    std::string_view rest = TrimBlanks(text);
    if (!rest.empty() && (rest.front() == '|' || rest.front() == '+'))
      rest.remove_prefix(1);
    if (current_ == nullptr) {
      // Indented text after a comment or at the top is part of a banner.
      if (list_.entries.empty() || rest.empty())
        return;
      list_.problems.push_back(
          {number, std::string(text), "a continuation line with no file above"});
      return;
    }
    for (; pendingBlanks_ > 0; --pendingBlanks_)
      current_->lines.emplace_back();
    current_->lines.push_back(Cleaned(rest));
  }

  DescriptionList &list_;
  ListEntry *current_ = nullptr;
  std::size_t pendingBlanks_ = 0;
};

void ReadDescriptIon(DescriptionList &list, const std::vector<std::string_view> &lines) {
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string_view text = lines[i];
    if (TrimBlanks(text).empty())
      continue;
    ListEntry entry;
    entry.lineNumber = i + 1;
    std::string_view rest;
    if (text.front() == '"') {
      const std::size_t close = text.find('"', 1);
      if (close == std::string_view::npos || close == 1) {
        list.problems.push_back({i + 1, std::string(text), "a quoted name without its end"});
        continue;
      }
      entry.name = std::string(text.substr(1, close - 1));
      rest = text.substr(close + 1);
    } else {
      entry.name = std::string(FirstWord(text));
      rest = text.substr(entry.name.size());
    }
    // 4DOS keeps data of its own behind a Ctrl-D; it is no part of the description.
    rest = rest.substr(0, rest.find('\x04'));
    entry.lines.push_back(Cleaned(rest));
    list.entries.push_back(std::move(entry));
  }
}

bool NamedDescriptIon(std::string_view fileName) {
  const std::size_t slash = fileName.find_last_of("/\\");
  std::string base(slash == std::string_view::npos ? fileName : fileName.substr(slash + 1));
  std::transform(base.begin(), base.end(), base.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return base == "DESCRIPT.ION";
}

} // namespace

bool IsDosFileName(std::string_view name) {
  const std::size_t dot = name.find('.');
  const std::string_view base = name.substr(0, dot);
  const std::string_view ext =
      dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
  const auto valid = [](std::string_view part) {
    return std::all_of(part.begin(), part.end(),
                       [](char c) { return IsNameCharacter(static_cast<unsigned char>(c)); });
  };
  const bool extOk = dot == std::string_view::npos || (!ext.empty() && ext.size() <= 3);
  return !base.empty() && base.size() <= 8 && extOk && valid(base) && valid(ext);
}

DescriptionList ParseDescriptionList(std::string_view bytes, ListFormat format,
                                     std::string_view fileName) {
  const std::vector<std::string_view> lines = SplitLines(bytes);
  if (format == ListFormat::kAuto) {
    const bool quoted = std::any_of(lines.begin(), lines.end(),
                                    [](std::string_view l) { return !l.empty() && l[0] == '"'; });
    format =
        quoted || NamedDescriptIon(fileName) ? ListFormat::kDescriptIon : ListFormat::kFilesBbs;
  }
  DescriptionList list;
  list.format = format;
  if (format == ListFormat::kDescriptIon) {
    ReadDescriptIon(list, lines);
    return list;
  }
  // Entries are kept in a vector the reader points into: room for every line first.
  list.entries.reserve(lines.size());
  FilesBbsReader reader(list);
  for (std::size_t i = 0; i < lines.size(); ++i)
    reader.line(i + 1, lines[i]);
  return list;
}

} // namespace cvfb::maintenance
