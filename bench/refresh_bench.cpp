// Speed of a refresh of the chat index that finds nothing changed, inside one process: the
// status calls alone (every journal's size and time), the walk of the archive folders with
// them, and the whole refresh, each run ROUNDS times and printed as median and quartiles of
// the time they took and the median of the processor time all threads spent on them (which a
// busy machine inflates less). Beside index_bench.sh, which times the same refresh as a whole
// process, this leaves out the process's own start, so a change of the refresh shows through
// the noise of a shared machine.
//
// Uses the index at DB over the archive folders the configuration names under $HOME, after
// one refresh that brings it up to date (that one is not timed).
//
//   HOME=ARCHIVE_HOME refresh_bench DB [ROUNDS]     (ROUNDS: 21 when not given)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "core/search/index.hpp"
#include "core/talks/archive.hpp"
#include "platform/files.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// A piece of work's time, and the processor time of the whole process meanwhile.
struct Timed {
  std::vector<double> ms;
  std::vector<double> cpu_ms;
  template <class Work>
  void run(const Work& work) {
    const std::clock_t cpu_start = std::clock();
    const Clock::time_point start = Clock::now();
    work();
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    cpu_ms.push_back(1000.0 * static_cast<double>(std::clock() - cpu_start) / CLOCKS_PER_SEC);
  }
};

double at(std::vector<double> figures, double share) {
  std::sort(figures.begin(), figures.end());
  return figures[static_cast<size_t>(share * static_cast<double>(figures.size() - 1))];
}

void print_figures(const char* what, const Timed& timed) {
  std::printf("  %-28s median %7.2f ms  p25 %7.2f  p75 %7.2f   processor %7.2f ms\n", what, at(timed.ms, 0.5),
              at(timed.ms, 0.25), at(timed.ms, 0.75), at(timed.cpu_ms, 0.5));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: HOME=ARCHIVE_HOME refresh_bench DB [ROUNDS]\n");
    return 2;
  }
  const std::string db = argv[1];
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 21;
  const base::json::Value first = core::search::refresh_cache(std::nullopt, db);
  std::printf("first refresh: %s\n", base::json::dump(first).c_str());

  std::vector<std::string> paths;
  for (auto& journal : core::talks::archive_journals()) paths.push_back(std::move(journal.path));
  Timed look;
  Timed walk;
  Timed refresh;
  std::string said;
  for (int round = 0; round < rounds; ++round) {
    look.run([&] { (void)platform::file_infos(paths); });
    walk.run([] { (void)core::talks::archive_journals(); });
    refresh.run([&] { said = base::json::dump(core::search::refresh_cache(std::nullopt, db)); });
  }
  std::printf("%zu journals, nothing changed (%d rounds): %s\n", paths.size(), rounds, said.c_str());
  print_figures("sizes and times alone", look);
  print_figures("walk with sizes and times", walk);
  print_figures("refresh", refresh);
  return 0;
}
