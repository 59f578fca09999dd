// maps/trigrams/trigram_index.hpp
//
// The word-match index file (`cache/map-words.sqlite3` of the data folder): its place, the
// connection that creates the folder, the file and its tables, and the small operations its
// readers and writers share: the digest of a JSON value, the walk over a map tree, the excerpt
// shown around a matched phrase and the quiet rollback of a failed transaction. Phrases come
// from maps/trigrams/trigram_words.hpp; the seen-card tables from maps/trigrams/trigram_views.hpp; filling the
// index from the map files is maps/trigrams/trigram_refresh.hpp's, reading it maps/trigrams/trigram_groups.hpp's.
#pragma once
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "core/config/config.hpp"
#include "core/store/sqlite_db.hpp"

namespace maps::trigrams {

inline constexpr double TTL = 604800;    // seconds a ticket, a seen row and the view rows live
inline constexpr int CACHE_VERSION = 6;  // first element of every source's stamp

// The data folder, then `cache`, then `map-words.sqlite3`. Creates nothing.
std::string db_path(const core::config::Config& cfg);

// How a connection to the index meets the disk.
// `syncs`: SQLite's way, each commit synced, and the write-ahead log copied into the file (a
// checkpoint, synced too) when a commit grows it past SQLite's limit and when the last
// connection closes.
// `never_waits`: for a hook's connections, whose rows (tickets, seen groups, view rows, and
// the cards and hits of a hook's share of the refresh) can all be made again. Nothing it does
// syncs: its commits are not synced, and it never makes a checkpoint, neither at a commit nor
// at its close; the background refresh and the commands make them, and a checkpoint syncs the
// log before it writes the file, so a power cut may take the hook's last rows but never the
// file's integrity.
enum class Disk { syncs, never_waits };

// Opens the index at `path` with a busy time-out of `timeout_seconds`, creating the folder
// (0700, missing parents too), the file (0600 before anything is written to it, so that its log
// takes that mode) and every missing table: a new file's tables in one transaction, none
// written for a file that has them. The file is then put in write-ahead-log mode where it can
// be (another connection may hold it at that moment). Throws platform::OsError for the folder and
// the mode, core::store::sqlite::Error for the database.
core::store::sqlite::Connection connect(const std::string& path, double timeout_seconds = 0.02,
                                        Disk disk = Disk::syncs);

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

// Rolls back what the connection holds uncommitted; a failure of the rollback itself is
// swallowed, so it never hides the failure that led to it (closing the connection rolls back
// anyway).
void rollback_quietly(core::store::sqlite::Connection& con) noexcept;

}  // namespace maps::trigrams
