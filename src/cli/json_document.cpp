#include "cli/json_document.h"

#include "cli/exit_codes.h"

namespace cvfb::cli {

namespace {

std::string ExitMeaning(int exitCode) {
  switch (exitCode) {
  case kExitProblems:
    return "the command ran, but something is wrong or incomplete";
  case kExitConfigUnreadable:
    return "bbsstats.cvn could not be opened";
  case kExitRefused:
    return "refused; nothing was changed";
  case kExitNoHomeVariable:
    return "CV is not set";
  case kExitNoConfigInHome:
    return "the home directory holds no bbsstats.cvn";
  }
  return "failed";
}

// The keys that end every document.
Json Ending(int exitCode) {
  Json ending;
  ending["exitCode"] = exitCode;
  const std::vector<std::string> &messages = RunMessages();
  if (exitCode != kExitOk) {
    ending["error"] = messages.empty() ? ExitMeaning(exitCode) : messages.front();
  }
  if (!messages.empty()) {
    ending["messages"] = messages;
  }
  return ending;
}

std::string Dump(const Json &json) {
  // Invalid bytes cannot occur (every board text is converted first), but a replacement
  // character is better than an exception at the very end of a run.
  return json.dump(2, ' ', false, Json::error_handler_t::replace);
}

} // namespace

Json NewDocument(std::string_view command) {
  Json document;
  document["command"] = std::string(command);
  document["formatVersion"] = kJsonFormatVersion;
  return document;
}

void AddKeys(Json &document, Json keys) {
  for (auto &[key, value] : keys.items()) {
    document[key] = std::move(value);
  }
}

void PrintDocument(Json document, int exitCode, bool oneLine) {
  AddKeys(document, Ending(exitCode));
  Line(oneLine ? document.dump(-1, ' ', false, Json::error_handler_t::replace) : Dump(document));
}

std::string DocumentHead(std::string_view command) {
  const std::string whole = Dump(NewDocument(command));
  // "{\n  ...\n  \"formatVersion\": 1\n}" without its closing line, a comma after the last key.
  return whole.substr(0, whole.rfind('\n')) + ",\n";
}

std::string DocumentTail(int exitCode) {
  const std::string whole = Dump(Ending(exitCode));
  // The keys without the opening "{\n": they follow the command's last key and a comma.
  return whole.substr(2) + "\n";
}

} // namespace cvfb::cli
