/*
 * Turns area listings into plain text, JSON or an HTML page, and puts finished bytes in place on
 * the host. The helpers append to one growing string. AllListWriter and JsonListWriter hand each
 * area's piece to their sink and carry running totals, so area is called once per area and finish
 * last. Plain text keeps the record bytes in code page 437, while JSON and HTML convert them to
 * UTF-8. ListFile remembers its first error, so a caller can write piece after piece and look at
 * the result once, at commit.
 */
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
#include <sys/stat.h>
#include <unistd.h>

namespace cvfb::reports {

using namespace filebase;

namespace {

constexpr const char *kCrLf = "\r\n";
// These widths are minimums: a longer value is written whole and pushes the rest of its line to
// the right. With one space after each column, the description starts at 12 + 1 + 10 + 1 + 10 + 1
// = 35.
constexpr std::size_t kNameWidth = 12;
constexpr std::size_t kSizeWidth = 10;
constexpr std::size_t kDateWidth = 10;
// Extended lines start where the description does.
constexpr std::size_t kDescriptionColumn = kNameWidth + 1 + kSizeWidth + 1 + kDateWidth + 1;

// The text starts at bytes[1], behind the first byte. The view points into the record, so it must
// not outlive it, and its bytes are still code page 437.
template <std::size_t N> std::string_view View(const bbsdata::PascalText<N> &text) {
  return {reinterpret_cast<const char *>(text.bytes.data() + 1), text.length()};
}

void AppendPadded(std::string &out, std::string_view text, std::size_t width) {
  out.append(text);
  // The sizes are unsigned, so without this test a text longer than the width would wrap to a huge
  // count of spaces.
  if (text.size() < width)
    out.append(width - text.size(), ' ');
}

void AppendRightAligned(std::string &out, int64_t value, std::size_t width) {
  char digits[24];
  // An int64_t takes at most 20 characters with its sign, so 24 are enough and ec needs no check.
  // 1234567 in a width of 10 gets three spaces before it.
  const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value);
  const auto n = static_cast<std::size_t>(end - digits);
  if (n < width)
    out.append(width - n, ' ');
  out.append(digits, n);
}

// How many extended lines to show: up to the last that holds text, blank ones between kept as
// laid out.
std::size_t ExtendedLineCount(const FileInfoRecord &info) {
  // Counts down from the end: "Line one", "", "Line three", "", "" gives 3, and a record of blank
  // lines gives 0. Testing count first keeps the index from wrapping below zero.
  std::size_t count = kExtendedLineCount;
  while (count > 0 && info.extendedLines[count - 1].length() == 0)
    --count;
  return count;
}

void AppendFileLines(std::string &out, const ListedFile &file) {
  // Without a description record just the index entry is known, so the line is the bare name, with
  // no padding and no blank columns.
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
    // A blank line between two others becomes a bare CR LF, without the 35 spaces of indent.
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

// A file without its description record counts as a file but adds 0 bytes. The sizes are those
// stated in the records, not measured on the host.
void AddTotals(Totals &totals, const AreaListing &area) {
  totals.files += static_cast<int64_t>(area.files.size());
  for (const ListedFile &file : area.files)
    totals.bytes += file.described ? file.info.fileSize.get() : 0;
}

Totals TotalsOf(const std::vector<AreaListing> &areas) {
  Totals totals;
  for (const AreaListing &area : areas)
    AddTotals(totals, area);
  return totals;
}

std::string Plural(int64_t n, const char *one, const char *many) {
  return std::to_string(n) + ' ' + (n == 1 ? one : many);
}

// Carries no line ending, since the text list adds CR LF and the HTML page its own closing markup.
std::string TotalLine(const Totals &totals, std::size_t areas) {
  return "Total: " + Plural(totals.files, "file", "files") + ", " +
         Plural(totals.bytes, "byte", "bytes") + " in " +
         Plural(static_cast<int64_t>(areas), "area", "areas");
}

std::string TotalLine(const std::vector<AreaListing> &areas) {
  return TotalLine(TotalsOf(areas), areas.size());
}

constexpr const char *kUnreadableBase = "The file base of this area could not be read.";
constexpr const char *kNoFiles = "No files.";

std::string Utf8(std::string_view cp437) { return text::Cp437TextToUtf8(cp437); }

// A JSON string of a record's text (code page 437), converted to UTF-8 and escaped as
// nlohmann's dump escapes.
void AppendEscaped(std::string &out, std::string_view utf8) {
  for (char c : utf8) {
    switch (c) {
    case '"':
      out += "\\\"";
      break;
    case '\\':
      out += "\\\\";
      break;
    case '\n':
      out += "\\n";
      break;
    case '\r':
      out += "\\r";
      break;
    case '\t':
      out += "\\t";
      break;
    case '\b':
      out += "\\b";
      break;
    case '\f':
      out += "\\f";
      break;
    default:
      if (static_cast<unsigned char>(c) < 0x20) {
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned char>(c));
        out += escaped;
      } else {
        out += c;
      }
    }
  }
}

void AppendJsonText(std::string &out, std::string_view cp437) {
  // Runs of printable ASCII other than the two JSON escapes, most of every board text, are the
  // same bytes in UTF-8 and go over whole; the rest is converted and escaped one by one.
  const auto plain = [](char c) { return c >= 0x20 && c < 0x7F && c != '"' && c != '\\'; };
  out += '"';
  // Each round copies a run, which may be empty, and then converts the one byte that ended it, so
  // i moves forward every time. For "Caf", the byte 0x82 and " menu", the first run is copied,
  // 0x82 is converted alone and the second run is copied in the next round.
  for (std::size_t i = 0; i < cp437.size();) {
    std::size_t run = i;
    while (run < cp437.size() && plain(cp437[run]))
      ++run;
    out.append(cp437, i, run - i);
    if (run < cp437.size())
      AppendEscaped(out, text::Cp437ToUtf8(static_cast<uint8_t>(cp437[run++])));
    i = run;
  }
  out += '"';
}

void AppendNumber(std::string &out, int64_t value) {
  char digits[24];
  const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, end);
}

// `"key": ` at `indent` spaces, after the comma and line break that end the key before.
void AppendKey(std::string &out, std::size_t indent, std::string_view key, bool first = false) {
  // The comma comes with the key that follows, so the last value of an object needs no special
  // treatment.
  out += first ? "\n" : ",\n";
  out.append(indent, ' ');
  out += '"';
  out += key;
  out += "\": ";
}

// `"key": ` after the comma that ends the key before, on the same line.
void AppendInlineKey(std::string &out, std::string_view key, bool first = false) {
  if (!first)
    out += ", ";
  out += '"';
  out += key;
  out += "\": ";
}

// One file on one line: a list of many thousand files stays short to write, to read and to grep.
void AppendFileJson(std::string &out, const ListedFile &file) {
  out.append(8, ' ');
  out += '{';
  AppendInlineKey(out, "recordNumber", true);
  // position counts from 0, recordNumber from 1.
  AppendNumber(out, file.position + 1);
  AppendInlineKey(out, "fileName");
  AppendJsonText(out, View(file.index.fileName));
  AppendInlineKey(out, "infoRecordNo");
  AppendNumber(out, file.index.infoRecordNo.get());
  // The null takes the place of the description fields, so a reader can tell an absent record from
  // one whose texts are blank.
  if (!file.described) {
    AppendInlineKey(out, "descriptionRecord");
    out += "null}";
    return;
  }
  const FileInfoRecord &info = file.info;
  AppendInlineKey(out, "description");
  AppendJsonText(out, View(info.description));
  AppendInlineKey(out, "uploaderName");
  AppendJsonText(out, View(info.uploaderName));
  AppendInlineKey(out, "uploaderNumber");
  AppendNumber(out, info.uploaderNumber.get());
  AppendInlineKey(out, "uploadDate");
  AppendJsonText(out, View(info.uploadDate));
  AppendInlineKey(out, "fileSize");
  AppendNumber(out, info.fileSize.get());
  AppendInlineKey(out, "extendedLines");
  out += '[';
  // Trailing blank lines are written too, so an element's index is the line's place in the record.
  // The text and HTML lists stop at ExtendedLineCount instead.
  for (std::size_t k = 0; k < kExtendedLineCount; ++k) {
    if (k > 0)
      out += ", ";
    AppendJsonText(out, View(info.extendedLines[k]));
  }
  out += ']';
  AppendInlineKey(out, "reservedText1");
  AppendJsonText(out, View(info.reservedText1));
  AppendInlineKey(out, "reservedValue");
  AppendNumber(out, info.reservedValue.get());
  AppendInlineKey(out, "reservedText2");
  AppendJsonText(out, View(info.reservedText2));
  AppendInlineKey(out, "reservedByte");
  AppendNumber(out, info.reservedByte);
  out += '}';
}

// Begins at the indent of the brace and ends without a line break. JsonListWriter supplies what
// goes between areas, as it knows whether one came before.
void AppendAreaJson(std::string &out, const AreaListing &area) {
  constexpr std::size_t kKey = 6; // the keys of an area inside areas[]
  out.append(kKey - 2, ' ');
  out += '{';
  AppendKey(out, kKey, "area", true);
  AppendNumber(out, area.number);
  AppendKey(out, kKey, "areaName");
  AppendJsonText(out, View(area.record.areaName));
  AppendKey(out, kKey, "filePath");
  AppendJsonText(out, View(area.record.filePath));
  // This count and the kilobytes below are the area record's own figures, not sums over
  // area.files, so they can differ from what is listed.
  AppendKey(out, kKey, "fileCount");
  AppendNumber(out, area.record.fileCount.get());
  AppendKey(out, kKey, "totalKilobytes");
  AppendNumber(out, area.record.totalKilobytes.get());
  // Tells a base that could not be read from one without files, since an empty "files" array by
  // itself could mean either.
  AppendKey(out, kKey, "readable");
  out += area.ioResult == dos::kIoOk ? "true" : "false";
  AppendKey(out, kKey, "files");
  if (area.files.empty()) {
    out += "[]";
  } else {
    out += "[\n";
    for (std::size_t i = 0; i < area.files.size(); ++i) {
      AppendFileJson(out, area.files[i]);
      out += i + 1 < area.files.size() ? ",\n" : "\n";
    }
    out.append(kKey, ' ');
    out += ']';
  }
  out += '\n';
  out.append(kKey - 2, ' ');
  out += '}';
}

// Record text (code page 437) as HTML text.
std::string Html(std::string_view cp437) {
  std::string out;
  // Going byte by byte is enough: in UTF-8 the bytes of a multi-byte character are all 0x80 or
  // higher, so none of them matches a case below. With both kinds of quote escaped, the result
  // could stand in an attribute value as well.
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

// Leaves the body element open for RenderHtmlList to close. The charset has to agree with the
// UTF-8 that Html returns, and pre-wrap keeps runs of spaces in names and descriptions.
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
  // The link target has to match the id that AppendHtmlArea gives its heading; change one and the
  // index no longer leads to the tables.
  for (const AreaListing &area : areas)
    out += "<li><a href=\"#area-" + std::to_string(area.number) + "\">" + Html(AreaTitle(area)) +
           "</a> (" + Plural(static_cast<int64_t>(area.files.size()), "file", "files") + ")</li>\n";
  out += "</ul>\n";
}

void AppendHtmlRow(std::string &out, const ListedFile &file) {
  out += "<tr><td class=\"name\">" + Html(file.name()) + "</td>";
  if (!file.described) {
    // Still four cells, so that the row fills the table's columns.
    out += "<td class=\"size\"></td><td></td><td class=\"desc\"></td></tr>\n";
    return;
  }
  out += "<td class=\"size\">" + std::to_string(file.info.fileSize.get()) + "</td>";
  out += "<td>" + Html(file.info.uploadDate.get()) + "</td>";
  out += "<td class=\"desc\">" + Html(file.info.description.get());
  // A blank line between two others still adds its break, so the gap shows on the page.
  for (std::size_t k = 0; k < ExtendedLineCount(file.info); ++k)
    out += "<br>" + Html(file.info.extendedLines[k].get());
  out += "</td></tr>\n";
}

void AppendHtmlArea(std::string &out, const AreaListing &area) {
  out += "<h2 id=\"area-" + std::to_string(area.number) + "\">" + Html(AreaTitle(area)) + "</h2>\n";
  // Comes before the test for no files, so that a base that failed to read is not described as
  // empty.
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

// Adds no header and no message, so an area without files gives an empty string.
std::string RenderFilesList(const AreaListing &area) {
  std::string out;
  AppendFilesList(out, area);
  return out;
}

void AllListWriter::area(const AreaListing &area) {
  std::string out;
  // About two lines of 80 characters a file.
  out.reserve(area.files.size() * 160 + 200);
  const std::string title = AreaTitle(area);
  // The title is in code page 437, one byte a character, so its size is also its width: "Area 1:
  // Utilities" gets 17 dashes.
  out.append(title).append(kCrLf).append(title.size(), '-').append(kCrLf);
  if (area.ioResult != dos::kIoOk)
    out += std::string(kUnreadableBase) + kCrLf;
  else if (area.files.empty())
    out += std::string(kNoFiles) + kCrLf;
  AppendFilesList(out, area);
  out += kCrLf;
  // The running sums pass through a Totals so that AddTotals alone decides what counts, here and
  // in TotalsOf.
  Totals totals{files_, bytes_};
  AddTotals(totals, area);
  files_ = totals.files;
  bytes_ = totals.bytes;
  ++areas_;
  // The view points into a local string and is valid during this call alone; a sink that wants to
  // keep the text must copy it.
  sink_(out);
}

// Without an area before it, this gives "Total: 0 files, 0 bytes in 0 areas".
void AllListWriter::finish() { sink_(TotalLine(Totals{files_, bytes_}, areas_) + kCrLf); }

std::string RenderAllList(const std::vector<AreaListing> &areas) {
  std::string out;
  AllListWriter writer([&](std::string_view piece) { out.append(piece); });
  for (const AreaListing &area : areas)
    writer.area(area);
  writer.finish();
  return out;
}

// Nothing reaches the sink yet. The opening waits in buffer_ and goes out with the first area, or
// with finish if there is none.
JsonListWriter::JsonListWriter(Sink sink, std::string_view opening) : sink_(std::move(sink)) {
  buffer_.append(opening);
  buffer_ += "  \"areas\": [";
}

void JsonListWriter::area(const AreaListing &area) {
  // The separator goes before an area, because a writer fed one area at a time cannot tell which
  // is the last.
  buffer_ += first_ ? "\n" : ",\n";
  first_ = false;
  AppendAreaJson(buffer_, area);
  for (const ListedFile &file : area.files)
    bytes_ += file.described ? file.info.fileSize.get() : 0;
  files_ += static_cast<int64_t>(area.files.size());
  sink_(buffer_);
  // Without this the next piece would repeat what the sink has just received.
  buffer_.clear();
}

void JsonListWriter::finish(std::string_view closing) {
  // With no area the array closes at once as []; otherwise the bracket gets a line of its own at
  // the indent of its key.
  if (!first_) {
    buffer_ += "\n  ";
  }
  buffer_ += "]";
  AppendKey(buffer_, 2, "totalFiles");
  AppendNumber(buffer_, files_);
  AppendKey(buffer_, 2, "totalBytes");
  AppendNumber(buffer_, bytes_);
  // A closing that is not empty follows a comma, so it must start with a key and bring the final
  // brace itself.
  if (closing.empty()) {
    buffer_ += "\n}\n";
  } else {
    buffer_ += ",\n";
    buffer_.append(closing);
  }
  sink_(buffer_);
  buffer_.clear();
}

std::string RenderJsonList(const std::vector<AreaListing> &areas, std::string_view opening,
                           std::string_view closing) {
  std::string out;
  JsonListWriter writer([&](std::string_view piece) { out.append(piece); }, opening);
  for (const AreaListing &area : areas)
    writer.area(area);
  writer.finish(closing);
  return out;
}

std::string RenderHtmlList(const std::vector<AreaListing> &areas) {
  std::string out = kHtmlHead;
  AppendHtmlIndex(out, areas);
  for (const AreaListing &area : areas)
    AppendHtmlArea(out, area);
  out += "<p>" + Html(TotalLine(areas)) + "</p>\n</body>\n</html>\n";
  return out;
}

// The temporary lies beside `path` because a rename replaces a file in one step within a single
// file system. mkstemp puts the real name over the X's inside temporary_, which is why it gets
// data().
ListFile::ListFile(const std::string &path) : path_(path), temporary_(path + ".XXXXXX") {
  fd_ = ::mkstemp(temporary_.data());
  if (fd_ < 0) {
    error_ = "Cannot create a file beside " + path + ": " + std::strerror(errno);
    // No file was made, so the destructor must find no name to unlink.
    temporary_.clear();
    return;
  }
  // A list that replaces one gets its owner, group and mode; a new one its directory's group and
  // mode (dos/file_access.h), not mkstemp's 0600 nor the runner's umask.
  const std::size_t slash = path.find_last_of('/');
  const std::optional<dos::FileAccess> replaced = dos::ReplacementAccessOf(path);
  // The slash stays with the directory: "/list.txt" gives "/", where cutting it off would leave an
  // empty path. A bare "list.txt" gives ".".
  const std::optional<dos::FileAccess> access =
      replaced ? replaced
               : dos::NewFileAccessIn(slash == std::string::npos ? "." : path.substr(0, slash + 1));
  // A failure is remembered rather than thrown: write then skips its bytes and commit returns
  // false without renaming.
  if (access && !dos::ApplyAccess(fd_, *access)) {
    fail(errno);
  }
}

// Cleans up when commit was not called or did not succeed. After a successful rename there is no
// temporary left to remove, hence the test of committed_.
ListFile::~ListFile() {
  if (fd_ >= 0) {
    ::close(fd_);
  }
  if (!committed_ && !temporary_.empty()) {
    ::unlink(temporary_.c_str());
  }
}

// Keeps the first error, as later ones may just follow from it. The code is passed by value
// because building the message could change errno.
void ListFile::fail(int error) {
  if (error_.empty()) {
    error_ = "Cannot write " + path_ + ": " + std::strerror(error);
  }
}

void ListFile::write(std::string_view bytes) {
  // Counts the bytes handed in, including those skipped after an earlier error.
  written_ += bytes.size();
  if (error_.empty() && !dos::WriteFull(fd_, bytes.data(), bytes.size())) {
    fail(errno);
  }
}

bool ListFile::commit(std::string &error) {
  // No flush to the disk before the rename: the rename alone keeps readers from a partial list,
  // and a list lost in a crash is made again by the next run.
  if (error_.empty()) {
    const int fd = fd_;
    // Given up before the close, so that the destructor does not close the same number again, even
    // if this close fails.
    fd_ = -1;
    // close can report a write error that the writes did not, so it has to succeed before the
    // rename replaces the old list.
    if (::close(fd) != 0) {
      fail(errno);
    } else if (::rename(temporary_.c_str(), path_.c_str()) != 0) {
      fail(errno);
    } else {
      committed_ = true;
    }
  }
  // Empty on success, which also clears an older message in the caller's string.
  error = error_;
  return committed_;
}

// No check is needed between the steps: a failure in the constructor makes write do nothing and
// comes out of commit.
bool WriteListFile(const std::string &path, std::string_view bytes, std::string &error) {
  ListFile file(path);
  file.write(bytes);
  return file.commit(error);
}

} // namespace cvfb::reports
