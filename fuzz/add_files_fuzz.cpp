// Adding files to an arbitrary file base from a directory of arbitrary names, some of them
// already in the area. Every file the report calls registered is in the area's directory and
// named by a new index record whose description record exists; nothing else is appended.
#include "fuzz_support.h"
#include "maintenance/add_files.h"

namespace {

using cvfb::fuzz::Check;
using namespace cvfb::filebase;
using namespace cvfb::maintenance;

std::vector<std::string> Lines(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty() && lines.size() < 64) {
    const std::size_t end = std::min(text.find('\n'), text.size());
    std::string line(text.substr(0, std::min<std::size_t>(end, 40)));
    line.erase(std::remove(line.begin(), line.end(), '\0'), line.end());
    lines.push_back(line);
    text.remove_prefix(std::min(end + 1, text.size()));
  }
  return lines;
}

void CheckRegistered(cvfb::fuzz::ScratchBoard &scratch, const AddReport &report,
                     std::size_t indexBytesBefore, bool erase) {
  const auto indexBefore = static_cast<int64_t>(indexBytesBefore / sizeof(FileIndexRecord));
  const std::string index = cvfb::fuzz::Scratch().read("data/1.idx");
  const int64_t infoCount = static_cast<int64_t>(cvfb::fuzz::Scratch().read("data/1.cvn").size() /
                                                 sizeof(FileInfoRecord));
  int64_t position = indexBefore;
  int16_t registered = 0;
  for (const AddedFile &file : report.files) {
    if (!file.registered())
      continue;
    ++registered;
    Check(scratch.dos.findFile(scratch.areaDir() + file.name).has_value(),
          "a registered file is not in the area's directory");
    Check(!erase || file.outcome != AddOutcome::kAdded || !scratch.dos.exists(file.sourcePath),
          "an erased original is still there");
    const auto record = cvfb::fuzz::RecordFrom<FileIndexRecord>(
        std::string_view(index).substr(std::min<std::size_t>(
            static_cast<std::size_t>(position++) * sizeof(FileIndexRecord), index.size())));
    Check(record.fileName.get() == file.name, "the new index record names another file");
    Check(record.infoRecordNo.get() == file.infoRecordNo && file.infoRecordNo >= 1 &&
              file.infoRecordNo < infoCount,
          "the new index record names no new description record");
  }
  Check(registered == report.filesAdded, "filesAdded does not count the registered files");
  // A damaged tail of whole records is overwritten by the first append, and only then.
  Check(registered == 0
            ? index.size() == indexBytesBefore
            : index.size() == static_cast<std::size_t>(position) * sizeof(FileIndexRecord),
        "the index holds records nobody registered");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  cvfb::fuzz::DescriptorCheck descriptors;
  cvfb::fuzz::EmptyScratch();
  cvfb::fuzz::FuzzInput in(data, size);
  cvfb::fuzz::ScratchBoard scratch;
  scratch.writeBase(in);
  std::filesystem::create_directories(cvfb::fuzz::Scratch().path() / "src");
  cvfb::fuzz::ScratchBoard::makeFiles("src", in.part());
  const bool temporaries = cvfb::fuzz::Scratch().read("data/1.ibi").size() ||
                           std::filesystem::exists(cvfb::fuzz::Scratch().path() / "data/1.ibh");
  const std::size_t indexBefore = cvfb::fuzz::Scratch().read("data/1.idx").size();

  AddRequest request;
  request.eraseOriginals = in.byte() & 1;
  // The files of the area itself are offered now and then, to reach the same-file rule.
  request.sourceDir = (in.byte() & 1) ? scratch.areaDir() : cvfb::fuzz::ScratchPrefix() + "src/";
  request.names = Lines(in.rest());
  request.uploaderName = "Fuzz Uploader";
  request.dateText = "01/02/1993";

  const AddReport report = CopyAndRegisterFiles(scratch.board, request);
  if (report.baseOpened && !temporaries)
    CheckRegistered(scratch, report, indexBefore, request.eraseOriginals);
  return 0;
}
