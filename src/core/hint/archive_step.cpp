#include "core/hint/archive_step.hpp"

#include <set>

#include "core/index/reader.hpp"
#include "core/index/start_index.hpp"

namespace core::hint {

namespace {

// The most bytes of candidate texts kept from the lookup; the texts beyond are read again
// when the selection comes to read them. Below it a lookup reads each text once, as before.
constexpr std::size_t KEPT_TEXT_BYTES = 4 << 20;

}  // namespace

std::vector<FoundItem> _find(const HintQuery& query, const ChatHintState& chat, hook::LogRow& row) {
  try {
    const std::string path = index::_index_path(query.cfg, query.cache);
    index::Index index(path, query.clock, query.deadline);
    row.set("index", index.state());
    // A word in a tenth of a large archive has its candidates by the hundred thousand: they are
    // fetched keys first, and the selection reads again the few texts it needs, under the same
    // read transaction, so they are the texts the lookup saw.
    KeyedRows keyed(query.terms, KEPT_TEXT_BYTES, query.clock, query.deadline);
    index.each(query.terms, query.session, chat.compact,
               [&keyed](std::int64_t rowid, const index::RowView& found) { keyed.add(rowid, found); });
    row.set("found", keyed.offered());
    if (keyed.offered() == 0) {
      if (index.history(query.session, chat.compact)) {
        row.set("reason", "no-hits");
      } else {
        // The first build makes the file and its tables at once and commits its rows only at
        // its end, so while it runs the index is there but empty: that is no index yet, not a
        // machine without earlier chats.
        row.set("reason", index::building(path) ? "no-index" : "no-history");
      }
      return {};
    }
    const std::set<std::string> clash = index.clashes();
    const ReadLow read = [&index](std::int64_t rowid) { return index.low(rowid); };
    Choice choice = choose(query, keyed, read, chat, clash);
    row.set("narrow", choice.narrow);
    row.set("reason", choice.reason ? base::json::Value(*choice.reason) : base::json::Value());
    return std::move(choice.picked);
  } catch (const hook::Missing&) {
    row.set("index", "missing");
    row.set("reason", "no-index");
    return {};
  } catch (const hook::Broken&) {
    row.set("index", "broken");
    row.set("reason", "bad-index");
    return {};
  } catch (const hook::Busy&) {
    row.set("index", "busy");
    row.set("reason", "index-busy");
    return {};
  }
}

}  // namespace core::hint
