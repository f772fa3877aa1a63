#include "filebase/totals.h"

#include "bbsdata/area_record.h"
#include "dos/host_io.h"
#include "filebase/base_files.h"

#include <algorithm>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace cvfb::filebase {

namespace {

// Bytes of 0x80 and above are the letters and signs of code page 437, valid in DOS names.
bool IsDosNameChar(char c) {
  if (static_cast<unsigned char>(c) >= 0x80) {
    return true;
  }
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
    return true;
  }
  return std::string_view("!#$%&'()-@^_`{}~").find(c) != std::string_view::npos;
}

bool FitsDos83(std::string_view name) {
  const std::size_t dot = name.find('.');
  const std::string_view base = name.substr(0, dot);
  const std::string_view ext = dot == std::string_view::npos ? "" : name.substr(dot + 1);
  if (base.empty() || base.size() > 8 || ext.size() > 3 ||
      (dot != std::string_view::npos && ext.empty())) {
    return false;
  }
  return std::all_of(base.begin(), base.end(), IsDosNameChar) &&
         std::all_of(ext.begin(), ext.end(), IsDosNameChar);
}

class Directory {
public:
  explicit Directory(const std::string &host) : dir_(::opendir(host.c_str())) {}
  ~Directory() {
    if (dir_ != nullptr) {
      ::closedir(dir_);
    }
  }
  Directory(const Directory &) = delete;
  Directory &operator=(const Directory &) = delete;
  DIR *get() const { return dir_; }

private:
  DIR *dir_;
};

// A name's spelling wins over another of the same upper-case form as a lookup of that form
// would choose: the upper-case spelling itself, else the first in byte order.
bool SpellingWins(const std::string &candidate, const std::string &held, const std::string &upper) {
  return held != upper && (candidate == upper || candidate < held);
}

// The size a listing gives a regular file; -1 when it does not fit the 32 bits of a record.
int32_t ReportedSize(const struct stat &st) {
  return st.st_size > dos::kLargestReportableSize ? -1 : static_cast<int32_t>(st.st_size);
}

} // namespace

bool DirectorySizes::read(const dos::Dos &dos, std::string_view directory) {
  const auto host = dos.hostPath(directory);
  if (!host) {
    sizes_.clear();
    links_.clear();
    return false;
  }
  return readHost(*host);
}

bool DirectorySizes::readHost(const std::string &host) {
  sizes_.clear();
  links_.clear();
  Directory dir(host);
  if (dir.get() == nullptr) {
    return false;
  }
  std::unordered_map<std::string, std::string> chosen;
  while (const dirent *entry = ::readdir(dir.get())) {
    const std::string name = entry->d_name;
    if (!FitsDos83(name)) {
      continue;
    }
    const std::string upper = dos::AsciiUpper(name);
    auto [it, fresh] = chosen.emplace(upper, name);
    if (!fresh && SpellingWins(name, it->second, upper)) {
      it->second = name;
    }
  }
  const int dirFd = ::dirfd(dir.get());
  for (const auto &[upper, name] : chosen) {
    struct stat st;
    // A link is never a file of the area, whatever it points at: a stranger can plant one.
    if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      continue;
    }
    if (S_ISLNK(st.st_mode)) {
      links_.insert(upper);
    }
    if (!S_ISREG(st.st_mode)) {
      continue;
    }
    sizes_[upper] = ReportedSize(st);
  }
  return true;
}

std::optional<int32_t> DirectorySizes::find(std::string_view name) const {
  const auto it = sizes_.find(dos::AsciiUpper(name));
  if (it == sizes_.end()) {
    return std::nullopt;
  }
  return it->second;
}

FileSizeLookup::~FileSizeLookup() {
  if (directoryFd_ >= 0) {
    ::close(directoryFd_);
  }
}

bool FileSizeLookup::open(const dos::Dos &dos, std::string_view directory) {
  const auto host = dos.hostPath(directory);
  host_ = host.value_or("");
  directoryFd_ = host ? ::open(host->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
  return directoryFd_ >= 0;
}

bool FileSizeLookup::list(const dos::Dos &dos, std::string_view directory) {
  if (!open(dos, directory)) {
    return false;
  }
  listed_.emplace();
  return listed_->readHost(host_);
}

std::optional<int32_t> FileSizeLookup::find(std::string_view name) {
  if (!listed_) {
    const std::string upper = dos::AsciiUpper(name);
    if (!FitsDos83(upper)) {
      return std::nullopt; // never listed
    }
    // The upper-case spelling, when it is there, is the one the listing takes, link or not.
    struct stat st;
    if (::fstatat(directoryFd_, upper.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      return S_ISREG(st.st_mode) ? std::optional<int32_t>(ReportedSize(st)) : std::nullopt;
    }
    listed_.emplace();
    failed_ = !listed_->readHost(host_);
  }
  return listed_->find(name);
}

SizesAhead::SizesAhead(FileSizeLookup &lookup, std::vector<std::string> names)
    : lookup_(lookup), names_(std::move(names)) {
  // Every signal blocked on the thread: it is taken by the caller's thread, which decides when
  // the program may end.
  sigset_t all, previous;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  try {
    thread_ = std::thread([this] { measure(); });
  } catch (const std::system_error &) {
    // measured in sizes(), on the caller's thread
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

SizesAhead::~SizesAhead() {
  if (thread_.joinable()) {
    thread_.join();
  }
}

const std::vector<std::optional<int32_t>> &SizesAhead::sizes() {
  if (thread_.joinable()) {
    thread_.join();
  }
  if (!measured_) {
    measure();
  }
  return sizes_;
}

void SizesAhead::measure() {
  sizes_.reserve(names_.size());
  for (const std::string &name : names_) {
    sizes_.push_back(lookup_.find(name));
  }
  measured_ = true;
}

bool CountBaseTotals(dos::Dos &dos, std::string_view dataDir, unsigned area,
                     const DirectorySizes &files, int16_t &fileCount, int32_t &totalKilobytes) {
  dos::DataFile<FileIndexRecord> index(dos);
  if (!index.openReadOnly(IndexFileName(dataDir, area))) {
    return false;
  }
  int64_t records = 0;
  int64_t kilobytes = 0;
  const bool read = ForEachIndexRecord(index, [&](int64_t, const FileIndexRecord &record) {
    ++records;
    kilobytes += bbsdata::KilobytesOf(files.find(record.fileName.get()).value_or(-1));
    return true;
  });
  if (!read) {
    return false;
  }
  fileCount = CappedFileCount(records);
  totalKilobytes = CappedKilobytes(kilobytes);
  return true;
}

} // namespace cvfb::filebase
