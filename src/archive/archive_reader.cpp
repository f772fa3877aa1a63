// The archive reading itself, in whatever process calls it: libarchive for the formats it
// knows, the external reader for the legacy ones.
#include "archive/archive_reader.h"

#include "dos/host_io.h"

#include <algorithm>
#include <archive.h>
#include <archive_entry.h>
#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace cvfb::archive {

namespace {

constexpr std::size_t kReadChunk = 16 * 1024;
// The external reader's JSON listing: some 700 bytes a member, so room for many more members
// than the scan looks at.
constexpr std::size_t kListingBytes = 16 << 20;

struct ArchiveFree {
  void operator()(::archive *a) const { archive_read_free(a); }
};
using ArchivePtr = std::unique_ptr<::archive, ArchiveFree>;

// The formats a board's uploads come in, and the compressions around tar. No "raw" or "mtree"
// reader: either would take any text file for an archive.
ArchivePtr NewReader() {
  ArchivePtr a(archive_read_new());
  archive_read_support_format_7zip(a.get());
  archive_read_support_format_ar(a.get());
  archive_read_support_format_cab(a.get());
  archive_read_support_format_cpio(a.get());
  archive_read_support_format_iso9660(a.get());
  archive_read_support_format_lha(a.get());
  archive_read_support_format_rar(a.get());
  archive_read_support_format_rar5(a.get());
  archive_read_support_format_tar(a.get());
  archive_read_support_format_zip(a.get());
  archive_read_support_filter_gzip(a.get());
  archive_read_support_filter_bzip2(a.get());
  archive_read_support_filter_xz(a.get());
  archive_read_support_filter_lzma(a.get());
  archive_read_support_filter_lzip(a.get());
  archive_read_support_filter_compress(a.get());
  return a;
}

enum class Kind { kOther, kFileIdDiz, kDescSdi };

std::string RootName(std::string_view path) {
  while (path.substr(0, 2) == "./")
    path.remove_prefix(2);
  return std::string(path);
}

// Only a member at the root counts: a name with any separator (a subfolder, "../", an absolute
// path) never does.
Kind KindOf(const std::string &name) {
  if (name.find_first_of("/\\") != std::string::npos)
    return Kind::kOther;
  const std::string upper = dos::AsciiUpper(name);
  if (upper == "FILE_ID.DIZ")
    return Kind::kFileIdDiz;
  if (upper == "DESC.SDI")
    return Kind::kDescSdi;
  return Kind::kOther;
}

ArchiveDescription Outcome(ArchiveOutcome outcome) {
  ArchiveDescription result;
  result.outcome = outcome;
  return result;
}

// The scan of one archive's members, remembering what it saw on the way.
class MemberScan {
public:
  MemberScan(::archive *a, const ArchiveLimits &limits) : a_(a), limits_(limits) {}

  ArchiveDescription run() {
    for (std::size_t n = 0;; ++n) {
      archive_entry *entry = nullptr;
      const int r = archive_read_next_header(a_, &entry);
      if (r == ARCHIVE_EOF)
        break;
      if (r < ARCHIVE_WARN)
        return failedHeader(n);
      if (n >= limits_.maxMembers)
        return fallback(ArchiveOutcome::kTooManyMembers);
      if (std::optional<ArchiveDescription> found = look(entry))
        return *found;
    }
    return fallback(ArchiveOutcome::kNoDescription);
  }

private:
  ArchiveDescription failedHeader(std::size_t n) {
    if (n == 0 && archive_format(a_) == 0)
      return Outcome(ArchiveOutcome::kNotAnArchive);
    if (archive_read_has_encrypted_entries(a_) > 0 && !sdi_)
      return Outcome(ArchiveOutcome::kEncrypted);
    return fallback(ArchiveOutcome::kDamaged);
  }

  // What a scan that ends without a FILE_ID.DIZ reports: a DESC.SDI it read, else why the
  // description it found could not be used, else why the scan ended.
  ArchiveDescription fallback(ArchiveOutcome ending) {
    if (sdi_)
      return *sdi_;
    if (encryptedSeen_)
      return Outcome(ArchiveOutcome::kEncrypted);
    if (tooLargeSeen_)
      return Outcome(ArchiveOutcome::kTooLarge);
    return Outcome(ending);
  }

  // A FILE_ID.DIZ read whole ends the scan; a DESC.SDI is kept in case none follows.
  std::optional<ArchiveDescription> look(archive_entry *entry) {
    const char *path = archive_entry_pathname(entry);
    const std::string name = RootName(path ? path : "");
    const Kind kind = archive_entry_filetype(entry) == AE_IFREG ? KindOf(name) : Kind::kOther;
    if (kind != Kind::kOther && archive_entry_is_encrypted(entry)) {
      encryptedSeen_ = true;
    } else if (kind == Kind::kFileIdDiz || (kind == Kind::kDescSdi && !sdi_)) {
      ArchiveDescription member = readMember(entry, name);
      if (member.outcome == ArchiveOutcome::kDamaged)
        return fallback(ArchiveOutcome::kDamaged);
      if (member.outcome == ArchiveOutcome::kTooLarge)
        tooLargeSeen_ = true;
      else if (kind == Kind::kFileIdDiz)
        return member;
      else
        sdi_ = std::move(member);
    }
    if (!readThroughIfNeeded())
      return fallback(ArchiveOutcome::kDamaged);
    return std::nullopt;
  }

  ArchiveDescription readMember(archive_entry *entry, const std::string &name) {
    if (archive_entry_size_is_set(entry) &&
        archive_entry_size(entry) > static_cast<la_int64_t>(limits_.memberBytes))
      return Outcome(ArchiveOutcome::kTooLarge);
    ArchiveDescription result = Outcome(ArchiveOutcome::kFound);
    result.member = name;
    char buffer[kReadChunk];
    for (;;) {
      const la_ssize_t n = archive_read_data(a_, buffer, sizeof buffer);
      if (n == 0)
        return result;
      if (n < 0)
        return Outcome(ArchiveOutcome::kDamaged);
      if (result.bytes.size() + static_cast<std::size_t>(n) > limits_.memberBytes)
        return Outcome(ArchiveOutcome::kTooLarge);
      result.bytes.append(buffer, static_cast<std::size_t>(n));
    }
  }

  // libarchive 3.6.2 can fail to skip a 7z member, losing the members behind it; reading the
  // member's data through instead always works. The bytes read this way are capped.
  bool readThroughIfNeeded() {
    if (archive_format(a_) != ARCHIVE_FORMAT_7ZIP)
      return true;
    char buffer[kReadChunk];
    for (;;) {
      const la_ssize_t n = archive_read_data(a_, buffer, sizeof buffer);
      if (n == 0)
        return true;
      if (n < 0)
        return false;
      readThrough_ += static_cast<uint64_t>(n);
      if (readThrough_ > limits_.readThroughBytes)
        return false;
    }
  }

  ::archive *a_;
  const ArchiveLimits &limits_;
  std::optional<ArchiveDescription> sdi_;
  bool encryptedSeen_ = false;
  bool tooLargeSeen_ = false;
  uint64_t readThrough_ = 0;
};

ArchiveDescription ReadOpened(::archive *a, int openResult, const ArchiveLimits &limits) {
  if (openResult != ARCHIVE_OK)
    return Outcome(archive_format(a) == 0 ? ArchiveOutcome::kNotAnArchive
                                          : ArchiveOutcome::kDamaged);
  return MemberScan(a, limits).run();
}

// Every member's data read to its end. A warning while reading data is a checksum that does not
// match (libarchive reports a bad CRC so), hence damage; a warning on a header (a name it cannot
// convert) is not.
ArchiveDescription ReadAllMembers(::archive *a, int openResult, const ArchiveLimits &limits) {
  if (openResult != ARCHIVE_OK)
    return Outcome(archive_format(a) == 0 ? ArchiveOutcome::kNotAnArchive
                                          : ArchiveOutcome::kDamaged);
  for (std::size_t n = 0;; ++n) {
    archive_entry *entry = nullptr;
    const int r = archive_read_next_header(a, &entry);
    if (r == ARCHIVE_EOF)
      return Outcome(ArchiveOutcome::kReadWhole);
    if (r < ARCHIVE_WARN) {
      if (n == 0 && archive_format(a) == 0)
        return Outcome(ArchiveOutcome::kNotAnArchive);
      return Outcome(archive_read_has_encrypted_entries(a) > 0 ? ArchiveOutcome::kEncrypted
                                                               : ArchiveOutcome::kDamaged);
    }
    if (n >= limits.maxMembers)
      return Outcome(ArchiveOutcome::kTooManyMembers);
    if (archive_entry_is_encrypted(entry))
      return Outcome(ArchiveOutcome::kEncrypted);
    const char *path = archive_entry_pathname(entry);
    for (;;) {
      const void *block = nullptr;
      size_t size = 0;
      la_int64_t offset = 0;
      const int d = archive_read_data_block(a, &block, &size, &offset);
      if (d == ARCHIVE_EOF)
        break;
      if (d != ARCHIVE_OK) {
        ArchiveDescription damaged = Outcome(ArchiveOutcome::kDamaged);
        damaged.member = path ? path : "";
        return damaged;
      }
    }
  }
}

enum class RunEnd { kExited, kFailed, kTooLarge, kTimedOut };

// The external reader is given the archive this process opened, as descriptor 3, never its
// path: a link or another file put at the path after the opening is not what it reads.
constexpr int kArchiveFdInReader = 3;
const char *const kArchiveInReader = "/dev/fd/3";

// Makes `archiveFd` descriptor 3 of a child about to exec, open across the exec; its own
// descriptors 0 to 2 are set already. False when it cannot be.
bool PlaceArchiveFd(int archiveFd) {
  if (archiveFd == kArchiveFdInReader)
    return fcntl(archiveFd, F_SETFD, 0) == 0; // dup2 onto itself would keep close-on-exec
  return dup2(archiveFd, kArchiveFdInReader) == kArchiveFdInReader;
}

// Runs a program without a shell in `workDir`, with a minimal environment whose home and
// temporary directory are `workDir` too, and `archiveFd` as its descriptor 3 (named by
// kArchiveInReader in `args`). Its standard output is captured up to `cap` bytes, its input and
// errors are /dev/null. It inherits this process's limits; it is killed when it passes the cap or
// the deadline. kExited only when it exited with 0 within both.
RunEnd RunCaptured(const std::vector<std::string> &args, int archiveFd, const std::string &workDir,
                   std::size_t cap, std::chrono::steady_clock::time_point deadline,
                   std::string &output) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0)
    return RunEnd::kFailed;
  const pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    return RunEnd::kFailed;
  }
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // Above 2 first, so that setting up 0 to 2 cannot close it (a program started without them).
    const int archive = fcntl(archiveFd, F_DUPFD_CLOEXEC, kArchiveFdInReader);
    const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (chdir(workDir.c_str()) != 0 || archive < 0 || null < 0 || dup2(null, 0) < 0 ||
        dup2(fds[1], 1) < 0 || dup2(null, 2) < 0 || !PlaceArchiveFd(archive))
      _exit(127);
    std::vector<char *> argv;
    for (const std::string &arg : args)
      argv.push_back(const_cast<char *>(arg.c_str()));
    argv.push_back(nullptr);
    const std::string home = "HOME=" + workDir, tmp = "TMPDIR=" + workDir;
    char *env[] = {const_cast<char *>(home.c_str()), const_cast<char *>(tmp.c_str()),
                   const_cast<char *>("PATH=/usr/bin:/bin"), const_cast<char *>("LC_ALL=C.UTF-8"),
                   nullptr};
    execve(argv[0], argv.data(), env);
    _exit(127);
  }
  close(fds[1]);
  RunEnd end = RunEnd::kExited;
  char buffer[kReadChunk];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd p{fds[0], POLLIN, 0};
    const int ready = left.count() > 0 ? poll(&p, 1, static_cast<int>(left.count())) : 0;
    if (ready < 0 && errno == EINTR)
      continue;
    if (ready <= 0) {
      end = RunEnd::kTimedOut;
      break;
    }
    const ssize_t n = read(fds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      break;
    output.append(buffer, static_cast<std::size_t>(n));
    if (output.size() > cap) {
      end = RunEnd::kTooLarge;
      break;
    }
  }
  close(fds[0]);
  if (end != RunEnd::kExited)
    kill(pid, SIGKILL);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (end == RunEnd::kExited && !(WIFEXITED(status) && WEXITSTATUS(status) == 0))
    end = RunEnd::kFailed;
  return end;
}

// One member of the external reader's listing.
struct ListedMember {
  uint64_t index = 0; // what the reader's -indexes option takes
  std::string name;
  bool directory = false;
  bool encrypted = false;
  std::optional<uint64_t> size;
};

// The members in the external reader's JSON listing, in the archive's order; nullopt when the
// text is no listing or the reader reports an error. Only the fields used are kept, and no more
// than `kept` members, so that the parsed listing of an archive of any number of members stays
// small next to its text.
std::optional<std::vector<ListedMember>> MembersInListing(const std::string &listing,
                                                          std::size_t kept) {
  using nlohmann::json;
  static constexpr std::string_view kKept[] = {"lsarContents",   "lsarError",      "XADIndex",
                                               "XADFileName",    "XADIsDirectory", "XADIsLink",
                                               "XADIsEncrypted", "XADFileSize"};
  std::size_t seen = 0;
  const json::parser_callback_t keep = [&seen, kept](int depth, json::parse_event_t event,
                                                     json &parsed) {
    // The members are the objects of the array at depth 2; those past `kept` are dropped.
    if (event == json::parse_event_t::object_end && depth == 2)
      return ++seen <= kept;
    return event != json::parse_event_t::key ||
           std::find(std::begin(kKept), std::end(kKept), parsed.get_ref<const std::string &>()) !=
               std::end(kKept);
  };
  const json parsed = json::parse(listing, keep, false);
  if (!parsed.is_object() || parsed.contains("lsarError") || !parsed.contains("lsarContents") ||
      !parsed["lsarContents"].is_array())
    return std::nullopt;
  const auto flag = [](const json &entry, const char *key) {
    const auto it = entry.find(key);
    return it != entry.end() && it->is_number_integer() && it->get<int64_t>() != 0;
  };
  std::vector<ListedMember> members;
  for (const json &entry : parsed["lsarContents"]) {
    const auto index = entry.find("XADIndex"), name = entry.find("XADFileName");
    if (!entry.is_object() || index == entry.end() || !index->is_number_unsigned() ||
        name == entry.end() || !name->is_string())
      return std::nullopt;
    ListedMember member;
    member.index = index->get<uint64_t>();
    member.name = name->get<std::string>();
    member.directory = flag(entry, "XADIsDirectory") || flag(entry, "XADIsLink");
    member.encrypted = flag(entry, "XADIsEncrypted");
    if (const auto size = entry.find("XADFileSize");
        size != entry.end() && size->is_number_unsigned())
      member.size = size->get<uint64_t>();
    members.push_back(std::move(member));
  }
  return members;
}

// How many members a listing, whole or cut short, has begun to name.
std::size_t ListedMemberCount(std::string_view listing) {
  std::size_t count = 0;
  for (std::size_t at = listing.find("\"XADIndex\""); at != std::string_view::npos;
       at = listing.find("\"XADIndex\"", at + 1))
    ++count;
  return count;
}

// The member to read from a listing, by the same rules as the scan of a libarchive archive:
// the first usable FILE_ID.DIZ at the root, else the first DESC.SDI; otherwise why there is
// none to read.
struct ListedChoice {
  std::optional<ListedMember> member;
  ArchiveOutcome otherwise = ArchiveOutcome::kNoDescription;
};

ListedChoice ChooseListedMember(const std::vector<ListedMember> &members,
                                const ArchiveLimits &limits) {
  ListedChoice choice;
  bool encrypted = false, tooLarge = false;
  for (std::size_t n = 0; n < members.size(); ++n) {
    if (n >= limits.maxMembers) {
      choice.otherwise = ArchiveOutcome::kTooManyMembers;
      break;
    }
    const ListedMember &m = members[n];
    const Kind kind = m.directory ? Kind::kOther : KindOf(RootName(m.name));
    if (kind == Kind::kOther)
      continue;
    if (m.encrypted)
      encrypted = true;
    else if (m.size && *m.size > limits.memberBytes)
      tooLarge = true;
    else if (kind == Kind::kFileIdDiz)
      return {m, {}};
    else if (!choice.member)
      choice.member = m;
  }
  if (!choice.member && encrypted)
    choice.otherwise = ArchiveOutcome::kEncrypted;
  else if (!choice.member && tooLarge)
    choice.otherwise = ArchiveOutcome::kTooLarge;
  return choice;
}

ArchiveOutcome OutcomeOfRun(RunEnd end) {
  switch (end) {
  case RunEnd::kExited:
    return ArchiveOutcome::kFound;
  case RunEnd::kTimedOut:
    return ArchiveOutcome::kTimedOut;
  case RunEnd::kTooLarge:
    return ArchiveOutcome::kTooLarge;
  case RunEnd::kFailed:
    break;
  }
  return ArchiveOutcome::kDamaged;
}

// The external reader in three runs: the listing, the member to standard output, and the test
// of that member's checksum (writing to standard output, the reader checks none).
ArchiveDescription ReadWithExternalReader(int archiveFd, const std::string &format,
                                          const ArchiveLimits &limits, const std::string &workDir) {
  ArchiveDescription result = Outcome(ArchiveOutcome::kNoReader);
  result.format = format;
  if (workDir.empty() || access(limits.unarPath.c_str(), X_OK) != 0 ||
      access(limits.lsarPath.c_str(), X_OK) != 0)
    return result;
  const auto deadline = std::chrono::steady_clock::now() + limits.wallTime;
  std::string listing;
  const RunEnd listed = RunCaptured({limits.lsarPath, "-j", "-nr", kArchiveInReader}, archiveFd,
                                    workDir, kListingBytes, deadline, listing);
  std::optional<std::vector<ListedMember>> members;
  if (listed == RunEnd::kExited)
    members = MembersInListing(listing, limits.maxMembers + 1);
  if (!members) {
    // A listing past its cap is an archive of far more members than any upload holds; so is
    // one that already named more members than the bound when the reader failed or was stopped
    // (it ran out of memory or time on them), as the scan of libarchive's formats says.
    const bool pastBound = ListedMemberCount(listing) > limits.maxMembers;
    result.outcome = listed == RunEnd::kTooLarge || pastBound ? ArchiveOutcome::kTooManyMembers
                     : listed == RunEnd::kTimedOut            ? ArchiveOutcome::kTimedOut
                                                              : ArchiveOutcome::kDamaged;
    return result;
  }
  const ListedChoice choice = ChooseListedMember(*members, limits);
  if (!choice.member) {
    result.outcome = choice.otherwise;
    return result;
  }
  const std::string index = std::to_string(choice.member->index);
  result.outcome = OutcomeOfRun(
      RunCaptured({limits.unarPath, "-q", "-o", "-", "-D", "-nr", "-i", kArchiveInReader, index},
                  archiveFd, workDir, limits.memberBytes, deadline, result.bytes));
  if (result.outcome == ArchiveOutcome::kFound) {
    std::string ignored;
    result.outcome =
        OutcomeOfRun(RunCaptured({limits.lsarPath, "-t", "-nr", "-i", kArchiveInReader, index},
                                 archiveFd, workDir, kListingBytes, deadline, ignored));
    if (result.outcome == ArchiveOutcome::kTooLarge)
      result.outcome = ArchiveOutcome::kDamaged;
  }
  if (result.outcome == ArchiveOutcome::kFound)
    result.member = RootName(choice.member->name);
  else
    result.bytes.clear();
  return result;
}

// The external reader's test of every member's checksum of a legacy archive.
ArchiveDescription TestWithExternalReader(int archiveFd, const std::string &format,
                                          const ArchiveLimits &limits, const std::string &workDir) {
  ArchiveDescription result = Outcome(ArchiveOutcome::kNoReader);
  result.format = format;
  if (workDir.empty() || access(limits.lsarPath.c_str(), X_OK) != 0)
    return result;
  std::string ignored;
  const RunEnd tested =
      RunCaptured({limits.lsarPath, "-t", "-nr", kArchiveInReader}, archiveFd, workDir,
                  kListingBytes, std::chrono::steady_clock::now() + limits.wallTime, ignored);
  result.outcome = tested == RunEnd::kExited     ? ArchiveOutcome::kReadWhole
                   : tested == RunEnd::kTimedOut ? ArchiveOutcome::kTimedOut
                   : tested == RunEnd::kTooLarge ? ArchiveOutcome::kTooManyMembers
                                                 : ArchiveOutcome::kDamaged;
  return result;
}

// An archive on disk, opened once for every reader that looks at it.
class OpenedArchive {
public:
  OpenedArchive(const std::string &hostPath, FinalLink link) {
    uint16_t code = 0;
    const int noFollow = link == FinalLink::kNotFollowed ? O_NOFOLLOW : 0;
    fd_ = dos::OpenRegularFile(hostPath, O_RDONLY | noFollow, code);
    if (fd_ < 0) {
      // A link not followed is there all the same, only not opened.
      struct stat st;
      const bool isLink = noFollow != 0 && lstat(hostPath.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
      failure_ = (code == 2 || code == 3) && !isLink ? ArchiveOutcome::kFileMissing
                                                     : ArchiveOutcome::kCannotOpen;
      return;
    }
    struct stat st;
    empty_ = fstat(fd_, &st) != 0 || st.st_size == 0;
    char head[32];
    const ssize_t n = empty_ ? 0 : dos::ReadFullAt(fd_, head, sizeof head, 0);
    if (n > 0)
      head_.assign(head, static_cast<std::size_t>(n));
  }
  ~OpenedArchive() {
    if (fd_ >= 0)
      close(fd_);
  }
  OpenedArchive(const OpenedArchive &) = delete;
  OpenedArchive &operator=(const OpenedArchive &) = delete;

  int fd() const { return fd_; }
  std::optional<ArchiveOutcome> failure() const { return failure_; }
  bool empty() const { return empty_; }
  const std::string &head() const { return head_; }

private:
  int fd_ = -1;
  std::optional<ArchiveOutcome> failure_;
  bool empty_ = true;
  std::string head_; // the first bytes, by which a legacy format is known
};

using LibarchiveRead = ArchiveDescription (*)(::archive *a, int openResult,
                                              const ArchiveLimits &limits);
using ExternalRead = ArchiveDescription (*)(int archiveFd, const std::string &format,
                                            const ArchiveLimits &limits,
                                            const std::string &workDir);

// One archive read by libarchive, or, when libarchive knows no format in it and its first bytes
// are a legacy format's, by the external reader; both through the one opening.
ArchiveDescription ReadArchiveFile(const std::string &hostPath, FinalLink link,
                                   std::size_t blockSize, LibarchiveRead read,
                                   ExternalRead external, const ArchiveLimits &limits,
                                   const std::string &workDir) {
  const OpenedArchive opened(hostPath, link);
  if (opened.failure())
    return Outcome(*opened.failure());
  if (opened.empty())
    return Outcome(ArchiveOutcome::kNotAnArchive);
  ArchiveDescription result;
  {
    ArchivePtr a = NewReader();
    result = read(a.get(), archive_read_open_fd(a.get(), opened.fd(), blockSize), limits);
  }
  if (result.outcome != ArchiveOutcome::kNotAnArchive)
    return result;
  const std::string format = LegacyArchiveFormat(opened.head());
  return format.empty() ? result : external(opened.fd(), format, limits, workDir);
}

} // namespace

std::string LegacyArchiveFormat(std::string_view head) {
  const auto byte = [&head](std::size_t i) {
    return i < head.size() ? static_cast<uint8_t>(head[i]) : 0;
  };
  if (byte(0) == 0x60 && byte(1) == 0xEA)
    return "ARJ";
  if (byte(20) == 0xDC && byte(21) == 0xA7 && byte(22) == 0xC4 && byte(23) == 0xFD)
    return "ZOO";
  // An ARC header: the marker, a method from 1 to 11, then a NUL-terminated name of up to 12.
  if (byte(0) == 0x1A && byte(1) >= 1 && byte(1) <= 11 && head.size() > 2) {
    const std::string_view name = head.substr(2, 13);
    const std::size_t nul = name.find('\0');
    if (nul != std::string_view::npos && nul > 0)
      return "ARC";
  }
  return {};
}

ArchiveDescription ReadArchiveDescription(const std::string &hostPath, FinalLink link,
                                          const ArchiveLimits &limits, const std::string &workDir) {
  return ReadArchiveFile(hostPath, link, kReadChunk, ReadOpened, ReadWithExternalReader, limits,
                         workDir);
}

ArchiveDescription ReadArchiveWhole(const std::string &hostPath, FinalLink link,
                                    const ArchiveLimits &limits, const std::string &workDir) {
  return ReadArchiveFile(hostPath, link, kReadChunk * 4, ReadAllMembers, TestWithExternalReader,
                         limits, workDir);
}

std::string WholeReadText(const ArchiveDescription &result) {
  switch (result.outcome) {
  case ArchiveOutcome::kReadWhole:
    return "reads whole";
  case ArchiveOutcome::kDamaged:
    return result.member.empty() ? "damaged archive"
                                 : "damaged archive (member " + result.member + ")";
  case ArchiveOutcome::kEncrypted:
    return "encrypted: its members cannot be verified";
  case ArchiveOutcome::kNotAnArchive:
    return "not an archive";
  case ArchiveOutcome::kTimedOut:
    return "its reading timed out";
  case ArchiveOutcome::kTooManyMembers:
    return "more members than the reading bound";
  case ArchiveOutcome::kNoReader:
    return "no reader for " + result.format;
  case ArchiveOutcome::kFileMissing:
    return "missing";
  case ArchiveOutcome::kCannotOpen:
    return "cannot be opened";
  case ArchiveOutcome::kTooLarge:
  case ArchiveOutcome::kFound:
  case ArchiveOutcome::kNoDescription:
    break;
  }
  return "damaged archive";
}

ArchiveDescription ReadArchiveDescriptionFromMemory(std::string_view bytes,
                                                    const ArchiveLimits &limits) {
  if (bytes.empty())
    return Outcome(ArchiveOutcome::kNotAnArchive);
  ArchivePtr a = NewReader();
  ArchiveDescription result =
      ReadOpened(a.get(), archive_read_open_memory(a.get(), bytes.data(), bytes.size()), limits);
  if (result.outcome == ArchiveOutcome::kNotAnArchive) {
    result.format = LegacyArchiveFormat(bytes.substr(0, 32));
    if (!result.format.empty())
      result.outcome = ArchiveOutcome::kNoReader;
  }
  return result;
}

} // namespace cvfb::archive
