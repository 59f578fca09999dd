// maps/review/review_digest_page.hpp
//
// Review pages: a frozen byte span of a Claude Code or Codex chat journal turned, page by page,
// into size-bounded lists of items for the assistant that reviews the maps: the person's
// messages in parts, the assistant's last words of each turn, shell commands and edits with
// their outcomes, compactions, and lines it cannot read, with counts of what was left out.
// One journal line becomes items by the rules of its client. The line reading and the
// constants live in maps/review/review_digest_lines.hpp, the outcomes in maps/review/review_digest_outcomes.hpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.hpp"
#include "maps/review/review_digest_lines.hpp"
#include "maps/review/review_digest_outcomes.hpp"

namespace maps::review::review_digest {

// `text` stripped; over `limit` characters: its first `limit`, stripped at their end, and " …".
std::string _cut(std::string_view text, std::size_t limit);

// `text` in consecutive parts of `size` characters (the last may be shorter); "" gives [""].
std::vector<std::string> parts(std::string_view text, std::size_t size);

// The assistant's open turn while a page is built.
struct Turn {
  std::optional<std::pair<std::uint64_t, std::string>> text;  // its latest words, masked, and their line
  bool after = false;                                         // an action came after them
  std::int64_t actions = 0;
  std::optional<std::uint64_t> last_at;  // the line of its last action

  Turn copy() const { return *this; }
  void act(std::uint64_t pos);
};

// Appends the turn's "assistant" item to `target`, or nothing for a turn without words that
// has no actions or continues on the next page.
void _close(const Turn& turn, std::vector<base::json::Value>& target, bool continues = false);

// The name of the group under which lines of the unknown kind `kind` are counted.
std::string _group(const base::json::Value& kind);

// The bytes of the item's one-line JSON text (", " and ": ", keys in order, non-ASCII raw).
std::size_t weight(const base::json::Value& item);

// The page reading met a line without line end, or one past the span's end.
class SourceChanged : public std::runtime_error {
 public:
  SourceChanged() : std::runtime_error("source changed inside request") {}
};

struct Following {
  std::uint64_t offset;  // the line the next page begins with
  std::size_t part;      // how many of its items this page already holds
  friend bool operator==(const Following&, const Following&) = default;
};

struct Page {
  std::vector<base::json::Value> out;
  std::optional<Following> following;                       // none: the span is read to its end
  base::json::Value skipped = base::json::Value::object();  // skip word -> count, first counted first
};

struct PageLimits {
  std::size_t items = ITEMS;  // below 2 counts as 2
  std::size_t part = 0;
  std::size_t size_limit = PAGE_BYTES;
  std::size_t budget = READ_BUDGET;
  // Hides secrets in every text taken from the journal; empty: core::talks::mask_secrets.
  std::function<std::string(std::string_view)> mask;
};

// One review page of the span [start, end) of `f`, from the line at `at`; `client` "claude"
// reads Claude Code lines, any other Codex lines; `results` is the span's outcome map.
// Throws SourceChanged, and platform::OsError for the file.
Page page(JournalFile& f, std::uint64_t start, std::uint64_t end, std::uint64_t at, std::string_view client,
          const Outcomes& results, const PageLimits& limits = {});

struct RawLimits {
  std::size_t items = 1;       // below 1 counts as 1
  std::size_t part = 0;        // the first part of the line at `at` to show
  std::size_t text_size = 1;   // characters of one part of a line's text
  std::size_t size_limit = 0;  // bytes of the page's items by their weight
  std::size_t budget = 0;      // journal bytes read, after which no further line is begun
  // Hides secrets in every text taken from the journal; empty: core::talks::mask_secrets.
  std::function<std::string(std::string_view)> mask;
};

// One raw page of the span [start, end) of `f`, from the line at `at`: each line's masked text
// (invalid UTF-8 replaced) in parts of `text_size` characters, as {"offset", "text"} with
// "part" "i/n" when there are several, and a line over LINE_BYTES as {"offset", "oversized"}
// with its size in bytes. The page holds at least one item; `skipped` stays empty. A `part`
// beyond the parts of the line at `at` shows nothing of that line. Throws SourceChanged, and
// platform::OsError for the file.
Page raw_page(JournalFile& f, std::uint64_t end, std::uint64_t at, const RawLimits& limits);

}  // namespace maps::review::review_digest
