// Archives for the tests, written with libarchive's own writer: no archive file is kept in the
// repository.
#pragma once

#include <archive.h>
#include <archive_entry.h>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace cvfb::archive::testing {

enum class ArchiveFormat { kZip, kSevenZip, kTar, kTarGz, kCpio, kIso };

struct Member {
  Member(std::string name, std::string data, bool directory = false)
      : name(std::move(name)), data(std::move(data)), directory(directory) {}
  Member(std::string name, std::function<std::string()> stream)
      : name(std::move(name)), stream(std::move(stream)) {}

  std::string name;
  std::string data;
  // Generates the data in pieces instead of `data`: called until it returns an empty piece.
  // The member's size is then left out of its header.
  std::function<std::string()> stream;
  bool directory = false;
};

struct ArchiveOptions {
  std::string passphrase; // zip: every member encrypted with it
};

inline std::string WriteArchive(ArchiveFormat format, const std::vector<Member> &members,
                                const ArchiveOptions &options = {}) {
  std::string out;
  ::archive *a = archive_write_new();
  switch (format) {
  case ArchiveFormat::kZip:
    archive_write_set_format_zip(a);
    archive_write_set_options(a, "zip:compression-level=1");
    break;
  case ArchiveFormat::kSevenZip:
    archive_write_set_format_7zip(a);
    break;
  case ArchiveFormat::kTar:
    archive_write_set_format_pax_restricted(a);
    break;
  case ArchiveFormat::kTarGz:
    archive_write_set_format_pax_restricted(a);
    archive_write_add_filter_gzip(a);
    break;
  case ArchiveFormat::kCpio:
    archive_write_set_format_cpio_newc(a);
    break;
  case ArchiveFormat::kIso:
    archive_write_set_format_iso9660(a);
    archive_write_set_options(a, "iso9660:rockridge,iso9660:joliet");
    break;
  }
  if (!options.passphrase.empty()) {
    archive_write_set_options(a, "zip:encryption=traditional");
    archive_write_set_passphrase(a, options.passphrase.c_str());
  }
  archive_write_set_bytes_in_last_block(a, 1);
  archive_write_open(
      a, &out, nullptr,
      [](::archive *, void *target, const void *buffer, size_t n) -> la_ssize_t {
        static_cast<std::string *>(target)->append(static_cast<const char *>(buffer), n);
        return static_cast<la_ssize_t>(n);
      },
      nullptr);
  for (const Member &member : members) {
    archive_entry *entry = archive_entry_new();
    archive_entry_set_pathname(entry, member.name.c_str());
    archive_entry_set_filetype(entry, member.directory ? AE_IFDIR : AE_IFREG);
    archive_entry_set_perm(entry, member.directory ? 0755 : 0644);
    archive_entry_set_mtime(entry, 700000000, 0);
    if (!member.stream)
      archive_entry_set_size(entry, static_cast<la_int64_t>(member.data.size()));
    archive_write_header(a, entry);
    if (member.stream) {
      for (std::string piece = member.stream(); !piece.empty(); piece = member.stream())
        archive_write_data(a, piece.data(), piece.size());
    } else if (!member.data.empty()) {
      archive_write_data(a, member.data.data(), member.data.size());
    }
    archive_entry_free(entry);
  }
  archive_write_close(a);
  archive_write_free(a);
  return out;
}

// A tar of one member whose header claims `claimedSize` bytes while only `data` follows.
inline std::string TarClaimingSize(const std::string &name, const std::string &data,
                                   uint64_t claimedSize) {
  std::string tar = WriteArchive(ArchiveFormat::kTar, {{name, data}});
  char size[12];
  std::snprintf(size, sizeof size, "%011llo", static_cast<unsigned long long>(claimedSize));
  tar.replace(124, 12, std::string(size, 11) + '\0');
  tar.replace(148, 8, std::string(8, ' '));
  unsigned sum = 0;
  for (std::size_t i = 0; i < 512; ++i)
    sum += static_cast<uint8_t>(tar[i]);
  char checksum[8];
  std::snprintf(checksum, sizeof checksum, "%06o", sum);
  tar.replace(148, 7, std::string(checksum, 6) + '\0');
  return tar;
}

} // namespace cvfb::archive::testing
