// Frames of the history's version 2 (every description record whole, an overwrite's after-image
// as the runs of bytes in which it differs), made byte by byte as that version wrote them, for
// the tests that show such entries are still read and undone.
#pragma once

#include "filebase/history.h"

#include <cstdint>
#include <cstring>
#include <string>

namespace cvfb::filebase::testing {

inline void PutLe(std::string &out, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) {
    out.push_back(static_cast<char>(v >> (8 * i)));
  }
}

inline void PutText(std::string &out, const std::string &text) {
  PutLe(out, text.size(), 4);
  out += text;
}

// CRC-32 of zlib, bit by bit.
inline uint32_t PlainCrc32(const std::string &bytes) {
  uint32_t crc = 0xFFFFFFFFu;
  for (const char c : bytes) {
    crc ^= static_cast<uint8_t>(c);
    for (int k = 0; k < 8; ++k) {
      crc = (crc & 1) ? 0xEDB88320u ^ (crc >> 1) : crc >> 1;
    }
  }
  return crc ^ 0xFFFFFFFFu;
}

// The whole frame of `entry` in version 2 (its records' `written` is not part of it).
inline std::string VersionTwoFrame(const HistoryEntry &entry) {
  std::string payload;
  PutLe(payload, 2, 1);
  PutLe(payload, entry.id, 8);
  PutLe(payload, static_cast<uint64_t>(entry.time), 8);
  PutLe(payload, entry.undoes, 8);
  PutText(payload, entry.user);
  PutText(payload, entry.action);
  PutText(payload, entry.kind);
  PutLe(payload, entry.records.size(), 4);
  for (const HistoryRecord &record : entry.records) {
    PutLe(payload, static_cast<uint64_t>(record.position), 8);
    PutText(payload, record.fate);
    payload.append(reinterpret_cast<const char *>(&record.index), sizeof record.index);
    PutLe(payload, (record.infoKnown ? 1 : 0) | 2 | (record.after ? 4 : 0), 1);
    payload.append(reinterpret_cast<const char *>(&record.info), sizeof record.info);
    if (record.after) {
      const auto *a = reinterpret_cast<const uint8_t *>(&record.info);
      const auto *b = reinterpret_cast<const uint8_t *>(&*record.after);
      std::string runs;
      std::size_t count = 0;
      for (std::size_t i = 0; i < sizeof record.info;) {
        if (a[i] == b[i]) {
          ++i;
          continue;
        }
        std::size_t end = i;
        while (end < sizeof record.info && a[end] != b[end]) {
          ++end;
        }
        PutLe(runs, i, 2);
        PutLe(runs, end - i, 2);
        runs.append(reinterpret_cast<const char *>(b + i), end - i);
        ++count;
        i = end;
      }
      PutLe(payload, count, 2);
      payload += runs;
    }
  }
  std::string frame = "CVH1";
  PutLe(frame, payload.size(), 4);
  frame += payload;
  PutLe(frame, PlainCrc32(payload), 4);
  PutLe(frame, payload.size(), 4);
  frame += "1HVC";
  return frame;
}

} // namespace cvfb::filebase::testing
