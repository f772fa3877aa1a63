// The checksum of what cvfbedit keeps beside the board's files: the history's frames and the
// lock file's statements of appends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <zlib.h>

namespace cvfb::filebase {

// zlib's CRC-32 of `n` bytes, continued from `crc` (0 to begin). No bytes leave it as it is:
// zlib takes no buffer at all as asking for its first value.
inline uint32_t Crc32(const void *data, std::size_t n, uint32_t crc = 0) {
  if (n == 0) {
    return crc;
  }
  return static_cast<uint32_t>(crc32_z(crc, static_cast<const Bytef *>(data), n));
}

} // namespace cvfb::filebase
