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

// Host bytes (a path, a name read from a directory, a message holding them) as a terminal may
// be given them: UTF-8 stays as it is, and every control character (C0 but the line end and the
// tab, DEL, C1) and every byte that is no UTF-8 becomes "\xNN". A name a stranger chose can
// then neither move the cursor, retitle a window nor, on a terminal taking 8-bit controls, start
// a sequence with 0x9B. Backslashes stay as they are: DOS paths are full of them.
std::string Printable(std::string_view bytes);

// One "cvfbedit: <message>" line on stderr (by Printable), kept as it is for the run's JSON
// document.
void Message(std::string_view message);
// Every message of this run so far, in order.
const std::vector<std::string> &RunMessages();

// Starts a run: no messages yet; with `quiet` (-q without a JSON document asked for) nothing
// goes to stdout, so that a cron job that goes well mails nothing. Messages still go to stderr.
void BeginRun(bool quiet);

// A line of text output on stdout.
void Line(std::string_view text);
// Output bytes on stdout: as they are to a file or a pipe, where scripts and the board's own
// lists want them byte for byte; by Printable to a terminal.
void Write(std::string_view bytes);

// `text` padded with spaces (or cut) to `width` columns; UTF-8 sequences count as one column.
std::string Column(std::string_view utf8, std::size_t width);
std::string RightColumn(std::string_view text, std::size_t width);

} // namespace cvfb::cli
