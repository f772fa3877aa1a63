// For tests of what a file that cannot be read, or a directory that cannot be listed, does: root
// reads and lists whatever the permissions say, through two capabilities. While one of these is
// alive the calling thread runs without them (they leave its effective set, and come back from
// its permitted set when it goes), so root meets the permissions as any user does. For anyone
// else it changes nothing.
#pragma once

#include <cstring>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace cvfb::dos::testing {

class WithoutRootFileAccess {
public:
  WithoutRootFileAccess() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    if (::syscall(SYS_capget, &header, saved_) != 0) {
      return;
    }
    __user_cap_data_struct lowered[2];
    std::memcpy(lowered, saved_, sizeof saved_);
    lowered[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    lowered_ = ::syscall(SYS_capset, &header, lowered) == 0;
  }
  ~WithoutRootFileAccess() {
    if (lowered_) {
      __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
      ::syscall(SYS_capset, &header, saved_);
    }
  }
  WithoutRootFileAccess(const WithoutRootFileAccess &) = delete;
  WithoutRootFileAccess &operator=(const WithoutRootFileAccess &) = delete;

  // False when the capabilities could not be lowered (root is then still above permissions).
  bool lowered() const { return lowered_ || ::geteuid() != 0; }

private:
  __user_cap_data_struct saved_[2]{};
  bool lowered_ = false;
};

} // namespace cvfb::dos::testing
