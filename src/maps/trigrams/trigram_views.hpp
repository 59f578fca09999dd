// maps/trigrams/trigram_views.hpp
//
// Which card revisions the assistant already saw in a chat, so the word-match hint does not
// offer them again: the tables in the word-match index file that hold that memory, the sync
// that reads a chat's new tool results into them, and the card receipt reader that tells which
// cards, in which revision, one tool call's output showed (a page of `recall words list`, our
// own `fact`/`plan` `get`/`context` for one project, or a native map tool's `get` script).
// The index's own tables, its connection and its digest live in maps/trigrams/trigram_index.hpp, its
// tickets in maps/trigrams/trigram_groups.hpp; the chat records come from core/talks/record.hpp.
#pragma once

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
#include "base/regex.hpp"
#include "core/store/sqlite_db.hpp"
#include "core/talks/record.hpp"
#include "maps/trigrams/trigram_groups.hpp"

namespace maps::trigrams::trigram_views {

// The version of the card receipt reader: stored per chat in `view_parser`, and the start of
// every key in `observed_tools`. A chat filled by another version is read again from scratch.
inline constexpr std::string_view RECEIPT_VERSION = "v3";

// The receipt reader runs out of its time with the phrase search's own time-out.
using trigrams::WordBudget;

// A ticket (24 lower-case hex digits) -> its group list, a JSON array of word-match groups.
// Throws std::invalid_argument for a ticket that is invalid, expired or missing, or whose
// stored groups cannot be read; any other exception passes through the reader.
using TicketLoader = std::function<base::json::Value(const std::string& ticket)>;
// The digest of a JSON value, 64 hex digits (trigrams::digest).
using Digest = std::function<std::string(const base::json::Value&)>;

// Card id -> card record (the JSON object of `cards.data`), in the order the index gave them.
using CardLookup = base::json::Object;

// (card id, revision) pairs: which cards an output showed, in which revision.
using Receipt = std::pair<std::string, std::string>;
using Receipts = std::set<Receipt>;

// The command-line and output patterns, compiled once (Python `re` syntax):
// LIST: "recall words list TICKET GROUP" (group 1 the ticket, group 2 the group number).
extern const base::regex::Regex LIST;
// PROJECT: "--project" with "=" or white space, then the id in '...', "..." or bare up to white
// space, ";" or "|" (groups 1, 2, 3).
extern const base::regex::Regex PROJECT;
// NATIVE: one of our executables (talvonix, talvonix-core, talvonix-vuziru, optionally .exe or
// .cmd, optionally a closing quote), then `fact` or `plan` (group 1), then `get` or `context`.
extern const base::regex::Regex NATIVE;
// LABEL: a card label F12 / P3 (group 1) at the start of a line, after optional white space,
// a Markdown heading mark and a JSON `"id": "`, followed by white space, '"', '|', ':' or '['.
extern const base::regex::Regex LABEL;

// The statements that create `viewed`, `observed_tools`, `view_epoch` and `view_parser` where
// they are missing, leaving existing tables (and their columns) as they are: what setup runs,
// and what the index's connection runs with its own tables when it makes a new file.
extern const std::string_view TABLES;

// Runs TABLES. Throws core::store::sqlite::Error.
void setup(core::store::sqlite::Connection& con);

// Makes the chat forget what it saw: deletes its rows of `viewed`, `observed_tools` and `seen`
// and stores (session, since, marker) as its `view_epoch` row, replacing an earlier one.
// Throws core::store::sqlite::Error.
void reset(core::store::sqlite::Connection& con, const std::string& session, double since,
           const std::string& marker = "");

// Seconds since the Unix epoch, with the fraction, of an ISO 8601 date and time read as
// Python's datetime.fromisoformat reads it after every "Z" became "+00:00"; a time without an
// offset is local time. None for a text that does not read and for any value that is no text.
// Never throws.
std::optional<double> moment(const base::json::Value& text);

// Brings the chat's `viewed` rows up to date with its records (in journal order): every new
// result of a call (by call id) after the view epoch is read once, its cards stored by
// revision when its exit code is none or 0 and its command could have shown cards, and the
// result marked in `observed_tools`. `since` is the moment of the chat's last compaction (none
// when unknown); a later one than the stored one resets the chat first. `deadline` is on the
// scale of core::hook::monotonic_seconds(). The caller holds the transaction.
// Returns {"new": rows added to `viewed`, "partial": true when the deadline (or the receipt
// reader's WordBudget) stopped the reading}. Throws core::store::sqlite::Error, base::json::Error for
// a card row whose data is no JSON, and what receipts() lets through.
base::json::Value sync_records(core::store::sqlite::Connection& con, const std::string& session,
                               const std::vector<core::talks::Record>& records, std::optional<double> since,
                               const TicketLoader& ticket_loader, const Digest& digest, double deadline);

// The cards that the output of `command` showed, read at the moment `when` (seconds since the
// epoch). A list mention whose ticket the loader refuses, or whose group number is out of
// range, yields nothing. Throws WordBudget when `deadline` (core::hook::monotonic_seconds
// scale) passes while native map cards are compared, dropping what was found;
// base::json::TypeError for a group without `items`, a group card or card without a member
// read, a card without `fields`, `desc` or `detail`; and what the loader throws besides
// std::invalid_argument. A card whose `open_command` is empty, missing or cannot be split
// opens nothing and is passed over.
Receipts receipts(std::string_view command, std::string_view output, double when, const CardLookup& cards,
                  const TicketLoader& ticket_loader, const Digest& digest,
                  double deadline = std::numeric_limits<double>::infinity());

// `text` with every run of white space (Python's str.isspace) made one space and none at the
// ends.
std::string normalized(std::string_view text);

// True when the card's `touched` ("%Y-%m-%d %H:%M", local time, nothing else) names a minute
// that had ended at `when` (seconds since the epoch). False when `touched` is missing, no text
// or in another form.
bool unchanged_at(const base::json::Value& card, double when);

}  // namespace maps::trigrams::trigram_views
