// maps/review/map_review.hpp
//
// The map review's one state file (`map_review/state2.json`) and what stands beside it: the
// review error, the checked `map_review` settings, the module's limits, the check of a
// saved-fields list, and the record checks that every load runs before the state may be used.
// The state is read and checked whole, migrated in memory from its version-1 form
// (`state.json`, never written here), changed only inside a locked transaction and saved whole
// in one canonical encoding. Scanning the journals and the review protocol live elsewhere.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "base/errors.hpp"
#include "base/json.hpp"
#include "base/kind_name.hpp"
#include "core/config/config.hpp"
#include "platform/fd.hpp"
#include "platform/replace_file.hpp"

namespace maps::review::map_review {

// ---- Limits and file names ----

inline constexpr std::string_view STATE_FILE = "state2.json";
inline constexpr std::string_view LEGACY_FILE = "state.json";
inline constexpr std::size_t STATE_BYTES = 1048576;  // largest file read and encoding saved
inline constexpr std::size_t MAX_SOURCES = 128;
inline constexpr std::size_t MAX_RETIRED = 512;
inline constexpr std::size_t MAX_REQUESTS = 64;
inline constexpr std::size_t MAX_LAST = 16;
inline constexpr std::size_t MAX_SHOWN = 32;
// The chats already told that the table of sources had no room for them (`crowded_told`: their
// names "client:session", oldest first): the state keeps only the latest refusal in `crowded`,
// so chats that take turns would each be told again at every hook.
inline constexpr std::size_t MAX_CROWDED_TOLD = 128;
// The fields of a source copied into its mark when its journal is retired, in this order.
inline constexpr std::array<std::string_view, 18> MARK = {
    "pos",     "boundary", "line", "mark",    "head", "head_size", "path",        "client",    "session",
    "project", "seen",     "told", "touched", "cut",  "await_cut", "last_marker", "since_cut", "marker_ms"};
inline constexpr std::size_t READ_BYTES = 1048576;
inline constexpr std::size_t LINE_BYTES = 4194304;
inline constexpr double SCAN_SECONDS = 0.1;
inline constexpr int CATCH_UP = 8;
inline constexpr int MISSED_TO_TELL = 2;
inline constexpr std::int64_t CLAIM_SECONDS = 1800;
inline constexpr std::int64_t MARKER_WINDOW_MS = 120000;
inline constexpr std::size_t RAW_TEXT = 65536;   // characters
inline constexpr std::size_t RAW_PAGE = 524288;  // bytes
inline constexpr std::size_t RAW_ITEMS = 20;     // items of a raw page unless --limit says

// A correct saved-fields list: [{"map": "plan", "id": "P2", "fields": {"status": "deferred"}}].
base::json::Value saved_example();

// ---- The review error ----

// Every refusal of the map review that a person or an assistant is to read and act on: a
// message, and where it helps a hint and an example of a correct input. The fields hold what
// the raiser passed; what() is the message.
class ReviewError : public base::ValueError, public base::KindName {
 public:
  explicit ReviewError(const std::string& message, std::optional<std::string> hint = std::nullopt,
                       std::optional<base::json::Value> example = std::nullopt)
      : base::ValueError(message), m_hint(std::move(hint)), m_example(std::move(example)) {}
  const std::optional<std::string>& hint() const noexcept { return m_hint; }
  const std::optional<base::json::Value>& example() const noexcept { return m_example; }
  std::string python_name() const override { return "ReviewError"; }

 private:
  std::optional<std::string> m_hint;
  std::optional<base::json::Value> m_example;
};

// Nothing when `records` is a well-formed saved-fields list (a non-empty array of objects with
// exactly `map` "fact" or "plan", a non-empty text `id` and a non-empty object `fields`);
// otherwise throws ReviewError with the first failing test's message and hint, and
// saved_example() as its example. Changes nothing.
void saved_shape(const base::json::Value& records);

// ---- Settings ----

// The checked `map_review` section: an object with exactly projects, messages, chars,
// min_messages, repeat_messages, idle_minutes and scope, in that order (the defaults where the
// section is silent); none when the review is off (section absent, null or false, or an empty
// `projects`). Throws ReviewError (message alone) when the section is malformed.
std::optional<base::json::Value> settings(const core::config::Config& cfg);

// ---- Record checks ----

// A failed test of the state's shape: "invalid state shape".
class ShapeError : public base::ValueError {
 public:
  ShapeError() : base::ValueError("invalid state shape") {}
};

// A member that a check reads directly is missing ("missing member 'pos'"), or a record is of a
// kind the check cannot read into ("a record of the wrong kind").
class MemberError : public base::ValueError {
 public:
  using base::ValueError::ValueError;
};

// Throws ShapeError unless `condition` holds.
void require(bool condition);

// True for false, true or a plain integer of at least -1.
bool _await_ok(const base::json::Value& value);

// The checks of one state's records; each throws ShapeError or MemberError at its first
// failure. _check_sources fills an absent `retired` with an empty object; _check_request adds
// the keys of the request's spans to `taken`.
void _check_sources(base::json::Value& state);
void _check_cut(const base::json::Value& cut, const base::json::Value& owner);
void _check_results(const base::json::Value& record);
void _check_request(const base::json::Value& request, const base::json::Value& sources, std::set<std::string>& taken);

// The whole-state checks of version 2 and version 1; they may add `retired`.
void _check_v2(base::json::Value& state);
void _check_v1(base::json::Value& state);

// A new version-2 state made from a state that passed _check_v1; `legacy` is not changed.
base::json::Value migrate(const base::json::Value& legacy);

// ---- The store ----

std::filesystem::path state_path(const core::config::Config& cfg);
std::filesystem::path legacy_path(const core::config::Config& cfg);

// A new empty state: version 2, no sources, retired marks, requests or receipts.
base::json::Value empty();

// SHA-256 of `data` as 64 lower-case hex digits.
std::string digest(std::string_view data);

// `digits` random lower-case hex digits, for source keys, request ids and claim tokens.
std::string random_hex(std::size_t digits);

// The member `key` of a record as a whole number, 0 when it is absent or of another kind: the
// counters and offsets of sources, marks, spans and cuts, which the load checks have vetted.
std::int64_t count_at(const base::json::Value& record, std::string_view key);

// The canonical encoding: members sorted by key at every depth, no white space, everything
// outside printable ASCII escaped as \uXXXX (surrogate pairs above U+FFFF), no final newline.
std::string encoded(const base::json::Value& value);

// The JSON value of the file at `path`, read whole up to STATE_BYTES + 1 bytes. Throws
// base::ValueError "too large" past STATE_BYTES, base::ValueError for text that is not UTF-8,
// base::json::ParseError for text that is not JSON, platform::OsError when it cannot be read.
base::json::Value _read(const std::filesystem::path& path);

// The state: from state2.json, else migrated from state.json, else empty. Takes no lock and
// writes nothing. Throws ReviewError "damaged review state: ..." when the content is no valid
// state; platform::OsError when a file exists and cannot be read.
base::json::Value load(const core::config::Config& cfg);

// Writes `state` whole, owner-only, through a temporary file renamed over state2.json, synced
// unless `durability` is not_synced (the file and its folder: a reader sees the old state or
// the new one either way, but a power cut may take the unsynced one).
// Throws ReviewError "review state limit reached; no cursor was advanced" when the encoding
// passes STATE_BYTES, and ReviewError "review state change refused: ...; nothing was saved"
// when the state would fail its own load checks; nothing is written then. platform::OsError
// when writing fails; the old file then stands and no temporary file is left.
void save(const core::config::Config& cfg, const base::json::Value& state,
          platform::Durability durability = platform::Durability::synced);

// Holds the lock on byte 0 of the lock file `path` (created 0600, a final link refused) for its
// lifetime. Throws ReviewError "busy: <path>; retry later" when another open holds it, in this
// process or another; platform::OsError when the file cannot be opened or locked.
class Locked {
 public:
  explicit Locked(const std::filesystem::path& path);
  ~Locked();
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;

 private:
  platform::UniqueFd m_fd;
};

// The read-modify-write of the state: creates the review folder owner-only, takes the lock
// `.lock` without waiting, loads the state, hands it to `change` and saves that same object
// when `change` returns (with `durability`, as save() does); when anything throws nothing is
// saved and the error passes on. The lock is released on every way out.
void transaction(const core::config::Config& cfg, const std::function<void(base::json::Value&)>& change,
                 platform::Durability durability = platform::Durability::synced);

}  // namespace maps::review::map_review
