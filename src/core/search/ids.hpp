// core/search/ids.hpp
//
// Record ids: the first hex digits of a journal's id, a hyphen, the record's line and, when it
// is not 0, a full stop and its sub-record number (3fa9c2-41, 3fa9c2-41.2). They are printed
// beside every finding and typed back to `context`, which finds the record in the archives and
// gives it with its neighbours; and `outcome`, the output record that answers a command.
// Journal ids themselves are core/talks/archive_ids.hpp's; the widths ID_SHORT and ID_LONG are
// core/talks/record.hpp's.
#pragma once
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/talks/record.hpp"

namespace core::search {

// The first `width` (1..40) digits of the journal id of `path`. Throws config::ConfigError when
// an id registry on the way cannot be read.
std::string path_id(const std::string& path, int width = talks::ID_SHORT);

// The id of a record with `width` hex digits; a sub of none or 0 adds nothing. Throws as
// path_id.
std::string record_id(const talks::Record& rec, int width = talks::ID_SHORT);
std::string record_id(const std::string& path, std::int64_t idx, std::optional<std::int64_t> sub = std::nullopt,
                      int width = talks::ID_SHORT);

// The first ID_SHORT digits that two or more different journal ids among `journals` begin with
// (paths with one id count as one journal). Throws as path_id.
std::set<std::string> shared_prefixes(const std::vector<std::string>& journals);
// The same with the ids already known: `known[i]`, when there and not empty, is taken as the
// id of journals[i] (the ids the chat index keeps), the others are worked out.
std::set<std::string> shared_prefixes(const std::vector<std::string>& journals, const std::vector<std::string>& known);

// record_id(rec, ID_LONG) when the first ID_SHORT digits of its journal's id are among
// `shared`, else record_id(rec).
std::string record_id_among(const talks::Record& rec, const std::set<std::string>& shared);
// The same with `id`, path_id(rec.path, 40), worked out before.
std::string record_id_among(const talks::Record& rec, std::string id, const std::set<std::string>& shared);

// A typed id: the hex part before the last hyphen (6 to 40 of 0-9 a-f, lower case only), the
// line number and, after a full stop, the sub-record number (missing or empty: 0). The numbers
// are ASCII decimal digits alone, no sign or blanks. None for anything else.
struct TypedId {
  std::string hex;
  std::int64_t line = 0;
  std::int64_t sub = 0;
};
std::optional<TypedId> parse_record_id(std::string_view rid);

// What `context` found.
struct ContextBlock {
  // The records of one journal around the record of the id, command output included: up to
  // `before` records before it, it, and up to `after` after it. Empty when the id is no typed
  // id, when no journal holds its record, and when the id is ambiguous.
  std::vector<talks::Record> records;
  // Journals of two different chats both begin with the id's digits and both hold its line and
  // sub-record: rather than guess, no records are given.
  bool is_ambiguous = false;
  // The archive's journals as this look-up listed them (for the ids of the answer).
  std::vector<std::string> journals;
};

// The block of the record named by `rid`, looked for in the journals of `roots` (none: the
// configured archives), in listing order: a journal is read only when its id, or with the
// configured archives the id of one of its Codex alias paths, begins with the hex part. The
// first journal holding the record answers, unless another chat's journal holds it too. A
// journal that cannot be read is passed over. Throws config::ConfigError as archive_files and
// path_id do.
ContextBlock context(std::string_view rid, const std::optional<std::vector<std::string>>& roots = std::nullopt,
                     std::int64_t before = 4, std::int64_t after = 4);

// The output record of the command record `rec`: the first record of kind "result" with its
// call id in its journal, read again from the start. None for a record that is no command or
// has no call id, and when the journal holds no such result. `roots` is not consulted. Errors
// reading the journal reach the caller.
std::optional<talks::Record> outcome(const talks::Record& rec,
                                     const std::optional<std::vector<std::string>>& roots = std::nullopt);

}  // namespace core::search
