// Work run beside the caller: both pieces run, at once, and neither's exception leaves before the
// other is done.
#include "maintenance/run_beside.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

namespace cvfb::maintenance {
namespace {

// Each piece waits for the other to have started: they can only both finish when run at once.
TEST(RunBeside, RunsBothAtOnceOnTwoThreads) {
  std::atomic<bool> asideStarted = false, hereStarted = false;
  std::thread::id asideThread;
  RunBeside(
      [&] {
        asideThread = std::this_thread::get_id();
        asideStarted = true;
        while (!hereStarted)
          std::this_thread::yield();
      },
      [&] {
        hereStarted = true;
        while (!asideStarted)
          std::this_thread::yield();
      });
  EXPECT_NE(asideThread, std::this_thread::get_id());
}

TEST(RunBeside, AnExceptionAsideIsThrownHereAfterHereIsDone) {
  bool hereDone = false;
  EXPECT_THROW(RunBeside([] { throw std::runtime_error("aside"); }, [&] { hereDone = true; }),
               std::runtime_error);
  EXPECT_TRUE(hereDone);
}

// `here` throws while `aside` is still waiting for it: the exception leaves only once `aside` is
// done, never with the thread still running.
TEST(RunBeside, AnExceptionHereLeavesOnlyOnceAsideIsDone) {
  std::atomic<bool> hereThrowing = false, asideDone = false;
  try {
    RunBeside(
        [&] {
          while (!hereThrowing)
            std::this_thread::yield();
          asideDone = true;
        },
        [&] {
          hereThrowing = true;
          throw std::logic_error("here");
        });
    ADD_FAILURE() << "nothing thrown";
  } catch (const std::logic_error &) {
    EXPECT_TRUE(asideDone);
  }
}

} // namespace
} // namespace cvfb::maintenance
