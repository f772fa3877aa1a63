#include "cli/output.h"

#include "text/cp437.h"

#include <algorithm>
#include <cstdio>
#include <unistd.h>

namespace cvfb::cli {

namespace {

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

// The length of the UTF-8 sequence at the start of `bytes` and its code point; 0 when it is no
// well-formed sequence (a stray continuation byte, an overlong form, one cut short).
int Utf8Sequence(std::string_view bytes, char32_t &cp) {
  const auto lead = static_cast<uint8_t>(bytes[0]);
  const int length = lead < 0x80    ? 1
                     : lead >= 0xF5 ? 0
                     : lead >= 0xF0 ? 4
                     : lead >= 0xE0 ? 3
                     : lead >= 0xC2 ? 2
                                    : 0;
  if (length == 0 || bytes.size() < static_cast<std::size_t>(length)) {
    return 0;
  }
  cp = length == 1 ? lead : lead & (0x7F >> length);
  for (int k = 1; k < length; ++k) {
    const auto next = static_cast<uint8_t>(bytes[static_cast<std::size_t>(k)]);
    if ((next & 0xC0) != 0x80) {
      return 0;
    }
    cp = (cp << 6) | (next & 0x3F);
  }
  const char32_t least = length == 3 ? 0x800 : length == 4 ? 0x10000 : 0;
  if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    return 0;
  }
  return length;
}

bool IsControl(char32_t cp) {
  return (cp < 0x20 && cp != '\n' && cp != '\t') || (cp >= 0x7F && cp <= 0x9F);
}

} // namespace

std::string Utf8(std::string_view cp437) { return text::Cp437TextToUtf8(cp437); }

std::string TerminalLines(std::string_view cp437) {
  std::string out;
  out.reserve(cp437.size() + cp437.size() / 4);
  while (!cp437.empty()) {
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
    char32_t cp = length == 1 ? lead : lead & (0x7F >> length);
    bool valid = length == 1 ? lead < 0x80 : i + length <= utf8.size();
    for (int k = 1; valid && k < length; ++k) {
      const auto next = static_cast<uint8_t>(utf8[i + k]);
      valid = (next & 0xC0) == 0x80;
      cp = (cp << 6) | (next & 0x3F);
    }
    i += valid ? length : 1;
    const uint8_t byte =
        valid ? (cp < 0x80 ? static_cast<uint8_t>(cp) : text::UnicodeToCp437(cp)) : 0;
    out += byte == 0 ? '?' : static_cast<char>(byte);
  }
  return out;
}

std::string Printable(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    char32_t cp = 0;
    const int length = Utf8Sequence(bytes, cp);
    if (length == 0 || IsControl(cp)) {
      static constexpr char kHex[] = "0123456789abcdef";
      // A control written as UTF-8 (C1) shows every byte of its sequence.
      for (int k = 0; k < std::max(length, 1); ++k) {
        const auto byte = static_cast<uint8_t>(bytes[static_cast<std::size_t>(k)]);
        out += "\\x";
        out += kHex[byte >> 4];
        out += kHex[byte & 0xF];
      }
      bytes.remove_prefix(static_cast<std::size_t>(std::max(length, 1)));
      continue;
    }
    out.append(bytes.substr(0, static_cast<std::size_t>(length)));
    bytes.remove_prefix(static_cast<std::size_t>(length));
  }
  return out;
}

void Message(std::string_view message) {
  Messages().emplace_back(message);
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

std::string RightColumn(std::string_view text, std::size_t width) {
  std::string out(text);
  if (out.size() < width) {
    out.insert(0, width - out.size(), ' ');
  }
  return out;
}

} // namespace cvfb::cli
