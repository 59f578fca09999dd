// Speed of a first build of the chat index by the number of threads that read the journals.
//
// Builds a new index at DB (removed first, with its side files) over the archive folders the
// configuration names under $HOME, once for each thread count given, and prints the time,
// MB/s of journal bytes and the refresh result. Peak memory is the process's: run one count
// per process under /usr/bin/time -v to see it per count. The page cache stays warm: run the
// program once before the figures that count.
//
//   HOME=ARCHIVE_HOME index_threads_bench DB THREADS...
//       e.g. HOME=/tmp/bench/main index_threads_bench /tmp/bench/t.db 1 2 4
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/json.hpp"
#include "core/search/index.hpp"
#include "core/talks/archive.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::int64_t journal_bytes() {
  std::int64_t total = 0;
  for (const auto& journal : core::talks::archive_journals())
    total += static_cast<std::int64_t>(journal.info.size_bytes);
  return total;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: HOME=ARCHIVE_HOME index_threads_bench DB THREADS...\n");
    return 2;
  }
  const std::string db = argv[1];
  const double megabytes = static_cast<double>(journal_bytes()) / 1e6;
  for (int i = 2; i < argc; ++i) {
    const int threads = std::atoi(argv[i]);
    for (const std::string end : {"", "-journal", ".rebuild", ".rebuild-journal"}) fs::remove(db + end);
    core::search::set_reading_threads(threads);
    const auto start = Clock::now();
    const base::json::Value result = core::search::refresh_cache(std::nullopt, db);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("%2d reading threads: %7.2f s for %.1f MB, %6.1f MB/s  %s\n", threads, seconds, megabytes,
                megabytes / seconds, base::json::dump(result).c_str());
    std::fflush(stdout);
  }
  return 0;
}
