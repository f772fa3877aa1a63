/*
 * Compares a surveyed base with its directory and its area record, and turns each disagreement
 * into a finding that says what was expected and what was found. The checks run from the outside
 * in: files and pack leftovers, then sizes and totals, index records, descriptions, and last the
 * directory entries the index does not list. Everything after the first step needs the survey's
 * tables and is skipped when the base could not be read. The helpers at the end test and clamp
 * length bytes and judge file names.
 */
#include "maintenance/check.h"

#include "dos/host_io.h"
#include "filebase/base_files.h"
#include "maintenance/base_survey.h"

#include <algorithm>
#include <unordered_set>

namespace cvfb::maintenance {

using namespace filebase;

namespace {

// Byte 0 holds the text's length and N is the room behind it. The raw byte is compared because a
// length beyond the field is the very thing looked for: 13 in a field of 12 is true, 12 is not.
template <std::size_t N> bool BeyondCapacity(const bbsdata::PascalText<N> &text) {
  return text.bytes[0] > N;
}

// Stores what length() reports in the length byte. The characters themselves are not touched.
template <std::size_t N> void Clamp(bbsdata::PascalText<N> &text) {
  text.bytes[0] = static_cast<uint8_t>(text.length());
}

// The text fields of a description record the editor reads, by name.
template <typename Record, typename Visit> void ForEachTextField(Record &record, Visit visit) {
  visit("description", record.description);
  visit("uploaderName", record.uploaderName);
  visit("uploadDate", record.uploadDate);
  // Must hold a name for each of the kExtendedLineCount lines, as the loop indexes it by line.
  static constexpr const char *kLines[] = {"extendedLine1", "extendedLine2", "extendedLine3",
                                           "extendedLine4", "extendedLine5"};
  for (std::size_t k = 0; k < kExtendedLineCount; ++k) {
    visit(kLines[k], record.extendedLines[k]);
  }
}

std::string Num(int64_t n) { return std::to_string(n); }

// Cuts behind the last backslash, slash or colon, so both "C:\DATA\7.idx" and "C:7.idx" give
// "7.idx". A path without any of them comes back whole.
std::string BaseName(std::string_view path) {
  const std::size_t cut = path.find_last_of("\\/:");
  return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

// Holds references only, so everything handed to it must outlive run(). It changes the report and
// leaves the survey as it is.
class Checker {
public:
  Checker(dos::Dos &dos, const bbsdata::AreaRecord &record, const BaseSurvey &survey,
          CheckReport &report, const CheckProgress &progress)
      : dos_(dos), record_(record), s_(survey), report_(report), progress_(progress) {}

  // The order of these calls is the order of the findings in the report. checkFiles comes before
  // the test of `read`, so that a base that cannot be read still gets its reasons reported.
  void run() {
    checkFiles();
    if (!s_.read) {
      return;
    }
    report_.baseRead = true;
    report_.indexRecords = static_cast<int64_t>(s_.index.size());
    checkSizes();
    checkTotals();
    for (std::size_t p = 0; p < s_.index.size(); ++p) {
      checkIndexRecord(static_cast<int64_t>(p));
      // Reports after each full block and after the last record: 250 records in blocks of 100 give
      // calls at 100, 200 and 250. An empty index gives none.
      if (progress_ && ((p + 1) % kBlockRecords == 0 || p + 1 == s_.index.size())) {
        progress_(static_cast<int64_t>(p + 1), static_cast<int64_t>(s_.index.size()));
      }
    }
    // Takes back the true set above when the description file fails on this second read. Findings
    // made so far stay, and the unlisted files are still checked, since they need only the index
    // and the listing.
    report_.baseRead = checkDescriptions();
    checkUnlisted();
  }

private:
  // A position or description number of -1 means that the finding has none. Positions count from
  // 0, while record numbers in the texts count from 1, hence the + 1 where they are built.
  void add(FindingKind kind, int64_t position, int64_t infoRecordNo, std::string name,
           std::string expected, std::string found) {
    report_.findings.push_back(Finding{kind, position, infoRecordNo, std::move(name),
                                       std::move(expected), std::move(found)});
  }

  void checkFiles() {
    const std::string filePath = record_.filePath.get();
    if (!s_.directoryListed) {
      add(FindingKind::kAreaDirectoryMissing, -1, -1, filePath, "a directory that can be listed",
          dos_.exists(filePath) ? "it cannot be listed" : "it is missing");
    }
    // The path is the one the survey chose, so with an interrupted pack the finding may name a
    // temporary. Asking whether it exists tells a file that is there but could not be opened from
    // one that is gone.
    const auto missing = [&](const std::string &path, bool opened) {
      if (!opened) {
        add(FindingKind::kBaseMissing, -1, -1, BaseName(path), "a file of the base",
            dos_.exists(path) ? "it cannot be read" : "it is missing");
      }
    };
    missing(s_.indexPath, s_.indexOpened);
    missing(s_.infoPath, s_.infoOpened);
    checkLeftovers();
  }

  // Gives at most one finding for all leftovers, and sets the report's flag for finishing or
  // undoing the pack. The order of the branches matters: the journal decides first, and n.ibh is
  // looked at without it only afterwards.
  void checkLeftovers() {
    const std::string ibi = BaseName(s_.paths.newIndex), ibh = BaseName(s_.paths.newInfo);
    const std::string ibj = BaseName(s_.journalPath);
    if (s_.journal && s_.packWouldFinish) {
      report_.packWouldFinish = true;
      add(FindingKind::kPackLeftovers, -1, -1, s_.infoTemporary ? ibj + " " + ibh : ibj,
          "no temporaries of a pack",
          s_.infoTemporary ? "a pack stopped between its two renames; a repair finishes it "
                             "(checked here with " +
                                 ibh + " as the description file)"
                           : "a pack stopped after its renames; a repair finishes it");
    } else if (s_.journal) {
      report_.packWouldUndo = true;
      add(FindingKind::kPackLeftovers, -1, -1,
          ibj + (s_.infoTemporary ? " " + ibh : "") + " " + ibi, "no temporaries of a pack",
          "a pack stopped before it replaced anything; a repair removes them");
    } else if (s_.infoTemporary) {
      report_.packWouldUndo = true;
      add(FindingKind::kPackLeftovers, -1, -1, s_.indexTemporary ? ibh + " " + ibi : ibh,
          "no temporaries of a pack",
          "a pack stopped before it replaced anything; a repair removes them");
    } else if (s_.packWouldFinish) {
      report_.packWouldFinish = true;
      add(FindingKind::kPackLeftovers, -1, -1, ibi, "no temporaries of a pack",
          "a pack stopped between its two renames; a repair finishes it (checked here as the "
          "index)");
    } else if (s_.indexTemporary) {
      add(FindingKind::kPackLeftovers, -1, -1, ibi, "no temporaries of a pack",
          "no complete index of the description file in place; a repair removes it");
    }
  }

  void checkSizes() {
    const auto partial = [&](const std::string &path, int64_t bytes, std::size_t size) {
      // With records of 100 bytes, a file of 250 leaves a rest of 50, which is reported. The
      // counts used elsewhere cover whole records only.
      if (const int64_t rest = bytes % static_cast<int64_t>(size); rest != 0) {
        add(FindingKind::kPartialRecord, -1, -1, BaseName(path),
            "whole records of " + Num(static_cast<int64_t>(size)) + " bytes",
            Num(rest) + " bytes behind the last whole record");
      }
    };
    partial(s_.indexPath, s_.indexBytes, sizeof(FileIndexRecord));
    partial(s_.infoPath, s_.infoBytes, sizeof(FileInfoRecord));
    // Description record 0 is the header, so 3 index records call for 4 description records.
    const int64_t wanted = static_cast<int64_t>(s_.index.size()) + 1;
    if (s_.infoCount != wanted) {
      add(FindingKind::kDescriptionCount, -1, -1, BaseName(s_.infoPath),
          Num(wanted) + " records (the header and one per index record)",
          Num(s_.infoCount) + " records");
    }
  }

  // Works out both totals from the index and the listing and stores them in the report, whether or
  // not the area record agrees.
  void checkTotals() {
    const auto records = static_cast<int64_t>(s_.index.size());
    int64_t kilobytes = 0;
    for (std::size_t p = 0; p < s_.index.size(); ++p) {
      // A file without a size is passed on as -1, leaving its share to KilobytesOf. The sum runs
      // over index records, so a file listed twice is added twice.
      kilobytes += bbsdata::KilobytesOf(s_.sizeOf(static_cast<int64_t>(p)).value_or(-1));
    }
    report_.fileCount = CappedFileCount(records);
    report_.totalKilobytes = CappedKilobytes(kilobytes);
    // Tests the real count, because the capped one stored above would hide an index that is too
    // long.
    if (records > kMaxFileCount) {
      add(FindingKind::kFileCountOverLimit, -1, -1, "",
          "at most " + Num(kMaxFileCount) + " index records", Num(records) + " index records");
    }
    if (record_.fileCount.get() != report_.fileCount) {
      add(FindingKind::kFileCount, -1, -1, bbsdata::kAreaFileName, Num(report_.fileCount),
          Num(record_.fileCount.get()));
    }
    // Without a listing every file would count as missing: no total to compare with.
    if (s_.directoryListed && record_.totalKilobytes.get() != report_.totalKilobytes) {
      add(FindingKind::kTotalKilobytes, -1, -1, bbsdata::kAreaFileName, Num(report_.totalKilobytes),
          Num(record_.totalKilobytes.get()));
    }
  }

  // Judges one index record in three independent steps: the description it names, its file name,
  // and the file itself. One record can therefore give several findings.
  void checkIndexRecord(int64_t p) {
    const FileIndexRecord &record = s_.index[static_cast<std::size_t>(p)];
    const std::string name = record.fileName.get();
    const int64_t no = record.infoRecordNo.get();
    const std::string range = "1 to " + Num(s_.infoCount - 1);
    // Negative numbers are reported under the same kind as zero.
    if (no <= 0) {
      add(FindingKind::kInfoRecordNoZero, p, no, name, range, Num(no));
    } else if (no >= s_.infoCount) {
      // The two tests before leave `no` between 1 and infoCount - 1, so it is a valid slot. That
      // slot cannot hold -1, because this record names the description itself, so `owner` is also
      // a valid index position. Moving this test up would break both.
      add(FindingKind::kInfoRecordNoPastEnd, p, no, name, range, Num(no));
    } else if (const int64_t owner = s_.owner[static_cast<std::size_t>(no)]; owner != p) {
      add(FindingKind::kInfoRecordNoShared, p, no, name, "a description record of its own",
          "description record " + Num(no) + ", named by record " + Num(owner + 1) + " (" +
              s_.index[static_cast<std::size_t>(owner)].fileName.get() + ")");
    }
    const bool nameCut = BeyondCapacity(record.fileName);
    if (nameCut) {
      add(FindingKind::kLengthBeyondField, p, -1, name, "fileName: at most 12 characters",
          "a length byte of " + Num(record.fileName.bytes[0]));
    }
    // A name whose length byte is too large has been reported already, so a bad name is not added
    // for the same record.
    const auto bad = BadDosNameReason(name);
    if (bad && !nameCut) {
      add(FindingKind::kBadFileName, p, -1, name, "a name a DOS file can have", *bad);
    }
    // Only the first record of a name goes on to the file tests. A missing file listed by records
    // 3 and 7 is reported missing once, for record 3, and listed twice for record 7.
    const int64_t first = s_.firstOfName[static_cast<std::size_t>(p)];
    if (first != p) {
      add(FindingKind::kListedTwice, p, -1, name, "one index record per file",
          "listed by record " + Num(first + 1) + " too");
    } else if (s_.directoryListed && !bad && s_.files.links().count(dos::AsciiUpper(name)) != 0) {
      add(FindingKind::kFileIsLink, p, -1, name, "a file of " + record_.filePath.get(),
          "a symbolic link, not followed");
    } else if (s_.directoryListed && !bad && !s_.sizeOf(p)) {
      add(FindingKind::kFileMissing, p, -1, name, "in " + record_.filePath.get(), "missing");
    }
  }

  // Reads the description file once, front to back: the fields of every record an index record
  // names, and the records none names.
  bool checkDescriptions() {
    return ForEachDescription(dos_, s_, [this](int64_t no, const FileInfoRecord &record) {
      checkDescription(no, record);
    });
  }

  void checkDescription(int64_t no, const FileInfoRecord &record) {
    // ForEachDescription passes numbers from 1 to infoCount - 1, and `owner` has infoCount slots,
    // so the lookup stays in range.
    const int64_t owner = s_.owner[static_cast<std::size_t>(no)];
    // A description that no index record names gives this one finding, and its length bytes are
    // not tested.
    if (owner < 0) {
      add(FindingKind::kUnnamedDescription, -1, no, "", "named by an index record",
          "named by none: \"" + record.description.get() + "\"");
      return;
    }
    const std::string name = s_.index[static_cast<std::size_t>(owner)].fileName.get();
    // Findings go to the first index record naming the description, so a shared one is not
    // reported again for the others.
    for (const char *field : FieldsBeyondCapacity(record)) {
      add(FindingKind::kLengthBeyondField, owner, no, name,
          std::string(field) + ": a length byte within its field", "beyond it");
    }
  }

  // The reverse of the index check: it starts from the directory and looks for names the index
  // lacks. Without a listing there is nothing to compare.
  void checkUnlisted() {
    if (!s_.directoryListed) {
      return;
    }
    std::unordered_set<std::string> listed;
    listed.reserve(s_.index.size());
    for (const FileIndexRecord &record : s_.index) {
      // Upper case here must match the names in the listing, which are looked up as they stand.
      listed.insert(dos::AsciiUpper(record.fileName.get()));
    }
    std::vector<std::string> unlisted;
    for (const auto &[name, size] : s_.files.entries()) {
      if (listed.count(name) == 0) {
        unlisted.push_back(name);
      }
    }
    // Sorted so that the findings come in a fixed order, whatever order entries() gives.
    std::sort(unlisted.begin(), unlisted.end());
    for (const std::string &name : unlisted) {
      add(FindingKind::kFileUnlisted, -1, -1, name, "listed in the base",
          "in " + record_.filePath.get() + ", not listed");
    }
    // Links that are listed were handled with their index records, so only the others are added
    // here.
    for (const std::string &name : s_.files.links()) {
      if (listed.count(name) == 0) {
        add(FindingKind::kFileIsLink, -1, -1, name, "a file of " + record_.filePath.get(),
            "a symbolic link, not listed and not followed");
      }
    }
  }

  dos::Dos &dos_;
  const bbsdata::AreaRecord &record_;
  const BaseSurvey &s_;
  CheckReport &report_;
  const CheckProgress &progress_;
};

} // namespace

// The switch has no default, which lets a compiler warn about a kind without a name. A value
// outside the cases gives an empty string, not null.
const char *FindingKindName(FindingKind kind) {
  switch (kind) {
  case FindingKind::kAreaDirectoryMissing:
    return "area-directory-missing";
  case FindingKind::kBaseMissing:
    return "base-missing";
  case FindingKind::kPackLeftovers:
    return "pack-leftovers";
  case FindingKind::kPartialRecord:
    return "partial-record";
  case FindingKind::kDescriptionCount:
    return "description-count";
  case FindingKind::kFileCount:
    return "file-count";
  case FindingKind::kFileCountOverLimit:
    return "file-count-over-limit";
  case FindingKind::kTotalKilobytes:
    return "total-kilobytes";
  case FindingKind::kInfoRecordNoZero:
    return "info-record-zero";
  case FindingKind::kInfoRecordNoPastEnd:
    return "info-record-past-end";
  case FindingKind::kInfoRecordNoShared:
    return "info-record-shared";
  case FindingKind::kLengthBeyondField:
    return "length-beyond-field";
  case FindingKind::kBadFileName:
    return "bad-file-name";
  case FindingKind::kListedTwice:
    return "listed-twice";
  case FindingKind::kFileMissing:
    return "file-missing";
  case FindingKind::kFileIsLink:
    return "file-is-link";
  case FindingKind::kFileUnlisted:
    return "file-unlisted";
  case FindingKind::kUnnamedDescription:
    return "unnamed-description";
  case FindingKind::kArchiveDamaged:
    return "archive-damaged";
  }
  return "";
}

// Surveys and checks in one call. lastIoResult is saved before the survey, because the survey's
// file calls may change it too. The survey ends with this call, and the report holds its own
// strings.
CheckReport CheckFileBase(dos::Dos &dos, std::string_view dataDir, unsigned area,
                          const bbsdata::AreaRecord &record, const CheckProgress &progress) {
  const uint16_t before = dos.lastIoResult;
  BaseSurvey survey(dataDir, area);
  SurveyBase(dos, record.filePath.get(), survey);
  CheckReport report = CheckSurveyedBase(dos, record, survey, progress);
  dos.lastIoResult = before;
  return report;
}

// For a caller that already holds a survey. It must come from SurveyBase with this record's
// directory, since names and sizes are compared with that listing. It saves lastIoResult itself,
// as such a caller does not go through CheckFileBase.
CheckReport CheckSurveyedBase(dos::Dos &dos, const bbsdata::AreaRecord &record,
                              const BaseSurvey &survey, const CheckProgress &progress) {
  const uint16_t before = dos.lastIoResult;
  CheckReport report;
  report.directoryListed = survey.directoryListed;
  Checker(dos, record, survey, report, progress).run();
  dos.lastIoResult = before;
  return report;
}

// An index record has a single text field, so the result is empty or holds one name.
std::vector<const char *> FieldsBeyondCapacity(const FileIndexRecord &record) {
  if (BeyondCapacity(record.fileName)) {
    return {"fileName"};
  }
  return {};
}

// Names come in the order of ForEachTextField. An empty result means that every length byte fits
// its field.
std::vector<const char *> FieldsBeyondCapacity(const FileInfoRecord &record) {
  std::vector<const char *> fields;
  ForEachTextField(record, [&](const char *name, const auto &text) {
    if (BeyondCapacity(text)) {
      fields.push_back(name);
    }
  });
  return fields;
}

void ClampLengths(FileIndexRecord &record) { Clamp(record.fileName); }

// Goes through the same list of fields as the check above, so a field added there is both tested
// and clamped.
void ClampLengths(FileInfoRecord &record) {
  ForEachTextField(record, [](const char *, auto &text) { Clamp(text); });
}

// Gives the first reason that applies, or nullopt for a name that passes. "C:\X.ZIP" is reported
// for its path separator, not its colon. CheckArchives relies on this before it joins a name to
// the area directory.
std::optional<std::string> BadDosNameReason(std::string_view name) {
  if (name.empty()) {
    return "an empty name";
  }
  // "FILENAME.ZIP" has exactly 12 characters and passes; one more does not.
  if (name.size() > decltype(FileIndexRecord::fileName)::kCapacity) {
    return "over 12 characters";
  }
  if (name.find_first_of("\\/") != std::string_view::npos) {
    return "a path separator";
  }
  if (name.find(':') != std::string_view::npos) {
    return "a colon";
  }
  const bool control = std::any_of(name.begin(), name.end(), [](char c) {
    // Where char is signed, a byte such as 0x84 would be -124 and pass for a control character.
    // The cast keeps names with characters above 0x7F valid.
    const auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7F;
  });
  if (control) {
    return "a control character";
  }
  return std::nullopt;
}

} // namespace cvfb::maintenance
