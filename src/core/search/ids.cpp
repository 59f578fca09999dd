#include "core/search/ids.hpp"

#include <algorithm>
#include <limits>
#include <unordered_map>

#include "core/config/config.hpp"
#include "core/talks/archive.hpp"
#include "core/talks/archive_ids.hpp"
#include "core/talks/archive_reader.hpp"
#include "core/talks/settings.hpp"
#include "platform/os_error.hpp"

namespace core::search {
namespace {

// A decimal whole number of ASCII digits alone; none when empty, signed, or too large.
std::optional<std::int64_t> read_number(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::int64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    if (value > (std::numeric_limits<std::int64_t>::max() - (c - '0')) / 10) return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

bool is_hex_part(std::string_view hex) {
  if (hex.size() < static_cast<size_t>(talks::ID_SHORT) || hex.size() > 40) return false;
  return std::all_of(hex.begin(), hex.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Whether the journal at `path`, or (with aliases) one of the places it lay before, has an id
// that begins with `hex`.
bool may_hold(const std::string& path, const std::string& hex, const config::Config* aliases) {
  if (path_id(path, 40).starts_with(hex)) return true;
  if (aliases == nullptr) return false;
  for (const auto& alias : aliases->journal_aliases(path)) {
    if (path_id(alias, 40).starts_with(hex)) return true;
  }
  return false;
}

// Every record of the journal with command output; none when the journal cannot be read (it
// vanished or lost its rights after it was listed): one such journal must not hide the rest.
std::optional<std::vector<talks::Record>> read_whole(const std::string& path) {
  std::vector<talks::Record> records;
  try {
    const auto reader = talks::read_archive_file(path, /*with_results=*/true);
    while (auto rec = reader->next()) records.push_back(std::move(*rec));
  } catch (const platform::OsError&) {
    return std::nullopt;
  }
  return records;
}

// `journal_digits` followed by a hyphen, the line and, when not 0, a full stop and the sub.
std::string with_place(std::string journal_digits, std::int64_t idx, std::int64_t sub) {
  journal_digits += '-';
  journal_digits += std::to_string(idx);
  if (sub != 0) {
    journal_digits += '.';
    journal_digits += std::to_string(sub);
  }
  return journal_digits;
}

}  // namespace

std::string path_id(const std::string& path, int width) {
  return talks::archive_ids::digest(path).substr(0, static_cast<size_t>(std::clamp(width, 0, 40)));
}

std::string record_id(const std::string& path, std::int64_t idx, std::optional<std::int64_t> sub, int width) {
  return with_place(path_id(path, width), idx, sub.value_or(0));
}

std::string record_id(const talks::Record& rec, int width) { return record_id(rec.path, rec.idx, rec.sub, width); }

std::set<std::string> shared_prefixes(const std::vector<std::string>& journals) {
  return shared_prefixes(journals, {});
}

std::set<std::string> shared_prefixes(const std::vector<std::string>& journals, const std::vector<std::string>& known) {
  const auto is_known = [&](std::size_t i) { return i < known.size() && !known[i].empty(); };
  std::vector<std::string> unknown;
  for (std::size_t i = 0; i < journals.size(); ++i) {
    if (!is_known(i)) unknown.push_back(journals[i]);
  }
  const std::vector<std::string> worked_out = talks::archive_ids::digests(unknown);
  // Short prefix -> the first whole id seen with it; hashed, since an archive holds thousands
  // of journals and a tree of them cost more than the rest of the walk.
  std::unordered_map<std::string_view, std::string_view> first_id;
  first_id.reserve(journals.size());
  std::set<std::string> shared;
  for (std::size_t i = 0, next = 0; i < journals.size(); ++i) {
    const std::string_view id = is_known(i) ? std::string_view(known[i]) : std::string_view(worked_out[next++]);
    const std::string_view prefix = id.substr(0, talks::ID_SHORT);
    const auto [it, is_new] = first_id.emplace(prefix, id);
    if (!is_new && it->second != id) shared.emplace(prefix);
  }
  return shared;
}

std::string record_id_among(const talks::Record& rec, const std::set<std::string>& shared) {
  // The journal id is worked out once for both the choice and the id (a registry walk each).
  return record_id_among(rec, path_id(rec.path, 40), shared);
}

std::string record_id_among(const talks::Record& rec, std::string id, const std::set<std::string>& shared) {
  const int width = shared.contains(id.substr(0, talks::ID_SHORT)) ? talks::ID_LONG : talks::ID_SHORT;
  id.resize(std::min(id.size(), static_cast<std::size_t>(width)));
  return with_place(std::move(id), rec.idx, rec.sub);
}

std::optional<TypedId> parse_record_id(std::string_view rid) {
  const size_t hyphen = rid.rfind('-');
  if (hyphen == std::string_view::npos) return std::nullopt;
  const std::string_view hex = rid.substr(0, hyphen);
  const std::string_view numbers = rid.substr(hyphen + 1);
  const size_t stop = numbers.find('.');
  const auto line = read_number(numbers.substr(0, stop));
  std::optional<std::int64_t> sub = 0;
  if (stop != std::string_view::npos && stop + 1 < numbers.size()) sub = read_number(numbers.substr(stop + 1));
  if (!line || !sub || !is_hex_part(hex)) return std::nullopt;
  return TypedId{std::string(hex), *line, *sub};
}

ContextBlock context(std::string_view rid, const std::optional<std::vector<std::string>>& roots, std::int64_t before,
                     std::int64_t after) {
  const auto id = parse_record_id(rid);
  if (!id) return {};
  // Only the configured archives know where Codex moved a journal from; explicit roots do not.
  const std::shared_ptr<const config::Config> configured = roots ? nullptr : talks::settings();
  const config::Config* aliases = configured.get();
  ContextBlock found;
  found.journals = talks::archive_files(roots);
  bool is_found = false;
  std::string found_session;
  for (const auto& path : found.journals) {
    if (!may_hold(path, id->hex, aliases)) continue;
    const auto records = read_whole(path);
    if (!records) continue;
    const auto hit = std::find_if(records->begin(), records->end(),
                                  [&](const talks::Record& r) { return r.idx == id->line && r.sub == id->sub; });
    if (hit == records->end()) continue;
    if (is_found) {
      // A second journal with that record: the same chat kept twice (a copy, a journal Codex
      // moved) is no doubt; another chat's is.
      if (found_session.empty() || hit->session != found_session) return {{}, true, {}};
      continue;
    }
    is_found = true;
    found_session = hit->session;
    // Counts beyond the journal's length change nothing, and clamped they cannot overflow.
    const auto size = static_cast<std::int64_t>(records->size());
    const std::int64_t pos = hit - records->begin();
    const std::int64_t first = std::max<std::int64_t>(0, pos - std::clamp(before, -size, size));
    const std::int64_t last = std::min(size - 1, pos + std::clamp(after, -size, size));
    for (std::int64_t i = first; i <= last; ++i) found.records.push_back((*records)[static_cast<size_t>(i)]);
  }
  return found;
}

std::optional<talks::Record> outcome(const talks::Record& rec, const std::optional<std::vector<std::string>>& roots) {
  if (rec.kind != "command" || rec.call_id.empty()) return std::nullopt;
  const auto reader = talks::read_archive_file(rec.path, /*with_results=*/true);
  while (auto other = reader->next()) {
    if (other->kind == "result" && other->call_id == rec.call_id) return std::move(*other);
  }
  return std::nullopt;
}

}  // namespace core::search
