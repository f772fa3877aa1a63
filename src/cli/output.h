// What a command prints: data on stdout (text for people or one JSON document for scripts),
// messages on stderr as "cvfbedit: ..." lines. Board texts are code page 437 and are converted
// to UTF-8 here, on the way out; nothing converted is ever written back to the board.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace cvfb::cli {

using Json = nlohmann::ordered_json;

// A code page 437 text of the board as UTF-8, control characters shown as their glyphs.
std::string Utf8(std::string_view cp437);

// Code page 437 lines (ending in CR LF or LF) as a terminal is to show them: each line's text by
// Utf8, so that no byte of the board ever reaches the terminal as a control, and LF line ends.
std::string TerminalLines(std::string_view cp437);

// UTF-8 typed on the command line as the board stores text: code page 437, '?' for a character
// it cannot hold.
std::string Cp437(std::string_view utf8);

// One "cvfbedit: <message>" line on stderr, kept for the run's JSON document.
void Message(std::string_view message);
// Every message of this run so far, in order.
const std::vector<std::string> &RunMessages();

// Starts a run: no messages yet; with `quiet` (-q without a JSON document asked for) nothing
// goes to stdout, so that a cron job that goes well mails nothing. Messages still go to stderr.
void BeginRun(bool quiet);

// A line of text output on stdout.
void Line(std::string_view text);
// Output bytes as they are, on stdout.
void Write(std::string_view bytes);

// `text` padded with spaces (or cut) to `width` columns; UTF-8 sequences count as one column.
std::string Column(std::string_view utf8, std::size_t width);
std::string RightColumn(std::string_view text, std::size_t width);

} // namespace cvfb::cli
