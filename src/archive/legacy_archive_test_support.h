// ARJ and ARC archives for the tests, written byte by byte from the formats' header layouts with
// every member stored (method 0 in ARJ, 2 in ARC): no archive file is kept in the repository and
// no archiver is needed to make them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace cvfb::archive::testing {

struct LegacyMember {
  std::string name; // ARJ: a path with "/"; ARC: at most 12 characters, no path
  std::string data;
  bool directory = false; // ARJ only
};

inline uint32_t Crc32(const std::string &bytes) {
  uint32_t crc = 0xFFFFFFFFu;
  for (const char c : bytes) {
    crc ^= static_cast<uint8_t>(c);
    for (int bit = 0; bit < 8; ++bit)
      crc = crc & 1 ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
  }
  return ~crc;
}

// The CRC-16 of ARC: polynomial 0xA001 reflected, starting from 0.
inline uint16_t Crc16Arc(const std::string &bytes) {
  uint16_t crc = 0;
  for (const char c : bytes) {
    crc ^= static_cast<uint8_t>(c);
    for (int bit = 0; bit < 8; ++bit)
      crc = static_cast<uint16_t>(crc & 1 ? (crc >> 1) ^ 0xA001 : crc >> 1);
  }
  return crc;
}

inline void PutLe(std::string &out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i)
    out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

constexpr uint32_t kDosTimestamp = 0x5A210000; // 2025-01-01 00:00:00

// One ARJ header: the marker, the basic header's size, the basic header (30 fixed bytes, the
// name, an empty comment), its CRC-32, and no extended header. `size` is what the header claims
// the stored data holds.
inline std::string ArjHeader(const std::string &name, uint8_t fileType, uint64_t size,
                             uint32_t crc) {
  std::string basic;
  PutLe(basic, 30, 1); // the fixed part's size
  PutLe(basic, 11, 1); // written by version 11
  PutLe(basic, 1, 1);  // extracted by version 1
  PutLe(basic, 0, 1);  // MS-DOS
  PutLe(basic, 0, 1);  // flags
  PutLe(basic, 0, 1);  // stored
  PutLe(basic, fileType, 1);
  PutLe(basic, 0, 1);
  PutLe(basic, kDosTimestamp, 4);
  PutLe(basic, size, 4); // compressed
  PutLe(basic, size, 4); // original
  PutLe(basic, crc, 4);
  PutLe(basic, name.rfind('/') == std::string::npos ? 0 : name.rfind('/') + 1, 2);
  PutLe(basic, fileType == 3 ? 0x10 : 0x20, 2); // DOS attributes: directory or archive
  PutLe(basic, 0, 2);
  basic += name + '\0' + '\0';
  std::string header = "\x60\xEA";
  PutLe(header, basic.size(), 2);
  header += basic;
  PutLe(header, Crc32(basic), 4);
  PutLe(header, 0, 2);
  return header;
}

inline std::string WriteArj(const std::vector<LegacyMember> &members) {
  std::string out = ArjHeader("TEST.ARJ", 2, 0, 0);
  for (const LegacyMember &m : members)
    out += ArjHeader(m.name, m.directory ? 3 : 0, m.data.size(), Crc32(m.data)) + m.data;
  return out + std::string("\x60\xEA\x00\x00", 4);
}

// An ARJ of one stored member of `size` zero bytes, made without holding them twice.
inline std::string ArjOfZeros(const std::string &name, std::size_t size) {
  const std::string zeros(size, '\0');
  std::string out = ArjHeader("TEST.ARJ", 2, 0, 0) + ArjHeader(name, 0, size, Crc32(zeros));
  out += zeros;
  return out + std::string("\x60\xEA\x00\x00", 4);
}

inline std::string WriteArc(const std::vector<LegacyMember> &members) {
  std::string out;
  for (const LegacyMember &m : members) {
    std::string name = m.name.substr(0, 12);
    name.resize(13, '\0');
    out += std::string("\x1A\x02", 2) + name;
    PutLe(out, m.data.size(), 4); // compressed
    PutLe(out, kDosTimestamp >> 16, 2);
    PutLe(out, 0, 2);
    PutLe(out, Crc16Arc(m.data), 2);
    PutLe(out, m.data.size(), 4); // original
    out += m.data;
  }
  return out + std::string("\x1A\x00", 2);
}

} // namespace cvfb::archive::testing
