// maps/trigrams.hpp
//
// The word-match index file (`cache/map-words.sqlite3` of the data folder): its place, the
// connection that creates the folder, the file and its tables, and the small operations its
// readers and writers share: the digest of a JSON value, the walk over a map tree and the
// excerpt shown around a matched phrase. Phrases come from maps/trigram_words.hpp; the seen-card
// tables from maps/trigram_views.hpp.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.hpp"
#include "core/config/config.hpp"
#include "core/store/sqlite_db.hpp"
#include "core/talks/record.hpp"

namespace maps::trigrams {

inline constexpr double TTL = 604800;  // seconds a ticket, a seen row and the view rows live
inline constexpr int CACHE_VERSION = 6;  // first element of every source's stamp

// The data folder, then `cache`, then `map-words.sqlite3`. Creates nothing.
std::string db_path(const core::config::Config& cfg);

// Opens the index at `path` with a busy time-out of `timeout_seconds`, creating the folder
// (0700, missing parents too), the file (then set to 0600) and every missing table. Throws
// platform::OsError for the folder and the mode, core::sqlite::Error for the database.
core::sqlite::Connection connect(const std::string& path, double timeout_seconds = 0.02);

// SHA-256 hex of the JSON text of `value`: keys sorted, ", " and ": ", non-ASCII kept.
std::string digest(const base::json::Value& value);

// Depth-first, each node before its children: calls `visit` with the node and its path (the
// names from the root, a node without `name` giving ""), and stops the whole walk as soon as
// `visit` returns false. Throws base::json::TypeError when it reaches a node that is no object.
void traverse(const base::json::Value& node,
              const std::function<bool(const base::json::Value&, const std::vector<std::string>&)>& visit);

// The text shown for the span [a, b) (code points) of `body`: up to 65 characters before it and
// 100 after it, cut at spaces, the span between "⟦" and "⟧", white space runs made single
// spaces, and "…" where the body was cut.
std::string excerpt(std::string_view body, std::size_t a, std::size_t b);

// ---- The refresh from the map files ----

// A read error other than a missing file is tried again after this long, even while the
// file's stamp stays the same; content failures wait for a new stamp.
inline constexpr double RETRY_SECONDS = 60;

// The source items of `cfg`: each project's "fact" then "plan" item, then each registered
// native map, in configuration order. Objects with id, path, marker, project, kind, command
// and (project maps only) project_id. A native map whose id equals a project map's source id
// gets the id "native:<id>", so neither ever discards the other's rows. Reads nothing.
std::vector<base::json::Value> sources(const core::config::Config& cfg);

// The current stamp of a source item: digest of [CACHE_VERSION, item, mtime_ns, size, inode].
// Throws platform::OsError when the file's status cannot be taken.
std::string stamp(const base::json::Value& item);
// The stamp used instead when the status cannot be taken: digest of [item, "unreadable"].
std::string unreadable_stamp(const base::json::Value& item);

// A source that could not be indexed, with the fixed word recorded as its reason.
class SourceFailure : public std::runtime_error {
 public:
  explicit SourceFailure(const std::string& reason) : std::runtime_error(reason) {}
};

struct SourceRows {
  std::vector<std::vector<core::sqlite::Value>> hits;   // phrase, id, field, a, b
  std::vector<std::vector<core::sqlite::Value>> cards;  // id, source, data
};

// Reads one map file and makes its card and hit rows; `current` is the stamp taken before the
// read. A record of a project map without `id` is no record: it gives no card, and its
// children are still walked. Throws SourceFailure naming the reason.
SourceRows source_rows(const base::json::Value& item, const std::string& current);

// Removes a source's hits, cards and stamp row (not its error row).
void discard_source(core::sqlite::Connection& con, const std::string& sid);

// Brings the index in step with `items`: drops sources no longer listed, and replaces each
// changed source in its own savepoint, or records why it failed. Gives the number of sources
// read and replaced. Throws core::sqlite::Error for a database failure (rolled back).
std::size_t refresh(core::sqlite::Connection& con, const std::vector<base::json::Value>& items);

// ---- Word-match groups, tickets and lines ----

// The phrase search or the card receipt reader ran out of its time. what() is "word-budget".
class WordBudget : public std::runtime_error {
 public:
  WordBudget() : std::runtime_error("word-budget") {}
};

// Card revisions the assistant already saw in a chat: pairs (card id, revision).
using Viewed = std::set<std::pair<std::string, std::string>>;

// The word-match groups of `prompt`: for each phrase of the question (maps/trigram_words.hpp)
// in order, the cards that hold it, leaving out sources not in `allowed` (none: every source)
// and card revisions in `viewed`; one group per distinct set of kept cards, in the order of
// creation. Each group is {"phrases", "origin", "count", "items", "matched_count",
// "signature"}; an item is the card record without "fields" and with "excerpt" added.
// `reply` (the assistant's previous reply) is not searched. `deadline` is on the monotonic
// clock in seconds (core::recall::monotonic_seconds); the clock is read before each phrase's
// query, and at or past the deadline the search throws WordBudget and drops what it found.
// Throws core::sqlite::Error for the queries, base::json::Error for a card record that is no
// JSON object, std::out_of_range for a card record without a key the groups need.
base::json::Value groups(core::sqlite::Connection& con, std::string_view prompt,
                         const std::optional<std::string>& reply, const Viewed& viewed = {},
                         const std::optional<std::set<std::string>>& allowed = std::nullopt,
                         double deadline = std::numeric_limits<double>::infinity());

// Writes the group list `result` under its ticket (the first 24 hex digits of its digest) with
// the current time, and gives the ticket; the same list stored again keeps its ticket and gets
// a new time. Does not commit. Throws core::sqlite::Error.
std::string store(core::sqlite::Connection& con, const base::json::Value& result);

// The group list stored under `ticket`. Throws std::invalid_argument "Invalid notice ticket"
// unless the ticket is 24 characters of 0-9 and a-f, "Notice expired or missing; search again"
// when no row holds it or it was stored more than TTL seconds ago, and the parser's message
// when the stored data is not JSON. Throws core::sqlite::Error for the query.
base::json::Value get_ticket(core::sqlite::Connection& con, std::string_view ticket);

// The command that reaches this program, " recall words" and the words, each quoted for the
// shell and joined by single blanks.
std::string cmd(const std::vector<std::string>& args);

// A count of cards in `language` ("ru" Russian, anything else English): "1 card", "5 карточек".
std::string amount(std::int64_t n, std::string_view language);

// The lines of the groups of `gs` from position `start` (from 0), at most `limit` of them (0:
// all that remain), each ending with the `list` command of its ticket and number; then, when
// groups remain after the shown ones, the line with the `more` command. Card names and labels
// are shown on one line: a control character in them is written escaped (\n, \u001b).
// Throws base::json::TypeError or std::out_of_range for a group list of another shape.
std::vector<std::string> render(const base::json::Value& gs, const std::string& ticket,
                                std::string_view language, std::size_t start = 0, std::size_t limit = 2);

// `text` on one line: \n, \r and \t for those characters, \uXXXX for every other control
// character (C0, DEL, C1) and for U+2028 and U+2029.
std::string one_line(std::string_view text);

// ---- The background refresh ----

// Where each listed source of the index stands.
struct Freshness {
  std::set<std::string> valid;       // the stamp row holds the current stamp
  std::vector<std::string> pending;  // a refresh would read it; in source order
  std::vector<std::string> bad;      // the last refresh failed on its present state; in source order
};

// The freshness of every item of sources(cfg), from the two stamp tables and one file status
// per source (an unreadable status counts by its unreadable stamp); reads no map file and
// writes nothing. Throws core::sqlite::Error.
Freshness freshness(core::sqlite::Connection& con, const core::config::Config& cfg);

// Starts the background refresh (this program with "recall words refresh", TALVONIX_CONFIG
// naming cfg's file) unless cfg has no existing configuration file, another process is
// starting one (the lock cache/map-words.spawn.lock is taken without waiting), or one was
// started less than 2 s ago (the time of cache/map-words.spawn; a time in the future does not
// count). Never waits for the child. A child that cannot be started removes the stamp again
// and is not reported. Throws platform::OsError for the folder, the lock file and the stamp.
void schedule(const core::config::Config& cfg);

// The work of the background child: under the index lock (the database path with ".lock",
// taken without waiting), refresh() of every source, then the rows of tickets, seen, viewed
// and observed_tools older than TTL deleted. Gives the number of sources read anew; 0 when
// another refresh holds the lock, or when there is no index and no map file to make one from
// (nothing is created then). Throws platform::OsError and core::sqlite::Error after closing
// the connection and the lock.
std::size_t refresh_worker(const core::config::Config& cfg);

// ---- The `recall words` command ----

// `talvonix recall words ARGS`: refresh, status, list TICKET GROUP [--offset N], more TICKET.
// Prints the answer and gives 0 (also after a help). Throws base::UsageError for a usage
// error and base::FinishedError with 2 for the ticket, group and database errors (their message
// alone), both told on standard error by the entry; core::config::ConfigError, and the
// failures of the refresh and of opening the index.
int run(const std::vector<std::string>& args);

// The lines `list` prints for entry `group` (from 1) of the group list `gs` of `ticket`: the
// header, up to 5 cards from position `offset` (from 0), each as "N. project · map · label
// name", its excerpt and "Open: " with its command, then the command for the next page while
// cards remain. Every line is masked by the built-in rules and the secret list at
// `secret_list`. Throws std::invalid_argument "Invalid group or offset" for a group outside the
// list or a negative offset.
std::vector<std::string> list_lines(const base::json::Value& gs, const std::string& ticket, std::int64_t group,
                                    std::int64_t offset, std::string_view language,
                                    const std::string& secret_list);

// The lines `more` prints: render() of every group from the third on, masked as list_lines.
std::vector<std::string> more_lines(const base::json::Value& gs, const std::string& ticket,
                                    std::string_view language, const std::string& secret_list);

// ---- The word-match hint ----

inline constexpr double HINT_SECONDS = 0.12;  // the whole word-match hint's budget

// Hands the lines to the assistant at once; true when they were accepted.
using Say = std::function<bool(const std::vector<std::string>& lines)>;

struct HookAnswer {
  std::vector<std::string> lines;  // empty unless diag's state is "shown"
  base::json::Value diag;          // {"state", then "pending", "unavailable", "reads", ...}
};

// The word-match lines for the question `event`["prompt"] of the chat `sid` of `assistant`:
// a head line with the number of distinct cards, the first two groups of the question's
// unread cards from the current sources, the `more` line when groups remain, and a warning
// when a source is pending or unavailable; each masked by the built-in rules and the secret
// list at `secret_list` (none: secrets.txt of cfg's data folder). Reads the chat's tool results in `records` into
// the cards it saw first (maps/trigram_views.hpp; `path` and `kind` name its journal for the
// last compaction, `path` may be empty), stores the groups under a ticket, hands the lines to
// `say` when given, and records the shown groups. Answers within `deadline` (monotonic
// seconds) and at most HINT_SECONDS, never refreshes the index, and schedules the background
// refresh when the index is missing or a source is pending. diag's "state" is "no-session",
// "index-pending", "no-sources", "no-new-matches", "not-delivered", "shown", "budget" or
// "error" (then "error" names the failure's kind). Throws only what it cannot handle: a failure
// before the index is opened, a failure of schedule() on a way out without delivered lines,
// and failures of kinds other than database, OS, value, key, type and time-out errors.
HookAnswer hook(const core::config::Config& cfg, const base::json::Value& event, std::string_view assistant,
                const std::optional<std::string>& reply, const std::vector<core::talks::Record>& records,
                const std::string& path, std::string_view kind, const std::optional<std::string>& sid,
                double deadline, const Say& say, const std::optional<std::string>& secret_list = std::nullopt);

}  // namespace maps::trigrams
