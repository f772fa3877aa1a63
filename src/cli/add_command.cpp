// `cvfbedit add AREA [PATH...] [--move] [--uploader NAME]`: copy files into an area and
// register them as the add-files dialog does; with no PATH, register in place the files of the
// area directory that the base does not list.
#include "cli/base_messages.h"
#include "cli/command.h"
#include "cli/describe_report.h"
#include "cli/exit_codes.h"
#include "cli/json_document.h"
#include "cli/output.h"
#include "cli/upload_tests.h"
#include "dos/host_io.h"
#include "filebase/base_lock.h"
#include "filebase/base_reader.h"
#include "filebase/new_record.h"
#include "filebase/open_base.h"
#include "maintenance/add_files.h"
#include "maintenance/describe.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <sys/stat.h>

namespace cvfb::cli {

namespace {

// What the add-files dialog lists: normal, hidden, system and archive files.
constexpr uint8_t kListSearchAttr = 46;

struct AddOptions {
  std::string area;
  std::vector<std::string> paths;
  bool move = false;
  std::string uploader;
  bool uploaderGiven = false;
  bool describe = false;
  bool followLinks = false;
  UploadTestOptions tests;
};

// The record holds at most this many characters of the uploader's name.
constexpr std::size_t kUploaderNameCapacity = 30;

// A name that fits the 8.3 form the area's DOS listing shows: up to 8 characters, then a dot
// and up to 3 more, none of them a separator, a wildcard or a control character.
bool IsDosFileName(std::string_view name) {
  const std::size_t dot = name.find('.');
  const std::string_view base = name.substr(0, dot);
  const std::string_view extension = dot == std::string_view::npos ? "" : name.substr(dot + 1);
  const auto allowed = [](std::string_view part) {
    return std::all_of(part.begin(), part.end(), [](char c) {
      const auto u = static_cast<unsigned char>(c);
      return u >= 0x20 && u != 0x7F &&
             std::string_view("*./:?\\").find(c) == std::string_view::npos;
    });
  };
  return !base.empty() && base.size() <= 8 && extension.size() <= 3 && allowed(base) &&
         allowed(extension);
}

// A file that was named or found but is not added, and why: reported as every other file is.
struct Skipped {
  std::string hostPath;
  std::string why;
};

// The files to add, grouped by their source directory in the order they were named.
struct SourceGroups {
  std::vector<maintenance::AddRequest> requests;
  std::vector<Skipped> skipped;
  int missing = 0;

  maintenance::AddRequest &groupFor(const std::string &dir) {
    for (maintenance::AddRequest &r : requests) {
      if (r.sourceDir == dir) {
        return r;
      }
    }
    maintenance::AddRequest request;
    request.sourceDir = dir;
    requests.push_back(std::move(request));
    return requests.back();
  }
};

std::pair<std::string, std::string> SplitPath(const std::string &path) {
  const std::size_t cut = path.find_last_of("/\\:");
  if (cut == std::string::npos) {
    return {"", path};
  }
  return {path.substr(0, cut + 1), path.substr(cut + 1)};
}

constexpr const char *kNotADosName = "not a DOS file name (8 characters, a dot, 3): not added";

// The files of a directory that its DOS listing leaves out, each with the reason: a name DOS
// cannot have, or a link, a special file or one of 2 GiB or more.
void SkippedInDirectory(const dos::Dos &dos, const std::string &dir,
                        const std::set<std::string> &listed, std::vector<Skipped> &skipped) {
  const std::optional<std::string> host = dos.hostPath(dir);
  if (!host) {
    return;
  }
  std::error_code ec;
  for (const auto &entry : std::filesystem::directory_iterator(*host, ec)) {
    const std::string name = entry.path().filename().string();
    if (listed.count(dos::AsciiUpper(name)) > 0 || entry.is_directory(ec)) {
      continue;
    }
    skipped.push_back({entry.path().string(),
                       IsDosFileName(dos::AsciiUpper(name))
                           ? "not a plain file under 2 GiB (a link or a special file): not added"
                           : kNotADosName});
  }
}

// A PATH that is a symbolic link is refused unless links are to be followed: whoever may write
// the directory it is in could have planted it, pointing anywhere the runner may read.
bool IsLink(const dos::Dos &dos, const std::string &path) {
  std::string trimmed = path;
  while (trimmed.size() > 1 && (trimmed.back() == '/' || trimmed.back() == '\\')) {
    trimmed.pop_back();
  }
  const auto host = dos.hostPath(trimmed);
  struct stat st;
  return host && ::lstat(host->c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

SourceGroups NamedSources(Session &session, const std::vector<std::string> &paths,
                          bool followLinks) {
  SourceGroups groups;
  dos::Dos &dos = session.dos();
  for (const std::string &argument : paths) {
    const std::string path = Session::HostOrDosPath(argument);
    if (!followLinks && IsLink(dos, path)) {
      Message(argument + ": a symbolic link, not followed (--follow-links adds what it points at)");
      ++groups.missing;
      continue;
    }
    if (dos.isDirectory(path)) {
      const std::string dir = dos::AddBackslash(path);
      maintenance::AddRequest &group = groups.groupFor(dir);
      std::set<std::string> listed;
      for (const dos::DirEntry &entry : dos.findFiles(dir + "*.*", kListSearchAttr)) {
        group.names.push_back(entry.name);
        listed.insert(entry.name);
      }
      SkippedInDirectory(dos, dir, listed, groups.skipped);
      continue;
    }
    const auto [dir, name] = SplitPath(path);
    const auto entry = dos.findFile(path, kListSearchAttr);
    if (!entry || name.empty()) {
      Message(argument + ": no such file or directory");
      ++groups.missing;
      continue;
    }
    if (!IsDosFileName(dos::AsciiUpper(name))) {
      groups.skipped.push_back({dos.hostPath(path).value_or(path), kNotADosName});
      continue;
    }
    groups.groupFor(dir).names.push_back(dos::AsciiUpper(name));
  }
  return groups;
}

// The files of the area directory that no index record names.
SourceGroups UnlistedFiles(Session &session, const std::string &areaDir, uint8_t area) {
  std::set<std::string> listed;
  filebase::ReadBase(session.dos(), session.board().dataDir(), area,
                     [&](const filebase::BaseEntry &entry) {
                       listed.insert(dos::AsciiUpper(entry.index->fileName.get()));
                       return true;
                     });
  SourceGroups groups;
  maintenance::AddRequest &group = groups.groupFor(areaDir);
  for (const dos::DirEntry &entry : session.dos().findFiles(areaDir + "*.*", kListSearchAttr)) {
    if (listed.count(entry.name) == 0) {
      group.names.push_back(entry.name);
    }
  }
  return groups;
}

// Why nothing can be added to the working area, or empty when it can. With --dry-run only
// what can be seen without writing (no recovery) is checked.
std::string Refusal(Session &session, uint8_t area) {
  bbsdata::Board &board = session.board();
  if (session.dryRun()) {
    const auto read = filebase::ReadBase(board.dos, board.dataDir(), area,
                                         [](const filebase::BaseEntry &) { return true; });
    if (read != filebase::BaseReadResult::kRead &&
        read != filebase::BaseReadResult::kPackInterrupted) {
      return BaseReadFailure(session, area, read);
    }
  } else if (!filebase::FileBaseOpens(board)) {
    return CannotOpenReason(session, area);
  } else if (const std::string lock = filebase::LockFileProblem(board.dos, board.dataDir());
             !lock.empty()) {
    return lock;
  } else if (!filebase::BaseTakesNewFiles(board)) {
    return "the file base is damaged (an index record names a description record past the end "
           "of the description file): run 'cvfbedit repair " +
           std::to_string(area) + "'";
  }
  if (!board.dos.isDirectory(board.working.currentAreaRecord.filePath.get())) {
    return "the area directory " + Utf8(board.working.currentAreaRecord.filePath.get()) +
           " is missing";
  }
  return {};
}

// The host path each source of the requests stands for, in its own spelling (a DOS name is
// upper case; the file may be lower.txt), found before the add moves any of them.
using HostSources = std::map<std::string, std::string>;
HostSources HostPathsOf(const dos::Dos &dos, const std::vector<maintenance::AddRequest> &requests) {
  HostSources hosts;
  for (const maintenance::AddRequest &request : requests) {
    for (const std::string &name : request.names) {
      const std::string source = request.sourceDir + name;
      hosts[source] = dos.hostPath(source).value_or(source);
    }
  }
  return hosts;
}

std::string HostOf(const HostSources &hosts, const std::string &source) {
  const auto found = hosts.find(source);
  return found != hosts.end() ? found->second : source;
}

// The files named or found that are not added, as lines or JSON entries; returns how many.
int ReportSkipped(Session &session, const std::vector<Skipped> &skipped, Json &files) {
  for (const Skipped &file : skipped) {
    Message(file.hostPath + ": " + file.why);
    const std::string name = std::filesystem::path(file.hostPath).filename().string();
    if (session.json()) {
      files.push_back({{"fileName", Utf8(Cp437(name).substr(0, 12))},
                       {"sourcePath", file.hostPath},
                       {"outcome", file.why},
                       {"registered", false}});
    } else {
      Line(Column(name, 12) + " " + file.why);
    }
  }
  return static_cast<int>(skipped.size());
}

// The outcome with what the tests found, for a line of the report. It may hold what the test
// printed (a file's name among it), so it goes out as board text does: control characters as
// glyphs, never to the terminal as they are.
std::string OutcomeDetail(const maintenance::AddedFile &file,
                          const maintenance::UploadTests &tests) {
  const std::string tested = AddOutcomeText(file, tests);
  return tested.empty() ? AddOutcomeText(file.outcome) : tested;
}

Json FileJson(const maintenance::AddedFile &file, const HostSources &hosts) {
  Json j;
  j["fileName"] = Utf8(file.name);
  j["sourcePath"] = HostOf(hosts, file.sourcePath);
  j["outcome"] = AddOutcomeText(file.outcome);
  j["registered"] = file.registered();
  j["fileSize"] = file.size;
  j["infoRecordNo"] = file.infoRecordNo;
  j["sourceErased"] = file.sourceErased;
  if (!file.recordsRefusal.empty()) {
    j["reason"] = file.recordsRefusal;
  }
  AddTestJson(j, file);
  return j;
}

int RunDry(Session &session, const std::vector<maintenance::AddRequest> &requests,
           const HostSources &hosts, Json &files) {
  const std::string areaDir =
      dos::AddBackslash(session.board().working.currentAreaRecord.filePath.get());
  int count = 0;
  for (const maintenance::AddRequest &request : requests) {
    for (const std::string &name : request.names) {
      const std::string source = request.sourceDir + name;
      const bool inPlace = session.dos().sameFile(source, areaDir + name);
      const bool taken = !inPlace && session.dos().exists(areaDir + name);
      const std::string what = taken     ? "would not be added: a file of that name is already "
                                           "in the area directory"
                               : inPlace ? "would be registered in place"
                                         : "would be added";
      if (session.json()) {
        files.push_back({{"fileName", Utf8(name)},
                         {"sourcePath", Utf8(HostOf(hosts, source))},
                         {"outcome", what}});
      } else {
        Line(Column(Utf8(name), 12) + " " + what + " (" + Utf8(HostOf(hosts, source)) + ")");
      }
      count += !taken;
    }
  }
  if (!session.json()) {
    Line(std::to_string(count) + (count == 1 ? " file" : " files") + " would be added");
  }
  return kExitOk;
}

// The descriptions of the files just registered, from their archives; returns how many could
// not be read.
std::size_t DescribeAdded(Session &session, uint8_t area,
                          const std::vector<maintenance::RegisteredFile> &registered, Json &doc) {
  bbsdata::Board &board = session.board();
  const std::string areaDir = dos::AddBackslash(board.working.currentAreaRecord.filePath.get());
  const maintenance::DescribeReport report = maintenance::DescribeRegisteredFiles(
      board.dos, board.dataDir(), area, areaDir, registered, false,
      [&](std::size_t done, std::size_t total) {
        session.progress().update("describe", static_cast<int64_t>(done),
                                  static_cast<int64_t>(total));
      });
  session.progress().finish();
  if (!report.baseOpened) {
    Message(session.areaLabel(area) + ": " + CannotOpenReason(session, area));
    return registered.size();
  }
  return PrintDescribeReport(session, area, report, doc);
}

int Run(Session &session, const AddOptions &options) {
  maintenance::UploadTests tests;
  if (const std::string error = BuildUploadTests(session, options.tests, tests); !error.empty()) {
    Message("add: " + error);
    return kExitUsage;
  }
  const auto area = session.resolveArea(options.area);
  if (!area || !session.selectArea(*area)) {
    return kExitRefused;
  }
  bbsdata::Board &board = session.board();
  if (const std::string why = Refusal(session, *area); !why.empty()) {
    Message(session.areaLabel(*area) + ": " + why);
    return kExitRefused;
  }
  const std::string areaDir = dos::AddBackslash(board.working.currentAreaRecord.filePath.get());
  SourceGroups groups = options.paths.empty()
                            ? UnlistedFiles(session, areaDir, *area)
                            : NamedSources(session, options.paths, options.followLinks);
  const HostSources hosts = HostPathsOf(board.dos, groups.requests);
  Json files = Json::array();
  const int skipped = ReportSkipped(session, groups.skipped, files);
  if (session.dryRun()) {
    const int code = RunDry(session, groups.requests, hosts, files);
    if (session.json()) {
      AddKeys(session.document(), {{"area", *area}, {"dryRun", true}, {"files", files}});
    }
    return groups.missing + skipped > 0 ? kExitProblems : code;
  }
  const std::string uploader = options.uploaderGiven
                                   ? Cp437(options.uploader)
                                   : filebase::ReadUploaderName(board.dos, board.config);
  int64_t total = 0, done = 0;
  for (const maintenance::AddRequest &request : groups.requests) {
    total += static_cast<int64_t>(request.names.size());
  }
  int added = 0, failed = groups.missing + skipped, full = 0;
  int32_t kilobytes = 0;
  std::vector<maintenance::RegisteredFile> registered;
  for (maintenance::AddRequest &request : groups.requests) {
    request.eraseOriginals = options.move;
    request.followLinks = options.followLinks && !options.paths.empty();
    request.uploaderName = uploader;
    request.dateText = filebase::TodayText(board.dos);
    request.tests = tests;
    maintenance::AddObserver observer;
    observer.copying = [&](const std::string &source) {
      session.progress().update("add: " + Utf8(source), done, total);
    };
    observer.done = [&](const maintenance::AddedFile &file) {
      ++done;
      if (file.registered()) {
        ++added;
        registered.push_back({file.name, file.infoRecordNo});
      } else {
        ++failed;
        full += file.outcome == maintenance::AddOutcome::kBaseFull ||
                file.outcome == maintenance::AddOutcome::kBaseInUse;
        Message(session.areaLabel(*area) + ": " + Utf8(HostOf(hosts, file.sourcePath)) + ": " +
                Utf8(OutcomeDetail(file, tests)));
      }
      if (session.json()) {
        files.push_back(FileJson(file, hosts));
      } else {
        Line(Column(Utf8(file.name), 12) + " " + Utf8(OutcomeDetail(file, tests)) +
             (file.registered() ? " (" + std::to_string(file.size) + " bytes" +
                                      (file.sourceErased ? ", original erased" : "") + ")"
                                : ""));
      }
    };
    const maintenance::AddReport report =
        maintenance::CopyAndRegisterFiles(board, request, observer);
    kilobytes += report.kilobytesAdded;
    if (!report.baseOpened) {
      Message(session.areaLabel(*area) + ": " +
              (report.accessRefused.empty() ? CannotOpenReason(session, *area)
                                            : report.accessRefused + "; nothing was added"));
      return added > 0 ? kExitProblems : kExitRefused;
    }
    if (!report.areaWritten) {
      Message(session.areaLabel(*area) + ": the totals could not be written to udstat.cvn");
      ++failed;
    }
  }
  session.progress().finish();
  Json described;
  if (options.describe) {
    failed += static_cast<int>(DescribeAdded(session, *area, registered, described));
  }
  if (session.json()) {
    Json doc{{"area", *area},
             {"dryRun", false},
             {"added", added},
             {"kilobytesAdded", kilobytes},
             {"files", files}};
    if (options.describe) {
      doc["describe"] = described;
    }
    AddKeys(session.document(), std::move(doc));
  } else {
    Line(std::to_string(added) + (added == 1 ? " file added, " : " files added, ") +
         std::to_string(kilobytes) + " KB");
  }
  if (added == 0 && full > 0) {
    return kExitRefused;
  }
  return failed > 0 ? kExitProblems : kExitOk;
}

} // namespace

Command AddAddCommand(CLI::App &parent) {
  auto options = std::make_shared<AddOptions>();
  Command command;
  command.app = parent.add_subcommand(
      "add", "copy files (or a directory's plain files) into an area and register them; "
             "with no PATH, register the area directory's unlisted files in place");
  command.app->add_option("AREA", options->area, "the area")->required();
  command.app->add_option("PATH", options->paths, "files or directories to add");
  command.app->add_flag("--move", options->move,
                        "erase each original once its copy is complete and flushed");
  command.app
      ->add_option("--uploader", options->uploader,
                   "the uploader's name in the records (default: user 1 of the user log)")
      ->type_name("NAME")
      ->each([options](const std::string &) { options->uploaderGiven = true; });
  command.app->add_flag("--describe", options->describe,
                        "fill each added file's description from its FILE_ID.DIZ or DESC.SDI");
  command.app->add_flag("--follow-links", options->followLinks,
                        "copy what a PATH that is a symbolic link points at (links are refused "
                        "otherwise; those in the area directory are never registered)");
  // The record's field holds 30 characters: a longer name is refused, never cut unseen.
  command.usageError = [options](const GlobalOptions &) -> std::string {
    const std::size_t length = Cp437(options->uploader).size();
    if (options->uploaderGiven && length > kUploaderNameCapacity) {
      return "--uploader: '" + options->uploader + "' is " + std::to_string(length) +
             " characters; the record holds at most " + std::to_string(kUploaderNameCapacity);
    }
    return {};
  };
  AddUploadTestOptions(*command.app, options->tests);
  command.run = [options](Session &session) { return Run(session, *options); };
  return command;
}

} // namespace cvfb::cli
