// `cvfbedit watch AREA DIR [--describe] [--test ...] [--quarantine DIR] [--settle SECONDS]`:
// registers the files that arrive in an inbox directory, each once it is complete, as `add
// --move` does; one log line (or JSON line) per file; ends between files on SIGTERM or SIGINT.
#include "cli/base_messages.h"
#include "cli/command.h"
#include "cli/describe_report.h"
#include "cli/exit_codes.h"
#include "cli/output.h"
#include "cli/upload_tests.h"
#include "dos/host_io.h"
#include "dos/inbox_watch.h"
#include "filebase/base_lock.h"
#include "filebase/new_record.h"
#include "filebase/open_base.h"
#include "maintenance/add_files.h"
#include "maintenance/describe.h"
#include "maintenance/take_offline.h"

#include <cmath>
#include <csignal>
#include <ctime>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <poll.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace cvfb::cli {

namespace {

struct WatchOptions {
  std::string area;
  std::string inbox;
  bool describe = false;
  double settleSeconds = 5;
  std::string uploader;
  bool uploaderGiven = false;
  UploadTestOptions tests;
};

// The signals that end the watch. They are blocked for the whole run and read from a signalfd,
// so they are acted on only between files: the file in hand is always finished.
class EndingSignals {
public:
  EndingSignals() {
    sigemptyset(&set_);
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
      sigaddset(&set_, sig);
    }
    pthread_sigmask(SIG_BLOCK, &set_, &previous_);
    fd_ = ::signalfd(-1, &set_, SFD_CLOEXEC | SFD_NONBLOCK);
  }
  ~EndingSignals() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  }
  EndingSignals(const EndingSignals &) = delete;
  EndingSignals &operator=(const EndingSignals &) = delete;

  int fd() const { return fd_; }
  bool arrived() {
    if (ended_) {
      return true;
    }
    signalfd_siginfo info;
    ended_ = fd_ >= 0 && ::read(fd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info);
    return ended_;
  }

private:
  sigset_t set_, previous_;
  int fd_ = -1;
  bool ended_ = false;
};

std::string Now(bool iso) {
  char text[32] = {};
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  std::strftime(text, sizeof text, iso ? "%Y-%m-%dT%H:%M:%S" : "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

// The watch's words where they differ from add's: a busy base is tried again, a file that
// failed stays in the inbox or goes to the quarantine, so nothing is "not added" for good.
const char *OutcomeWord(maintenance::AddOutcome outcome) {
  switch (outcome) {
  case maintenance::AddOutcome::kAddedSameFile:
    return "added";
  case maintenance::AddOutcome::kBaseInUse:
    return "the file base is in use by another cvfbedit process: tried again later";
  case maintenance::AddOutcome::kTestFailed:
    return "failed its test";
  case maintenance::AddOutcome::kArchiveDamaged:
    return "not a whole archive";
  default:
    return AddOutcomeText(outcome);
  }
}

// For each DOS name (upper case) of the inbox, the spelling a lookup of it finds: the exact one
// when present, else the first in byte order (the rule of dos::ExistingSpelling). One listing a
// round instead of one per file.
std::map<std::string, std::string> SpellingsFound(const std::string &dir) {
  std::map<std::string, std::string> found;
  std::error_code error;
  for (const auto &entry : std::filesystem::directory_iterator(dir, error)) {
    const std::string name = entry.path().filename().string();
    const std::string upper = dos::AsciiUpper(name);
    auto [it, added] = found.try_emplace(upper, name);
    if (!added && it->second != upper && (name == upper || name < it->second)) {
      it->second = name;
    }
  }
  return found;
}

class Watcher {
public:
  Watcher(Session &session, const WatchOptions &options, uint8_t area,
          const maintenance::UploadTests &tests, std::string sourceDir, dos::InboxWatch &inbox)
      : session_(session), options_(options), area_(area), tests_(tests),
        sourceDir_(std::move(sourceDir)), inbox_(inbox) {}

  // Takes settled files, in one run of the add operation (its costs of opening the base and
  // listing the directories shared): each moved into the area and registered, or left, held or
  // quarantined. `stop` is asked between files; the names not reached wait for the next round.
  void take(const std::vector<std::string> &names, const std::function<bool()> &stop) {
    bbsdata::Board &board = session_.board();
    if (!session_.selectArea(area_)) {
      for (const std::string &name : names) {
        inbox_.retryLater(name);
      }
      return;
    }
    maintenance::AddRequest request;
    request.sourceDir = sourceDir_;
    std::map<std::string, std::string> inboxName; // the DOS name: the name in the inbox
    const std::map<std::string, std::string> spellings = SpellingsFound(inbox_.dir());
    for (const std::string &name : names) {
      const std::string dosName = dos::AsciiUpper(name);
      // The add finds a DOS name's file by the lookup rule; a name the rule would resolve to
      // another spelling (GAME.ZIP beside game.zip) waits until it alone has the name.
      const auto found = spellings.find(dosName);
      if (found == spellings.end() || found->second != name || inboxName.count(dosName) != 0) {
        inbox_.retryLater(name);
        continue;
      }
      request.names.push_back(dosName);
      inboxName[dosName] = name;
    }
    if (request.names.empty()) {
      return;
    }
    request.eraseOriginals = true;
    request.uploaderName = options_.uploaderGiven
                               ? Cp437(options_.uploader)
                               : filebase::ReadUploaderName(board.dos, board.config);
    request.dateText = filebase::TodayText(board.dos);
    request.tests = tests_;
    maintenance::AddObserver observer;
    observer.stop = stop;
    std::vector<maintenance::AddedFile> done;
    observer.done = [&](const maintenance::AddedFile &file) {
      if (options_.describe) {
        done.push_back(file); // logged once its description is read
      } else {
        log(inboxName[file.name], file, Json());
      }
      decide(inboxName[file.name], file);
    };
    const maintenance::AddReport report =
        maintenance::CopyAndRegisterFiles(board, request, observer);
    if (!report.baseOpened) {
      const std::string why =
          report.accessRefused.empty() ? "the file base could not be opened" : report.accessRefused;
      for (const auto &[dosName, name] : inboxName) {
        inbox_.retryLater(name);
        logUnavailable(name, why + ": tried again later");
      }
      return;
    }
    for (std::size_t i = report.files.size(); i < request.names.size(); ++i) {
      inbox_.retryLater(inboxName[request.names[i]]); // not reached: the run was ended
    }
    if (options_.describe) {
      describeAndLog(done, inboxName);
    }
  }

private:
  // What becomes of a file that was not taken: tried again after another settle time when the
  // cause may pass, else held until it changes, so that it is neither lost nor retried forever.
  void decide(const std::string &name, const maintenance::AddedFile &file) {
    if (file.registered() && file.sourceErased) {
      inbox_.forget(name);
    } else if (!file.quarantinedAs.empty()) {
      inbox_.forget(name);
    } else if (file.outcome == maintenance::AddOutcome::kBaseInUse) {
      inbox_.retryLater(name);
    } else {
      inbox_.hold(name);
    }
  }

  void describeAndLog(const std::vector<maintenance::AddedFile> &files,
                      std::map<std::string, std::string> &inboxName) {
    bbsdata::Board &board = session_.board();
    std::vector<maintenance::RegisteredFile> registered;
    for (const maintenance::AddedFile &file : files) {
      if (file.registered()) {
        registered.push_back({file.name, file.infoRecordNo});
      }
    }
    const maintenance::DescribeReport d = maintenance::DescribeRegisteredFiles(
        board.dos, board.dataDir(), area_, maintenance::AreaDirectory(board), registered, false);
    std::map<std::string, const maintenance::DescribedFile *> byName;
    for (const maintenance::DescribedFile &described : d.files) {
      byName[described.name] = &described;
    }
    for (const maintenance::AddedFile &file : files) {
      const auto it = byName.find(file.name);
      log(inboxName[file.name], file, it == byName.end() ? Json() : DescribedFileJson(*it->second),
          it == byName.end() ? "" : "; " + maintenance::OutcomeText(*it->second));
    }
  }

  void logUnavailable(const std::string &name, const std::string &text) {
    if (std::exchange(lastLogged_[name], text) == text) {
      return;
    }
    if (!session_.json()) {
      std::cout << Now(false) << "  " << Column(Utf8(name), 12) << "  " << Utf8(text) << std::endl;
      return;
    }
    const Json j{{"command", "watch"}, {"formatVersion", 1},     {"time", Now(true)},
                 {"area", area_},      {"fileName", Utf8(name)}, {"outcome", "base unavailable"},
                 {"text", text},       {"registered", false}};
    std::cout << j.dump(-1, ' ', false, Json::error_handler_t::replace) << std::endl;
  }

  void log(const std::string &name, const maintenance::AddedFile &file, const Json &described,
           const std::string &describeText = "") {
    std::string text = AddOutcomeText(file, tests_);
    if (text.empty()) {
      text = OutcomeWord(file.outcome);
    }
    if (file.registered()) {
      text += ", " + std::to_string(file.size) + " bytes" + describeText;
      if (!file.sourceErased) {
        text += "; the original could not be removed from the inbox";
      }
    }
    // A file tried again later logs again only when what happened to it changed.
    if (file.registered() || !file.quarantinedAs.empty()) {
      lastLogged_.erase(name);
    } else if (std::exchange(lastLogged_[name], text) == text) {
      return;
    }
    if (!session_.json()) {
      std::cout << Now(false) << "  " << Column(Utf8(name), 12) << "  " << Utf8(text) << std::endl;
      return;
    }
    Json j{{"command", "watch"},          {"formatVersion", 1},
           {"time", Now(true)},           {"area", area_},
           {"fileName", Utf8(file.name)}, {"source", Utf8(sourceDir_ + name)}};
    j["outcome"] = OutcomeWord(file.outcome);
    j["text"] = Utf8(text);
    j["registered"] = file.registered();
    j["fileSize"] = file.size;
    j["infoRecordNo"] = file.infoRecordNo;
    j["sourceErased"] = file.sourceErased;
    AddTestJson(j, file);
    if (!described.is_null()) {
      j["describe"] = described;
    }
    std::cout << j.dump(-1, ' ', false, Json::error_handler_t::replace) << std::endl;
  }

  Session &session_;
  const WatchOptions &options_;
  uint8_t area_;
  const maintenance::UploadTests &tests_;
  std::string sourceDir_;
  dos::InboxWatch &inbox_;
  std::map<std::string, std::string> lastLogged_;
};

constexpr std::size_t kRound = 64;

// Why the area can take no file now, or empty: the checks of add, made once at the start so
// that a watch that could register nothing says so instead of waiting.
std::string Refusal(Session &session, uint8_t area) {
  bbsdata::Board &board = session.board();
  if (!filebase::FileBaseOpens(board)) {
    return CannotOpenReason(session, area);
  }
  if (const std::string lock = filebase::LockFileProblem(board.dos, board.dataDir());
      !lock.empty()) {
    return lock;
  }
  if (!filebase::BaseTakesNewFiles(board)) {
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

bool SameDirectory(const std::string &a, const std::string &b) {
  struct stat sa, sb;
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

int Run(Session &session, const WatchOptions &options) {
  maintenance::UploadTests tests;
  if (const std::string error = BuildUploadTests(session, options.tests, tests); !error.empty()) {
    Message("watch: " + error);
    return kExitUsage;
  }
  if (session.dryRun()) {
    Message("watch: --dry-run cannot be used with watch, which moves every file it takes");
    return kExitUsage;
  }
  const auto area = session.resolveArea(options.area);
  if (!area || !session.selectArea(*area)) {
    return kExitRefused;
  }
  if (const std::string why = Refusal(session, *area); !why.empty()) {
    Message(session.areaLabel(*area) + ": " + why);
    return kExitRefused;
  }
  const std::string inboxPath = Session::HostOrDosPath(options.inbox);
  const auto inboxHost = session.dos().hostPath(inboxPath);
  if (!inboxHost) {
    Message("watch: " + options.inbox + ": not a directory this program can reach");
    return kExitRefused;
  }
  const auto areaHost = session.dos().hostPath(maintenance::AreaDirectory(session.board()));
  if (areaHost && SameDirectory(*areaHost, *inboxHost)) {
    Message("watch: " + options.inbox + " is the area's own directory");
    return kExitRefused;
  }
  EndingSignals signals;
  dos::InboxWatch inbox(*inboxHost,
                        std::chrono::milliseconds(std::llround(options.settleSeconds * 1000)));
  std::string error;
  if (!inbox.start(error)) {
    Message("watch: " + error);
    return kExitProblems;
  }
  if (!session.options().quiet) {
    Message("watching " + *inboxHost + " for " + session.areaLabel(*area) +
            (inbox.inboxPresent() ? "" : " (the directory is missing: waiting for it)"));
  }
  Watcher watcher(session, options, *area, tests, dos::AddBackslash(*inboxHost), inbox);
  const auto stop = [&signals] { return signals.arrived(); };
  while (!signals.arrived()) {
    std::vector<std::string> names;
    for (const std::string &name : inbox.wait(signals.fd())) {
      if (inbox.unchangedSinceSettled(name)) {
        names.push_back(name);
      } else {
        inbox.retryLater(name); // it changed since it settled: it waits another settle time
      }
    }
    // In rounds of a few dozen, so that each file's line follows its registration closely.
    for (std::size_t at = 0; at < names.size() && !signals.arrived(); at += kRound) {
      const std::vector<std::string> round(
          names.begin() + static_cast<std::ptrdiff_t>(at),
          names.begin() + static_cast<std::ptrdiff_t>(std::min(names.size(), at + kRound)));
      watcher.take(round, stop);
    }
  }
  if (!session.options().quiet) {
    Message("watch of " + *inboxHost + " ended");
  }
  return kExitOk;
}

} // namespace

Command AddWatchCommand(CLI::App &parent) {
  auto options = std::make_shared<WatchOptions>();
  Command command;
  command.app = parent.add_subcommand(
      "watch", "keep registering the files that arrive in DIR: each, once complete, is moved "
               "into the area as add --move does; one line per file; ends on SIGTERM or SIGINT");
  command.app->add_option("AREA", options->area, "the area")->required();
  command.app->add_option("DIR", options->inbox, "the inbox directory to watch")->required();
  command.app->add_flag("--describe", options->describe,
                        "fill each added file's description from its FILE_ID.DIZ or DESC.SDI");
  command.app
      ->add_option("--settle", options->settleSeconds,
                   "seconds a file's size and time must stay the same, with no writer, before "
                   "it is taken (default 5)")
      ->type_name("SECONDS")
      ->check(CLI::Range(0.0, 86400.0));
  command.app
      ->add_option("--uploader", options->uploader,
                   "the uploader's name in the records (default: user 1 of the user log)")
      ->type_name("NAME")
      ->each([options](const std::string &) { options->uploaderGiven = true; });
  AddUploadTestOptions(*command.app, options->tests);
  command.jsonLines = true;
  command.run = [options](Session &session) { return Run(session, *options); };
  return command;
}

} // namespace cvfb::cli
