// How check's findings are told, by check itself and by repair for what it leaves.
#pragma once

#include "cli/output.h"
#include "filebase/check.h"

#include <string>

namespace cvfb::cli {

// "file-missing  CALC.COM (index record 4): expected in C:\FILES\, found missing"
std::string FindingLine(const filebase::Finding &finding);
Json FindingJson(const filebase::Finding &finding);

} // namespace cvfb::cli
