// An add killed at any moment, SIGKILL included, and the same add run again on what it left: no
// registered file without its complete copy, no copy or source lost, at most the copies the add
// makes ahead left without records, the base consistent, and the area's totals short by at most
// the batch of files the add had in hand.
#include "maintenance/add_files.h"
#include "maintenance/check.h"
#include "maintenance/pack_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <iostream>
#include <map>
#include <set>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

namespace cvfb::maintenance {

using namespace filebase;
namespace {

using bbsdata::BytesOf;
using bbsdata::KilobytesOf;
using testing::BoardFixture;

constexpr const char *kOld = "OLD.ZIP";     // registered before the add
constexpr const char *kTaken = "TAKEN.ZIP"; // requested; another file of the name is in the area
constexpr std::size_t kBig = 1 << 20;
constexpr const char *kUploader = "Sysop";
constexpr const char *kDate = "01/01/2024";

struct Source {
  std::string name;
  std::size_t size;
};

// Many small files, the kilobyte rule's edges among them, and three of several MiB, so that
// kills land inside copies as well as between files.
std::vector<Source> RequestedFiles() {
  const std::size_t edges[] = {0, 1, 1023, 1024, 2047, 2048};
  std::vector<Source> files;
  const auto small = [&](int i) {
    const std::size_t size = i < 6 ? edges[i] : (static_cast<std::size_t>(i) * 5471) % 24576;
    files.push_back({"S" + std::to_string(100 + i) + ".BIN", size});
  };
  for (int i = 0; i < 30; ++i) {
    small(i);
    if (i == 9) {
      files.push_back({"BIG1.BIN", 2 * kBig});
    } else if (i == 14) {
      files.push_back({kTaken, 500});
    } else if (i == 19) {
      files.push_back({"BIG2.BIN", 3 * kBig + 123});
    }
  }
  files.push_back({"BIG3.BIN", 4 * kBig});
  return files;
}

std::string ContentOf(const std::string &name, std::size_t size) {
  std::string bytes(size, '\0');
  uint32_t x = static_cast<uint32_t>(std::hash<std::string>{}(name));
  for (char &c : bytes) {
    x = x * 1664525u + 1013904223u;
    c = static_cast<char>(x >> 24);
  }
  return bytes;
}

// A host file's bytes, read in one call rather than through stream iterators: every kill leaves
// megabytes to compare.
std::string ReadWhole(const std::string &path) {
  std::string bytes;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st;
  if (fd >= 0 && ::fstat(fd, &st) == 0) {
    bytes.resize(static_cast<std::size_t>(st.st_size));
    std::size_t got = 0;
    while (got < bytes.size()) {
      const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
      if (n <= 0) {
        break;
      }
      got += static_cast<std::size_t>(n);
    }
    bytes.resize(got);
  }
  if (fd >= 0) {
    ::close(fd);
  }
  return bytes;
}

// The moment of a kill, seen from outside in the files the add writes, so that it means the same
// in whatever order the add takes its steps.
struct KillAt {
  enum Kind { kAtStart, kCopyReached, kIndexReached, kInfoReached, kNever };
  Kind kind = kAtStart;
  std::string name; // kCopyReached: the copy in the area directory
  int64_t size = 0; // its bytes, or the records in the index or description file

  std::string text() const {
    switch (kind) {
    case kAtStart:
      return "killed at once";
    case kCopyReached:
      return "killed when the copy of " + name + " held " + std::to_string(size) + " bytes";
    case kIndexReached:
      return "killed when the index held " + std::to_string(size) + " records";
    case kInfoReached:
      return "killed when the description file held " + std::to_string(size) + " records";
    case kNever:
      return "not killed";
    }
    return "";
  }
};

// Every big copy at five points from its creation to its last byte; every third small file at
// one of four moments around its copy and its two records, in turn; and the two ends.
std::vector<KillAt> KillPlan(const std::vector<Source> &files) {
  std::vector<KillAt> plan{{KillAt::kAtStart, "", 0}};
  int64_t registered = 1; // kOld
  int small = 0;
  for (const Source &file : files) {
    if (file.name == kTaken) {
      continue;
    }
    ++registered;
    const auto size = static_cast<int64_t>(file.size);
    if (file.size >= kBig) {
      for (int64_t quarter = 0; quarter <= 4; ++quarter) {
        plan.push_back({KillAt::kCopyReached, file.name, size * quarter / 4});
      }
    } else if (small++ % 3 == 0) {
      switch (small / 3 % 4) {
      case 0:
        plan.push_back({KillAt::kCopyReached, file.name, 0});
        break;
      case 1:
        plan.push_back({KillAt::kCopyReached, file.name, size});
        break;
      case 2:
        plan.push_back({KillAt::kInfoReached, "", registered + 1}); // the header counts
        break;
      default:
        plan.push_back({KillAt::kIndexReached, "", registered});
      }
    }
  }
  plan.push_back({KillAt::kNever, "", 0});
  return plan;
}

// What the base and the area directory hold after a run.
struct State {
  std::vector<std::string> added; // names of the index records after kOld's, in order
  std::vector<int32_t> sizes;     // their sizes
  std::map<std::string, std::string> unregistered; // bytes of unregistered requested files
  std::vector<FileInfoRecord> infos;               // the description file, the header first
  std::set<int32_t> named;                         // description records an index record names
  std::set<int32_t> unnamed;                       // the others, the header aside
  bbsdata::AreaRecord area;
  bool killed = false;    // the state a kill left, before any run after it
  int partsOfRecords = 0; // 1 when a file ends in part of a record
};

// Where the kills landed, told by what each one left.
struct Summary {
  int kills = 0, ended = 0;              // ended: the add was done before the kill
  int insideCopy = 0, insideBigCopy = 0; // a copy shorter than its source was left
  int insideUnnamedCopy = 0;             // killed while a large copy had no name yet
  int copyUnregistered = 0;              // a complete copy was left without its records
  int betweenFiles = 0;                  // no copy was left without its records
  int recordsSplit = 0, totalsShort = 0; // killed between the records, before the totals
  int partOfRecord = 0;                  // killed inside an append
  std::size_t mostLeftovers = 0;

  void print() const {
    std::cout << kills << " kills: " << insideUnnamedCopy
              << " inside a big file's copy that had no name yet, " << insideCopy
              << " left part of a copy (" << insideBigCopy << " of a big file), "
              << copyUnregistered << " between a copy and its records, " << betweenFiles
              << " between files, " << ended << " after the end; " << recordsSplit
              << " between a file's two records, " << totalsShort
              << " before the totals counted the last file, " << partOfRecord
              << " inside a record's append; most unregistered files at once: " << mostLeftovers
              << "\n";
  }
};

class AddKillTest : public BoardFixture, public ::testing::WithParamInterface<bool> {
protected:
  void SetUp() override {
    BoardFixture::SetUp();
    files_ = RequestedFiles();
    for (const Source &file : files_) {
      expected_[file.name] = ContentOf(file.name, file.size);
      request_.names.push_back(file.name);
    }
    request_.sourceDir = kSourceDir;
    request_.eraseOriginals = GetParam();
    request_.uploaderName = kUploader;
    request_.dateText = kDate;
    WriteBase({kOld});
    originalIndex_ = dataFile("1.idx");
    originalInfo_ = dataFile("1.cvn");
  }

  // The board as before the add; sources an earlier run erased are put back.
  void ResetBoard() {
    std::filesystem::remove_all(host("FILES"));
    scratch_.write("FILES/" + std::string(kOld), oldBytes_);
    scratch_.write("FILES/" + std::string(kTaken), takenBytes_);
    scratch_.write("DATA/1.idx", originalIndex_);
    scratch_.write("DATA/1.cvn", originalInfo_);
    WriteAreaRecord(1, KilobytesOf(static_cast<int32_t>(oldBytes_.size())));
    for (const Source &file : files_) {
      if (!hostExists("SOURCE/" + file.name)) {
        scratch_.write("SOURCE/" + file.name, expected_[file.name]);
      }
    }
    ASSERT_TRUE(bbsdata::SelectWorkingArea(dos_, board_.config, testing::kArea, board_.working));
  }

  std::string read(const std::string &relative) const { return ReadWhole(host(relative)); }

  int64_t HostSize(const std::string &path) const {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? st.st_size : -1;
  }

  // The bytes of the largest copy the child holds open in the area directory without a name yet
  // (a large file is copied so and named once complete); -1 when there is none.
  int64_t UnnamedCopyBytes(pid_t child) const {
    const std::string fds = "/proc/" + std::to_string(child) + "/fd";
    const std::string area = std::filesystem::path(host("FILES")).lexically_normal().string();
    int64_t largest = -1;
    std::error_code ec;
    for (const auto &fd : std::filesystem::directory_iterator(fds, ec)) {
      const std::string target = std::filesystem::read_symlink(fd.path(), ec).string();
      if (!ec && target.rfind(area + "/", 0) == 0 &&
          target.find("(deleted)") != std::string::npos) {
        largest = std::max(largest, HostSize(fd.path().string()));
      }
    }
    return largest;
  }

  // A big file's copy reached `size`: by its name, or, still unnamed, once every big file before
  // it has its name (so the unnamed copy is this one).
  bool CopyReached(const KillAt &at, pid_t child) const {
    if (HostSize(host("FILES/" + at.name)) >= at.size) {
      return true;
    }
    for (const Source &file : files_) {
      if (file.name == at.name) {
        killedInUnnamedCopy_ = file.size >= kBig && UnnamedCopyBytes(child) >= at.size;
        return killedInUnnamedCopy_;
      }
      if (file.size >= kBig && !hostExists("FILES/" + file.name)) {
        return false;
      }
    }
    return false;
  }

  bool Reached(const KillAt &at, const std::string &indexPath, const std::string &infoPath,
               pid_t child) const {
    switch (at.kind) {
    case KillAt::kCopyReached:
      return CopyReached(at, child);
    case KillAt::kIndexReached:
      return HostSize(indexPath) >= at.size * static_cast<int64_t>(sizeof(FileIndexRecord));
    case KillAt::kInfoReached:
      return HostSize(infoPath) >= at.size * static_cast<int64_t>(sizeof(FileInfoRecord));
    default:
      return at.kind == KillAt::kAtStart;
    }
  }

  // Runs the add in a child and SIGKILLs it at `at`; false when it ended before.
  bool AddKilledAt(const KillAt &at) {
    killedInUnnamedCopy_ = false;
    const std::string indexPath = host("DATA/1.idx"), infoPath = host("DATA/1.cvn");
    const pid_t child = ::fork();
    if (child == 0) {
      CopyAndRegisterFiles(board_, request_);
      ::_exit(0);
    }
    EXPECT_GT(child, 0);
    // Only against a hang: a slow machine moves where the kills land, never what is asserted.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int status = 0;
    while (!Reached(at, indexPath, infoPath, child)) {
      if (::waitpid(child, &status, WNOHANG) == child) {
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << at.text();
        return false;
      }
      if (std::chrono::steady_clock::now() > giveUp) {
        ADD_FAILURE() << "the add never ended, " << at.text();
        break;
      }
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
    return WIFSIGNALED(status);
  }

  // Each index record after kOld's names a requested file whose copy holds the source's bytes,
  // with its own new description record of that size.
  void ExpectRegisteredWhole(const std::string &when, State &state) {
    const std::vector<FileIndexRecord> index = StoredIndex();
    const auto infos = static_cast<int32_t>(state.infos.size());
    std::set<int32_t> &named = state.named;
    named.insert(index.at(0).infoRecordNo.get());
    for (std::size_t p = 1; p < index.size(); ++p) {
      const std::string name = index[p].fileName.get();
      const int32_t no = index[p].infoRecordNo.get();
      ASSERT_TRUE(expected_.count(name) && name != kTaken) << name << ", " << when;
      EXPECT_EQ(BytesOf(index[p]), BytesOf(NewFileIndexRecord(name, no))) << name << ", " << when;
      EXPECT_TRUE(read("FILES/" + name) == expected_[name])
          << "the registered copy of " << name << " is not its source's bytes, " << when;
      const auto size = static_cast<int32_t>(expected_[name].size());
      ASSERT_TRUE(no >= 1 && no < infos) << name << " names record " << no << ", " << when;
      EXPECT_TRUE(named.insert(no).second) << "record " << no << " named twice, " << when;
      EXPECT_EQ(BytesOf(state.infos[static_cast<std::size_t>(no)]),
                BytesOf(NewFileInfoRecord(kUploader, kDate, size)))
          << name << ", " << when;
      state.added.push_back(name);
      state.sizes.push_back(size);
    }
  }

  // A source is gone only when erasing was asked for and its copy is registered; any source
  // there holds its bytes.
  void ExpectSourcesKept(const std::string &when, const State &state) {
    const std::set<std::string> registered(state.added.begin(), state.added.end());
    for (const Source &file : files_) {
      if (!hostExists("SOURCE/" + file.name)) {
        EXPECT_TRUE(request_.eraseOriginals && registered.count(file.name))
            << "the source " << file.name << " is gone, " << when;
      } else if (read("SOURCE/" + file.name) != expected_[file.name]) {
        ADD_FAILURE() << "the source " << file.name << " changed, " << when;
      }
    }
  }

  // The files that were there stay as they were; any other unregistered file is a requested one.
  void ExpectAreaDirectory(const std::string &when, State &state) {
    EXPECT_TRUE(read("FILES/" + std::string(kOld)) == oldBytes_) << when;
    EXPECT_TRUE(read("FILES/" + std::string(kTaken)) == takenBytes_) << when;
    const std::set<std::string> registered(state.added.begin(), state.added.end());
    for (const auto &entry : std::filesystem::directory_iterator(host("FILES"))) {
      const std::string name = entry.path().filename().string();
      if (name == kOld || name == kTaken || registered.count(name)) {
        continue;
      }
      EXPECT_TRUE(expected_.count(name)) << name << " was never requested, " << when;
      state.unregistered[name] = read("FILES/" + name);
    }
  }

  void FindUnnamed(State &state) {
    for (int32_t no = 1; no < static_cast<int32_t>(state.infos.size()); ++no) {
      if (!state.named.count(no)) {
        state.unnamed.insert(no);
      }
    }
  }

  // The check finds nothing but the unlisted files, asserted above to be requested ones, the
  // totals, the description records no index record names, which the callers hold to what a
  // kill may leave, and, right after a kill, the part of a record the kill cut short
  // (ExpectPartOfRecordOfTheFileInHand).
  void ExpectCheckFindsNoMismatch(const State &state, const std::string &when) {
    const CheckReport check = CheckFileBase(dos_, kDataDir, testing::kArea, StoredAreaRecord());
    for (const Finding &finding : check.findings) {
      const bool unnamed =
          (finding.kind == FindingKind::kUnnamedDescription &&
           state.unnamed.count(static_cast<int32_t>(finding.infoRecordNo))) ||
          (finding.kind == FindingKind::kDescriptionCount && !state.unnamed.empty());
      const bool cutShort = finding.kind == FindingKind::kPartialRecord && state.killed;
      if (finding.kind != FindingKind::kFileUnlisted && finding.kind != FindingKind::kFileCount &&
          finding.kind != FindingKind::kTotalKilobytes && !unnamed && !cutShort) {
        ADD_FAILURE() << FindingKindName(finding.kind) << " " << finding.name << ": expected "
                      << finding.expected << ", found " << finding.found << "; " << when;
      }
    }
  }

  // A kill in the middle of an append may leave the first bytes of the record at the end of its
  // file, and only there: those of the new description record or index record of the file in
  // hand, whose complete copy lies unregistered (an index record's names the last description).
  // No other part of a record is ever left, and a run after the kill cuts it off.
  void ExpectPartOfRecordOfTheFileInHand(const std::string &index, const std::string &info,
                                         State &state, const std::string &when) {
    const std::string infoPart = info.substr(info.size() - info.size() % sizeof(FileInfoRecord));
    const std::string indexPart =
        index.substr(index.size() - index.size() % sizeof(FileIndexRecord));
    if (infoPart.empty() && indexPart.empty()) {
      return;
    }
    ++state.partsOfRecords;
    EXPECT_TRUE(state.killed) << "a file ends in part of a record, " << when;
    EXPECT_TRUE(infoPart.empty() || indexPart.empty()) << when;
    bool inHand = false;
    const auto last = static_cast<int32_t>(state.infos.size()) - 1;
    for (const auto &[name, bytes] : state.unregistered) {
      const auto size = static_cast<int32_t>(bytes.size());
      const std::string whole = infoPart.empty()
                                    ? BytesOf(NewFileIndexRecord(name, last))
                                    : BytesOf(NewFileInfoRecord(kUploader, kDate, size));
      const std::string &part = infoPart.empty() ? indexPart : infoPart;
      inHand = inHand || (bytes == expected_.at(name) && whole.compare(0, part.size(), part) == 0);
    }
    EXPECT_TRUE(inHand) << (infoPart.empty() ? "1.idx" : "1.cvn") << " ends in part of a record "
                        << "that is no complete unregistered copy's; " << when;
  }

  State ExpectWhole(const std::string &when, bool killed = false) {
    State state;
    state.killed = killed;
    const std::string index = dataFile("1.idx");
    EXPECT_EQ(index.substr(0, originalIndex_.size()), originalIndex_) << when;
    const std::string info = read("DATA/1.cvn");
    EXPECT_TRUE(info.substr(0, originalInfo_.size()) == originalInfo_) << when;
    state.infos.resize(info.size() / sizeof(FileInfoRecord));
    std::memcpy(state.infos.data(), info.data(), state.infos.size() * sizeof(FileInfoRecord));
    ExpectRegisteredWhole(when, state);
    ExpectSourcesKept(when, state);
    ExpectAreaDirectory(when, state);
    ExpectPartOfRecordOfTheFileInHand(index, info, state, when);
    FindUnnamed(state);
    ExpectCheckFindsNoMismatch(state, when);
    state.area = StoredAreaRecord();
    return state;
  }

  // A file's two records are appended to two files, so a kill between the appends leaves the
  // first without the second whatever their order. The description record goes first: such a
  // kill leaves it at the end of the description file, named by no index record, as the board's
  // own upload leaves its record while in flight. It is then the new record of the file in hand,
  // whose complete copy lies unregistered in the area directory; no other record may be unnamed.
  bool ExpectUnnamedOnlyTheFileInHands(const State &state, const std::string &when) {
    if (state.unnamed.empty()) {
      return false;
    }
    EXPECT_EQ(state.unnamed.size(), 1u) << when;
    const auto last = static_cast<int32_t>(state.infos.size()) - 1;
    EXPECT_EQ(*state.unnamed.rbegin(), last) << "an unnamed record before the end, " << when;
    const std::string unnamed = BytesOf(state.infos.back());
    bool inHand = false;
    for (const auto &[name, bytes] : state.unregistered) {
      const auto size = static_cast<int32_t>(bytes.size());
      inHand = inHand || (bytes == expected_.at(name) &&
                          unnamed == BytesOf(NewFileInfoRecord(kUploader, kDate, size)));
    }
    EXPECT_TRUE(inHand) << "description record " << last
                        << " is named by no index record, and no complete unregistered copy is "
                           "the file it describes; "
                        << when;
    return true;
  }

  int32_t BaseKilobytes(const State &state) const {
    int32_t kilobytes = KilobytesOf(static_cast<int32_t>(oldBytes_.size()));
    for (const int32_t size : state.sizes) {
      kilobytes += KilobytesOf(size);
    }
    return kilobytes;
  }

  std::pair<int64_t, int64_t> TotalsShortfall(const State &state) const {
    return {static_cast<int64_t>(1 + state.added.size()) - state.area.fileCount.get(),
            BaseKilobytes(state) - state.area.totalKilobytes.get()};
  }

  // The totals count every registered file, or all but the last few registered, at most one
  // batch of them; the rest of the area record is as it was.
  bool ExpectTotalsShortByAtMostTheLastBatch(const State &state, const std::string &when) {
    const auto files = static_cast<int16_t>(1 + state.added.size());
    const int16_t storedFiles = state.area.fileCount.get();
    const int32_t storedKilobytes = state.area.totalKilobytes.get();
    const int64_t shortBy = files - storedFiles;
    bool counted = shortBy >= 0 && shortBy <= kAddBatchFiles &&
                   shortBy <= static_cast<int64_t>(state.added.size());
    if (counted) {
      int32_t kilobytes = BaseKilobytes(state);
      for (int64_t k = 0; k < shortBy; ++k) {
        kilobytes -= KilobytesOf(state.sizes[state.sizes.size() - 1 - static_cast<std::size_t>(k)]);
      }
      counted = storedKilobytes == kilobytes;
    }
    EXPECT_TRUE(counted) << "totals " << storedFiles << " files, " << storedKilobytes
                         << " KiB for a base of " << files << " files, " << BaseKilobytes(state)
                         << " KiB; " << when;
    EXPECT_EQ(BytesOf(state.area), BytesOf(AreaRecordWith(storedFiles, storedKilobytes))) << when;
    return shortBy != 0;
  }

  // The same add again: every name the kill left in the area directory is taken and stays as it
  // is, every other one is added, and the totals grow by what this run added.
  void RerunAndExpect(const State &killed, const std::string &when) {
    ASSERT_TRUE(bbsdata::SelectWorkingArea(dos_, board_.config, testing::kArea, board_.working));
    const AddReport report = CopyAndRegisterFiles(board_, request_);
    ASSERT_TRUE(report.baseOpened) << when;
    ASSERT_EQ(report.files.size(), files_.size()) << when;
    const std::set<std::string> registered(killed.added.begin(), killed.added.end());
    std::vector<std::string> added = killed.added;
    for (const AddedFile &file : report.files) {
      const bool there = file.name == kTaken || registered.count(file.name) ||
                         killed.unregistered.count(file.name);
      EXPECT_EQ(file.outcome, there ? AddOutcome::kNameTaken : AddOutcome::kAdded)
          << file.name << ", " << when << ", then run again";
      if (file.registered()) {
        added.push_back(file.name);
        EXPECT_EQ(file.sourceErased, request_.eraseOriginals) << file.name << ", " << when;
      }
    }
    const std::string again = when + ", then run again";
    const State after = ExpectWhole(again);
    EXPECT_EQ(after.added, added) << again;
    EXPECT_TRUE(after.unregistered == killed.unregistered) << "a leftover changed, " << again;
    EXPECT_EQ(after.unnamed, killed.unnamed) << again;
    EXPECT_EQ(TotalsShortfall(after), TotalsShortfall(killed))
        << "files and KiB the totals lack, " << again;
  }

  void Count(const State &state, bool killed, bool totalsShort, bool unnamed,
             Summary &summary) const {
    ++summary.kills;
    summary.recordsSplit += unnamed ? 1 : 0;
    summary.ended += killed ? 0 : 1;
    summary.totalsShort += totalsShort ? 1 : 0;
    summary.mostLeftovers = std::max(summary.mostLeftovers, state.unregistered.size());
    summary.partOfRecord += state.partsOfRecords;
    if (!killed) {
      return;
    }
    bool partial = false, partialBig = false, complete = false;
    for (const auto &[name, bytes] : state.unregistered) {
      const std::size_t size = expected_.at(name).size();
      partial = partial || bytes.size() < size;
      partialBig = partialBig || (bytes.size() < size && size >= kBig);
      complete = complete || bytes == expected_.at(name);
    }
    // A large file is copied without a name until it is whole.
    EXPECT_FALSE(partialBig) << "part of a large copy was left under its name";
    summary.insideCopy += partial ? 1 : 0;
    summary.insideBigCopy += partialBig ? 1 : 0;
    summary.insideUnnamedCopy += killedInUnnamedCopy_ ? 1 : 0;
    summary.copyUnregistered += complete && !partial ? 1 : 0;
    summary.betweenFiles += state.unregistered.empty() ? 1 : 0;
  }

  std::vector<Source> files_;
  std::map<std::string, std::string> expected_;
  AddRequest request_;
  std::string originalIndex_, originalInfo_;
  const std::string oldBytes_ = std::string(3000, 'o');
  const std::string takenBytes_ = std::string(77, 't');
  mutable bool killedInUnnamedCopy_ = false; // the last kill came inside an unnamed copy
};

TEST_P(AddKillTest, KilledAtAnyMomentThenRunAgainLosesNoFileAndKeepsTheBaseConsistent) {
  Summary summary;
  for (const KillAt &at : KillPlan(files_)) {
    ResetBoard();
    const std::string when =
        std::string(GetParam() ? "erasing" : "keeping") + " the originals, " + at.text();
    const bool killed = AddKilledAt(at);
    const State state = ExpectWhole(when, killed);
    const bool totalsShort = ExpectTotalsShortByAtMostTheLastBatch(state, when);
    EXPECT_LE(state.unregistered.size(), static_cast<std::size_t>(kAddUnregisteredCopies))
        << "copies left without records, " << when;
    const bool unnamed = ExpectUnnamedOnlyTheFileInHands(state, when);
    Count(state, killed, totalsShort, unnamed, summary);
    RerunAndExpect(state, when);
    if (HasFailure()) {
      return; // one broken base says enough; the rest would repeat it
    }
  }
  summary.print();
}

INSTANTIATE_TEST_SUITE_P(Originals, AddKillTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &info) {
                           return info.param ? "Erased" : "Kept";
                         });

} // namespace
} // namespace cvfb::maintenance
