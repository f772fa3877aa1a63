// The report of describing files, shared by `describe` and `add --describe`.
#pragma once

#include "cli/output.h"
#include "cli/session.h"
#include "maintenance/describe.h"

#include <cstddef>
#include <cstdint>

namespace cvfb::cli {

Json DescribedFileJson(const maintenance::DescribedFile &file);

// Prints one line per file (or adds them to `doc` as "files", with the counts), a message for
// each file that could not be read; returns how many could not.
std::size_t PrintDescribeReport(Session &session, uint8_t area,
                                const maintenance::DescribeReport &report, Json &doc);

} // namespace cvfb::cli
