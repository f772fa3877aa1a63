/*
 * Carries the upload test options from the command line to the add operation and words what came
 * of each file. AddUploadTestOptions binds the flags to an UploadTestOptions, and once the command
 * line is parsed BuildUploadTests turns that into the maintenance::UploadTests an add request
 * holds. AddOutcomeText and AddTestJson then report each AddedFile, as text and as JSON keys.
 */
#include "cli/upload_tests.h"

#include <cmath>
#include <cstdlib>
#include <sys/stat.h>

namespace cvfb::cli {

// CLI11 writes to these fields during parsing, so options must outlive the parse; watch keeps its
// copy in a shared_ptr for that. An option that isn't given leaves the struct's default.
void AddUploadTestOptions(CLI::App &app, UploadTestOptions &options) {
  app.add_option("--test", options.command,
                 "test each file first with COMMAND ({} is the file's path; no shell); a file "
                 "it fails is not registered")
      ->type_name("COMMAND");
  app.add_option("--test-timeout", options.timeoutSeconds,
                 "seconds the test may take before it is killed (default 60)")
      ->type_name("SECONDS")
      ->check(CLI::Range(0.1, 86400.0));
  app.add_flag("--test-archives", options.archives,
               "refuse an archive that does not read whole (every member, checksums verified)");
  app.add_option("--quarantine", options.quarantine,
                 "move each file that fails a test into DIR, with DIR/NAME.reason.txt")
      ->type_name("DIR");
}

// Stops at the first problem, so tests may be partly filled when the result is not empty and
// should then not be used.
std::string BuildUploadTests(Session &session, const UploadTestOptions &options,
                             maintenance::UploadTests &tests) {
  if (!options.command.empty()) {
    std::string error;
    const char *path = std::getenv("PATH");
    tests.command = dos::ParseTestCommand(options.command, path ? path : "/usr/bin:/bin", error);
    if (!tests.command) {
      return "--test: " + error;
    }
  }
  // Fractions survive as whole milliseconds: 2.5 gives 2500, and 0.1, the least the option
  // accepts, gives 100, so rounding cannot turn an accepted value into zero.
  tests.timeout = std::chrono::milliseconds(std::llround(options.timeoutSeconds * 1000));
  tests.archives = options.archives;
  if (!options.quarantine.empty()) {
    const auto host = session.dos().hostPath(Session::HostOrDosPath(options.quarantine));
    struct stat st;
    // The directory must already exist, as it is not created here. stat follows symbolic links, so
    // a link to a directory will do.
    if (!host || ::stat(host->c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      return "--quarantine: " + options.quarantine + " is not a directory";
    }
    tests.quarantineDir = *host;
  }
  if (!tests.quarantineDir.empty() && !tests.any()) {
    return "--quarantine needs --test or --test-archives";
  }
  return {};
}

// An empty result means there is no detail to add, and the caller chooses its own words, as watch
// does with OutcomeWord. A records failure returns early, without the quarantine suffix the two
// test outcomes can get.
std::string AddOutcomeText(const maintenance::AddedFile &file,
                           const maintenance::UploadTests &tests) {
  std::string text;
  if (file.outcome == maintenance::AddOutcome::kTestFailed && file.test) {
    text = "test " + dos::TestResultText(*file.test, tests.timeout);
  } else if (file.outcome == maintenance::AddOutcome::kArchiveDamaged && file.archiveRead) {
    text = "not a whole archive: " + archive::WholeReadText(*file.archiveRead);
  } else if (file.outcome == maintenance::AddOutcome::kRecordsFailed &&
             !file.recordsRefusal.empty()) {
    return std::string(AddOutcomeText(file.outcome)) + ": " + file.recordsRefusal;
  } else {
    return {};
  }
  if (!file.quarantinedAs.empty()) {
    text += "; quarantined as " + file.quarantinedAs;
  } else if (!file.quarantineError.empty()) {
    text += "; not quarantined: " + file.quarantineError;
  }
  return text;
}

void AddTestJson(Json &j, const maintenance::AddedFile &file) {
  if (file.test) {
    // Indexed by the numeric value of the verdict, so the words must stay in the order of
    // dos::TestVerdict, and a new verdict needs its word here.
    static constexpr const char *kVerdicts[] = {"passed", "failed", "timed out", "not run"};
    Json test{{"verdict", kVerdicts[static_cast<int>(file.test->verdict)]}};
    if (file.test->verdict == dos::TestVerdict::kFailed) {
      test["exitCode"] = file.test->exitCode;
      test["signal"] = file.test->signal;
    }
    test["firstLine"] = file.test->firstLine();
    if (file.test->verdict == dos::TestVerdict::kNotRun) {
      test["error"] = file.test->error;
    }
    j["test"] = std::move(test);
  }
  // Written whenever the archive was read, not only when it was refused, so the key's presence
  // alone doesn't mean damage.
  if (file.archiveRead) {
    j["archive"] = archive::WholeReadText(*file.archiveRead);
  }
  if (!file.quarantinedAs.empty()) {
    j["quarantinedAs"] = file.quarantinedAs;
  }
}

// With no default case, compilers can warn about an outcome that has no words yet; the final
// return covers a value outside the enum.
const char *AddOutcomeText(maintenance::AddOutcome outcome) {
  switch (outcome) {
  case maintenance::AddOutcome::kAdded:
    return "added";
  case maintenance::AddOutcome::kAddedSameFile:
    return "registered in place";
  case maintenance::AddOutcome::kCopyFailed:
    return "copy failed";
  case maintenance::AddOutcome::kNameTaken:
    return "a file of that name is already in the area directory";
  case maintenance::AddOutcome::kBadName:
    return "not a DOS file name";
  case maintenance::AddOutcome::kBaseFull:
    return "the base is full (32767 files)";
  case maintenance::AddOutcome::kRecordsFailed:
    return "its records could not be written";
  case maintenance::AddOutcome::kBaseInUse:
    return "the file base is in use by another cvfbedit process: not added";
  case maintenance::AddOutcome::kTestFailed:
    return "failed its test: not added";
  case maintenance::AddOutcome::kArchiveDamaged:
    return "not a whole archive: not added";
  }
  return "";
}

} // namespace cvfb::cli
