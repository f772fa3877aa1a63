// The cleaning of description text over arbitrary bytes: every line it gives could stand in a
// record as the board shows it, and cleaning its own output changes nothing.
#include "archive/description_text.h"
#include "fuzz_support.h"
#include "maintenance/describe.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  using cvfb::fuzz::Check;
  const std::string_view raw(reinterpret_cast<const char *>(data), size);
  const std::vector<std::string> lines = cvfb::archive::CleanDescriptionText(raw);

  std::string joined;
  for (const std::string &line : lines) {
    for (char c : line)
      Check(static_cast<uint8_t>(c) >= 0x20, "a control byte survived");
    Check(line.empty() || line.back() != ' ', "a line kept its trailing spaces");
    joined += line + "\n";
  }
  Check(lines.empty() || (!lines.front().empty() && !lines.back().empty()),
        "a blank line leads or trails");
  if (joined.find("SAUCE00") == std::string::npos)
    Check(cvfb::archive::CleanDescriptionText(joined) == lines, "cleaning is not idempotent");

  const cvfb::maintenance::FittedDescription fitted = cvfb::maintenance::FitDescription(lines);
  Check(fitted.lines.size() <= 6 && fitted.lines.size() + fitted.dropped == lines.size(),
        "the fitted lines do not add up");
  for (const std::string &line : fitted.lines)
    Check(line.size() <= 50, "a fitted line is longer than its field");
  return 0;
}
