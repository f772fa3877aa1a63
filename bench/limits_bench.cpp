// The batch commands on generated boards near the format's limits, each against the least the
// same work costs the host's own tools (its floor), and their peak memory on a board of few
// areas against one of many: as the built program runs from cron, a process per command.
//   limits_bench [AREAS FILES_PER_AREA [SMALL_AREAS]]   (default 255 x 2,000, and 16 areas)
// The rows: wall-clock seconds, medians of three runs after one to warm the caches; peak
// resident memory (the kernel's maximum RSS of the process). Not a test: the numbers depend on
// the machine.
#include "bench_support.h"
#include "tools/sample_board.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

using namespace cvfb;
namespace fs = std::filesystem;

constexpr int kRuns = 3;

struct Measure {
  double seconds = 0;
  long maxRssKiB = 0;
  bool ok = false;
};

// Runs `args` without a shell, stdout to /dev/null, and measures it; `ok` when it exits 0.
// `okExits`: the highest exit status that is no failure (dupes exits 1 when it finds some).
Measure RunMeasured(const std::vector<std::string> &args, const std::vector<std::string> &env,
                    int okExits = 0) {
  std::vector<char *> argv, envp;
  for (const std::string &a : args) {
    argv.push_back(const_cast<char *>(a.c_str()));
  }
  argv.push_back(nullptr);
  for (char **e = environ; *e; ++e) {
    envp.push_back(*e);
  }
  for (const std::string &e : env) {
    envp.push_back(const_cast<char *>(e.c_str()));
  }
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  Measure m;
  const auto start = bench::Clock::now();
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0) {
    int status = 0;
    rusage usage{};
    if (::wait4(pid, &status, 0, &usage) == pid) {
      m.seconds = bench::SecondsSince(start);
      m.maxRssKiB = usage.ru_maxrss;
      m.ok = WIFEXITED(status) && WEXITSTATUS(status) <= okExits;
    }
  }
  posix_spawn_file_actions_destroy(&actions);
  return m;
}

// The median of kRuns measured runs after one unmeasured, and the largest RSS seen.
Measure Median(const std::vector<std::string> &args, const std::vector<std::string> &env = {},
               int okExits = 0) {
  RunMeasured(args, env, okExits);
  std::vector<double> seconds;
  Measure result;
  result.ok = true;
  for (int r = 0; r < kRuns; ++r) {
    const Measure m = RunMeasured(args, env, okExits);
    result.ok = result.ok && m.ok;
    seconds.push_back(m.seconds);
    result.maxRssKiB = std::max(result.maxRssKiB, m.maxRssKiB);
  }
  std::sort(seconds.begin(), seconds.end());
  result.seconds = seconds[seconds.size() / 2];
  if (!result.ok) {
    std::string line;
    for (const std::string &a : args) {
      line += a + " ";
    }
    std::printf("(failed: %s)\n", line.c_str());
  }
  return result;
}

void Row(const std::string &what, double ours, const std::string &baseline, double theirs,
         const char *unit = "s") {
  std::printf("%-44s %10.3f %s   %-46s %10.3f %s   ratio %.2f\n", what.c_str(), ours, unit,
              baseline.c_str(), theirs, unit, theirs > 0 ? ours / theirs : 0.0);
}

void RssRow(const std::string &what, long ours, const std::string &baseline, long theirs) {
  std::printf("%-44s %10ld KiB   %-46s %10ld KiB   ratio %.2f\n", what.c_str(), ours,
              baseline.c_str(), theirs, theirs > 0 ? static_cast<double>(ours) / theirs : 0.0);
}

std::string ProgramBeside(const char *name) {
  return (fs::read_symlink("/proc/self/exe").parent_path() / name).string();
}

struct Board {
  fs::path dir;
  std::vector<std::string> env;
  std::string sh(const std::string &script) const {
    return "cd " + dir.string() + "/c && " + script;
  }
};

Board MakeBoard(const fs::path &dir, unsigned areas, unsigned files) {
  std::string error;
  if (!bbsdata::MakeGeneratedBoard(dir.string(), bbsdata::GeneratedBoard{areas, files, 1, 4096},
                                   true, error)) {
    std::printf("no board: %s\n", error.c_str());
    std::exit(1);
  }
  return Board{dir, {"CV=C:\\BBS", "CV_DRIVE_C=" + (dir / "c").string()}};
}

struct Figures {
  Measure pack, check, repair, exportText, exportJson, dupes;
};

Figures RunCommands(const std::string &program, const Board &board) {
  const auto run = [&](std::vector<std::string> args, int okExits = 0) {
    args.insert(args.begin(), {program, "-q"});
    return Median(args, board.env, okExits);
  };
  Figures f;
  f.check = run({"check", "--all"});
  f.repair = run({"repair", "--all"});
  f.pack = run({"pack", "--all"});
  f.exportText =
      run({"export", "--all", "--format", "all", "--output", (board.dir / "l.txt").string()});
  f.exportJson =
      run({"export", "--all", "--format", "json", "--output", (board.dir / "l.json").string()});
  f.dupes = run({"dupes", "--all", "--content"}, 1);
  return f;
}

} // namespace

int main(int argc, char **argv) {
  const unsigned areas = argc > 2 ? static_cast<unsigned>(std::atoi(argv[1])) : 255;
  const unsigned files = argc > 2 ? static_cast<unsigned>(std::atoi(argv[2])) : 2000;
  const unsigned smallAreas = argc > 3 ? static_cast<unsigned>(std::atoi(argv[3])) : 16;
  const std::string program = ProgramBeside("cvfbedit");
  const fs::path root = fs::temp_directory_path() / ("cvfb-limits-" + std::to_string(::getpid()));
  fs::create_directories(root);

  const auto made = bench::Clock::now();
  const Board big = MakeBoard(root / "big", areas, files);
  std::printf("board: %u areas x %u files = %u records and files, made in %.1f s\n", areas, files,
              areas * files, bench::SecondsSince(made));
  const Figures ours = RunCommands(program, big);

  // The floors: the same bytes read, copied, stat'ed or hashed by the host's own tools.
  const std::string bases = "BBS/DATA/*.idx BBS/DATA/*.cvn";
  const Measure cat = Median({"sh", "-c", big.sh("cat " + bases + " > /dev/null")});
  const Measure stat =
      Median({"sh", "-c", big.sh("find FILES -type f -printf '%s\\n' > /dev/null")});
  const Measure catStat = Median({"sh", "-c",
                                  big.sh("cat " + bases +
                                         " > /dev/null && find FILES "
                                         "-type f -printf '%s\\n' > /dev/null")});
  const Measure cpStat =
      Median({"sh", "-c",
              big.sh("rm -rf " + (root / "cp").string() + " && mkdir " + (root / "cp").string() +
                     " && cp " + bases + " " + (root / "cp").string() +
                     " && find FILES -type f -printf '%s\\n' > /dev/null")});
  const Measure sha = Median({"sh", "-c",
                              big.sh("find FILES -type f -size +0 -print0 | xargs -0 "
                                     "sha256sum > /dev/null")});
  (void)stat;
  const std::string n = std::to_string(areas) + " x " + std::to_string(files);
  Row("pack --all, " + n, ours.pack.seconds, "cp of the bases + stat of every file",
      cpStat.seconds);
  Row("check --all, " + n, ours.check.seconds, "cat of the bases + stat of every file",
      catStat.seconds);
  Row("repair --all, nothing to do, " + n, ours.repair.seconds, "check --all of the same board",
      ours.check.seconds);
  Row("export --all --format all, " + n, ours.exportText.seconds, "cat of the bases", cat.seconds);
  Row("export --all --format json, " + n, ours.exportJson.seconds, "export --format all (text)",
      ours.exportText.seconds);
  Row("dupes --content, " + n, ours.dupes.seconds, "sha256sum of every non-empty file",
      sha.seconds);

  // Peak memory against a board of few areas with as many files each: flat means the memory
  // follows one area, not the board.
  const Board small = MakeBoard(root / "small", smallAreas, files);
  const Figures few = RunCommands(program, small);
  const std::string of = ", " + std::to_string(areas) + " areas";
  const std::string against = "the same, " + std::to_string(smallAreas) + " areas";
  RssRow("pack --all peak RSS" + of, ours.pack.maxRssKiB, against, few.pack.maxRssKiB);
  RssRow("check --all peak RSS" + of, ours.check.maxRssKiB, against, few.check.maxRssKiB);
  RssRow("repair --all peak RSS" + of, ours.repair.maxRssKiB, against, few.repair.maxRssKiB);
  RssRow("export text peak RSS" + of, ours.exportText.maxRssKiB, against, few.exportText.maxRssKiB);
  RssRow("export json peak RSS" + of, ours.exportJson.maxRssKiB, against, few.exportJson.maxRssKiB);
  RssRow("dupes --content peak RSS" + of, ours.dupes.maxRssKiB, against, few.dupes.maxRssKiB);
  std::error_code ec;
  fs::remove_all(root, ec);
  return ours.pack.ok && ours.check.ok && ours.repair.ok && ours.exportText.ok && ours.exportJson.ok
             ? 0
             : 1;
}
