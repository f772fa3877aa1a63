// The options of the tests an upload passes before it is registered, shared by `add` and
// `watch`: --test, --test-timeout, --test-archives, --quarantine.
#pragma once

#include "cli/output.h"
#include "cli/session.h"
#include "maintenance/add_files.h"

#include <CLI/CLI.hpp>

#include <string>

namespace cvfb::cli {

struct UploadTestOptions {
  std::string command;
  double timeoutSeconds = 60;
  bool archives = false;
  std::string quarantine;
};

void AddUploadTestOptions(CLI::App &app, UploadTestOptions &options);

// The tests as the operation takes them; "" or why the options cannot be used (a usage error).
std::string BuildUploadTests(Session &session, const UploadTestOptions &options,
                             maintenance::UploadTests &tests);

// What a file's outcome was, in the words of the report: "added", "failed its test (exit 1:
// ...)", "not a whole archive (damaged archive (member X))", each followed by where a quarantined
// file went.
std::string AddOutcomeText(const maintenance::AddedFile &file,
                           const maintenance::UploadTests &tests);
// The test's fields of a file's JSON: "test", "archive", "quarantinedAs".
void AddTestJson(Json &j, const maintenance::AddedFile &file);

// A file's outcome of an add in the words of add's report ("added", "copy failed", ...).
const char *AddOutcomeText(maintenance::AddOutcome outcome);

} // namespace cvfb::cli
