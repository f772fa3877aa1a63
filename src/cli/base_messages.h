// Why a base could not be read or written, in the words of the command line's messages.
#pragma once

#include "cli/session.h"
#include "filebase/base_reader.h"

#include <string>

namespace cvfb::cli {

std::string BaseReadFailure(Session &session, uint8_t area, filebase::BaseReadResult result);

// Why a base cannot be opened: which of its files is missing or unreadable.
std::string CannotOpenReason(Session &session, uint8_t area);

} // namespace cvfb::cli
