// `cvfbedit list AREA [--long]`: the files of one area as its base holds them.
#include "cli/base_messages.h"
#include "cli/command.h"
#include "cli/exit_codes.h"
#include "cli/output.h"
#include "filebase/base_reader.h"
#include "reports/since.h"

#include <memory>

namespace cvfb::cli {

namespace {

// The parser writes into these fields through references taken in AddListCommand, so the object
// has to keep its address until the run has read it. An empty `since` means no date limit.
struct ListOptions {
  std::string area;
  bool longForm = false;
  std::string since;
};

// An entry without a description record still gives an object, but one that ends at a null
// description: fileSize, the upload keys and extendedLines are then absent, and a script has to
// allow for that.
Json EntryJson(const filebase::BaseEntry &entry, int64_t recordNumber, bool longForm) {
  Json j;
  j["recordNumber"] = recordNumber;
  j["fileName"] = Utf8(entry.index->fileName.get());
  j["infoRecordNo"] = entry.index->infoRecordNo.get();
  if (entry.info == nullptr) {
    j["description"] = nullptr;
    return j;
  }
  const filebase::FileInfoRecord &info = *entry.info;
  j["fileSize"] = info.fileSize.get();
  j["uploadDate"] = Utf8(info.uploadDate.get());
  j["uploaderName"] = Utf8(info.uploaderName.get());
  j["uploaderNumber"] = info.uploaderNumber.get();
  j["description"] = Utf8(info.description.get());
  if (longForm) {
    // Made before the loop, so that --long gives an empty array rather than no key when there are
    // no lines. Blank lines are kept here, while PrintEntry leaves them out.
    j["extendedLines"] = Json::array();
    for (const auto &line : info.extendedLines) {
      j["extendedLines"].push_back(Utf8(line.get()));
    }
  }
  return j;
}

void PrintEntry(const filebase::BaseEntry &entry, bool longForm) {
  std::string line = Column(Utf8(entry.index->fileName.get()), 12) + " ";
  if (entry.info == nullptr) {
    Line(line + "(no description record: infoRecordNo " +
         std::to_string(entry.index->infoRecordNo.get()) + ")");
    return;
  }
  const filebase::FileInfoRecord &info = *entry.info;
  line += RightColumn(std::to_string(info.fileSize.get()), 10) + "  ";
  line += Column(Utf8(info.uploadDate.get()), 10) + "  ";
  line += Column(Utf8(info.uploaderName.get()), 20) + "  ";
  line += Utf8(info.description.get());
  Line(line);
  if (!longForm) {
    return;
  }
  for (const auto &extended : info.extendedLines) {
    if (!extended.get().empty()) {
      // 13 spaces: the 12 columns of the name and the space after it, so the text starts below the
      // size column.
      Line(std::string(13, ' ') + Utf8(extended.get()));
    }
  }
}

int Run(Session &session, const ListOptions &options) {
  std::optional<int32_t> since;
  // SinceDay runs only when a date was given; an empty result from it ends the run as a usage
  // error before any area is looked up.
  if (!options.since.empty() && !(since = SinceDay(session, options.since))) {
    return kExitUsage;
  }
  const auto area = session.resolveArea(options.area);
  if (!area) {
    return kExitRefused;
  }
  Json files = Json::array();
  int64_t count = 0, bytes = 0;
  const filebase::BaseReadResult result = filebase::ReadBase(
      session.dos(), session.board().dataDir(), *area, [&](const filebase::BaseEntry &entry) {
        // Without a description record there is no upload date to compare, so such an entry is
        // left out as soon as a date limit is set. It adds to neither total.
        if (since && (entry.info == nullptr || !reports::UploadedSince(*entry.info, *since))) {
          return true;
        }
        ++count;
        if (entry.info != nullptr) {
          // A negative size counts as 0 in the total: sizes 100, -5 and 20 add up to 120, though
          // the entry itself still shows -5.
          bytes += std::max(entry.info->fileSize.get(), 0);
        }
        if (session.json()) {
          files.push_back(EntryJson(entry, count, options.longForm));
        } else {
          PrintEntry(entry, options.longForm);
        }
        return true;
      });
  // Entry lines already printed stay on stdout, but in a JSON run the array gathered so far is
  // dropped: "area" and "files" enter the document only after a full read.
  if (result != filebase::BaseReadResult::kRead) {
    Message(session.areaLabel(*area) + ": " + BaseReadFailure(session, *area, result));
    return kExitRefused;
  }
  if (session.json()) {
    session.document()["area"] = *area;
    session.document()["files"] = std::move(files);
  } else {
    Line(std::to_string(count) + (count == 1 ? " file, " : " files, ") + std::to_string(bytes) +
         (bytes == 1 ? " byte" : " bytes"));
  }
  return kExitOk;
}

} // namespace

// Parsing happens after this function has returned, so the options live in a shared_ptr that the
// run callback holds a copy of.
Command AddListCommand(CLI::App &parent) {
  auto options = std::make_shared<ListOptions>();
  Command command;
  command.app = parent.add_subcommand(
      "list", "the files of an area: name, size, date, uploader, description");
  command.app->add_option("AREA", options->area, "the area")->required();
  command.app->add_flag("--long", options->longForm, "add the extended description lines");
  AddSinceOption(*command.app, options->since);
  command.run = [options](Session &session) { return Run(session, *options); };
  return command;
}

} // namespace cvfb::cli
