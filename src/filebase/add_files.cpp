#include "filebase/add_files.h"

#include "filebase/dir_list_source.h"
#include "filebase/pack.h"
#include "filebase/records.h"
#include "text/helpers.h"
#include "tui/ask_text.h"
#include "tui/dialogs.h"
#include "tui/dir_list.h"
#include "tui/toolkit.h"

#include "dos/host_io.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <limits>
#include <optional>
#include <unistd.h>
#include <vector>

namespace cvfb::filebase {

namespace {

// A name from a directory search is a bare 8.3 name; anything holding a directory part would
// put the copy outside the area's directory, and a name beyond the 12 characters of the index
// field would be registered as another file's.
bool FitsIndexName(std::string_view name) {
  return !name.empty() && name.size() <= decltype(FileIndexRecord::fileName)::kCapacity &&
         name.find_first_of("\\/:") == std::string_view::npos;
}

// One host directory listed once for the whole run: every added file's destination is a name
// missing there, and a lookup of a missing name reads the whole directory. The files are then
// named by their host paths.
class HostDirectory {
public:
  bool read(const dos::Dos &dos, std::string_view directory) {
    const auto host = dos.hostPath(directory);
    if (!host || !names_.read(*host)) {
      return false;
    }
    host_ = *host;
    return true;
  }

  // The host path of the entry a lookup of `name` finds; nullopt when none, or when the
  // directory could not be listed.
  std::optional<std::string> existing(const std::string &name) const {
    const auto spelling = names_.spelling(name);
    return spelling ? std::optional(pathFor(*spelling)) : std::nullopt;
  }

  std::string pathFor(std::string_view name) const { return dos::JoinHost(host_, name); }
  void add(const std::string &name) { names_.add(name); }

private:
  std::string host_;
  dos::DirectoryNames names_;
};

// A record appended to the description file lands at its end; an index record that already
// names that position (a damaged base, or a description file cut short) would then name the new
// file's description as its own. Positions before the end cannot collide, whatever they hold.
bool IndexNamesUnheldDescriptions(FileBase &base) {
  constexpr int64_t kBlock = 256;
  const int64_t firstNew = std::max<int64_t>(base.infoCount(), 1);
  const int64_t count = base.indexCount();
  std::vector<FileIndexRecord> block(kBlock);
  for (int64_t first = 0; first < count; first += kBlock) {
    const int64_t n = std::min(kBlock, count - first);
    if (base.indexFile().readMany(first, n, block.data()) != n) {
      return true;
    }
    for (int64_t i = 0; i < n; ++i) {
      if (block[static_cast<std::size_t>(i)].infoRecordNo.get() >= firstNew) {
        return true;
      }
    }
  }
  return false;
}

// A sum of kilobytes stops at the largest the 32-bit totals hold instead of turning negative.
int32_t WithFileKilobytes(int32_t kilobytes, int32_t fileSize) {
  const int64_t sum = static_cast<int64_t>(kilobytes) + bbsdata::KilobytesOf(fileSize);
  return static_cast<int32_t>(std::min<int64_t>(sum, std::numeric_limits<int32_t>::max()));
}

class AddRun {
public:
  AddRun(dos::Dos &dos, std::string_view dataDir, bbsdata::WorkingArea &working,
         const AddRequest &request, const AddObserver &observer, AddReport &report)
      : dos_(dos), dataDir_(dataDir), working_(working), request_(request), observer_(observer),
        report_(report), base_(dos, dataDir, working.currentArea) {}

  bool open() {
    if (!base_.open()) {
      return false;
    }
    if (IndexNamesUnheldDescriptions(base_)) {
      base_.close();
      dos_.lastIoResult = dos::kIoReadFault;
      return false;
    }
    sources_.read(dos_, request_.sourceDir);
    if (!area_.read(dos_, working_.currentAreaRecord.filePath.get())) {
      base_.close();
      dos_.lastIoResult = dos::kIoPathNotFound;
      return false;
    }
    // A description file without its header would put the first file's record at position 0,
    // where no index record may point; the missing header is written as an empty one.
    if (base_.infoCount() == 0 && !base_.infoFile().append(FileInfoRecord{})) {
      base_.close();
      return false;
    }
    filesInBase_ =
        std::max<int64_t>(base_.indexCount(), working_.currentAreaRecord.fileCount.get());
    return true;
  }

  void addAll() {
    for (const std::string &name : request_.names) {
      AddedFile file = addOne(name);
      if (observer_.done) {
        observer_.done(file);
      }
      report_.files.push_back(std::move(file));
    }
  }

  void close() { base_.close(); }

  // The totals of the files registered since the last successful write-back go to the area
  // record; with nothing registered at all the record is written back unchanged.
  bool writeBackTotals() {
    if (!bbsdata::WriteBackAddedFiles(dos_, dataDir_, working_, unwrittenFiles_,
                                      unwrittenKilobytes_)) {
      totalsWritten_ = false;
      return false;
    }
    unwrittenFiles_ = 0;
    unwrittenKilobytes_ = 0;
    totalsWritten_ = true;
    return true;
  }
  bool totalsWritten() const { return totalsWritten_ && unwrittenFiles_ == 0; }

private:
  AddedFile addOne(const std::string &name) {
    AddedFile file;
    file.name = name;
    file.sourcePath = request_.sourceDir + name;
    const std::string source = sources_.existing(name).value_or(file.sourcePath);
    if (const auto found = dos_.findFile(source, dos::kAttrAny)) {
      file.size = found->size;
    }
    if (observer_.copying) {
      observer_.copying(file.sourcePath);
    }
    // The copy, both records and the count are one step: a signal that ends the program is
    // acted on only between files, so it never leaves a copy without its records in the area's
    // directory, nor fileCount short of the index.
    const dos::SignalHold hold;
    if (!FitsIndexName(name)) {
      file.outcome = AddOutcome::kBadName;
    } else if (filesInBase_ >= kMaxFileCount) {
      file.outcome = AddOutcome::kBaseFull;
    } else if (const auto existing = area_.existing(name)) {
      // A name already in the area's directory is never overwritten; it is only registered
      // when it is the source file itself.
      file.outcome = AddOutcome::kNameTaken;
      if (dos_.sameFile(source, *existing)) {
        file.copyResult = dos::kCopySameFile;
        register_(file, source, *existing);
      }
    } else {
      copyAndRegister(file, source, area_.pathFor(name));
    }
    return file;
  }

  void copyAndRegister(AddedFile &file, const std::string &source, const std::string &dest) {
    // The name is taken by creating it, so that no file another program put there since the
    // listing is overwritten.
    const int created = ::open(dest.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (created < 0) {
      const bool taken = errno == EEXIST;
      file.outcome = taken ? AddOutcome::kNameTaken : AddOutcome::kCopyFailed;
      file.copyResult = taken ? -1 : dos::kCopyDestFailed;
      return;
    }
    ::close(created);
    area_.add(file.name);
    file.copyResult = dos_.copyFile(source, dest);
    if (file.copyResult != dos::kCopyOk) {
      ::unlink(dest.c_str());
      file.outcome = AddOutcome::kCopyFailed;
      return;
    }
    register_(file, source, dest);
  }

  void register_(AddedFile &file, const std::string &source, const std::string &dest) {
    const bool sameFile = file.copyResult == dos::kCopySameFile;
    const FileInfoRecord info =
        NewFileInfoRecord(request_.uploaderName, request_.dateText, file.size);
    int32_t infoRecordNo = 0;
    if (!base_.appendFile(file.name, info, infoRecordNo)) {
      // The copy made for the file goes again; the source is where it was.
      if (!sameFile) {
        dos_.deleteFile(dest);
      }
      file.outcome = AddOutcome::kRecordsFailed;
      return;
    }
    file.outcome = sameFile ? AddOutcome::kAddedSameFile : AddOutcome::kAdded;
    file.infoRecordNo = infoRecordNo;
    ++filesInBase_;
    ++report_.filesAdded;
    report_.kilobytesAdded = WithFileKilobytes(report_.kilobytesAdded, file.size);
    ++unwrittenFiles_;
    unwrittenKilobytes_ = WithFileKilobytes(unwrittenKilobytes_, file.size);
    writeBackTotals();
    // The source of a file that is its own destination is the only copy.
    if (request_.eraseOriginals && !sameFile) {
      file.sourceErased = dos_.deleteFile(source);
    }
  }

  dos::Dos &dos_;
  std::string dataDir_;
  bbsdata::WorkingArea &working_;
  const AddRequest &request_;
  const AddObserver &observer_;
  AddReport &report_;
  FileBase base_;
  HostDirectory sources_;
  HostDirectory area_;
  int64_t filesInBase_ = 0;
  int16_t unwrittenFiles_ = 0;
  int32_t unwrittenKilobytes_ = 0;
  bool totalsWritten_ = false;
};

} // namespace

std::string UploaderNameOf(const bbsdata::UserRecord &user) {
  const std::string name = text::ProperCase(user.firstName.get() + " " + user.lastName());
  return name.substr(0, decltype(FileInfoRecord::uploaderName)::kCapacity);
}

std::string ReadUploaderName(dos::Dos &dos, const bbsdata::SystemConfig &config) {
  bbsdata::UserRecord user;
  const uint16_t before = dos.lastIoResult;
  const bool read = bbsdata::ReadUserRecord(dos, config, 1, user);
  // A refused read (no users, no user directory) does not touch lastIoResult either.
  const bool filled = read && dos.lastIoResult == dos::kIoOk;
  dos.lastIoResult = before;
  return filled ? UploaderNameOf(user) : std::string();
}

std::string TodayText(const dos::Dos &dos) {
  const dos::Dos::Date today = dos.today();
  return text::DateText(today.year, today.month, today.day);
}

AddReport CopyAndRegisterFiles(dos::Dos &dos, std::string_view dataDir,
                               bbsdata::WorkingArea &working, const AddRequest &request,
                               const AddObserver &observer) {
  AddReport report;
  if (!working.recordValid) {
    report.ioResult = dos.lastIoResult = dos::kIoReadFault;
    return report;
  }
  RecoverInterruptedPack(dos, dataDir, working.currentArea);
  AddRun run(dos, dataDir, working, request, observer, report);
  if (!run.open()) {
    report.ioResult = dos.lastIoResult;
    return report;
  }
  report.baseOpened = true;
  run.addAll();
  run.close();
  report.areaWritten = run.totalsWritten() || run.writeBackTotals();
  report.ioResult = dos.lastIoResult;
  return report;
}

AddReport CopyAndRegisterFiles(bbsdata::Board &board, const AddRequest &request,
                               const AddObserver &observer) {
  return CopyAndRegisterFiles(board.dos, board.dataDir(), board.working, request, observer);
}

bool FileBaseOpens(bbsdata::Board &board) {
  RecoverInterruptedPack(board);
  FileBase base(board.dos, board.dataDir(), board.working.currentArea);
  const bool opened = base.open();
  base.close();
  return opened;
}

std::string CannotOpenBaseMessage(unsigned area) {
  return "The file base of area " + std::to_string(area) + " could not be opened";
}

bool BaseTakesNewFiles(bbsdata::Board &board) {
  FileBase base(board.dos, board.dataDir(), board.working.currentArea);
  const bool takes = base.open() && !IndexNamesUnheldDescriptions(base);
  base.close();
  return takes;
}

std::string DamagedBaseMessage(unsigned area) {
  return "The file base of area " + std::to_string(area) + " is damaged: pack it first";
}

} // namespace cvfb::filebase

namespace cvfb::filebase {

namespace {

constexpr uint8_t kListSearchAttr = 46; // normal, hidden, system and archive files

void PrintLine(tui::Toolkit &tk, std::string_view line) {
  tk.console().writeLine(line);
  tk.present();
}

AddObserver HoldWindowProgress(tui::Toolkit &tk) {
  AddObserver observer;
  observer.copying = [&tk](const std::string &sourcePath) {
    PrintLine(tk, "Copying " + sourcePath + " ...");
  };
  observer.done = [&tk](const AddedFile &file) {
    if (!file.registered()) {
      PrintLine(tk, "Error");
    }
  };
  return observer;
}

// Why nothing can be added to the working area, or empty when it can.
std::string AddRefusal(bbsdata::Board &board) {
  if (!board.working.recordValid) {
    return "The record of the working area could not be read";
  }
  if (!FileBaseOpens(board)) {
    return CannotOpenBaseMessage(board.working.currentArea);
  }
  if (!BaseTakesNewFiles(board)) {
    return DamagedBaseMessage(board.working.currentArea);
  }
  if (!board.dos.isDirectory(board.working.currentAreaRecord.filePath.get())) {
    return "The directory of area " + std::to_string(board.working.currentArea) + " is missing";
  }
  return {};
}

void RestoreConsoleColours(tui::Toolkit &tk) {
  tk.console().setAttr(tui::Attr(tui::kWhite, tui::kBlack));
}

} // namespace

void PrepareFileList(tui::DirList &list, const dos::Dos &dos, std::string_view directory) {
  using tui::Attr;
  list.setColours({Attr(tui::kBlack, tui::kLightGrey), Attr(tui::kBlue, tui::kLightGrey),
                   Attr(tui::kRed, tui::kLightGrey), Attr(tui::kBlue, tui::kLightGrey)});
  ReadDirectory(list, dos, std::string(directory) + "*.*", kListSearchAttr);
}

std::vector<std::string> TaggedNames(const tui::DirList &list) {
  std::vector<std::string> names;
  for (int32_t i = 1; i <= list.entryCount(); ++i) {
    if (list.tagged(i)) {
      names.push_back(list.fileName(i));
    }
  }
  return names;
}

bool ListCancelled(const tui::DirList &list) {
  return list.lastKey() == tui::kKeyEsc || list.lastKey() == tui::kKeyCloseIcon;
}

void AddFilesToBase(bbsdata::Board &board, tui::Toolkit &tk) {
  const std::string answer = tui::AskText(tk, kAddSourcePrompt);
  if (answer.empty()) {
    return;
  }
  AddRequest request;
  request.sourceDir = dos::AddBackslash(answer);
  tk.writeCentred(5, tui::Attr(tui::kLightBlue, tui::kBlack), kAddHint);
  tui::DirList list(tk);
  PrepareFileList(list, board.dos, request.sourceDir);
  list.run();
  list.remove();
  if (ListCancelled(list)) {
    RestoreConsoleColours(tk);
    return;
  }
  request.names = TaggedNames(list);
  request.uploaderName = ReadUploaderName(board.dos, board.config);
  request.dateText = TodayText(board.dos);
  if (const std::string refusal = AddRefusal(board); !refusal.empty()) {
    tui::ShowErrorBox(tk, "ERROR", refusal);
    RestoreConsoleColours(tk);
    return;
  }
  request.eraseOriginals = tui::AskYesNo(tk, kEraseQuestion) == tui::ResultAccepted;
  tui::OpenHoldWindow(tk);
  PrintLine(tk, "Please hold...");
  CopyAndRegisterFiles(board, request, HoldWindowProgress(tk));
  tui::CloseHoldWindow(tk);
  RestoreConsoleColours(tk);
}

} // namespace cvfb::filebase
