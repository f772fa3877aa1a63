/*
 * Turns one finding of the base check into a text line or a JSON object, converting board text to
 * UTF-8 on the way. Both forms count index records from 1, while the finding itself counts from 0
 * and uses a negative number for "not known".
 */
#include "cli/findings.h"

namespace cvfb::cli {

namespace {

// What the finding concerns: the file or base file, and the records by number.
std::string Subject(const maintenance::Finding &finding) {
  std::string subject = finding.name.empty() ? std::string() : Utf8(finding.name);
  std::string where;
  if (finding.indexPosition >= 0) {
    where = "record " + std::to_string(finding.indexPosition + 1);
  }
  // For these three kinds the description record number is not repeated as part of the subject.
  if (finding.infoRecordNo >= 0 && finding.kind != maintenance::FindingKind::kInfoRecordNoZero &&
      finding.kind != maintenance::FindingKind::kInfoRecordNoPastEnd &&
      finding.kind != maintenance::FindingKind::kInfoRecordNoShared) {
    where += (where.empty() ? "" : ", ") + std::string("description record ") +
             std::to_string(finding.infoRecordNo);
  }
  if (!where.empty()) {
    // With a name and position 4 this gives "CALC.COM (record 5)"; without a name just "record 5".
    subject += subject.empty() ? where : " (" + where + ")";
  }
  return subject;
}

} // namespace

std::string FindingLine(const maintenance::Finding &finding) {
  return std::string(maintenance::FindingKindName(finding.kind)) + "  " + Subject(finding) +
         ": expected " + Utf8(finding.expected) + ", found " + Utf8(finding.found);
}

Json FindingJson(const maintenance::Finding &finding) {
  Json json;
  json["kind"] = maintenance::FindingKindName(finding.kind);
  json["fileName"] = Utf8(finding.name);
  json["recordNumber"] = finding.indexPosition >= 0 ? Json(finding.indexPosition + 1) : Json();
  json["infoRecordNo"] = finding.infoRecordNo >= 0 ? Json(finding.infoRecordNo) : Json();
  json["expected"] = Utf8(finding.expected);
  json["found"] = Utf8(finding.found);
  return json;
}

} // namespace cvfb::cli
