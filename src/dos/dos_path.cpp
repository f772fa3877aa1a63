// Path mapping: DOS drives onto host directories, per-drive current directories, native paths.
#include "dos/dos.h"
#include "dos/host_io.h"

#include <climits>
#include <cstdlib>
#include <ctime>
#include <sys/stat.h>
#include <unistd.h>

namespace cvfb::dos {

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// Only a letter counts as a drive, so a name such as "1:X" is treated as an ordinary relative
// path.
bool HasDrivePrefix(std::string_view path) {
  return path.size() >= 2 && path[1] == ':' && AsciiUpper(path[0]) >= 'A' &&
         AsciiUpper(path[0]) <= 'Z';
}

// Applies the components of `path` on top of `parts`; ".." stops at the root.
void Walk(std::vector<std::string> &parts, std::string_view path) {
  std::size_t i = 0;
  // Doubled and trailing separators give empty components, which are skipped. With parts {SRC} and
  // path "..\..\DST\", the first ".." empties the list, the second does nothing, and the result is
  // {DST}.
  while (i < path.size()) {
    std::size_t end = i;
    while (end < path.size() && !IsSeparator(path[end]))
      ++end;
    std::string_view part = path.substr(i, end - i);
    if (part == "..") {
      if (!parts.empty())
        parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.emplace_back(part);
    }
    i = end + 1;
  }
}

// Gives the directory without its drive: no parts give "\", and {bbs, data} give "\BBS\DATA".
std::string DosForm(const std::vector<std::string> &parts) {
  std::string out = "\\";
  for (std::size_t i = 0; i < parts.size(); ++i)
    out += (i ? "\\" : "") + AsciiUpper(parts[i]);
  return out;
}

bool IsHostDirectory(const std::string &host) {
  struct stat st;
  return ::stat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The fallback keeps the result absolute, as locate walks it from the host root.
std::string WorkingDirectory() {
  char buf[PATH_MAX];
  if (::getcwd(buf, sizeof buf) != nullptr)
    return buf;
  return "/";
}

} // namespace

EnvLookup ProcessEnvironment() {
  return [](std::string_view name) -> std::optional<std::string> {
    // The view need not end in a NUL, which getenv requires, hence the copy. A variable set to
    // nothing comes back as an empty string, not as nullopt.
    const char *value = std::getenv(std::string(name).c_str());
    if (!value)
      return std::nullopt;
    return std::string(value);
  };
}

EnvLookup EnvironmentFromMap(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](std::string_view name) -> std::optional<std::string> {
    auto it = vars.find(std::string(name));
    if (it == vars.end())
      return std::nullopt;
    return it->second;
  };
}

std::string AddBackslash(std::string_view path) {
  std::string out(path);
  // A bare "C:" stays as it is, because "C:\" would mean the root of the drive instead of its
  // current directory.
  if (out.empty() || out.back() == '\\' || out.back() == '/' || out.back() == ':')
    return out;
  out += (out.front() == '/') ? '/' : '\\';
  return out;
}

// The working directory is read once, so a later chdir of the process does not move nativeDir_.
Dos::Dos(EnvLookup env) : env_(std::move(env)), nativeDir_(WorkingDirectory()) {}

std::optional<std::string> Dos::getEnv(std::string_view name) const {
  if (!env_)
    return std::nullopt;
  return env_(name);
}

std::optional<std::string> Dos::driveRoot(char drive) const {
  auto value = getEnv(std::string("CV_DRIVE_") + AsciiUpper(drive));
  // A relative mapping would depend on the process's working directory, so it maps nothing.
  if (!value || value->empty() || value->front() != '/')
    return std::nullopt;
  std::string root = *value;
  // JoinHost gets a root without trailing slashes: "/srv/c/" becomes "/srv/c", while a lone "/" is
  // kept.
  while (root.size() > 1 && root.back() == '/')
    root.pop_back();
  return root;
}

// Turns a path into a drive, a host root and the components below it, without looking at the disk.
// A leading '/' without a drive prefix marks a host path, whereas a leading '\' means the root of
// the current drive.
std::optional<Dos::Location> Dos::locate(std::string_view path) const {
  // A host path ends at a NUL byte, so a name holding one would silently name another file.
  if (path.find('\0') != std::string_view::npos)
    return std::nullopt;
  Location loc;
  std::string_view rest = path;
  if (HasDrivePrefix(path)) {
    loc.drive = AsciiUpper(path[0]);
    rest = path.substr(2);
  } else if (!path.empty() && path.front() == '/') {
    loc.root = "/";
    Walk(loc.parts, rest);
    return loc;
  } else {
    loc.drive = currentDrive_;
  }
  // With A: at \UPLOAD, "A:X" gives {UPLOAD, X} but "A:\X" gives {X}.
  bool fromRoot = !rest.empty() && IsSeparator(rest.front());
  // Drive 0 stands for the host's own tree, with nativeDir_ as its current directory.
  if (loc.drive == 0) {
    loc.root = "/";
    if (!fromRoot)
      Walk(loc.parts, nativeDir_);
  } else {
    auto root = driveRoot(loc.drive);
    if (!root)
      return std::nullopt;
    loc.root = *root;
    // A drive without an entry has not been changed yet and is at its root.
    auto dir = driveDirs_.find(loc.drive);
    if (!fromRoot && dir != driveDirs_.end())
      Walk(loc.parts, dir->second);
  }
  // Only loc.parts can shrink here, so ".." components never remove any of the mapped root in
  // loc.root.
  Walk(loc.parts, rest);
  return loc;
}

// Resolves one component at a time, each looked up in the directory found so far, so
// "\BBS\NEW.ZIP" can become "bbs/NEW.ZIP" under the root. The result need not exist, which lets
// callers use it for files to be created.
std::optional<std::string> Dos::hostPath(std::string_view path) const {
  auto loc = locate(path);
  if (!loc)
    return std::nullopt;
  std::string host = loc->root;
  bool matching = true;
  for (const std::string &part : loc->parts) {
    std::optional<std::string> existing;
    if (matching)
      existing = ExistingSpelling(host, part);
    // Below a missing component nothing can exist, so the rest keep the spelling given.
    matching = existing.has_value();
    host = JoinHost(host, existing ? *existing : part);
  }
  return host;
}

// Nothing is stored until the target is known to be a directory, so a failed call keeps both the
// drive and its directory. A bare "C:" resolves to the directory remembered for C and thus just
// selects that drive.
bool Dos::changeDir(std::string_view path) {
  auto loc = locate(path);
  if (!loc)
    return false;
  auto host = hostPath(path);
  if (!host || !IsHostDirectory(*host))
    return false;
  currentDrive_ = loc->drive;
  if (loc->drive == 0)
    nativeDir_ = *host;
  else
    driveDirs_[loc->drive] = DosForm(loc->parts);
  return true;
}

std::string Dos::currentDir() const {
  if (currentDrive_ == 0)
    return nativeDir_;
  auto dir = driveDirs_.find(currentDrive_);
  return std::string(1, currentDrive_) + ":" + (dir == driveDirs_.end() ? "\\" : dir->second);
}

Dos::Date Dos::today() const {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
}

} // namespace cvfb::dos
