// The archive reader over arbitrary bytes, in this process so that the fuzzer sees its
// coverage. The children's limits have their counterparts in the fuzzer's own: -timeout for
// the processor and wall-clock time, -rss_limit_mb for the address space; the caps on member
// size and member count are the reader's own and hold here as they do in a child.
#include "archive/archive_reader.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  using cvfb::archive::ArchiveOutcome;
  using cvfb::fuzz::Check;
  cvfb::archive::ArchiveLimits limits;
  limits.memberBytes = 4096;
  limits.maxMembers = 256;
  limits.readThroughBytes = 16u << 20;
  const cvfb::archive::ArchiveDescription result = cvfb::archive::ReadArchiveDescriptionFromMemory(
      std::string_view(reinterpret_cast<const char *>(data), size), limits);

  Check(result.bytes.size() <= limits.memberBytes, "a member passed the size cap");
  Check(result.outcome == ArchiveOutcome::kFound || result.bytes.empty(),
        "bytes came with an outcome other than found");
  if (result.outcome == ArchiveOutcome::kFound)
    Check(!result.member.empty() && result.member.find('/') == std::string::npos,
          "a member outside the root was taken");
  return 0;
}
