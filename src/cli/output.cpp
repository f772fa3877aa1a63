/*
 * Turns board text and host bytes into what may be shown, and sends a run's output to stdout and
 * its messages to stderr. BeginRun has to come first: it sets the quiet and terminal flags that
 * Write obeys and empties the message list. Line goes through Write, which escapes controls for a
 * terminal only, whereas Message always escapes what it prints and keeps the unescaped text for
 * RunMessages.
 */
#include "cli/output.h"

#include "text/cp437.h"

#include <cstdio>
#include <unistd.h>

namespace cvfb::cli {

namespace {

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx): C3 A9 is two bytes but one
// column.
std::size_t Utf8Columns(std::string_view text) {
  std::size_t columns = 0;
  for (char c : text) {
    columns += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }
  return columns;
}

std::vector<std::string> &Messages() {
  static std::vector<std::string> messages;
  return messages;
}

bool quietRun = false;
bool stdoutIsTerminal = false;

// What a terminal may not be given as it is: a control character (C0 but the line end and the
// tab, DEL, C1), or a code point no character has.
bool IsControl(char32_t cp) {
  return (cp < 0x20 && cp != '\n' && cp != '\t') || (cp >= 0x7F && cp <= 0x9F) ||
         (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF;
}

} // namespace

std::string Utf8(std::string_view cp437) { return text::Cp437TextToUtf8(cp437); }

std::string TerminalLines(std::string_view cp437) {
  std::string out;
  out.reserve(cp437.size() + cp437.size() / 4);
  while (!cp437.empty()) {
    // Split before converting, because Utf8 would turn the line ends into glyphs too. A CR is
    // dropped only right before an LF; a last line without an LF gets none.
    const std::size_t lf = cp437.find('\n');
    std::string_view line = cp437.substr(0, lf);
    const bool ended = lf != std::string_view::npos;
    if (ended && !line.empty() && line.back() == '\r') {
      line.remove_suffix(1);
    }
    out += Utf8(line);
    if (ended) {
      out += '\n';
    }
    cp437.remove_prefix(ended ? lf + 1 : cp437.size());
  }
  return out;
}

std::string Cp437(std::string_view utf8) {
  std::string out;
  for (std::size_t i = 0; i < utf8.size();) {
    const auto lead = static_cast<uint8_t>(utf8[i]);
    const int length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    // The mask keeps the lead's payload bits: 0x1F, 0x0F or 0x07 for two, three or four bytes. For
    // C3 A9 that is 3, then (3 << 6) | 0x29 = 0xE9.
    char32_t cp = length == 1 ? lead : lead & (0x7F >> length);
    bool valid = length == 1 ? lead < 0x80 : i + length <= utf8.size();
    for (int k = 1; valid && k < length; ++k) {
      const auto next = static_cast<uint8_t>(utf8[i + k]);
      valid = (next & 0xC0) == 0x80;
      cp = (cp << 6) | (next & 0x3F);
    }
    // After a failed sequence only one byte is skipped, so the next is tried as a lead of its own:
    // FF followed by "a" gives "?a".
    i += valid ? length : 1;
    const uint8_t byte =
        valid ? (cp < 0x80 ? static_cast<uint8_t>(cp) : text::UnicodeToCp437(cp)) : 0;
    out += byte == 0 ? '?' : static_cast<char>(byte);
  }
  return out;
}

std::string Printable(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t start = i;
    const std::optional<char32_t> cp = text::DecodeUtf8(bytes, i);
    if (cp && !IsControl(*cp)) {
      out.append(bytes.substr(start, i - start));
      continue;
    }
    // A byte that is no UTF-8 alone; a control written as UTF-8 (C1) with every byte of it.
    i = cp ? i : start + 1;
    for (std::size_t k = start; k < i; ++k) {
      const auto byte = static_cast<uint8_t>(bytes[k]);
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    }
  }
  return out;
}

void Message(std::string_view message) {
  Messages().emplace_back(message);
  // Flushes buffered output first, so that a message appears after the lines printed before it
  // when both streams share a terminal.
  std::fflush(stdout);
  const std::string shown = Printable(message);
  std::fprintf(stderr, "cvfbedit: %s\n", shown.c_str());
}

const std::vector<std::string> &RunMessages() { return Messages(); }

void BeginRun(bool quiet) {
  quietRun = quiet;
  stdoutIsTerminal = ::isatty(STDOUT_FILENO) == 1;
  Messages().clear();
}

void Line(std::string_view text) {
  Write(text);
  Write("\n");
}

void Write(std::string_view bytes) {
  if (quietRun) {
    return;
  }
  if (stdoutIsTerminal) {
    const std::string shown = Printable(bytes);
    std::fwrite(shown.data(), 1, shown.size(), stdout);
  } else {
    std::fwrite(bytes.data(), 1, bytes.size(), stdout);
  }
}

std::string Column(std::string_view utf8, std::size_t width) {
  std::string out(utf8);
  std::size_t columns = Utf8Columns(out);
  // Each round removes one whole character, stepping back over continuation bytes to its lead, so
  // no sequence is cut in half.
  while (columns > width && !out.empty()) {
    std::size_t cut = out.size() - 1;
    while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) {
      --cut;
    }
    out.resize(cut);
    --columns;
  }
  out.append(width - columns, ' ');
  return out;
}

// Pads by bytes, which suits the digits it is given, and leaves text longer than `width` whole
// where Column would cut it.
std::string RightColumn(std::string_view text, std::size_t width) {
  std::string out(text);
  if (out.size() < width) {
    out.insert(0, width - out.size(), ' ');
  }
  return out;
}

} // namespace cvfb::cli
