#include "dos/inbox_watch.h"

#include "dos/proc_files.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace cvfb::dos {

namespace {

// A file is looked at when it is made, closed after writing or moved in; the inbox itself is
// watched for going away.
constexpr uint32_t kInboxEvents =
    IN_CREATE | IN_CLOSE_WRITE | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
constexpr uint32_t kInboxGone = IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT;
// While neither the inbox nor its parent exists, the parent is looked for once a second.
constexpr int kNoParentPollMs = 1000;

// True when no other descriptor anywhere has the file open: a write lease is granted only then.
// It is given back at once. False when it is open elsewhere, or when the lease cannot be had at
// all (the file is not this user's, a file system without leases): the scan of /proc decides.
bool OpenNowhereElse(const std::string &path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) {
    return false;
  }
  const bool alone = ::fcntl(fd, F_SETLEASE, F_WRLCK) == 0;
  if (alone) {
    ::fcntl(fd, F_SETLEASE, F_UNLCK);
  }
  ::close(fd);
  return alone;
}

} // namespace

std::set<FileId> OpenForWriting(const std::set<FileId> &files) {
  std::set<FileId> writing;
  if (files.empty()) {
    return writing;
  }
  ForEachProcess([&](const std::string &pid) {
    ForEachOpenFile(pid, [&](const char *fd, const struct stat &st) {
      const FileId id{st.st_dev, st.st_ino};
      if (S_ISREG(st.st_mode) && files.count(id) != 0 && writing.count(id) == 0 &&
          OpenedForWriting(pid, fd)) {
        writing.insert(id);
      }
    });
    return true;
  });
  return writing;
}

InboxWatch::InboxWatch(std::string dir, std::chrono::milliseconds settle)
    : dir_(std::move(dir)), settle_(settle) {
  while (dir_.size() > 1 && dir_.back() == '/') {
    dir_.pop_back();
  }
  const std::size_t slash = dir_.rfind('/');
  parent_ = slash == std::string::npos ? "." : slash == 0 ? "/" : dir_.substr(0, slash);
  leaf_ = slash == std::string::npos ? dir_ : dir_.substr(slash + 1);
}

InboxWatch::~InboxWatch() {
  if (fd_ >= 0) {
    ::close(fd_);
  }
}

bool InboxWatch::start(std::string &error) {
  // A writer that opens a file in the instant a probe's lease is held breaks the lease with
  // SIGIO, whose default action would end the program; the lease is given back at once anyway.
  ::signal(SIGIO, SIG_IGN);
  fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd_ < 0) {
    error = std::string("inotify: ") + std::strerror(errno);
    return false;
  }
  lookForInbox();
  return true;
}

bool InboxWatch::addInboxWatch() {
  const int wd = ::inotify_add_watch(fd_, dir_.c_str(), kInboxEvents);
  if (wd < 0) {
    return false;
  }
  inboxWd_ = wd;
  if (parentWd_ >= 0) {
    ::inotify_rm_watch(fd_, parentWd_);
    parentWd_ = -1;
  }
  rescan();
  return true;
}

// The inbox is watched when it is there; else its parent is, for the inbox coming back, and
// the inbox is looked for once more, in case it came back before the parent was watched.
void InboxWatch::lookForInbox() {
  if (addInboxWatch()) {
    return;
  }
  if (parentWd_ < 0) {
    parentWd_ = ::inotify_add_watch(fd_, parent_.c_str(), IN_CREATE | IN_MOVED_TO | IN_ONLYDIR);
  }
  addInboxWatch();
}

void InboxWatch::inboxGone(bool watchRemoved) {
  if (!watchRemoved && inboxWd_ >= 0) {
    ::inotify_rm_watch(fd_, inboxWd_);
  }
  inboxWd_ = -1;
  pending_.clear();
  held_.clear();
  lookForInbox();
}

bool InboxWatch::stateOf(const std::string &name, FileState &state) const {
  struct stat st;
  if (::lstat((dir_ + "/" + name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return false;
  }
  state = {st.st_dev, st.st_ino, st.st_size,
           static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
  return true;
}

// A name seen in an event or a listing. Hidden names are the temporaries of uploaders (an FTP
// server's partial upload) and never taken.
void InboxWatch::note(const std::string &name) {
  if (name.empty() || name[0] == '.') {
    return;
  }
  FileState state;
  if (!stateOf(name, state)) {
    pending_.erase(name);
    return;
  }
  if (const auto held = held_.find(name); held != held_.end()) {
    if (held->second == state) {
      return;
    }
    held_.erase(held);
  }
  const auto now = Clock::now();
  const auto [it, added] = pending_.try_emplace(name, Pending{state, now, nextOrder_});
  if (added) {
    ++nextOrder_;
  } else if (!(it->second.state == state)) {
    it->second.state = state;
    it->second.stableSince = now;
  }
}

void InboxWatch::rescan() {
  DIR *dir = ::opendir(dir_.c_str());
  if (dir == nullptr) {
    return;
  }
  std::set<std::string> present;
  while (const dirent *entry = ::readdir(dir)) {
    present.insert(entry->d_name);
  }
  ::closedir(dir);
  std::erase_if(pending_, [&](const auto &p) { return present.count(p.first) == 0; });
  std::erase_if(held_, [&](const auto &p) { return present.count(p.first) == 0; });
  for (const std::string &name : present) {
    note(name);
  }
}

void InboxWatch::readEvents() {
  alignas(inotify_event) char buffer[64 * 1024];
  bool gone = false, removed = false, overflow = false, parentSaw = false;
  for (;;) {
    const ssize_t n = ::read(fd_, buffer, sizeof buffer);
    if (n <= 0) {
      break;
    }
    for (char *at = buffer; at < buffer + n;) {
      const auto *event = reinterpret_cast<const inotify_event *>(at);
      at += sizeof(inotify_event) + event->len;
      const std::string name = event->len > 0 ? std::string(event->name) : std::string();
      if ((event->mask & IN_Q_OVERFLOW) != 0) {
        overflow = true;
      } else if (event->wd == inboxWd_ && inboxWd_ >= 0) {
        if ((event->mask & kInboxGone) != 0) {
          gone = true;
          removed = removed || (event->mask & IN_IGNORED) != 0;
        } else if (!gone) {
          note(name);
        }
      } else if (event->wd == parentWd_ && parentWd_ >= 0 && name == leaf_) {
        parentSaw = true;
      }
    }
  }
  if (gone) {
    inboxGone(removed);
  } else if (parentSaw && inboxWd_ < 0) {
    lookForInbox();
  } else if (overflow && inboxWd_ >= 0) {
    rescan();
  }
}

std::vector<std::string> InboxWatch::settled() {
  const auto now = Clock::now();
  std::set<FileId> candidates;
  for (auto it = pending_.begin(); it != pending_.end();) {
    // Only a file whose settle time has passed is looked at: one that changes before then is
    // seen by its next event or at its deadline.
    if (now - it->second.stableSince < settle_) {
      ++it;
      continue;
    }
    FileState state;
    if (!stateOf(it->first, state)) {
      it = pending_.erase(it);
      continue;
    }
    if (!(state == it->second.state)) {
      it->second.state = state;
      it->second.stableSince = now;
    } else if (!OpenNowhereElse(dir_ + "/" + it->first)) {
      candidates.insert({state.dev, state.ino});
    }
    ++it;
  }
  std::vector<std::pair<uint64_t, std::string>> out;
  const std::set<FileId> writing = OpenForWriting(candidates);
  for (auto it = pending_.begin(); it != pending_.end();) {
    const FileState &state = it->second.state;
    if (now - it->second.stableSince < settle_) {
      ++it;
    } else if (writing.count({state.dev, state.ino}) != 0) {
      it->second.stableSince = now; // still being written: another settle time
      ++it;
    } else {
      out.emplace_back(it->second.order, it->first);
      settledStates_[it->first] = state;
      it = pending_.erase(it);
    }
  }
  std::sort(out.begin(), out.end());
  std::vector<std::string> names;
  for (auto &[order, name] : out) {
    names.push_back(std::move(name));
  }
  return names;
}

int InboxWatch::timeoutMs() const {
  if (inboxWd_ < 0 && parentWd_ < 0) {
    return kNoParentPollMs;
  }
  if (pending_.empty()) {
    return -1;
  }
  auto nearest = Clock::time_point::max();
  for (const auto &[name, p] : pending_) {
    nearest = std::min(nearest, p.stableSince + settle_);
  }
  // Files that settle close together are looked at together: the wait ends on the next tick of
  // a tenth of the settle time (10 to 250 ms) at or after the nearest deadline, so that a steady
  // stream of arrivals costs a few looks a second rather than one per file.
  const int64_t tick = std::clamp<int64_t>(settle_.count() / 10, 10, 250);
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(nearest - Clock::now()).count();
  const int64_t rounded = left <= 0 ? 0 : (left + tick - 1) / tick * tick;
  return static_cast<int>(std::min<int64_t>(rounded + 1, 24 * 3600 * 1000));
}

std::vector<std::string> InboxWatch::wait(int wakeFd) {
  for (;;) {
    if (inboxWd_ < 0 && parentWd_ < 0) {
      lookForInbox();
    }
    std::vector<std::string> names = settled();
    if (!names.empty()) {
      return names;
    }
    pollfd fds[2] = {{fd_, POLLIN, 0}, {wakeFd, POLLIN, 0}};
    const int ready = ::poll(fds, 2, timeoutMs());
    if (ready < 0 && errno != EINTR) {
      return {};
    }
    if ((fds[1].revents & POLLIN) != 0) {
      return {};
    }
    if ((fds[0].revents & POLLIN) != 0) {
      readEvents();
    }
  }
}

bool InboxWatch::unchangedSinceSettled(const std::string &name) const {
  const auto it = settledStates_.find(name);
  FileState state;
  return it != settledStates_.end() && stateOf(name, state) && state == it->second;
}

void InboxWatch::hold(const std::string &name) {
  FileState state;
  if (stateOf(name, state)) {
    held_[name] = state;
  }
  pending_.erase(name);
  settledStates_.erase(name);
}

void InboxWatch::retryLater(const std::string &name) {
  FileState state;
  settledStates_.erase(name);
  if (stateOf(name, state)) {
    pending_[name] = Pending{state, Clock::now(), nextOrder_++};
  }
}

} // namespace cvfb::dos
