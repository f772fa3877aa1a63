// The exit codes of the batch commands. 2, 6 and 7 are the start-up failures the full screen
// has too; 64 is the usage error of sysexits(3).
#pragma once

namespace cvfb::cli {

inline constexpr int kExitOk = 0;       // done, nothing wrong
inline constexpr int kExitProblems = 1; // ran, but something is wrong or incomplete
inline constexpr int kExitConfigUnreadable = 2;
inline constexpr int kExitRefused = 3; // refused, nothing was changed
inline constexpr int kExitNoHomeVariable = 6;
inline constexpr int kExitNoConfigInHome = 7;
inline constexpr int kExitUsage = 64;

// The exit code of a run over several items: refused when every item was refused, problems
// when any item was refused or failed, else ok.
int CombinedExit(int refused, int failed, int total);

} // namespace cvfb::cli
