#include "reports/file_lists.h"

#include "dos/file_access.h"

#include "dos/host_io.h"
#include "text/cp437.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <unistd.h>

namespace cvfb::reports {

using namespace filebase;

namespace {

constexpr const char *kCrLf = "\r\n";
constexpr std::size_t kNameWidth = 12;
constexpr std::size_t kSizeWidth = 10;
constexpr std::size_t kDateWidth = 10;
// Extended lines start where the description does.
constexpr std::size_t kDescriptionColumn = kNameWidth + 1 + kSizeWidth + 1 + kDateWidth + 1;

template <std::size_t N> std::string_view View(const bbsdata::PascalText<N> &text) {
  return {reinterpret_cast<const char *>(text.bytes.data() + 1), text.length()};
}

void AppendPadded(std::string &out, std::string_view text, std::size_t width) {
  out.append(text);
  if (text.size() < width)
    out.append(width - text.size(), ' ');
}

void AppendRightAligned(std::string &out, int64_t value, std::size_t width) {
  char digits[24];
  const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value);
  const auto n = static_cast<std::size_t>(end - digits);
  if (n < width)
    out.append(width - n, ' ');
  out.append(digits, n);
}

// How many extended lines to show: up to the last that holds text, blank ones between kept as
// laid out.
std::size_t ExtendedLineCount(const FileInfoRecord &info) {
  std::size_t count = kExtendedLineCount;
  while (count > 0 && info.extendedLines[count - 1].length() == 0)
    --count;
  return count;
}

void AppendFileLines(std::string &out, const ListedFile &file) {
  if (!file.described) {
    out.append(View(file.index.fileName)).append(kCrLf);
    return;
  }
  AppendPadded(out, View(file.index.fileName), kNameWidth);
  out += ' ';
  AppendRightAligned(out, file.info.fileSize.get(), kSizeWidth);
  out += ' ';
  AppendPadded(out, View(file.info.uploadDate), kDateWidth);
  out += ' ';
  out.append(View(file.info.description)).append(kCrLf);
  for (std::size_t k = 0; k < ExtendedLineCount(file.info); ++k) {
    if (file.info.extendedLines[k].length() > 0)
      out.append(kDescriptionColumn, ' ').append(View(file.info.extendedLines[k]));
    out.append(kCrLf);
  }
}

void AppendFilesList(std::string &out, const AreaListing &area) {
  for (const ListedFile &file : area.files)
    AppendFileLines(out, file);
}

std::string AreaTitle(const AreaListing &area) {
  return "Area " + std::to_string(area.number) + ": " + area.name();
}

struct Totals {
  int64_t files = 0;
  int64_t bytes = 0;
};

Totals TotalsOf(const std::vector<AreaListing> &areas) {
  Totals totals;
  for (const AreaListing &area : areas) {
    totals.files += static_cast<int64_t>(area.files.size());
    for (const ListedFile &file : area.files)
      totals.bytes += file.described ? file.info.fileSize.get() : 0;
  }
  return totals;
}

std::string Plural(int64_t n, const char *one, const char *many) {
  return std::to_string(n) + ' ' + (n == 1 ? one : many);
}

std::string TotalLine(const std::vector<AreaListing> &areas) {
  const Totals totals = TotalsOf(areas);
  return "Total: " + Plural(totals.files, "file", "files") + ", " +
         Plural(totals.bytes, "byte", "bytes") + " in " +
         Plural(static_cast<int64_t>(areas.size()), "area", "areas");
}

constexpr const char *kUnreadableBase = "The file base of this area could not be read.";
constexpr const char *kNoFiles = "No files.";

std::string Utf8(std::string_view cp437) { return text::Cp437TextToUtf8(cp437); }

nlohmann::ordered_json FileJson(const ListedFile &file) {
  nlohmann::ordered_json j;
  j["position"] = file.position;
  j["fileName"] = Utf8(file.name());
  j["infoRecordNo"] = file.index.infoRecordNo.get();
  if (!file.described) {
    j["descriptionRecord"] = nullptr;
    return j;
  }
  const FileInfoRecord &info = file.info;
  j["description"] = Utf8(info.description.get());
  j["uploaderName"] = Utf8(info.uploaderName.get());
  j["uploaderNumber"] = info.uploaderNumber.get();
  j["uploadDate"] = Utf8(info.uploadDate.get());
  j["fileSize"] = info.fileSize.get();
  nlohmann::ordered_json lines = nlohmann::ordered_json::array();
  for (const auto &line : info.extendedLines)
    lines.push_back(Utf8(line.get()));
  j["extendedLines"] = std::move(lines);
  j["reservedText1"] = Utf8(info.reservedText1.get());
  j["reservedValue"] = info.reservedValue.get();
  j["reservedText2"] = Utf8(info.reservedText2.get());
  j["reservedByte"] = info.reservedByte;
  return j;
}

nlohmann::ordered_json AreaJson(const AreaListing &area) {
  nlohmann::ordered_json j;
  j["area"] = area.number;
  j["areaName"] = Utf8(area.name());
  j["filePath"] = Utf8(area.filePath());
  j["fileCount"] = area.record.fileCount.get();
  j["totalKilobytes"] = area.record.totalKilobytes.get();
  j["readable"] = area.ioResult == dos::kIoOk;
  nlohmann::ordered_json files = nlohmann::ordered_json::array();
  for (const ListedFile &file : area.files)
    files.push_back(FileJson(file));
  j["files"] = std::move(files);
  return j;
}

// Record text (code page 437) as HTML text.
std::string Html(std::string_view cp437) {
  std::string out;
  for (char c : Utf8(cp437)) {
    switch (c) {
    case '&':
      out += "&amp;";
      break;
    case '<':
      out += "&lt;";
      break;
    case '>':
      out += "&gt;";
      break;
    case '"':
      out += "&quot;";
      break;
    case '\'':
      out += "&#39;";
      break;
    default:
      out += c;
    }
  }
  return out;
}

constexpr const char *kHtmlHead = R"(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>File list</title>
<style>
body { font-family: sans-serif; margin: 1em 2em; }
table { border-collapse: collapse; margin-bottom: 2em; }
th, td { border: 1px solid #999; padding: 0.2em 0.5em; text-align: left; vertical-align: top; }
td.size { text-align: right; }
td.name, td.desc { font-family: monospace; white-space: pre-wrap; }
</style>
</head>
<body>
<h1>File list</h1>
)";

void AppendHtmlIndex(std::string &out, const std::vector<AreaListing> &areas) {
  out += "<ul class=\"areas\">\n";
  for (const AreaListing &area : areas)
    out += "<li><a href=\"#area-" + std::to_string(area.number) + "\">" + Html(AreaTitle(area)) +
           "</a> (" + Plural(static_cast<int64_t>(area.files.size()), "file", "files") + ")</li>\n";
  out += "</ul>\n";
}

void AppendHtmlRow(std::string &out, const ListedFile &file) {
  out += "<tr><td class=\"name\">" + Html(file.name()) + "</td>";
  if (!file.described) {
    out += "<td class=\"size\"></td><td></td><td class=\"desc\"></td></tr>\n";
    return;
  }
  out += "<td class=\"size\">" + std::to_string(file.info.fileSize.get()) + "</td>";
  out += "<td>" + Html(file.info.uploadDate.get()) + "</td>";
  out += "<td class=\"desc\">" + Html(file.info.description.get());
  for (std::size_t k = 0; k < ExtendedLineCount(file.info); ++k)
    out += "<br>" + Html(file.info.extendedLines[k].get());
  out += "</td></tr>\n";
}

void AppendHtmlArea(std::string &out, const AreaListing &area) {
  out += "<h2 id=\"area-" + std::to_string(area.number) + "\">" + Html(AreaTitle(area)) + "</h2>\n";
  if (area.ioResult != dos::kIoOk) {
    out += "<p>" + std::string(kUnreadableBase) + "</p>\n";
    return;
  }
  if (area.files.empty()) {
    out += "<p>" + std::string(kNoFiles) + "</p>\n";
    return;
  }
  out += "<table>\n<thead><tr><th>Name</th><th>Size</th><th>Date</th><th>Description</th></tr>"
         "</thead>\n<tbody>\n";
  for (const ListedFile &file : area.files)
    AppendHtmlRow(out, file);
  out += "</tbody>\n</table>\n";
}

} // namespace

std::string RenderFilesList(const AreaListing &area) {
  std::string out;
  AppendFilesList(out, area);
  return out;
}

std::string RenderAllList(const std::vector<AreaListing> &areas) {
  std::string out;
  std::size_t files = 0;
  for (const AreaListing &area : areas)
    files += area.files.size();
  // About two lines of 80 characters a file.
  out.reserve(files * 160);
  for (const AreaListing &area : areas) {
    const std::string title = AreaTitle(area);
    out.append(title).append(kCrLf).append(title.size(), '-').append(kCrLf);
    if (area.ioResult != dos::kIoOk)
      out += std::string(kUnreadableBase) + kCrLf;
    else if (area.files.empty())
      out += std::string(kNoFiles) + kCrLf;
    AppendFilesList(out, area);
    out += kCrLf;
  }
  return out + TotalLine(areas) + kCrLf;
}

std::string RenderJsonList(const std::vector<AreaListing> &areas) {
  nlohmann::ordered_json j;
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const AreaListing &area : areas)
    list.push_back(AreaJson(area));
  j["areas"] = std::move(list);
  const Totals totals = TotalsOf(areas);
  j["totalFiles"] = totals.files;
  j["totalBytes"] = totals.bytes;
  return j.dump(2) + "\n";
}

std::string RenderHtmlList(const std::vector<AreaListing> &areas) {
  std::string out = kHtmlHead;
  AppendHtmlIndex(out, areas);
  for (const AreaListing &area : areas)
    AppendHtmlArea(out, area);
  out += "<p>" + Html(TotalLine(areas)) + "</p>\n</body>\n</html>\n";
  return out;
}

bool WriteListFile(const std::string &path, std::string_view bytes, std::string &error) {
  std::string temporary = path + ".XXXXXX";
  const int fd = ::mkstemp(temporary.data());
  if (fd < 0) {
    error = "Cannot create a file beside " + path + ": " + std::strerror(errno);
    return false;
  }
  // A list that replaces one gets its owner, group and mode; a new one its directory's group and
  // mode (dos/file_access.h), not mkstemp's 0600 nor the runner's umask.
  const std::size_t slash = path.find_last_of('/');
  const std::optional<dos::FileAccess> replaced = dos::ReplacementAccessOf(path);
  const std::optional<dos::FileAccess> access =
      replaced ? replaced
               : dos::NewFileAccessIn(slash == std::string::npos ? "." : path.substr(0, slash + 1));
  // No flush to the disk before the rename: the rename alone keeps readers from a partial list,
  // and a list lost in a crash is made again by the next run.
  bool ok = (!access || dos::ApplyAccess(fd, *access)) &&
            dos::WriteFull(fd, bytes.data(), bytes.size());
  const int writeErrno = errno;
  ok = ::close(fd) == 0 && ok;
  if (ok && ::rename(temporary.c_str(), path.c_str()) == 0)
    return true;
  error = "Cannot write " + path + ": " + std::strerror(ok ? errno : writeErrno);
  ::unlink(temporary.c_str());
  return false;
}

} // namespace cvfb::reports
