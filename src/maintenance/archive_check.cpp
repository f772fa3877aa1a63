// `check --archives`: every listed archive read whole in the bounded child.
#include "maintenance/add_files.h"
#include "maintenance/check.h"

#include "filebase/base_reader.h"

namespace cvfb::maintenance {

namespace {

using archive::ArchiveOutcome;

// Tells which outcomes of a whole read are reported. A file that is no archive counts only when
// its name carries an archive extension; under another name it passes. An outcome without a case
// here is not reported.
bool IsFinding(const archive::ArchiveDescription &read, const std::string &name) {
  switch (read.outcome) {
  case ArchiveOutcome::kDamaged:
  case ArchiveOutcome::kTimedOut:
  case ArchiveOutcome::kTooManyMembers:
  case ArchiveOutcome::kTooLarge:
    return true;
  case ArchiveOutcome::kNotAnArchive:
    return HasArchiveExtension(name);
  default:
    return false;
  }
}

// What a finding needs from the index record, kept because the archives are read only after
// ReadBase has returned.
struct Listed {
  int64_t position;
  int64_t infoRecordNo;
  std::string name;
  std::string hostPath;
};

} // namespace

ArchiveCheckReport CheckArchives(dos::Dos &dos, std::string_view dataDir, unsigned area,
                                 const bbsdata::AreaRecord &record, const CheckProgress &progress,
                                 const archive::ArchiveLimits &limits) {
  ArchiveCheckReport report;
  const std::string areaDir = dos::AddBackslash(record.filePath.get());
  std::vector<Listed> listed;
  const filebase::BaseReadResult read =
      filebase::ReadBase(dos, dataDir, area, [&](const filebase::BaseEntry &entry) {
        const std::string name = entry.index->fileName.get();
        // A name that leaves the area directory is the plain check's finding, never read here.
        if (!BadDosNameReason(name)) {
          // A file listed by two index records goes in twice, so it is also read and counted
          // twice.
          if (const auto host = dos.hostPath(areaDir + name); host && dos.exists(areaDir + name)) {
            listed.push_back({entry.position, entry.index->infoRecordNo.get(), name, *host});
          }
        }
        return true;
      });
  // An interrupted pack still counts as a base that was read. With another result the report goes
  // back without findings and no archive is opened.
  report.baseRead =
      read == filebase::BaseReadResult::kRead || read == filebase::BaseReadResult::kPackInterrupted;
  if (!report.baseRead) {
    return report;
  }
  std::vector<std::string> paths;
  // The paths keep the order and length of `listed`, so `i` in the callback finds the index record
  // of a result. Filtering or sorting only one of the two would pin damage on the wrong file.
  for (const Listed &file : listed) {
    paths.push_back(file.hostPath);
  }
  const auto total = static_cast<int64_t>(paths.size());
  // A link in the area's directory is the plain check's finding; it is not read through.
  archive::ReadArchivesWholeBounded(
      paths, archive::FinalLink::kNotFollowed, limits,
      [&](std::size_t i, archive::ArchiveDescription result) {
        // Counted before the progress call, so the first call passes 1 and not 0.
        ++report.archivesRead;
        if (IsFinding(result, listed[i].name)) {
          report.findings.push_back(
              {FindingKind::kArchiveDamaged, listed[i].position, listed[i].infoRecordNo,
               listed[i].name, "an archive that reads whole", archive::WholeReadText(result)});
        }
        if (progress) {
          progress(static_cast<int64_t>(report.archivesRead), total);
        }
      });
  return report;
}

} // namespace cvfb::maintenance
