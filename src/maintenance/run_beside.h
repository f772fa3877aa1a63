// Two pieces of work that share nothing, run at once: one on a second thread, one on the caller's.
#pragma once

#include <exception>
#include <system_error>
#include <thread>

namespace cvfb::maintenance {

// Runs `aside` on a second thread while `here` runs on this one, and returns once both are done.
// The thread is joined on every way out: what either threw is thrown here only once both are
// done (`here`'s first). Where no thread can be started, `aside` runs here before `here`.
template <class Aside, class Here> void RunBeside(Aside &&aside, Here &&here) {
  std::exception_ptr asideFailure;
  std::thread thread;
  try {
    thread = std::thread([&] {
      try {
        aside();
      } catch (...) {
        asideFailure = std::current_exception();
      }
    });
  } catch (const std::system_error &) {
    aside();
  }
  try {
    here();
  } catch (...) {
    if (thread.joinable())
      thread.join();
    throw;
  }
  if (thread.joinable())
    thread.join();
  if (asideFailure)
    std::rethrow_exception(asideFailure);
}

} // namespace cvfb::maintenance
