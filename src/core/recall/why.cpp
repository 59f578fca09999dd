#include "core/recall/why.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <utility>

#include "base/errors.hpp"
#include "base/path_text.hpp"
#include "base/percent_format.hpp"
#include "base/text.hpp"
#include "base/text_utf8.hpp"
#include "core/hint/hint_texts.hpp"
#include "core/hook/hint_features.hpp"
#include "core/hook/hook_output.hpp"
#include "core/recall/account.hpp"
#include "core/talks/secrets.hpp"
#include "platform/fd.hpp"
#include "platform/files.hpp"
#include "platform/os_error.hpp"

namespace core::recall {
namespace {

using base::json::Value;

// Older generation first, so the rows come out in the order of the calls.
constexpr std::string_view LOG_FILES[] = {"log.1.jsonl", "log.jsonl"};

// The bytes of a log file that could be read. A file that cannot be opened gives nothing; a
// read that fails partway gives the whole lines read before it (a line whose end was not yet
// read is not taken).
std::string readable_part(const std::string& path) {
  std::string bytes;
  try {
    const platform::UniqueFd fd = platform::open_regular(path);
    char buffer[64 * 1024];
    while (const std::size_t got = platform::read_some(fd.get(), buffer, sizeof buffer, path)) {
      bytes.append(buffer, got);
    }
  } catch (const platform::OsError&) {
    const std::size_t end = bytes.find_last_of("\r\n");
    bytes.resize(end == std::string::npos ? 0 : end + 1);
  }
  return bytes;
}

// Every JSON object of the hint log, oldest first.
std::vector<Value> log_rows(const std::string& folder) {
  std::vector<Value> rows;
  for (const std::string_view name : LOG_FILES) {
    const std::string text =
        base::text::decode_utf8(readable_part(base::path_text::join(folder, name)), base::text::Errors::replace);
    for (const std::string_view line : base::text::split_line_ends(text)) {
      try {
        Value value = base::json::parse(line);
        if (value.is_object()) rows.push_back(std::move(value));
      } catch (const base::json::Error&) {
        // an empty line, a line half written, a line after a byte order mark: not a row
      }
    }
  }
  return rows;
}

// " · Word matches: {...}" for a row whose word-match record tells something, else "".
std::string word_matches(const Value& row) {
  const Value* words = row.is_object() ? row.as_object().find("words") : nullptr;
  if (words == nullptr || !words->is_object()) return {};
  const Value* state = words->as_object().find("state");
  if (state == nullptr || state->is_null()) return {};
  if (state->is_string() && (state->as_string() == "no-sources" || state->as_string() == hook::hint_features::ABSENT)) {
    return {};
  }
  base::json::DumpOptions options;
  options.ensure_ascii = false;
  return std::string(WORD_MATCHES) + base::json::dump(*words, options);
}

// The "ms" of a row when it is a whole number of at least 0 (a float such as 100.0, a
// boolean or a text is no time). Integers beyond 64 bits are passed over.
std::optional<std::int64_t> time_of(const Value& row) {
  const Value* ms = row.is_object() ? row.as_object().find("ms") : nullptr;
  if (ms == nullptr || !ms->fits_int64()) return std::nullopt;
  const std::int64_t value = ms->as_int64();
  if (value < 0) return std::nullopt;
  return value;
}

// The middle of the sorted `times`; for an even count the mean of the middle pair, an exact
// half going to the even neighbour (100.5 gives 100, 101.5 gives 102).
std::int64_t median(const std::vector<std::int64_t>& times) {
  const std::size_t n = times.size();
  if (n % 2 == 1) return times[n / 2];
  const __int128 sum = static_cast<__int128>(times[n / 2 - 1]) + times[n / 2];
  const __int128 low = sum / 2;  // both are at least 0, so this is the floor
  if (sum % 2 == 0 || low % 2 == 0) return static_cast<std::int64_t>(low);
  return static_cast<std::int64_t>(low + 1);
}

// Parses N of "--last N": ASCII digits only, at least 1; a value past the largest count
// means every row, as any number beyond the rows there are does.
std::optional<std::size_t> count_of(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::size_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::size_t digit = static_cast<std::size_t>(c - '0');
    if (value > (std::numeric_limits<std::size_t>::max() - digit) / 10) {
      value = std::numeric_limits<std::size_t>::max();
    } else if (value != std::numeric_limits<std::size_t>::max()) {
      value = value * 10 + digit;
    }
  }
  if (value == 0) return std::nullopt;
  return value;
}

std::int64_t whole(std::size_t n) { return static_cast<std::int64_t>(n); }

}  // namespace

std::vector<std::string> why(const config::Config& cfg, std::size_t last) {
  std::vector<Value> rows = log_rows(base::path_text::join(cfg.data_dir, "recall"));
  if (rows.size() > last) rows.erase(rows.begin(), rows.end() - static_cast<std::ptrdiff_t>(last));
  if (rows.empty()) return {};
  const std::string secrets = base::path_text::join(cfg.data_dir, "secrets.txt");
  std::vector<std::string> lines;
  lines.reserve(rows.size() + 1);
  for (const Value& row : rows) {
    // The word-match record is shown as it was logged, after the masking.
    lines.push_back(talks::mask_listed(_told_row(cfg.language, row), secrets) + word_matches(row));
  }
  lines.push_back(talks::mask_listed(_totals(cfg.language, rows), secrets));
  return lines;
}

std::string _totals(std::string_view language, const std::vector<Value>& rows) {
  const std::shared_ptr<const hint::TextTable> table = hint::texts(language);
  std::size_t told = 0;
  std::map<std::string, std::size_t> by_reason;
  std::vector<std::int64_t> times;
  for (const Value& row : rows) {
    const Value* result = row.is_object() ? row.as_object().find("result") : nullptr;
    if (result != nullptr && result->is_string() && result->as_string() == "spoke") {
      ++told;
    } else {
      const Value* reason = row.is_object() ? row.as_object().find("reason") : nullptr;
      ++by_reason[reason != nullptr && reason->is_string() ? reason->as_string() : "?"];
    }
    if (const auto ms = time_of(row)) times.push_back(*ms);
  }
  const std::size_t silent = rows.size() - told;
  std::string line = base::percent_format(table->text("total"), {whole(rows.size()), whole(told), whole(silent)});
  if (silent > 0) {
    std::vector<std::pair<std::string, std::size_t>> reasons(by_reason.begin(), by_reason.end());
    // std::map has them by code point already; the stable sort keeps that among equal counts.
    std::stable_sort(reasons.begin(), reasons.end(), [](const auto& a, const auto& b) {
      const bool a_unknown = a.first == "?";
      const bool b_unknown = b.first == "?";
      if (a_unknown != b_unknown) return b_unknown;
      return a.second > b.second;
    });
    std::string list;
    for (const auto& [reason, count] : reasons) {
      if (!list.empty()) list += ", ";
      list += reason + " " + std::to_string(count);
    }
    line += base::percent_format(table->text("reasons"), {list});
  }
  if (!times.empty()) {
    std::sort(times.begin(), times.end());
    line += base::percent_format(table->text("timing"), {median(times), times.back()});
  }
  return line;
}

namespace {

HookLog& hook_log() {
  static HookLog log = HookLog::kept;
  return log;
}

}  // namespace

void set_hook_log(HookLog log) { hook_log() = log; }

int why_command(const std::vector<std::string>& words, const platform::Environment& env, int out_fd) {
  std::optional<std::size_t> last;
  if (words.empty()) {
    last = WHY_LAST;
  } else if (words.size() == 2 && words[0] == "--last") {
    last = count_of(words[1]);
  }
  if (!last) throw base::UsageError(hint::usage());
  const config::Config cfg = config::load(std::nullopt, env);
  std::vector<std::string> lines = why(cfg, *last);
  if (hook_log() == HookLog::not_kept) {
    // The rows there are from before the link; saying "never called" would be false.
    const std::shared_ptr<const hint::TextTable> table = hint::texts(cfg.language);
    const std::vector<std::string>& linked = table->list("linked");
    lines.insert(lines.end(), linked.begin(), linked.end());
  } else if (lines.empty()) {
    // The table is made anew once the command is fixed: hold it while its list is read.
    const std::shared_ptr<const hint::TextTable> table = hint::texts(cfg.language);
    const std::vector<std::string>& none = table->list("none");
    lines.assign(none.begin(), none.end());
    if (!lines.empty()) {
      lines.back() = base::percent_format(lines.back(), {base::path_text::join(cfg.data_dir, "recall", "log.jsonl")});
    }
  }
  // An unreadable list masks nothing, silently everywhere else: this is where a person looks.
  if (talks::is_secret_list_unreadable(base::path_text::join(cfg.data_dir, "secrets.txt"))) {
    lines.push_back(hint::texts(cfg.language)->text("unread-secrets"));
  }
  hook::FdStream out(out_fd);
  (void)hook::_say(out, lines);  // a closed output still ends the command with 0
  return 0;
}

}  // namespace core::recall
