// For tests of what another process holding something does: a board node with a file open, a
// cvfbedit from cron holding the area's lock. The second process takes it, says whether it
// could, and keeps it until the test releases it; whatever it opened stays open until it ends.
#pragma once

#include <functional>
#include <sys/wait.h>
#include <unistd.h>

namespace cvfb::dos::testing {

class SecondProcess {
public:
  // `take` runs in the child and says whether it took what it holds; `afterRelease`, when
  // given, runs there once released, and its result is the child's exit status (0 for true).
  explicit SecondProcess(const std::function<bool()> &take,
                         const std::function<bool()> &afterRelease = {}) {
    if (::pipe(ready_) != 0 || ::pipe(release_) != 0) {
      return;
    }
    pid_ = ::fork();
    if (pid_ == 0) {
      char c = take() ? 'y' : 'n';
      (void)!::write(ready_[1], &c, 1);
      (void)!::read(release_[0], &c, 1);
      ::_exit(!afterRelease || afterRelease() ? 0 : 1);
    }
    char c = 0;
    took_ = pid_ > 0 && ::read(ready_[0], &c, 1) == 1 && c == 'y';
  }
  ~SecondProcess() {
    wait();
    for (int fd : {ready_[0], ready_[1], release_[0], release_[1]}) {
      if (fd >= 0) {
        ::close(fd);
      }
    }
  }
  SecondProcess(const SecondProcess &) = delete;
  SecondProcess &operator=(const SecondProcess &) = delete;

  // True when the child is running and holds what it took.
  bool took() const { return took_; }
  // Lets the child go on (to `afterRelease`, then its end); it may still be running.
  void release() {
    if (!released_ && release_[1] >= 0) {
      (void)!::write(release_[1], "x", 1);
      released_ = true;
    }
  }
  // Releases the child and waits for its end: true when it exited with status 0.
  bool wait() {
    release();
    if (pid_ > 0) {
      ::waitpid(pid_, &status_, 0);
      pid_ = -1;
    }
    return WIFEXITED(status_) && WEXITSTATUS(status_) == 0;
  }

private:
  int ready_[2] = {-1, -1};
  int release_[2] = {-1, -1};
  pid_t pid_ = -1;
  int status_ = 0;
  bool took_ = false;
  bool released_ = false;
};

} // namespace cvfb::dos::testing
