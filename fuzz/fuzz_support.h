// Shared pieces of the fuzz targets: one fuzz input cut into the files of a board, a scratch
// directory per process, a key script for the screens, and the checks every run must pass.
//
// An input is a sequence of parts, each a 16-bit little-endian length and that many bytes; a
// length past the end takes what is left. The seed generator writes inputs with AppendPart.
#pragma once

#include "bbsdata/area_record.h"
#include "bbsdata/board.h"
#include "dos/scratch_dir.h"
#include "filebase/records.h"
#include "tui/backend.h"
#include "tui/headless_backend.h"
#include "tui/keys.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace cvfb::fuzz {

class FuzzInput {
public:
  FuzzInput(const uint8_t *data, std::size_t size)
      : bytes_(reinterpret_cast<const char *>(data), size) {}

  std::string part() {
    if (bytes_.size() < 2) {
      bytes_ = {};
      return {};
    }
    const std::size_t n = static_cast<uint8_t>(bytes_[0]) | static_cast<uint8_t>(bytes_[1]) << 8;
    bytes_.remove_prefix(2);
    const std::string out(bytes_.substr(0, n));
    bytes_.remove_prefix(out.size());
    return out;
  }
  uint8_t byte() {
    if (bytes_.empty())
      return 0;
    const auto b = static_cast<uint8_t>(bytes_[0]);
    bytes_.remove_prefix(1);
    return b;
  }
  std::string rest() {
    std::string out(bytes_);
    bytes_ = {};
    return out;
  }

private:
  std::string_view bytes_;
};

inline void AppendPart(std::string &input, std::string_view part) {
  const std::size_t n = std::min<std::size_t>(part.size(), 0xFFFF);
  input += static_cast<char>(n & 0xFF);
  input += static_cast<char>(n >> 8);
  input.append(part.substr(0, n));
}

[[noreturn]] inline void Fail(const char *what) {
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  std::abort();
}
inline void Check(bool ok, const char *what) {
  if (!ok)
    Fail(what);
}

// The process's scratch directory, made once and removed at exit. Each run empties it first,
// so no run sees the files of the one before.
inline const bbsdata::ScratchDir &Scratch() {
  static const bbsdata::ScratchDir dir;
  if (!dir.ok())
    Fail("no scratch directory");
  return dir;
}
inline std::string ScratchPrefix() { return Scratch().str() + "/"; }
inline void EmptyScratch() {
  std::error_code ignored;
  for (const auto &entry : std::filesystem::directory_iterator(Scratch().path(), ignored))
    std::filesystem::remove_all(entry.path(), ignored);
}

// The lowest free descriptor is the same after a run as before it unless the run left one open.
class DescriptorCheck {
public:
  DescriptorCheck() : lowest_(LowestFree()) {}
  ~DescriptorCheck() { Check(LowestFree() == lowest_, "a file descriptor was left open"); }
  DescriptorCheck(const DescriptorCheck &) = delete;
  DescriptorCheck &operator=(const DescriptorCheck &) = delete;

private:
  static int LowestFree() {
    const int fd = dup(2);
    if (fd >= 0)
      close(fd);
    return fd;
  }
  int lowest_;
};

// A record of type R from the first bytes of `bytes`, zero-filled behind them.
template <typename R> R RecordFrom(std::string_view bytes) {
  R record{};
  std::memcpy(&record, bytes.data(), std::min(bytes.size(), sizeof(R)));
  return record;
}

// The keys a script byte stands for: the screens' own keys first, printable bytes as themselves.
inline tui::Key KeyOf(uint8_t b) {
  static constexpr std::array<tui::Key, 24> kKeys = {
      tui::kKeyDown, tui::kKeyUp,       tui::kKeyPgDn,      tui::kKeyPgUp, tui::kKeyHome,
      tui::kKeyEnd,  tui::kKeyEnter,    tui::kKeyEsc,       tui::kKeyAltE, tui::kKeyBackspace,
      tui::kKeyTab,  tui::kKeyShiftTab, tui::kKeyF10,       tui::kKeyLeft, tui::kKeyRight,
      tui::kKeyDel,  tui::kKeyIns,      tui::kKeySpace,     tui::kKeyAltT, tui::kKeyAltU,
      tui::kKeyF1,   tui::kKeyAltX,     tui::Extended(255), tui::kKeyNone};
  if (b >= 0x20 && b < 0x7F)
    return b;
  return kKeys[b % kKeys.size()];
}

// Delivers the script's events only to reads that wait, the way an operator types, so a
// keyboard flush discards nothing. The byte 0x7F and the two after it are a click on (column,
// row), a double click when the column byte's top bit is set; every other byte is a key. A
// script that runs out throws ScriptExhausted, which ends the run.
class ScriptBackend : public tui::Backend {
public:
  static constexpr uint8_t kClick = 0x7F;

  explicit ScriptBackend(std::string_view script, int trailingEsc = 4) {
    for (std::size_t i = 0; i < script.size(); ++i) {
      const auto b = static_cast<uint8_t>(script[i]);
      if (b == kClick && i + 2 < script.size()) {
        const auto col = static_cast<uint8_t>(script[i + 1]);
        const auto row = static_cast<uint8_t>(script[i + 2]);
        events_.push_back(tui::InputEvent::Click(col % 80 + 1, row % 25 + 1, col & 0x80));
        i += 2;
      } else if (KeyOf(b) != tui::kKeyNone) {
        events_.push_back(tui::InputEvent::KeyPress(KeyOf(b)));
      }
    }
    for (int i = 0; i < trailingEsc; ++i)
      events_.push_back(tui::InputEvent::KeyPress(tui::kKeyEsc));
  }

  void present(const tui::Screen &) override {}
  std::optional<tui::InputEvent> nextEvent(int timeoutMs) override {
    if (timeoutMs >= 0)
      return std::nullopt;
    if (events_.empty())
      throw tui::ScriptExhausted();
    const tui::InputEvent e = events_.front();
    events_.pop_front();
    return e;
  }
  bool monochrome() const override { return false; }

private:
  std::deque<tui::InputEvent> events_;
};

// The board of the operation targets: area `area` of a data directory in the scratch directory,
// its record valid and its files in <scratch>/area/. The record comes from the input except its
// filePath, which always names that directory, so no run reads or writes outside the scratch.
struct ScratchBoard {
  explicit ScratchBoard(unsigned areaCount = 1) {
    board.config.byteValues[3] = static_cast<uint8_t>(areaCount);
    board.config.dirs[2] = ScratchPrefix() + "data/";
    std::filesystem::create_directories(Scratch().path() / "data");
    std::filesystem::create_directories(Scratch().path() / "area");
  }

  std::string dataDir() const { return board.config.dirs[2]; }
  std::string areaDir() const { return ScratchPrefix() + "area/"; }

  bbsdata::AreaRecord confined(std::string_view bytes) const {
    auto record = RecordFrom<bbsdata::AreaRecord>(bytes);
    record.filePath.set(areaDir());
    return record;
  }

  void write(const std::string &relative, std::string_view bytes) const {
    Scratch().write(relative, bytes);
  }

  // Files named by the lines of `names` in `dir` (below the scratch), each with a size of its
  // own. Names that would leave the directory are not made.
  static std::vector<std::string> makeFiles(const std::string &dir, std::string_view names) {
    std::vector<std::string> made;
    std::size_t i = 0;
    while (!names.empty() && made.size() < 64) {
      const std::size_t end = std::min(names.find('\n'), names.size());
      std::string name(names.substr(0, std::min<std::size_t>(end, 40)));
      names.remove_prefix(std::min(end + 1, names.size()));
      std::replace(name.begin(), name.end(), '/', '_');
      std::replace(name.begin(), name.end(), '\0', '_');
      if (name.empty() || name == "." || name == "..")
        continue;
      Scratch().write(dir + "/" + name, std::string((i++ * 613) % 3000, 'x'));
      made.push_back(name);
    }
    return made;
  }

  // The base of the working area: the area record (also as record 1 of "udstat.cvn"), the index
  // and description files, pack temporaries when the input has them, the area's files.
  void writeBase(FuzzInput &in) {
    const bbsdata::AreaRecord record = confined(in.part());
    board.working.currentArea = 1;
    board.working.currentAreaRecord = record;
    board.working.recordValid = true;
    write("data/udstat.cvn", bbsdata::BytesOf(record));
    write("data/1.idx", in.part());
    write("data/1.cvn", in.part());
    for (const char *temporary : {"data/1.ibi", "data/1.ibh"}) {
      const std::string bytes = in.part();
      if (!bytes.empty())
        write(temporary, bytes.substr(1));
    }
    makeFiles("area", in.part());
  }

  dos::Dos dos{dos::EnvironmentFromMap({})};
  bbsdata::Board board{dos};
};

} // namespace cvfb::fuzz
