// core/report/logs.cpp: the parts "hint" and "thread at the start": one line each summing up
// the newest calls of a hook log. Of a row only counted fields are read; a chat text, a term,
// a chat id or a path never reaches the line. The logs are read without a lock while a hook
// may append to them: a half-written row counts among the lines that are no rows.
#include <algorithm>
#include <map>

#include "base/json.hpp"
#include "base/path_text.hpp"
#include "base/text.hpp"
#include "base/text_utf8.hpp"
#include "core/report/report.hpp"
#include "platform/files.hpp"
#include "platform/os_error.hpp"

namespace core::report {

namespace {

using base::json::Value;

// The four names of error kinds besides the built-in ones that a log line shows as they are.
inline constexpr std::array<std::string_view, 4> SHOWN_KINDS = {"OperationalError", "DatabaseError", "ConfigError",
                                                                "JSONDecodeError"};

struct Rows {
  std::vector<Value> rows;          // oldest first
  std::int64_t odd = 0;             // lines that are neither blank nor a JSON object
  std::vector<std::string> closed;  // "<title> cannot be read (<Kind>)", in LOG order
};

template <std::size_t N>
bool is_among(const std::array<std::string_view, N>& names, std::string_view word) {
  return std::find(names.begin(), names.end(), word) != names.end();
}

// Both files of one log, or none when the place of either is taken by no file.
std::optional<Rows> read_rows(const std::string& folder) {
  Rows read;
  for (const auto& [name, title] : LOG) {
    const std::string path = base::path_text::join(folder, name);
    try {
      const std::string what = _what(path);
      if (what == "nothing") continue;
      if (what != "file") return std::nullopt;
      const std::string text = base::text::decode_utf8(platform::read_regular(path), base::text::Errors::replace);
      for (const std::string_view line : base::text::split_line_ends(text)) {
        if (line.empty() || base::text::is_space_only(line)) continue;
        try {
          Value row = base::json::parse(line);
          if (row.is_object()) {
            read.rows.push_back(std::move(row));
          } else {
            ++read.odd;
          }
        } catch (const base::json::Error&) {
          ++read.odd;
        }
      }
    } catch (const platform::OsError&) {
      read.closed.push_back(std::string(title) + " cannot be read (" + _kind(std::current_exception()) + ")");
    }
  }
  return read;
}

std::vector<std::pair<std::string, std::int64_t>> as_pairs(const std::map<std::string, std::int64_t>& counts) {
  return {counts.begin(), counts.end()};
}

// Python's round() of the median: the middle value, or the mean of the two middle ones with a
// half going to the even number.
std::int64_t usual(std::vector<std::int64_t> values) {
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  if (values.size() % 2 == 1) return values[middle];
  const std::int64_t sum = values[middle - 1] + values[middle];
  const std::int64_t half = sum / 2;
  if (sum % 2 == 0) return half;
  return half % 2 == 0 ? half : half + 1;
}

}  // namespace

std::optional<std::string> _error(const Value& row) {
  const std::string* error = row.string_at("error");
  if (error == nullptr || error->empty()) return std::nullopt;
  if (is_among(CALLS, *error) || is_among(BUILTIN_KINDS, *error) || is_among(SHOWN_KINDS, *error)) return *error;
  return "other";
}

std::vector<std::string> _log(const config::Config& cfg, std::string_view folder, std::string_view title) {
  const std::optional<Rows> read = read_rows(base::path_text::join(cfg.data_dir, folder));
  if (!read) return {std::string(title) + ": " + no_file("the place of the log")};
  std::vector<std::string> closing;
  if (read->odd > 0) closing.push_back("lines that are no rows: " + std::to_string(read->odd));
  closing.insert(closing.end(), read->closed.begin(), read->closed.end());
  if (read->rows.empty()) {
    std::vector<std::string> pieces{std::string(title) + ": " +
                                    (closing.empty() ? "no call in the log" : "no call can be read from the log")};
    pieces.insert(pieces.end(), closing.begin(), closing.end());
    return {base::text::join(pieces, SEP)};
  }

  const std::size_t taken = std::min(LAST, read->rows.size());
  const auto newest = read->rows.end() - static_cast<std::ptrdiff_t>(taken);
  const std::set<std::string> rules = _rules();
  std::int64_t spoke = 0;
  std::map<std::string, std::int64_t> silent_reasons, assistants, versions, errors;
  std::vector<std::int64_t> durations;
  std::optional<std::string> first, last;
  std::int64_t partial = 0, stale = 0, started = 0, failed = 0;
  for (auto it = newest; it != read->rows.end(); ++it) {
    const Value& row = *it;
    const std::string* result = row.string_at("result");
    if (result && *result == "spoke") {
      ++spoke;
    } else {
      const std::string* reason = row.string_at("reason");
      ++silent_reasons[reason && reasons().contains(*reason) ? *reason : "?"];
    }
    if (const Value* ms = row.find("ms"); ms && ms->fits_int64() && ms->as_int64() >= 0 && ms->as_int64() <= LONGEST) {
      durations.push_back(ms->as_int64());
    }
    if (const std::string* ts = row.string_at("ts")) {
      if (const std::optional<std::string> stamp = _stamp(*ts)) {
        if (!first || *stamp < *first) first = stamp;
        if (!last || *stamp > *last) last = stamp;
      }
    }
    const std::string* assistant = row.string_at("assistant");
    ++assistants[assistant && is_among(config::ARCHIVES, *assistant) ? *assistant : "?"];
    if (const Value* v = row.find("v"); v && !v->is_null()) {
      ++versions[v->is_string() && rules.contains(v->as_string()) ? v->as_string() : "?"];
    }
    if (const std::optional<std::string> word = _error(row)) ++errors[*word];
    if (const Value* p = row.find("partial"); p && p->is_bool() && p->as_bool()) ++partial;
    if (const std::string* index = row.string_at("index"); index && *index == "stale") ++stale;
    if (const std::string* indexing = row.string_at("indexing")) {
      if (*indexing == "started") ++started;
      if (*indexing == "failed") ++failed;
    }
  }

  std::vector<std::string> pieces;
  pieces.push_back(std::string(title) + ": the last " + std::to_string(taken) + " calls of " +
                   std::to_string(read->rows.size()));
  const std::int64_t silent = static_cast<std::int64_t>(taken) - spoke;
  std::string told = "told " + std::to_string(spoke) + ", silent " + std::to_string(silent);
  if (silent > 0) told += " (" + _counts(as_pairs(silent_reasons)) + ")";
  pieces.push_back(told);
  if (!durations.empty()) {
    pieces.push_back("usual " + std::to_string(usual(durations)) + " ms, the longest " +
                     std::to_string(*std::max_element(durations.begin(), durations.end())) + " ms");
  }
  if (first) pieces.push_back("from " + *first + " to " + *last);
  pieces.push_back(_counts(as_pairs(assistants)));
  if (!versions.empty()) {
    std::vector<std::pair<std::string, std::int64_t>> ordered = as_pairs(versions);
    std::sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) {
      if ((a.first == "?") != (b.first == "?")) return b.first == "?";
      if (a.second != b.second) return a.second > b.second;
      return a.first < b.first;
    });
    std::string text = "rules ";
    for (std::size_t i = 0; i < ordered.size(); ++i) {
      text += (i ? ", " : "") + ordered[i].first + ": " + std::to_string(ordered[i].second);
    }
    pieces.push_back(text);
  }
  if (!errors.empty()) pieces.push_back("errors: " + _counts(as_pairs(errors), "other"));
  const std::pair<std::string_view, std::int64_t> marks[] = {{"not whole", partial},
                                                             {"the index of another reader", stale},
                                                             {"the indexing started", started},
                                                             {"the indexing could not be started", failed}};
  for (const auto& [words, count] : marks) {
    if (count > 0) pieces.push_back(std::string(words) + " " + std::to_string(count));
  }
  pieces.insert(pieces.end(), closing.begin(), closing.end());
  return {base::text::join(pieces, SEP)};
}

}  // namespace core::report
