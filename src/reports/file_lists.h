// Published file lists of the chosen areas: plain text in the layout boards publish, JSON of
// every field, and one self-contained HTML page. Rendering only builds text; WriteListFile puts
// it in place.
#pragma once

#include "filebase/area_listing.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace cvfb::reports {

// One area's list: per file the name padded to 12, the size, the upload date and the
// description, each extended line beneath, indented to the description's column. The bytes of
// the records as stored (code page 437); lines end in CR LF.
std::string RenderFilesList(const filebase::AreaListing &area);

// Every area's list behind a header naming the area, then one line with the totals; written
// area by area, as the JSON list is.
class AllListWriter {
public:
  using Sink = std::function<void(std::string_view)>;
  explicit AllListWriter(Sink sink) : sink_(std::move(sink)) {}
  void area(const filebase::AreaListing &area);
  void finish();

private:
  Sink sink_;
  int64_t files_ = 0, bytes_ = 0;
  std::size_t areas_ = 0;
};
std::string RenderAllList(const std::vector<filebase::AreaListing> &areas);

// Every area and every file with all their fields, texts in UTF-8, as one JSON document
// {"areas": [...], "totalFiles": N, "totalBytes": N}, indented as nlohmann's dump(2) indents,
// but each file on a line of its own.
// Written area by area, so a list of any size costs the memory of one area: `opening` is the
// document's start through a comma after the keys that go before "areas" ("{\n" for none),
// `closing` the keys that follow the totals through the closing brace and newline ("" for none).
class JsonListWriter {
public:
  using Sink = std::function<void(std::string_view)>;
  JsonListWriter(Sink sink, std::string_view opening = "{\n");
  void area(const filebase::AreaListing &area);
  void finish(std::string_view closing = "");

private:
  Sink sink_;
  std::string buffer_;
  bool first_ = true;
  int64_t files_ = 0, bytes_ = 0;
};
std::string RenderJsonList(const std::vector<filebase::AreaListing> &areas,
                           std::string_view opening = "{\n", std::string_view closing = "");

// One page in UTF-8 with an index of the areas and a table per area; every text of a record is
// escaped, so markup written by an uploader shows as text. No script and nothing fetched from
// elsewhere.
std::string RenderHtmlList(const std::vector<filebase::AreaListing> &areas);

// Writes `bytes` to the host file `path` through a new file beside it, renamed over `path` once
// complete, so a reader sees the old list or the new one, never part of one. False with a
// reason in `error`; the temporary is then gone and `path` as it was.
bool WriteListFile(const std::string &path, std::string_view bytes, std::string &error);

// The same, written piece by piece: a list of any size without holding it whole. Until commit
// succeeds, `path` is as it was; the temporary goes with the object.
class ListFile {
public:
  explicit ListFile(const std::string &path);
  ~ListFile();
  ListFile(const ListFile &) = delete;
  ListFile &operator=(const ListFile &) = delete;
  void write(std::string_view bytes);
  uint64_t written() const { return written_; }
  // Puts the list in place; false with the first failure's reason in `error`.
  bool commit(std::string &error);

private:
  void fail(int error);
  std::string path_, temporary_, error_;
  int fd_ = -1;
  bool committed_ = false;
  uint64_t written_ = 0;
};

} // namespace cvfb::reports
