// The parts of the configuration reader that touch the DOS services.
#include "bbsdata/system_config.h"
#include "dos/text_file.h"

#include <utility>

namespace cvfb::bbsdata {

namespace {

constexpr std::size_t kMaxEnvValue = 255;

} // namespace

// An unset CV and an empty one count as the same failure. The configuration file is looked for
// before anything changes, so on either failure `homeDir` and the current directory stay as they
// were.
int FindHomeDir(dos::Dos &dos, std::string &homeDir) {
  std::string value = dos.getEnv("CV").value_or("");
  if (value.size() > kMaxEnvValue) {
    value.resize(kMaxEnvValue);
  }
  if (value.empty()) {
    return kExitNoHomeVariable;
  }
  const std::string withSeparator = dos::AddBackslash(value);
  if (!dos.exists(withSeparator + kSystemConfigFileName)) {
    return kExitNoConfigInHome;
  }
  dos.changeDir(value);
  homeDir = withSeparator;
  return 0;
}

bool ReadSystemConfig(dos::Dos &dos, const std::string &homeDir, SystemConfig &config) {
  dos::TextFile file(dos);
  if (!file.open(homeDir + kSystemConfigFileName)) {
    return false;
  }
  // Parsing fills a local object that then replaces `config` whole. Malformed text still returns
  // true, with the values from the bad number onward empty or 0.
  SystemConfig parsed;
  ParseSystemConfig(file.reader(), parsed);
  file.close();
  config = std::move(parsed);
  return true;
}

} // namespace cvfb::bbsdata
