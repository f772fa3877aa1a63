// How check's findings are told, by check itself and by repair for what it leaves.
#pragma once

#include "cli/output.h"
#include "maintenance/check.h"

#include <string>

namespace cvfb::cli {

// "file-missing  CALC.COM (record 5): expected in C:\FILES\, found missing"
std::string FindingLine(const maintenance::Finding &finding);
Json FindingJson(const maintenance::Finding &finding);

} // namespace cvfb::cli
