// The one JSON document a command prints for a run under --json, the same on success and on
// failure: every command's document is made here, so that each carries the same frame:
//
//   {"command": "<word>", "formatVersion": 1, <the command's own keys>, "exitCode": N,
//    "error": "<why>" (when N is not 0), "messages": [<every stderr line>] (when there were any)}
//
// The record fields keep their names (fileName, fileSize, uploadDate, uploaderName,
// uploaderNumber, description, extendedLines, infoRecordNo, areaName, filePath, fileCount,
// totalKilobytes); "area" is an area's number and "recordNumber" a record's place in its base,
// counted from 1. The schemas of doc/schema/ describe every command's keys.
#pragma once

#include "cli/output.h"

#include <string>
#include <string_view>

namespace cvfb::cli {

// Raised on any change a script reading version 1 could trip over (a key renamed, removed or
// given another meaning); new keys alone do not raise it.
inline constexpr int kJsonFormatVersion = 1;

// {"command": <command>, "formatVersion": 1}, to which a command adds its keys.
Json NewDocument(std::string_view command);

// Appends every key of `keys` to `document` (a key already there is replaced in place).
void AddKeys(Json &document, Json keys);

// Ends the document with the exit code and, when the run failed, its error (the first message
// of the run, else what the exit code means) and the run's messages; prints it on stdout.
// `oneLine`: the whole document on one line, for a command that prints JSON Lines.
void PrintDocument(Json document, int exitCode, bool oneLine = false);

// The same frame for a document too large to hold: the head (through the formatVersion and a
// comma, indented as PrintDocument indents) and the tail after the command's last key.
std::string DocumentHead(std::string_view command);
std::string DocumentTail(int exitCode);

} // namespace cvfb::cli
