#include "support/journal_check.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/text_utf8.hpp"
#include "core/talks/claude.hpp"
#include "core/talks/codex.hpp"
#include "core/talks/record.hpp"
#include "support/fuzz_support.hpp"

namespace fuzz {
namespace {

using core::talks::ReadOptions;
using core::talks::Record;

// Begins the Claude Code result that stands for a refused edit (see talks_claude.cpp).
constexpr std::string_view FAILED_EDIT = "ПРАВКА НЕ ПРОШЛА: ";

struct Line {
  std::int64_t offset;  // where the line begins
  std::int64_t number;  // from 0
};

// Where each line begins, by the one rule every reading must share: lines end at LF, CR LF or
// a lone CR, and a trailing line end gives no empty last line. Written here from scratch so a
// fault in the readers' own line splitting cannot hide behind it.
std::vector<Line> line_starts(std::string_view bytes) {
  std::vector<Line> lines;
  std::int64_t number = 0;
  std::size_t at = 0;
  while (at < bytes.size()) {
    lines.push_back({static_cast<std::int64_t>(at), number++});
    while (at < bytes.size() && bytes[at] != '\n' && bytes[at] != '\r') ++at;
    if (at < bytes.size() && bytes[at] == '\r' && at + 1 < bytes.size() && bytes[at + 1] == '\n') ++at;
    if (at < bytes.size()) ++at;
  }
  return lines;
}

std::vector<Record> read_all(std::string_view path, JournalKind kind, const ReadOptions& options) {
  const std::string file(path);
  auto reader = kind == JournalKind::claude ? core::talks::read_claude_file(file, options)
                                            : core::talks::read_codex_file(file, options);
  std::vector<Record> records;
  while (std::optional<Record> record = reader->next()) records.push_back(std::move(*record));
  return records;
}

std::string shown(const Record& r) {
  std::string out = "idx=" + std::to_string(r.idx) + " sub=" + std::to_string(r.sub) + " kind=" + r.kind +
                    " role=" + r.role + " ts=" + r.ts + " session=" + r.session + " call_id=" + r.call_id +
                    " origin=" + r.origin + " exit=" + (r.exit_code ? std::to_string(*r.exit_code) : "none") +
                    " text=" + r.text;
  return out;
}

using Key = std::pair<std::int64_t, int>;

std::map<Key, const Record*> by_key(const std::vector<Record>& records, std::string_view what) {
  std::map<Key, const Record*> keyed;
  for (const Record& r : records) {
    if (!keyed.emplace(Key{r.idx, r.sub}, &r).second)
      fail(std::string(what) + ": two records share (idx, sub)", shown(r));
  }
  return keyed;
}

bool ends_with(std::string_view s, std::string_view end) {
  return s.size() >= end.size() && s.substr(s.size() - end.size()) == end;
}

// The first 19 code points of a time stamp: the second that a Codex speech key holds.
std::string_view second_of(std::string_view ts) { return base::text::first_code_points(ts, 19); }

// A tail record against the whole reading's record at the same (idx, sub), or none there.
// `cut` is the number of the tail's first line.
void compare(const Record& tail, const Record* whole, const std::vector<Record>& whole_records, std::int64_t cut,
             JournalKind kind) {
  if (whole == nullptr) {
    // Codex reports a speech once per key (its second and text). A speech first met before the
    // cut is passed over by the whole reading where the tail reading, not having seen it,
    // reports it; the whole reading then holds that first one.
    if (kind == JournalKind::codex && tail.kind == "speech") {
      for (const Record& w : whole_records) {
        if (w.idx < cut && w.kind == "speech" && w.text == tail.text && second_of(w.ts) == second_of(tail.ts)) return;
      }
    }
    fail("a tail record the whole reading does not have", shown(tail));
  }
  Record expected = *whole;
  if (kind == JournalKind::codex && tail.session.empty()) {
    // The chat id comes from a session_meta line; one before the cut is not seen by the tail.
    expected.session.clear();
  }
  if (kind == JournalKind::claude && whole->kind == "result" && whole->text.starts_with(FAILED_EDIT) &&
      tail.kind == "result" && tail.text != whole->text) {
    // The whole reading met the refused edit before the cut and reports the result as the
    // failure that stands for it (FAILED_EDIT, the edit, LF, the result's text, no exit code);
    // the tail reading never held that edit, so it reports the plain result.
    if (!ends_with(whole->text, "\n" + tail.text))
      fail("a refused edit's result lost its text", shown(tail) + " | whole: " + shown(*whole));
    expected.text = tail.text;
    expected.exit_code = tail.exit_code;
  }
  expected.path = tail.path;
  if (tail != expected)
    fail("a tail record differs from the whole reading's", shown(tail) + " | whole: " + shown(*whole));
}

void check_cut(std::string_view bytes, JournalKind kind, const std::string& path, const std::vector<Line>& lines,
               const std::vector<Record>& whole, std::int64_t tail_bytes, bool with_results) {
  const auto size = static_cast<std::int64_t>(bytes.size());
  const std::int64_t start = std::max<std::int64_t>(0, size - tail_bytes);
  // The tail keeps the lines that begin at or after the cut.
  std::optional<Line> first;
  for (const Line& line : lines) {
    if (line.offset >= start) {
      first = line;
      break;
    }
  }
  ReadOptions options{.with_results = with_results, .tail = tail_bytes, .numbered = true};
  const std::vector<Record> numbered = read_all(path, kind, options);
  options.numbered = false;
  const std::vector<Record> plain = read_all(path, kind, options);
  if (!first) {
    require(numbered.empty() && plain.empty(), "a tail past every line's start gave records");
    return;
  }
  const std::int64_t cut = first->number;

  // Without numbering, the tail's first line is line 0; nothing else changes.
  require(numbered.size() == plain.size(), "numbered and plain tails differ in length");
  for (std::size_t i = 0; i < numbered.size(); ++i) {
    Record shifted = plain[i];
    shifted.idx += cut;
    if (shifted != numbered[i])
      fail("a plain tail record is not the numbered one shifted",
           shown(plain[i]) + " | numbered: " + shown(numbered[i]));
  }

  // The same lines as a journal of their own give the same records in the same order, shifted
  // by the lines before the cut: the tail neither loses nor invents a line.
  const std::string rest_path = path + ".rest";
  put_file(rest_path, bytes.substr(static_cast<std::size_t>(first->offset)));
  const std::vector<Record> rest = read_all(rest_path, kind, {.with_results = with_results});
  require(
      rest.size() == numbered.size(), "the tail and the file of its lines differ in length",
      std::to_string(rest.size()) + " vs " + std::to_string(numbered.size()) + " cut at line " + std::to_string(cut));
  for (std::size_t i = 0; i < rest.size(); ++i) {
    Record shifted = rest[i];
    shifted.idx += cut;
    shifted.path = path;
    if (shifted != numbered[i])
      fail("a tail record differs from the file of its lines", shown(numbered[i]) + " | alone: " + shown(rest[i]));
  }

  // Against the whole reading, record by record.
  const auto whole_keyed = by_key(whole, "whole");
  const auto tail_keyed = by_key(numbered, "tail");
  for (const Record& r : numbered) {
    if (r.idx < cut) fail("a tail record numbered before the tail's first line", shown(r));
    const auto found = whole_keyed.find({r.idx, r.sub});
    compare(r, found == whole_keyed.end() ? nullptr : found->second, whole, cut, kind);
  }
  // Nor does the tail lose a record of its lines; the one exception is a refused edit's result
  // whose own text is empty, which the whole reading reports and a tail without the edit has
  // no reason to.
  for (const Record& w : whole) {
    if (w.idx < cut || tail_keyed.contains({w.idx, w.sub})) continue;
    if (kind == JournalKind::claude && w.kind == "result" && w.text.starts_with(FAILED_EDIT)) continue;
    fail("a whole-reading record missing from the tail", shown(w));
  }
}

}  // namespace

void check_journal_readings(std::string_view bytes, JournalKind kind) {
  const std::string path = scratch_folder() + "/journal.jsonl";
  put_file(path, bytes);
  const std::vector<Line> lines = line_starts(bytes);
  const std::uint64_t h = hash(bytes);
  const bool with_results = (h & 1) != 0;
  const std::vector<Record> whole = read_all(path, kind, {.with_results = with_results});
  for (const Record& r : whole) {
    require(r.source == (kind == JournalKind::claude ? "claude" : "codex"), "a record of the wrong source", shown(r));
    require(r.path == path, "a record that names another path", shown(r));
    require(r.idx >= 0 && (lines.empty() || r.idx <= lines.back().number), "a record beyond the last line", shown(r));
    require(base::text::is_valid_utf8(r.text) && base::text::is_valid_utf8(r.ts) &&
                base::text::is_valid_utf8(r.session) && base::text::is_valid_utf8(r.call_id),
            "a record field that is not whole UTF-8", shown(r));
  }
  const auto size = static_cast<std::int64_t>(bytes.size());
  // One cut per input keeps the runs fast: anywhere (the file's start included), or at a line
  // start or one or two bytes before it (inside its line end); now and then a tail longer
  // than the file, which must read it whole.
  if ((h >> 56) % 16 == 0) {
    const std::vector<Record> all = read_all(path, kind,
                                             {.with_results = with_results,
                                              .tail = size + static_cast<std::int64_t>((h >> 60) + 1),
                                              .numbered = (h & 2) != 0});
    require(all == whole, "a tail longer than the file read differently");
  }
  if ((h & 4) != 0 || lines.empty()) {
    check_cut(bytes, kind, path, lines, whole, size - static_cast<std::int64_t>((h >> 8) % (bytes.size() + 1)),
              with_results);
  } else {
    const Line& line = lines[(h >> 24) % lines.size()];
    const std::int64_t at = std::max<std::int64_t>(0, line.offset - static_cast<std::int64_t>((h >> 40) % 3));
    check_cut(bytes, kind, path, lines, whole, size - at, with_results);
  }
}

}  // namespace fuzz
