// The reports over several areas, none of which writes to the board:
// `dupes [AREA...|--all] [--content]`, `find PATTERN... [--text WORDS]` and
// `export [AREA...|--all] --format files|all|json|html [--output FILE]`.
#include "cli/command.h"
#include "cli/exit_codes.h"
#include "cli/json_document.h"
#include "cli/output.h"
#include "filebase/area_listing.h"
#include "reports/dupes.h"
#include "reports/file_lists.h"
#include "reports/find_files.h"
#include "reports/since.h"

#include <cstdio>
#include <functional>
#include <memory>
#include <tuple>
#include <unistd.h>

namespace cvfb::cli {

namespace {

// The chosen areas with their records, or nothing (with the reason printed).
std::optional<std::vector<filebase::ChosenArea>> Chosen(Session &session,
                                                        const AreaSelection &selection) {
  const auto numbers = ChosenAreas(session, selection);
  if (!numbers)
    return std::nullopt;
  const std::vector<unsigned> wanted(numbers->begin(), numbers->end());
  filebase::AreaChoice choice = filebase::ChooseAreas(session.dos(), session.board().dataDir(),
                                                      session.board().config.AreaCount(), wanted);
  if (!choice.error.empty()) {
    Message(choice.error);
    return std::nullopt;
  }
  return std::move(choice.areas);
}

// One chosen area's base, read once; an unreadable base is reported and listed empty.
filebase::AreaListing Listing(Session &session, const filebase::ChosenArea &area) {
  filebase::AreaListing listing =
      filebase::ReadAreaListing(session.dos(), session.board().dataDir(), area);
  if (listing.ioResult != dos::kIoOk)
    Message(session.areaLabel(static_cast<uint8_t>(listing.number)) +
            ": the file base cannot be read");
  return listing;
}

// The chosen areas' bases, each read once.
std::optional<std::vector<filebase::AreaListing>> Listings(Session &session,
                                                           const AreaSelection &selection) {
  const auto chosen = Chosen(session, selection);
  if (!chosen)
    return std::nullopt;
  std::vector<filebase::AreaListing> listings;
  listings.reserve(chosen->size());
  for (const filebase::ChosenArea &area : *chosen)
    listings.push_back(Listing(session, area));
  return listings;
}

Json RefJson(const reports::FileRef &ref) {
  Json j;
  j["area"] = ref.area;
  j["recordNumber"] = ref.position + 1;
  j["fileName"] = Utf8(ref.name);
  return j;
}

std::string RefText(const reports::FileRef &ref) {
  return "  area " + std::to_string(ref.area) + "  record " + std::to_string(ref.position + 1) +
         "  " + Utf8(ref.name);
}

struct DupesOptions {
  AreaSelection areas;
  bool content = false;
};

int RunDupes(Session &session, const DupesOptions &options) {
  const auto listings = Listings(session, options.areas);
  if (!listings)
    return kExitRefused;
  Json &doc = session.document();
  std::size_t groups = 0;
  if (!options.content) {
    const auto dupes = reports::FindNameDuplicates(*listings);
    groups = dupes.size();
    Json list = Json::array();
    for (const auto &group : dupes) {
      Json g;
      g["fileName"] = Utf8(group.name);
      g["files"] = Json::array();
      if (!session.json())
        Line(Utf8(group.name) + ": listed " + std::to_string(group.files.size()) + " times");
      for (const auto &ref : group.files) {
        g["files"].push_back(RefJson(ref));
        if (!session.json())
          Line(RefText(ref));
      }
      list.push_back(std::move(g));
    }
    doc["byName"] = std::move(list);
  } else {
    const reports::ContentReport report =
        reports::FindContentDuplicates(session.dos(), *listings, [&](int64_t read, int64_t toRead) {
          session.progress().update("reading files of equal size", read, toRead);
        });
    session.progress().finish();
    groups = report.groups.size();
    Json list = Json::array();
    for (const auto &group : report.groups) {
      Json g;
      g["fileSize"] = group.size;
      g["sha256"] = group.sha256;
      g["files"] = Json::array();
      if (!session.json())
        Line(std::to_string(group.files.size()) + " alike, " + std::to_string(group.size) +
             " bytes, SHA-256 " + group.sha256);
      for (const auto &ref : group.files) {
        g["files"].push_back(RefJson(ref));
        if (!session.json())
          Line(RefText(ref));
      }
      list.push_back(std::move(g));
    }
    doc["byContent"] = std::move(list);
    for (const auto &[key, refs, what] :
         {std::tuple{"missing", &report.missing, "listed but missing"},
          std::tuple{"unreadable", &report.unreadable, "cannot be read"}}) {
      doc[key] = Json::array();
      for (const auto &ref : *refs) {
        doc[key].push_back(RefJson(ref));
        if (!session.json())
          Line(Utf8(ref.name) + " (area " + std::to_string(ref.area) + "): " + what);
      }
    }
  }
  if (!session.json() && groups == 0)
    Line("No duplicates.");
  return groups == 0 ? kExitOk : kExitProblems;
}

struct FindOptions {
  std::vector<std::string> patterns;
  std::string text;
  std::string since;
};

// The listings with only the files new since --since; false when its text is no date.
bool KeepSince(Session &session, const std::string &since,
               std::vector<filebase::AreaListing> &listings) {
  if (since.empty())
    return true;
  const std::optional<int32_t> day = SinceDay(session, since);
  if (day)
    reports::KeepUploadedSince(listings, *day);
  return day.has_value();
}

int RunFind(Session &session, const FindOptions &options) {
  auto listings = Listings(session, AreaSelection{{}, true});
  if (!listings)
    return kExitRefused;
  if (!KeepSince(session, options.since, *listings))
    return kExitUsage;
  reports::FindQuery query;
  query.patterns = options.patterns;
  query.words = reports::WordsOf(Cp437(options.text));
  const auto found = reports::FindFiles(*listings, query);
  Json list = Json::array();
  for (const reports::FoundFile &f : found) {
    const filebase::FileInfoRecord &info = f.file.info;
    if (session.json()) {
      Json j;
      j["area"] = f.area;
      j["areaName"] = Utf8(f.areaName);
      j["recordNumber"] = f.file.position + 1;
      j["fileName"] = Utf8(f.file.name());
      j["fileSize"] = info.fileSize.get();
      j["uploadDate"] = Utf8(info.uploadDate.get());
      j["description"] = Utf8(info.description.get());
      list.push_back(std::move(j));
      continue;
    }
    Line(RightColumn(std::to_string(f.area), 3) + " " + Column(Utf8(f.areaName), 20) + " " +
         Column(Utf8(f.file.name()), 12) + " " +
         RightColumn(std::to_string(info.fileSize.get()), 10) + "  " +
         Column(Utf8(info.uploadDate.get()), 10) + "  " + Utf8(info.description.get()));
  }
  if (session.json()) {
    session.document()["files"] = std::move(list);
  } else {
    Line(std::to_string(found.size()) + (found.size() == 1 ? " file" : " files"));
  }
  return kExitOk;
}

struct ExportOptions {
  AreaSelection areas;
  std::string format;
  std::string output;
  std::string since;
};

// The list of the areas in `format`, handed to `sink` piece by piece. The formats that are a
// sequence of areas (files, json) read and hand on one area at a time, so that their memory does
// not grow with the number of areas; the others need every area before their first line.
void Render(Session &session, const std::string &format,
            const std::vector<filebase::ChosenArea> &chosen, const std::optional<int32_t> &since,
            const std::function<void(std::string_view)> &sink) {
  // Each area's base read once, only the files uploaded since the day kept when one is given.
  const auto read = [&](const filebase::ChosenArea &area) {
    std::vector<filebase::AreaListing> one;
    one.push_back(Listing(session, area));
    if (since)
      reports::KeepUploadedSince(one, *since);
    return std::move(one.front());
  };
  if (format == "json") {
    // The list is the run's document: its frame and keys are those of every command's.
    reports::JsonListWriter writer(sink, DocumentHead("export"));
    for (const filebase::ChosenArea &area : chosen)
      writer.area(read(area));
    writer.finish(DocumentTail(kExitOk));
    return;
  }
  if (format == "files") {
    for (const filebase::ChosenArea &area : chosen)
      sink(reports::RenderFilesList(read(area)));
    return;
  }
  if (format == "all") {
    reports::AllListWriter writer(sink);
    for (const filebase::ChosenArea &area : chosen)
      writer.area(read(area));
    writer.finish();
    return;
  }
  // The page's index of the areas comes first: every area is read before it.
  std::vector<filebase::AreaListing> listings;
  listings.reserve(chosen.size());
  for (const filebase::ChosenArea &area : chosen)
    listings.push_back(read(area));
  sink(reports::RenderHtmlList(listings));
}

int RunExport(Session &session, const ExportOptions &options) {
  const auto chosen = Chosen(session, options.areas);
  if (!chosen)
    return kExitRefused;
  std::optional<int32_t> since;
  if (!options.since.empty()) {
    since = SinceDay(session, options.since);
    if (!since)
      return kExitUsage;
  }
  if (options.output.empty()) {
    // The text lists are the board's own bytes, code page 437 as they are published; a terminal
    // gets them mapped, so that no uploader's control byte ever reaches it. A pipe or a file gets
    // them byte for byte. Each piece is whole lines (an area's), so it is mapped as it comes.
    const bool cp437List = options.format == "files" || options.format == "all";
    const bool mapped = cp437List && ::isatty(STDOUT_FILENO) == 1;
    Render(session, options.format, *chosen, since, [mapped](std::string_view piece) {
      Write(mapped ? std::string_view(TerminalLines(piece)) : piece);
    });
    if (options.format == "json")
      session.documentPrinted();
    return kExitOk;
  }
  // Written into a new file beside the list as it is made, put in place when whole.
  uint64_t bytes = 0;
  if (session.dryRun()) {
    Render(session, options.format, *chosen, since,
           [&](std::string_view piece) { bytes += piece.size(); });
  } else {
    reports::ListFile file(options.output);
    Render(session, options.format, *chosen, since,
           [&](std::string_view piece) { file.write(piece); });
    bytes = file.written();
    std::string error;
    if (!file.commit(error)) {
      Message(error);
      return kExitProblems;
    }
  }
  if (session.json()) {
    AddKeys(session.document(), {{"format", options.format},
                                 {"output", options.output},
                                 {"bytes", bytes},
                                 {"dryRun", session.dryRun()}});
  } else if (session.dryRun()) {
    Line("would write " + std::to_string(bytes) + " bytes to " + options.output);
  }
  return kExitOk;
}

} // namespace

Command AddDupesCommand(CLI::App &parent) {
  auto options = std::make_shared<DupesOptions>();
  Command command;
  command.app = parent.add_subcommand(
      "dupes", "files listed more than once: by name (any case), or with --content by content");
  AddAreaSelection(*command.app, options->areas, false);
  command.app->add_flag("--content", options->content,
                        "files alike in content whatever their names (reads files of equal size)");
  command.run = [options](Session &session) { return RunDupes(session, *options); };
  return command;
}

Command AddFindCommand(CLI::App &parent) {
  auto options = std::make_shared<FindOptions>();
  Command command;
  command.app = parent.add_subcommand("find", "files in every area whose names match a pattern");
  command.app->add_option("PATTERN", options->patterns, "DOS wildcard names, e.g. *.ZIP A?C.*")
      ->required();
  command.app->add_option("--text", options->text,
                          "words that must all occur in the description or extended lines");
  AddSinceOption(*command.app, options->since);
  command.run = [options](Session &session) { return RunFind(session, *options); };
  return command;
}

Command AddExportCommand(CLI::App &parent) {
  auto options = std::make_shared<ExportOptions>();
  Command command;
  command.app = parent.add_subcommand("export", "a published file list of the areas");
  AddAreaSelection(*command.app, options->areas, false);
  command.app->add_option("--format", options->format, "files, all, json or html")
      ->required()
      ->check(CLI::IsMember({"files", "all", "json", "html"}));
  command.app->add_option("--output", options->output,
                          "the file to write (replaced whole), instead of standard output");
  command.usageError = [options](const GlobalOptions &global) -> std::string {
    if (global.json && options->output.empty() && options->format != "json") {
      return "--json with --format " + options->format +
             ": that list is not JSON (use --format json, or --output FILE for the list and "
             "the JSON of the run on stdout)";
    }
    return {};
  };
  command.jsonOutput = [options] { return options->format == "json" && options->output.empty(); };
  AddSinceOption(*command.app, options->since);
  command.run = [options](Session &session) { return RunExport(session, *options); };
  return command;
}

} // namespace cvfb::cli
