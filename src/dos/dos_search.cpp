// Directory searches in the DOS way: 8.3 names, wildcard masks, attribute filtering.
#include "dos/dos.h"
#include "dos/host_io.h"

#include <array>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <string_view>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace cvfb::dos {

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// Bytes of 0x80 and above are the letters and signs of code page 437, valid in DOS names.
bool IsDosNameChar(char c) {
  if (static_cast<unsigned char>(c) >= 0x80)
    return true;
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
    return true;
  return std::string_view("!#$%&'()-@^_`{}~").find(c) != std::string_view::npos;
}

bool FitsDos83(std::string_view name) {
  std::size_t dot = name.find('.');
  std::string_view base = name.substr(0, dot);
  std::string_view ext = dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
  if (base.empty() || base.size() > 8 || ext.size() > 3)
    return false;
  if (dot != std::string_view::npos && ext.empty())
    return false;
  for (char c : base)
    if (!IsDosNameChar(c))
      return false;
  for (char c : ext)
    if (!IsDosNameChar(c))
      return false;
  return true;
}

// A name or mask in its 11-character directory form: eight name and three extension positions,
// blank padded. In a mask '*' fills the rest of its part with '?'.
std::array<char, 11> PaddedForm(std::string_view name) {
  std::array<char, 11> out;
  out.fill(' ');
  std::size_t dot = name == "." || name == ".." ? std::string_view::npos : name.find('.');
  std::string_view base = name.substr(0, dot);
  std::string_view ext = dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
  auto fill = [&out](std::string_view part, std::size_t start, std::size_t width) {
    for (std::size_t i = 0; i < width && i < part.size(); ++i) {
      if (part[i] == '*') {
        for (std::size_t j = i; j < width; ++j)
          out[start + j] = '?';
        return;
      }
      out[start + i] = AsciiUpper(part[i]);
    }
  };
  fill(base, 0, 8);
  fill(ext, 8, 3);
  return out;
}

bool MatchesMask(const std::array<char, 11> &mask, std::string_view name) {
  std::array<char, 11> padded = PaddedForm(name);
  for (std::size_t i = 0; i < padded.size(); ++i)
    if (mask[i] != '?' && mask[i] != padded[i])
      return false;
  return true;
}

bool HasWildcards(std::string_view name) { return name.find_first_of("*?") != name.npos; }

} // namespace

bool MatchesDosMask(std::string_view mask, std::string_view name) {
  return MatchesMask(PaddedForm(mask), name);
}

namespace {

// DOS dates start in 1980 and end in 2107; times outside are shown at the nearest end.
void SetDateTime(DirEntry &entry, const struct stat &st) {
  std::tm local{};
  std::time_t t = st.st_mtime;
  ::localtime_r(&t, &local);
  int year = local.tm_year + 1900;
  if (year < 1980)
    local = std::tm{0, 0, 0, 1, 0, 80, 0, 0, 0, 0, nullptr};
  else if (year > 2107)
    local = std::tm{58, 59, 23, 31, 11, 207, 0, 0, 0, 0, nullptr};
  entry.year = static_cast<uint16_t>(local.tm_year + 1900);
  entry.month = static_cast<uint8_t>(local.tm_mon + 1);
  entry.day = static_cast<uint8_t>(local.tm_mday);
  entry.hour = static_cast<uint8_t>(local.tm_hour);
  entry.minute = static_cast<uint8_t>(local.tm_min);
  // DOS keeps the time of day in two-second steps.
  entry.second = static_cast<uint8_t>(local.tm_sec / 2 * 2);
}

// The entry a search reports for a host object, or nullopt when the search skips it. A regular
// file is read-only when `writable` says the user cannot write it.
template <typename Writable>
std::optional<DirEntry> EntryFor(const struct stat &st, std::string_view name, uint8_t attr,
                                 Writable writable) {
  DirEntry entry;
  entry.name = AsciiUpper(name);
  if (S_ISREG(st.st_mode)) {
    if (st.st_size > kLargestReportableSize)
      return std::nullopt;
    entry.size = static_cast<int32_t>(st.st_size);
    entry.attr = kAttrArchive;
    if (!writable())
      entry.attr |= kAttrReadOnly;
  } else if (S_ISDIR(st.st_mode) && (attr & kAttrDirectory)) {
    entry.attr = kAttrDirectory;
  } else {
    return std::nullopt;
  }
  SetDateTime(entry, st);
  return entry;
}

// File systems whose permission checks are the permission bits, decided on this host.
bool PermissionsAreLocal(long type) {
  constexpr long kExt4 = 0xEF53, kXfs = 0x58465342, kBtrfs = 0x9123683E, kTmpfs = 0x01021994;
  return type == kExt4 || type == kXfs || type == kBtrfs || type == kTmpfs;
}

// A listed directory, held open while its entries are examined relative to its descriptor, so
// that no entry costs a walk of the whole path.
class ListedDirectory {
public:
  explicit ListedDirectory(const std::string &dir) : dir_(::opendir(dir.c_str())) {
    if (!dir_)
      return;
    while (dirent *e = ::readdir(dir_))
      names_.emplace_back(e->d_name);
    struct statfs fs;
    bitsDecide_ = uid_ == ::geteuid() && ::fstatfs(::dirfd(dir_), &fs) == 0 &&
                  PermissionsAreLocal(static_cast<long>(fs.f_type)) && !(fs.f_flags & ST_RDONLY);
  }
  ~ListedDirectory() {
    if (dir_)
      ::closedir(dir_);
  }
  ListedDirectory(const ListedDirectory &) = delete;
  ListedDirectory &operator=(const ListedDirectory &) = delete;

  const std::vector<std::string> &names() const { return names_; }

  // The entry for one listed name; a wildcard search does not follow links, since a link in a
  // listed directory would offer a file from anywhere on the host.
  std::optional<DirEntry> entry(const std::string &name, uint8_t attr) const {
    struct statx sx;
    if (!dir_ || ::statx(::dirfd(dir_), name.c_str(), AT_SYMLINK_NOFOLLOW, kWanted, &sx) != 0 ||
        (sx.stx_mask & kWanted) != kWanted)
      return std::nullopt;
    struct stat st {};
    st.st_mode = sx.stx_mode;
    st.st_size = static_cast<off_t>(sx.stx_size);
    st.st_mtime = static_cast<time_t>(sx.stx_mtime.tv_sec);
    return EntryFor(st, name, attr, [&] { return writable(name, sx); });
  }

private:
  static constexpr unsigned kWanted =
      STATX_TYPE | STATX_MODE | STATX_UID | STATX_SIZE | STATX_MTIME;

  // What access(W_OK) answers for the real user. Where the answer is plain from the entry (the
  // user owns a file with its owner write bit, on a local, writable file system, and the file
  // is neither immutable nor append-only nor a mount of its own) it is not asked per file: the
  // owner's bits are the owner's permission even under an access list. Every other case asks.
  bool writable(const std::string &name, const struct statx &sx) const {
    constexpr uint64_t kBlocking = STATX_ATTR_IMMUTABLE | STATX_ATTR_APPEND | STATX_ATTR_MOUNT_ROOT;
    const bool plain = bitsDecide_ && sx.stx_uid == uid_ && (sx.stx_mode & S_IWUSR) &&
                       (sx.stx_attributes_mask & kBlocking) == kBlocking &&
                       (sx.stx_attributes & kBlocking) == 0;
    return plain || ::faccessat(::dirfd(dir_), name.c_str(), W_OK, 0) == 0;
  }

  DIR *dir_;
  std::vector<std::string> names_;
  uid_t uid_ = ::getuid();
  bool bitsDecide_ = false;
};

// Splits a path into its directory part (with the separator or drive colon) and its last name.
std::pair<std::string_view, std::string_view> SplitLast(std::string_view path) {
  std::size_t cut = 0;
  for (std::size_t i = 0; i < path.size(); ++i)
    if (IsSeparator(path[i]) || (i == 1 && path[i] == ':'))
      cut = i + 1;
  return {path.substr(0, cut), path.substr(cut)};
}

// For each upper-case name the host entry that a lookup of it picks: the upper-case spelling
// when present, else the first in byte order. Other spellings are not listed, so the list
// shows every name once and shows the file an operation on that name would use.
std::map<std::string, std::string> ChosenSpellings(const std::vector<std::string> &names) {
  std::map<std::string, std::string> chosen;
  for (const std::string &name : names) {
    std::string upper = AsciiUpper(name);
    auto [it, fresh] = chosen.emplace(upper, name);
    if (!fresh && it->second != upper && (name == upper || name < it->second))
      it->second = name;
  }
  return chosen;
}

} // namespace

std::vector<DirEntry> Dos::findFiles(std::string_view mask, uint8_t attr) const {
  std::vector<DirEntry> found;
  auto [dirPart, pattern] = SplitLast(mask);
  if (!HasWildcards(pattern)) {
    if (auto one = findFile(mask, attr))
      found.push_back(*one);
    return found;
  }
  auto dir = hostPath(dirPart);
  auto loc = locate(dirPart);
  if (!dir || !loc)
    return found;
  std::array<char, 11> wanted = PaddedForm(pattern);
  const ListedDirectory listed(*dir);
  const std::vector<std::string> &names = listed.names();
  std::map<std::string, std::string> chosen = ChosenSpellings(names);
  bool isRoot = loc->parts.empty();
  for (const std::string &name : names) {
    bool dotEntry = name == "." || name == "..";
    if (dotEntry ? (isRoot || !(attr & kAttrDirectory)) : !FitsDos83(name))
      continue;
    if (!MatchesMask(wanted, name) || (!dotEntry && chosen[AsciiUpper(name)] != name))
      continue;
    if (auto entry = listed.entry(name, attr))
      found.push_back(std::move(*entry));
  }
  return found;
}

std::optional<DirEntry> Dos::findFile(std::string_view path, uint8_t attr) const {
  auto [dirPart, name] = SplitLast(path);
  if (HasWildcards(name)) {
    auto all = findFiles(path, attr);
    if (all.empty())
      return std::nullopt;
    return all.front();
  }
  if (name.empty() || name == "." || name == "..")
    return std::nullopt;
  auto host = hostPath(path);
  struct stat st;
  if (!host || ::stat(host->c_str(), &st) != 0)
    return std::nullopt;
  auto slash = host->rfind('/');
  return EntryFor(st, host->substr(slash + 1), attr,
                  [&] { return ::access(host->c_str(), W_OK) == 0; });
}

bool Dos::exists(std::string_view path) const {
  auto host = hostPath(path);
  struct stat st;
  return host && ::stat(host->c_str(), &st) == 0 && (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode));
}

int32_t Dos::fileSize(std::string_view path) const {
  auto host = hostPath(path);
  struct stat st;
  // A link has no size of its own to count: what it points at is no file of its directory.
  if (!host || ::lstat(host->c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
      st.st_size > kLargestReportableSize)
    return -1;
  return static_cast<int32_t>(st.st_size);
}

bool Dos::sameFile(std::string_view a, std::string_view b) const {
  auto hostA = hostPath(a);
  auto hostB = hostPath(b);
  struct stat stA, stB;
  return hostA && hostB && ::stat(hostA->c_str(), &stA) == 0 && ::stat(hostB->c_str(), &stB) == 0 &&
         stA.st_dev == stB.st_dev && stA.st_ino == stB.st_ino;
}

bool Dos::isDirectory(std::string_view path) const {
  auto host = hostPath(path);
  struct stat st;
  return host && ::stat(host->c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace cvfb::dos
