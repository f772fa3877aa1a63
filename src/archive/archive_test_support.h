// Archives for the tests, written with libarchive's own writer: no archive file is kept in the
// repository.
#pragma once

#include "archive/archive_reader.h"

#include <archive.h>
#include <archive_entry.h>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace cvfb::archive::testing {

// Builds archives in memory as byte strings, so a test needs no file on disk. WriteArchive puts a
// list of Member values, in list order, into one archive of the chosen ArchiveFormat, with a
// callback collecting libarchive's output. TarClaimingSize rewrites the header of such a tar
// afterwards, while Zeros and NoiseBytes supply data that compresses very well or hardly at all.
// HostileCases joins these into a table whose rows pair a builder with the outcomes expected from
// the two ways of reading.
enum class ArchiveFormat { kZip, kSevenZip, kTar, kTarGz, kCpio, kIso };

struct Member {
  Member(std::string name, std::string data, bool directory = false)
      : name(std::move(name)), data(std::move(data)), directory(directory) {}
  // A string literal as second argument still picks the constructor above, because std::function
  // accepts only something callable.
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
    // Restricted pax writes a plain ustar header unless a member needs more, and TarClaimingSize
    // counts on that header being the first 512 bytes.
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
  // Without this, libarchive pads the last block to its full size. The small .tar.gz of the
  // truncated case would then lose only padding when cut in half, and still read whole.
  archive_write_set_bytes_in_last_block(a, 1);
  archive_write_open(
      a, &out, nullptr,
      [](::archive *, void *target, const void *buffer, size_t n) -> la_ssize_t {
        static_cast<std::string *>(target)->append(static_cast<const char *>(buffer), n);
        // A smaller count would tell libarchive that part of the buffer is still to be written.
        return static_cast<la_ssize_t>(n);
      },
      nullptr);
  for (const Member &member : members) {
    archive_entry *entry = archive_entry_new();
    archive_entry_set_pathname(entry, member.name.c_str());
    archive_entry_set_filetype(entry, member.directory ? AE_IFDIR : AE_IFREG);
    archive_entry_set_perm(entry, member.directory ? 0755 : 0644);
    // A fixed time keeps the member headers independent of the clock.
    archive_entry_set_mtime(entry, 700000000, 0);
    if (!member.stream)
      archive_entry_set_size(entry, static_cast<la_int64_t>(member.data.size()));
    archive_write_header(a, entry);
    if (member.stream) {
      // This uses up the generator's state, so writing the same Member a second time would give it
      // no data.
      for (std::string piece = member.stream(); !piece.empty(); piece = member.stream())
        archive_write_data(a, piece.data(), piece.size());
    } else if (!member.data.empty()) {
      archive_write_data(a, member.data.data(), member.data.size());
    }
    archive_entry_free(entry);
  }
  // Closing writes the format's trailer, such as the zip's central directory, and flushes the last
  // block through the callback; `out` is complete only after it.
  archive_write_close(a);
  archive_write_free(a);
  return out;
}

// A tar of one member whose header claims `claimedSize` bytes while only `data` follows.
inline std::string TarClaimingSize(const std::string &name, const std::string &data,
                                   uint64_t claimedSize) {
  std::string tar = WriteArchive(ArchiveFormat::kTar, {{name, data}});
  char size[12];
  // The size field holds 11 octal digits and a NUL. 4 GiB becomes 40000000000, which just fits;
  // from 8 GiB on a twelfth digit would be cut off.
  std::snprintf(size, sizeof size, "%011llo", static_cast<unsigned long long>(claimedSize));
  tar.replace(124, 12, std::string(size, 11) + '\0');
  // The tar checksum is summed with its own field read as eight spaces, so they must be in place
  // before the loop and the new size must already be written.
  tar.replace(148, 8, std::string(8, ' '));
  unsigned sum = 0;
  for (std::size_t i = 0; i < 512; ++i)
    sum += static_cast<uint8_t>(tar[i]);
  char checksum[8];
  std::snprintf(checksum, sizeof checksum, "%06o", sum);
  // Six digits always suffice, as 512 bytes of 255 sum to 130560, octal 377000. Only seven bytes
  // are replaced, leaving the last space behind the NUL.
  tar.replace(148, 7, std::string(checksum, 6) + '\0');
  return tar;
}

inline const std::string kTableDiz = "Great Game v1.0\r\nThe best game\r\n";
inline const std::string kTableSdi = "From DESC.SDI\r\n";
inline const std::string kTableBody(16 * 1024, 'b');

// Zeros in 1 MiB pieces, `pieces` of them.
inline std::function<std::string()> Zeros(int pieces) {
  // The count lives in the closure: Zeros(1024) gives 1024 pieces, 1 GiB in all, with one piece
  // held at a time, then empty strings.
  return [pieces]() mutable { return pieces-- > 0 ? std::string(1 << 20, '\0') : std::string(); };
}

// Bytes no compressor shrinks, the same on every run.
inline std::string NoiseBytes(std::size_t n) {
  std::string out(n, '\0');
  // The start value must not be zero, since the shifts and XORs below would then yield zero for
  // ever.
  uint32_t x = 2463534242u;
  for (char &c : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  return out;
}

// The archives an upload may be made of to hurt its reader, with what reading its description
// and reading it whole make of each.
struct HostileCase {
  const char *what;
  // Runs only when called, so listing the cases builds no archive.
  std::function<std::string()> make;
  ArchiveOutcome description; // ReadArchiveDescription
  ArchiveOutcome whole;       // ReadArchiveWhole
};

inline std::vector<HostileCase> HostileCases() {
  return {
      {"a description member that inflates to 1 GiB",
       [] {
         return WriteArchive(ArchiveFormat::kZip, {{"FILE_ID.DIZ", Zeros(1024)}});
       },
       ArchiveOutcome::kTooLarge, ArchiveOutcome::kReadWhole},
      {"100,000 members",
       [] {
         std::vector<Member> members;
         for (int i = 0; i < 100000; ++i)
           members.push_back({"F" + std::to_string(i), ""});
         members.push_back({"FILE_ID.DIZ", kTableDiz});
         return WriteArchive(ArchiveFormat::kZip, members);
       },
       ArchiveOutcome::kTooManyMembers, ArchiveOutcome::kTooManyMembers},
      {"member names leaving the root",
       [] {
         // The names climb out, start at the root, or do both; although their last parts are
         // description names, none may count as a description.
         return WriteArchive(ArchiveFormat::kTar, {{"../FILE_ID.DIZ", kTableDiz},
                                                   {"/FILE_ID.DIZ", kTableDiz},
                                                   {"/tmp/../DESC.SDI", kTableSdi}});
       },
       ArchiveOutcome::kNoDescription, ArchiveOutcome::kReadWhole},
      {"an encrypted description",
       [] {
         return WriteArchive(ArchiveFormat::kZip,
                             {{"FILE_ID.DIZ", kTableDiz}, {"GAME.EXE", kTableBody}}, {"secret"});
       },
       ArchiveOutcome::kEncrypted, ArchiveOutcome::kEncrypted},
      {"a truncated archive",
       [] {
         const std::string whole =
             WriteArchive(ArchiveFormat::kTarGz,
                          {{"GAME.EXE", std::string(200000, 'g')}, {"FILE_ID.DIZ", kTableDiz}});
         return whole.substr(0, whole.size() / 2);
       },
       ArchiveOutcome::kDamaged, ArchiveOutcome::kDamaged},
      {"a .ZIP that is not an archive", [] { return std::string("Just some text.\r\n", 17); },
       ArchiveOutcome::kNotAnArchive, ArchiveOutcome::kNotAnArchive},
      {"a zero-byte file", [] { return std::string(); }, ArchiveOutcome::kNotAnArchive,
       ArchiveOutcome::kNotAnArchive},
      {"a description member whose header claims 4 GiB",
       [] { return TarClaimingSize("FILE_ID.DIZ", kTableDiz, 4ull << 30); },
       ArchiveOutcome::kTooLarge, ArchiveOutcome::kDamaged},
      {"a byte changed in a member behind the description",
       [] {
         std::string zip = WriteArchive(
             ArchiveFormat::kZip, {{"FILE_ID.DIZ", kTableDiz}, {"GAME.EXE", NoiseBytes(65536)}});
         // The first match is the name in the member's local header, ahead of the one in the
         // central directory. 1000 bytes on lies within the member's data because noise stays near
         // 64 KiB when deflated; kTableBody would shrink to far less than 1000 bytes.
         zip[zip.find("GAME.EXE") + 1000] ^= 0x55;
         return zip;
       },
       ArchiveOutcome::kFound, ArchiveOutcome::kDamaged},
  };
}

} // namespace cvfb::archive::testing
