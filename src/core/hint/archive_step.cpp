#include "core/hint/archive_step.hpp"

#include <filesystem>
#include <set>

#include "core/hint/index.hpp"
#include "core/hint/start_index.hpp"

namespace core::hint {

std::string _index_path(const config::Config& cfg, const std::optional<std::string>& cache) {
  if (cache && !cache->empty()) return *cache;
  return (std::filesystem::path(cfg.data_dir) / "cache" / "talks.db").string();
}

std::vector<FoundItem> _find(const std::vector<std::string>& terms, std::size_t asked, const std::string& session,
                             const std::string& compact, const std::vector<std::string>& covered,
                             const config::Config& cfg, const std::optional<std::string>& cache, const Clock& clock,
                             double deadline, const Rules& rules, LogRow& row, const states::Wanted& want,
                             const Told& before) {
  std::vector<Row> rows;
  std::set<std::string> clash;
  try {
    const std::string path = _index_path(cfg, cache);
    Index index(path, clock, deadline);
    row.set("index", index.state());
    rows = index.fetch(terms, session, compact);
    row.set("found", rows.size());
    if (rows.empty()) {
      if (index.history(session, compact)) {
        row.set("reason", "no-hits");
      } else {
        // The first build makes the file and its tables at once and commits its rows only at
        // its end, so while it runs the index is there but empty: that is no index yet, not a
        // machine without earlier chats.
        row.set("reason", building(path) ? "no-index" : "no-history");
      }
      return {};
    }
    clash = index.clashes();
  } catch (const Missing&) {
    row.set("index", "missing");
    row.set("reason", "no-index");
    return {};
  } catch (const Broken&) {
    row.set("index", "broken");
    row.set("reason", "bad-index");
    return {};
  } catch (const Busy&) {
    row.set("index", "busy");
    row.set("reason", "index-busy");
    return {};
  }
  // The reader is closed here, whichever way the block was left; the choice works in memory.
  Choice choice = choose(terms, asked, rows, covered, rules, clock, deadline, clash, want, &before);
  row.set("narrow", choice.narrow);
  row.set("reason", choice.reason ? base::json::Value(*choice.reason) : base::json::Value());
  return std::move(choice.picked);
}

}  // namespace core::hint
