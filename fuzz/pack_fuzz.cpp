// Packing an arbitrary file base, interrupted pack temporaries included, against an arbitrary
// area directory. A pack that replaced the base leaves a base numbered 1, 2, 3 ... with the old
// header and no temporaries, and totals that count its records.
#include "fuzz_support.h"
#include "maintenance/pack.h"

namespace {

using cvfb::fuzz::Check;
using namespace cvfb::filebase;
using namespace cvfb::maintenance;

// Valid only for a report with `replaced` set; `header` is the start of the description file as it
// was before the pack. With three kept records the index must hold 3 records, numbered 1, 2, 3,
// and the description file 4.
void CheckPackedBase(const PackReport &report, const std::string &header) {
  const std::string index = cvfb::fuzz::Scratch().read("data/1.idx");
  const std::string info = cvfb::fuzz::Scratch().read("data/1.cvn");
  Check(!cvfb::fuzz::Scratch().read("data/1.ibi").size() &&
            !std::filesystem::exists(cvfb::fuzz::Scratch().path() / "data/1.ibh"),
        "a temporary outlived the pack");
  Check(index.size() == static_cast<std::size_t>(report.keptRecords) * sizeof(FileIndexRecord),
        "the new index holds another number of records");
  // The extra record is the header, which takes the space of one description.
  Check(info.size() == static_cast<std::size_t>(report.keptRecords + 1) * sizeof(FileInfoRecord),
        "the new description file holds another number of records");
  // An old file shorter than a header has no full header to compare, so only a complete one must
  // reappear unchanged.
  Check(header.size() < sizeof(FileBaseHeader) || info.compare(0, header.size(), header) == 0,
        "the header was not copied");
  for (int64_t p = 0; p < report.keptRecords; ++p) {
    const auto record = cvfb::fuzz::RecordFrom<FileIndexRecord>(
        std::string_view(index).substr(static_cast<std::size_t>(p) * sizeof(FileIndexRecord)));
    Check(record.infoRecordNo.get() == p + 1, "the new index is not numbered in order");
  }
  // The count in the report stops at kMaxFileCount, though the base itself may keep more records.
  Check(report.fileCount == std::min<int64_t>(report.keptRecords, kMaxFileCount),
        "fileCount does not count the kept records");
  Check(report.totalKilobytes >= 0, "negative kilobytes");
}

} // namespace

// The descriptor check is declared first so that it is destroyed last, after the board and its
// Dos. The scratch is emptied before the board is built, because the board's constructor creates
// the data and area directories.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  cvfb::fuzz::DescriptorCheck descriptors;
  cvfb::fuzz::EmptyScratch();
  cvfb::fuzz::FuzzInput in(data, size);
  cvfb::fuzz::ScratchBoard scratch;
  scratch.writeBase(in);
  // This must be read between writeBase and the pack, since the pack replaces the file.
  const std::string header = cvfb::fuzz::Scratch().read("data/1.cvn").substr(0, 426);

  PackOptions options;
  options.uploaderName = "Fuzz Uploader";
  options.dateText = "01/02/1993";
  const PackReport report =
      PackFileBase(scratch.dos, scratch.dataDir(), scratch.board.working, options);
  if (report.replaced) {
    CheckPackedBase(report, header);
    // A replaced base whose totals were not written is an accepted outcome. Area 1 is the first
    // record of the file, so its leading bytes are the ones to compare.
    if (report.totalsWritten) {
      const auto stored = cvfb::fuzz::RecordFrom<cvfb::bbsdata::AreaRecord>(
          cvfb::fuzz::Scratch().read("data/udstat.cvn"));
      Check(stored.fileCount.get() == report.fileCount &&
                stored.totalKilobytes.get() == report.totalKilobytes,
            "the area record does not hold the new totals");
    }
  }
  return 0;
}
