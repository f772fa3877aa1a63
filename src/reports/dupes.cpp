#include "reports/dupes.h"

#include "dos/host_io.h"
#include "text/cp437.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <map>
#include <nettle/sha2.h>
#include <optional>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>
#include <unordered_map>
#include <zlib.h>

namespace cvfb::reports {

using namespace filebase;

namespace {

FileRef RefOf(const AreaListing &area, const ListedFile &file) {
  return {area.number, file.position, file.name()};
}

// One host file, however many listings name it.
struct HostFile {
  std::string path;
  int64_t size = 0;
  std::vector<std::size_t> listings; // positions in the run's list of listings
};

struct Digests {
  uint32_t crc32 = 0;
  std::string sha256;
};

std::string Hex(const uint8_t *bytes, std::size_t n) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 0xF];
  }
  return out;
}

// Both digests from one sequential read of the file.
std::optional<Digests> DigestFile(const std::string &path, std::vector<uint8_t> &block,
                                  int64_t &bytesRead) {
  uint16_t code = dos::kIoOk;
  const int fd = dos::OpenRegularFile(path, O_RDONLY | O_NOFOLLOW, code);
  if (fd < 0)
    return std::nullopt;
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  sha256_ctx sha;
  sha256_init(&sha);
  uLong crc = crc32_z(0L, Z_NULL, 0);
  bool ok = true;
  for (;;) {
    const ssize_t n = ::read(fd, block.data(), block.size());
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      ok = false;
    if (n <= 0)
      break;
    crc = crc32_z(crc, block.data(), static_cast<z_size_t>(n));
    sha256_update(&sha, static_cast<std::size_t>(n), block.data());
    bytesRead += n;
  }
  ::close(fd);
  if (!ok)
    return std::nullopt;
  uint8_t digest[SHA256_DIGEST_SIZE];
  sha256_digest(&sha, sizeof digest, digest);
  return Digests{static_cast<uint32_t>(crc), Hex(digest, sizeof digest)};
}

struct Located {
  std::vector<FileRef> refs;        // every listing, in order
  std::vector<HostFile> files;      // the distinct host files found
  std::vector<std::size_t> missing; // listings with no host file
};

// Finds each listing's host file: an area's directory is read once, then every name is looked
// up in that reading, as a DOS open would find it whatever its case on the host.
Located Locate(const dos::Dos &dos, const std::vector<AreaListing> &areas) {
  Located out;
  std::map<std::pair<dev_t, ino_t>, std::size_t> byIdentity;
  for (const AreaListing &area : areas) {
    const std::optional<std::string> dir = dos.hostPath(area.filePath());
    dos::DirectoryNames names;
    const bool listed = dir && names.read(*dir);
    for (const ListedFile &file : area.files) {
      const std::size_t listing = out.refs.size();
      out.refs.push_back(RefOf(area, file));
      const std::optional<std::string> spelling =
          listed ? names.spelling(file.name()) : std::nullopt;
      struct stat st;
      const std::string path = spelling ? dos::JoinHost(*dir, *spelling) : std::string();
      // A link is no file of the area: never hashed, whatever it points at.
      if (!spelling || ::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        out.missing.push_back(listing);
        continue;
      }
      auto [it, fresh] = byIdentity.emplace(std::pair{st.st_dev, st.st_ino}, out.files.size());
      if (fresh)
        out.files.push_back({path, static_cast<int64_t>(st.st_size), {}});
      out.files[it->second].listings.push_back(listing);
    }
  }
  return out;
}

} // namespace

std::vector<NameDuplicates> FindNameDuplicates(const std::vector<AreaListing> &areas) {
  std::vector<NameDuplicates> groups;
  std::unordered_map<std::string, std::size_t> byName;
  for (const AreaListing &area : areas) {
    for (const ListedFile &file : area.files) {
      const std::string upper = text::Cp437Upper(file.name());
      auto [it, fresh] = byName.emplace(upper, groups.size());
      if (fresh)
        groups.push_back({upper, {}});
      groups[it->second].files.push_back(RefOf(area, file));
    }
  }
  std::erase_if(groups, [](const NameDuplicates &g) { return g.files.size() < 2; });
  return groups;
}

ContentReport FindContentDuplicates(const dos::Dos &dos, const std::vector<AreaListing> &areas,
                                    const ContentProgress &progress) {
  ContentReport report;
  Located located = Locate(dos, areas);
  for (std::size_t listing : located.missing)
    report.missing.push_back(located.refs[listing]);

  // Listings per size: a size listed once cannot have a duplicate and its file is never read.
  // Empty files are alike in nothing but their emptiness (placeholders, failed uploads): they
  // are never reported as duplicates of one another.
  std::unordered_map<int64_t, std::size_t> listingsOfSize;
  for (const HostFile &file : located.files)
    if (file.size > 0)
      listingsOfSize[file.size] += file.listings.size();
  int64_t toRead = 0;
  for (const HostFile &file : located.files)
    toRead += listingsOfSize[file.size] > 1;

  // Groups keyed by size and CRC-32, split by SHA-256; a key's place is its first listing.
  std::map<std::tuple<int64_t, uint32_t, std::string>, std::vector<std::size_t>> byContent;
  std::vector<std::size_t> unreadable;
  // Small enough to stay in the cache between the two passes over each block.
  std::vector<uint8_t> block(256 * 1024);
  for (HostFile &file : located.files) {
    if (listingsOfSize[file.size] < 2)
      continue;
    std::optional<Digests> digests = DigestFile(file.path, block, report.bytesRead);
    ++report.filesRead;
    if (progress)
      progress(report.filesRead, toRead);
    if (!digests) {
      unreadable.insert(unreadable.end(), file.listings.begin(), file.listings.end());
      continue;
    }
    auto &group = byContent[{file.size, digests->crc32, digests->sha256}];
    group.insert(group.end(), file.listings.begin(), file.listings.end());
  }

  std::vector<std::pair<std::size_t, ContentDuplicates>> ordered;
  for (auto &[key, listings] : byContent) {
    if (listings.size() < 2)
      continue;
    std::sort(listings.begin(), listings.end());
    ContentDuplicates group{std::get<0>(key), std::get<1>(key), std::get<2>(key), {}};
    for (std::size_t listing : listings)
      group.files.push_back(located.refs[listing]);
    ordered.emplace_back(listings.front(), std::move(group));
  }
  std::sort(ordered.begin(), ordered.end(),
            [](const auto &a, const auto &b) { return a.first < b.first; });
  for (auto &[first, group] : ordered)
    report.groups.push_back(std::move(group));
  std::sort(unreadable.begin(), unreadable.end());
  for (std::size_t listing : unreadable)
    report.unreadable.push_back(located.refs[listing]);
  return report;
}

} // namespace cvfb::reports
