#include "core/search/findings.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <unordered_set>

#include "base/json.hpp"
#include "base/text_utf8.hpp"
#include "core/config/output.hpp"
#include "core/search/ids.hpp"
#include "core/search/query.hpp"
#include "core/search/texts.hpp"
#include "core/stamps/time_stamps.hpp"
#include "core/talks/archive.hpp"
#include "core/talks/secrets.hpp"
#include "platform/os_error.hpp"
#include "platform/spread.hpp"
#include "platform/thread_heap.hpp"

namespace core::search {
namespace {

using base::json::Value;

std::string json_text(const Value& value) {
  base::json::DumpOptions options;
  options.indent = 2;
  options.ensure_ascii = false;
  return base::json::dump(value, options);
}

Value counts_object(const WordCounts& counts) {
  Value object = Value::object();
  for (const auto& [word, n] : counts) object.set(word, n);
  return object;
}

const std::int64_t* count_of(const WordCounts& counts, const std::string& word) {
  for (const auto& [w, n] : counts) {
    if (w == word) return &n;
  }
  return nullptr;
}

// The two masking steps of one call: everything the rules and the list find, before the cut;
// the listed secrets again after it, since a cut can leave a listed secret's start behind.
struct Masking {
  bool raw;
  std::string whole(std::string_view text) const { return raw ? std::string(text) : talks::mask_secrets(text); }
  // The start of the masked text that decides its line at `width` (shorten_reads), masked
  // from as little of the text as settles it; the whole masked text for no width.
  std::string head(std::string_view text, std::optional<std::size_t> width) const {
    if (raw) return std::string(text);
    return talks::mask_secrets(text, {}, shorten_reads(width));
  }
  std::string edge(std::string_view text) const { return raw ? std::string(text) : talks::mask_listed(text); }
};

// How a shown text is masked before it is printed: in JSON the whole text, since its length
// is reported; else the start of it that decides its line at the options' width.
std::function<std::string(std::string_view)> shown_mask(const PrintOptions& options) {
  const Masking mask{options.raw};
  if (options.as_json) return [mask](std::string_view text) { return mask.whole(text); };
  const std::optional<std::size_t> width = options.full ? std::nullopt : std::optional<std::size_t>(options.width);
  return [mask, width](std::string_view text) { return mask.head(text, width); };
}

// Texts at least this long in all are masked on several threads.
constexpr std::size_t SHARED_MASKING_BYTES = 64 * 1024;
constexpr std::size_t MAX_MASKING_THREADS = 8;
// The heap the compiling of the masking rules has grown at its start (see
// platform/thread_heap.hpp): the compiled rules come to about 100 KB.
constexpr std::size_t RULES_HEAP_BYTES = std::size_t{256} << 10;

// The texts of the rows to print with everything the rules and the list find hidden (the
// costly step: the rules may read a whole text of 300 KB), made before the printing, on
// several threads when they are long; with a width, only the start of each that decides its
// line. A text whose masking failed keeps its error, thrown where the text is asked for, so
// the output ends where it did when each text was masked as it was printed.
class MaskedTexts {
 public:
  template <typename Mask>
  MaskedTexts(const std::vector<talks::Record>& rows, const Mask& mask) : m_texts(rows.size()), m_errors(rows.size()) {
    std::size_t bytes = 0;
    for (const talks::Record& row : rows) bytes += row.text.size();
    const std::size_t threads =
        bytes < SHARED_MASKING_BYTES ? 1 : platform::threads_for(rows.size(), 1, MAX_MASKING_THREADS);
    // Each text's error is kept for its row, so that the printing stops where it would have.
    platform::spread(rows.size(), threads, 1, [&](std::size_t i) {
      try {
        m_texts[i] = mask(rows[i].text);
      } catch (...) {
        m_errors[i] = std::current_exception();
      }
    });
  }

  const std::string& at(std::size_t i) const {
    if (m_errors[i]) std::rethrow_exception(m_errors[i]);
    return m_texts[i];
  }

 private:
  std::vector<std::string> m_texts;
  std::vector<std::exception_ptr> m_errors;
};

// The helpers that mask the shown texts while they are still being fetched: the caller's
// thread fetches them meanwhile.
constexpr std::size_t MAX_FILLING_MASKERS = 4;

// The texts of the rows to print masked as MaskedTexts masks them, but on threads of their own
// from construction on, each text as soon as ready() has told that it is in place, in the
// order of the rows: so the masking of the first texts goes on while the later ones are
// still being fetched. Without a thread to be had, each text is masked where it is asked for.
class FillingMaskedTexts {
 public:
  FillingMaskedTexts(const std::vector<talks::Record>& rows, std::function<std::string(std::string_view)> mask)
      : m_rows(rows), m_mask(std::move(mask)), m_texts(rows.size()), m_errors(rows.size()), m_is_done(rows.size()) {
    const std::size_t threads = std::min(rows.size(), MAX_FILLING_MASKERS);
    for (std::size_t i = 0; i < threads; ++i) {
      try {
        m_threads.emplace_back([this] { mask_ready(); });
      } catch (const std::system_error&) {
        break;  // no thread to be had: fewer do the same work, or at() does it
      }
    }
  }
  FillingMaskedTexts(const FillingMaskedTexts&) = delete;
  FillingMaskedTexts& operator=(const FillingMaskedTexts&) = delete;

  // The threads stop after the text each is masking, whether or not every text came.
  ~FillingMaskedTexts() {
    {
      const std::lock_guard<std::mutex> hold(m_mutex);
      m_is_stopped = true;
    }
    m_changed.notify_all();
  }

  // The texts of the first `count` rows are in place and stay as they are until the object goes.
  void ready(std::size_t count) {
    {
      const std::lock_guard<std::mutex> hold(m_mutex);
      m_ready = std::max(m_ready, std::min(count, m_rows.size()));
    }
    m_changed.notify_all();
  }

  // The masked text of row `i`, once ready() has counted it; waits for its masking. Throws
  // what its masking threw.
  const std::string& at(std::size_t i) {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_threads.empty() && !m_is_done[i]) {
      lock.unlock();
      mask_one(i);
      lock.lock();
      m_is_done[i] = true;
    }
    m_changed.wait(lock, [&] { return m_is_done[i] != 0; });
    if (m_errors[i]) std::rethrow_exception(m_errors[i]);
    return m_texts[i];
  }

 private:
  void mask_one(std::size_t i) {
    try {
      m_texts[i] = m_mask(m_rows[i].text);
    } catch (...) {
      m_errors[i] = std::current_exception();
    }
  }

  // A thread's loop: the next text not taken, once it is ready, until none is left.
  void mask_ready() {
    for (;;) {
      std::size_t i = 0;
      {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [&] { return m_is_stopped || m_next < m_ready || m_next == m_rows.size(); });
        if (m_is_stopped || m_next == m_rows.size()) return;
        i = m_next++;
      }
      mask_one(i);
      {
        const std::lock_guard<std::mutex> hold(m_mutex);
        m_is_done[i] = true;
      }
      m_changed.notify_all();
    }
  }

  const std::vector<talks::Record>& m_rows;
  std::function<std::string(std::string_view)> m_mask;
  std::vector<std::string> m_texts;
  std::vector<std::exception_ptr> m_errors;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<char> m_is_done;  // by row, under m_mutex
  std::size_t m_ready = 0;      // the rows whose texts are in place, under m_mutex
  std::size_t m_next = 0;       // the first row no thread has taken, under m_mutex
  bool m_is_stopped = false;
  std::vector<std::jthread> m_threads;  // the last member: joined before those they use go
};

// A value made on a thread of its own from the start, for a caller with other work to do
// before it needs the value; made where it is asked for when no thread is to be had. What the
// making throws is thrown where the value is asked for, each time it is.
template <typename T>
class Ahead {
 public:
  explicit Ahead(std::function<T()> make) : m_make(std::move(make)) {
    try {
      m_thread = std::jthread([this] {
        try {
          m_value.emplace(m_make());
        } catch (...) {
          m_error = std::current_exception();
        }
      });
    } catch (const std::system_error&) {
      // No thread to be had: the value is made where it is asked for.
    }
  }
  // Kept in place: its thread writes into it.
  Ahead(const Ahead&) = delete;
  Ahead& operator=(const Ahead&) = delete;

  const T& get() {
    if (m_thread.joinable()) m_thread.join();
    if (m_error) std::rethrow_exception(m_error);
    if (!m_value) m_value.emplace(m_make());
    return *m_value;
  }

 private:
  std::function<T()> m_make;
  std::optional<T> m_value;
  std::exception_ptr m_error;
  std::jthread m_thread;  // the last member: joined before those it writes go
};

// The journal-id prefixes shared among the journals, and the summary of every finding: made
// beside the masking of the shown texts, which comes before either is needed.
using SharedAhead = Ahead<std::set<std::string>>;
using SummaryAhead = std::optional<Ahead<Summary>>;

// The id of a shown row's journal, path_id of its path in 40 digits (a registry walk for
// each), or what working it out threw, thrown where the row's id is printed.
struct JournalId {
  std::string id;
  std::exception_ptr error;
};
using JournalIdsAhead = Ahead<std::vector<JournalId>>;

std::vector<JournalId> journal_ids_of(const std::vector<talks::Record>& rows) {
  std::vector<JournalId> ids(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    try {
      ids[i].id = path_id(rows[i].path, 40);
    } catch (...) {
      ids[i].error = std::current_exception();
    }
  }
  return ids;
}

std::string record_id_of(const talks::Record& row, const JournalId& journal, const std::set<std::string>& shared) {
  if (journal.error) std::rethrow_exception(journal.error);
  return record_id_among(row, journal.id, shared);
}

const Summary& summary_of(const std::vector<talks::Record>& hits, SummaryAhead& summary) {
  if (!summary) summary.emplace([&hits] { return summarize(hits); });
  return summary->get();
}

// The masked text of the shown row at a place, as shown_mask masked it.
using MaskedAt = std::function<const std::string&(std::size_t)>;

void print_json(const std::vector<talks::Record>& hits, const std::vector<talks::Record>& rows,
                const PrintOptions& options, const Masking& mask, const MaskedAt& text_at, SharedAhead& shared_ahead,
                JournalIdsAhead& ids_ahead, SummaryAhead& summary) {
  Value items = Value::array();
  const std::set<std::string>& shared = shared_ahead.get();
  const std::vector<JournalId>& ids = ids_ahead.get();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const talks::Record& row = rows[i];
    const std::string& text = text_at(i);
    const std::size_t length = base::text::length(text);
    const bool cut = length > JSON_TEXT_LIMIT && !options.full;
    Value item = Value::object();
    item.set("id", record_id_of(row, ids[i], shared));
    item.set("ts", row.ts);
    item.set("source", row.source);
    item.set("kind", kind_of(row));
    item.set("role", row.role);
    item.set("text", mask.edge(cut ? std::string(base::text::first_code_points(text, JSON_TEXT_LIMIT)) + " \xE2\x80\xA6"
                                   : text));
    item.set("truncated", cut);
    item.set("full_len", static_cast<std::int64_t>(length));
    item.set("exit_code", row.exit_code ? Value(*row.exit_code) : Value(nullptr));
    item.set("session", row.session);
    items.push_back(std::move(item));
  }
  Value answer = Value::object();
  answer.set("found", options.total ? *options.total : static_cast<std::int64_t>(hits.size()));
  answer.set("shown", static_cast<std::int64_t>(rows.size()));
  answer.set("summary", summary_of(hits, summary).as_json());
  answer.set("hits", std::move(items));
  if (options.diagnosis) answer.set("diagnosis", counts_object(*options.diagnosis));
  if (options.outside && !options.outside->empty()) answer.set("outside_filters", counts_object(*options.outside));
  if (options.unread) {
    Value unread = Value::object();
    unread.set("unknown_files", options.unread->unknown_files ? Value(*options.unread->unknown_files) : Value(nullptr));
    unread.set("unknown_lines", options.unread->unknown_lines ? Value(*options.unread->unknown_lines) : Value(nullptr));
    answer.set("unread", std::move(unread));
  }
  config::output::print(json_text(answer));
}

void print_nothing(const PrintOptions& options) {
  config::output::print(T("nothing"));
  if (!options.diagnosis || options.diagnosis->empty()) return;
  const WordCounts no_outside;
  const WordCounts& outside = options.outside ? *options.outside : no_outside;
  std::vector<std::string> missing;
  WordCounts present;
  for (const auto& [word, n] : *options.diagnosis) {
    if (n == 0) {
      missing.push_back(word);
    } else {
      present.emplace_back(word, n);
    }
  }
  bool is_missing_everywhere = false;
  for (const auto& word : missing) {
    if (const std::int64_t* n = count_of(outside, word)) {
      config::output::print(T("missing-outside", {{"w", word}, {"n", *n}}));
    } else {
      is_missing_everywhere = true;
      config::output::print(T("missing", {{"w", word}}));
    }
  }
  for (const auto& [word, n] : present) config::output::print(T("present", {{"w", word}, {"n", n}}));
  if (options.unread && options.unread->unknown_files && *options.unread->unknown_files != 0) {
    config::output::print(T("unread-files", {{"files", *options.unread->unknown_files},
                                             {"lines", options.unread->unknown_lines.value_or(0)}}));
  } else if (options.unread && !options.unread->unknown_files) {
    config::output::print(T("unread-unknown"));
  } else if (is_missing_everywhere) {
    config::output::print(T("not-in-chats"));
  } else if (!outside.empty()) {
    config::output::print(T("widen"));
  } else if (!present.empty()) {
    config::output::print(T("drop-word"));
  }
}

// `lead` followed by `text`. Written as appends: GCC 12 warns falsely (-Wrestrict) about a
// literal + std::string&& once it is inlined here.
std::string indented(std::string_view lead, const std::string& text) {
  std::string line(lead);
  line += text;
  return line;
}

void print_rows(const std::vector<talks::Record>& hits, const std::vector<talks::Record>& rows,
                const PrintOptions& options, const Masking& mask, const MaskedAt& text_at, SharedAhead& shared_ahead,
                JournalIdsAhead& ids_ahead, SummaryAhead& summary) {
  const std::optional<std::size_t> width = options.full ? std::nullopt : std::optional<std::size_t>(options.width);
  const std::optional<std::size_t> outcome_width = options.full ? std::nullopt : std::optional<std::size_t>(120);
  const std::set<std::string>& shared = shared_ahead.get();
  const std::vector<JournalId>& ids = ids_ahead.get();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const talks::Record& row = rows[i];
    const std::string kind = kind_of(row);
    std::string head = indented("[", local_date(row.ts));
    for (const std::string& part :
         {origin_label(row.source, kind, row.role), std::string(kind_label(kind, _lang()).value_or(kind)),
          record_id_of(row, ids[i], shared)}) {
      head += " \xC2\xB7 ";
      head += part;
    }
    head += "]";
    config::output::print(head);
    config::output::print(indented("   ", mask.edge(shorten(text_at(i), width))));
    if (options.outcomes && row.kind == "command") {
      std::optional<talks::Record> result;
      try {
        result = outcome(row, options.roots);
      } catch (const platform::OsError& e) {
        // The journal went away or lost its rights since it was indexed: the outcome is as
        // unknown as one the journal never held, and the other findings still get printed.
        tell_unread(row.path, e);
      }
      if (!result) {
        config::output::print(T("outcome-unknown"));
      } else {
        config::output::print(
            indented("   \xE2\x86\x92 ", mask.edge(shorten(mask.head(result->text, outcome_width), outcome_width))));
      }
    }
  }
  const std::int64_t count = static_cast<std::int64_t>(rows.size());
  if (options.total && *options.total > count) {
    const Summary& s = summary_of(hits, summary);
    config::output::print(
        T("shown", {{"shown", count}, {"total", *options.total}, {"kinds", s.by_kind}, {"months", s.by_month}}));
    std::string tips = T("tip-word");
    std::int64_t results = 0;
    for (const auto& [kind, n] : s.by_kind) {
      if (kind == "result") results = n;
    }
    if (static_cast<double>(results) > static_cast<double>(*options.total) * RESULT_SHARE) {
      tips += " \xC2\xB7 " + T("tip-no-out");
    }
    if (s.by_month.size() > 1) tips += " \xC2\xB7 " + T("tip-dates");
    config::output::print(T("narrow", {{"tips", tips}}));
  } else {
    config::output::print(T("total", {{"n", count}}));
  }
}

}  // namespace

std::vector<std::size_t> balanced(const std::vector<talks::Record>& hits, std::int64_t limit) {
  const auto size = static_cast<std::int64_t>(hits.size());
  std::vector<std::size_t> out;
  if (limit <= 0 || size <= limit) {
    // Python's hits[:limit] for a negative limit: all but the last -limit.
    const std::int64_t keep = limit >= 0 ? size : std::max<std::int64_t>(0, size + limit);
    for (std::int64_t i = 0; i < keep; ++i) out.push_back(static_cast<std::size_t>(i));
    return out;
  }
  std::vector<std::size_t> results;
  std::vector<std::vector<std::size_t>> groups(std::size(KIND_ORDER));
  for (std::size_t i = 0; i < hits.size(); ++i) {
    const talks::Record& hit = hits[i];
    if (hit.kind == "result") {
      results.push_back(i);
      continue;
    }
    for (size_t k = 0; k < std::size(KIND_ORDER); ++k) {
      if (hit.kind == KIND_ORDER[k]) groups[k].push_back(i);
    }
  }
  const std::int64_t quota = std::max<std::int64_t>(1, limit / 4);
  const std::int64_t take_res = std::min<std::int64_t>(static_cast<std::int64_t>(results.size()), quota);
  const std::int64_t take_main = limit - take_res;
  std::vector<std::size_t>& chosen = out;
  for (size_t pass = 0; static_cast<std::int64_t>(chosen.size()) < take_main; ++pass) {
    bool is_taken = false;
    for (const auto& group : groups) {
      if (pass < group.size() && static_cast<std::int64_t>(chosen.size()) < take_main) {
        chosen.push_back(group[pass]);
        is_taken = true;
      }
    }
    if (!is_taken) break;
  }
  const std::int64_t free_places = limit - static_cast<std::int64_t>(chosen.size());
  const std::int64_t take = std::min<std::int64_t>(static_cast<std::int64_t>(results.size()), free_places);
  chosen.insert(chosen.end(), results.begin(), results.begin() + take);
  std::stable_sort(chosen.begin(), chosen.end(),
                   [&hits](std::size_t a, std::size_t b) { return hits[a].ts > hits[b].ts; });
  return out;
}

std::vector<talks::Record> balance(const std::vector<talks::Record>& hits, std::int64_t limit) {
  std::vector<talks::Record> out;
  for (const std::size_t i : balanced(hits, limit)) out.push_back(hits[i]);
  return out;
}

WordCounts diagnose(std::string_view query, const SearchOptions& kw) {
  const auto [musts, nots] = parse_query(query);
  WordCounts counts;
  for (const auto& word : musts) {
    const auto n = static_cast<std::int64_t>(search(word, kw).size());
    if (count_of(counts, word) == nullptr) counts.emplace_back(word, n);
  }
  return counts;
}

namespace {

// What shared_among reads of the print options: PrintAhead's own copy, made on the caller's
// thread, so that its thread never reads options the caller may go on writing.
struct JournalListing {
  std::optional<std::vector<std::string>> journals;
  std::vector<std::string> journal_ids;
  std::optional<std::vector<std::string>> roots;
};

// The journal-id prefixes that more than one journal shares, among the archives' journals and
// those of the findings (an index may still hold a journal under a folder that is away now).
std::set<std::string> shared_among(const JournalListing& options, const std::vector<talks::Record>& records) {
  std::vector<std::string> walked;
  if (!options.journals) walked = talks::archive_files(options.roots);
  const std::vector<std::string>& journals = options.journals ? *options.journals : walked;
  const bool is_known = options.journals && options.journal_ids.size() == journals.size();
  // The findings' journals the list lacks, each once, in the findings' order. Thousands of
  // journals and 10^5 findings are looked up by hash, without a copy of any path.
  std::unordered_set<std::string_view> listed(journals.begin(), journals.end());
  std::vector<std::string> missing;
  const std::string* last = nullptr;
  for (const talks::Record& r : records) {
    if (last != nullptr && *last == r.path) continue;  // neighbouring findings often share a journal
    last = &r.path;
    if (listed.insert(r.path).second) missing.push_back(r.path);
  }
  const std::vector<std::string> none_known;
  const std::vector<std::string>& known = is_known ? options.journal_ids : none_known;
  if (missing.empty()) return shared_prefixes(journals, known);
  std::vector<std::string> all = journals;
  all.insert(all.end(), missing.begin(), missing.end());
  return shared_prefixes(all, known);
}

}  // namespace

MaskingWarmUp::MaskingWarmUp(Texts texts) {
  if (texts == Texts::raw) return;
  try {
    m_thread = std::jthread([] {
      (void)platform::ready_thread_heap(RULES_HEAP_BYTES);
      try {
        talks::secret_rules().compile();
      } catch (...) {
        // The rules could not be made: the first masking meets the same and tells it.
      }
    });
  } catch (const std::system_error&) {
    // No thread to be had: the first masking compiles the rules.
  }
}

struct PrintAhead::Parts {
  Parts(const std::vector<talks::Record>& hits, const PrintOptions& options, Texts texts)
      : listing{options.journals, options.journal_ids, options.roots},
        shared([this, &hits, is_shown = !(options.shown ? *options.shown : hits).empty()] {
          return is_shown ? shared_among(listing, hits) : std::set<std::string>();
        }),
        ids([&rows = options.shown ? *options.shown : hits] { return journal_ids_of(rows); }) {
    const std::vector<talks::Record>& rows = options.shown ? *options.shown : hits;
    if (options.as_json || (options.total && *options.total > static_cast<std::int64_t>(rows.size()))) {
      summary.emplace([&hits] { return summarize(hits); });
    }
    if (texts == Texts::filled_later) masked.emplace(rows, shown_mask(options));
  }

  const JournalListing listing;  // before the threads that read it
  SharedAhead shared;
  JournalIdsAhead ids;
  SummaryAhead summary;
  std::optional<FillingMaskedTexts> masked;
};

PrintAhead::PrintAhead(const std::vector<talks::Record>& hits, const PrintOptions& options, Texts texts)
    : m_parts(std::make_unique<Parts>(hits, options, texts)) {}

PrintAhead::~PrintAhead() = default;

void PrintAhead::texts_ready(std::size_t count) {
  if (m_parts->masked) m_parts->masked->ready(count);
}

void print_hits(const std::vector<talks::Record>& hits, const PrintOptions& options) {
  const std::vector<talks::Record>& rows = options.shown ? *options.shown : hits;
  if (!options.as_json && rows.empty()) {
    print_nothing(options);
    return;
  }
  PrintAhead ahead(hits, options, PrintAhead::Texts::filled);
  print_hits(hits, options, ahead);
}

void print_hits(const std::vector<talks::Record>& hits, const PrintOptions& options, PrintAhead& ahead) {
  const std::vector<talks::Record>& rows = options.shown ? *options.shown : hits;
  const Masking mask{options.raw};
  if (!options.as_json && rows.empty()) {
    print_nothing(options);
    return;
  }
  PrintAhead::Parts& parts = *ahead.m_parts;
  std::optional<MaskedTexts> masked_now;
  MaskedAt text_at;
  if (parts.masked) {
    // Every shown text is in place by now.
    parts.masked->ready(rows.size());
    text_at = [&parts](std::size_t i) -> const std::string& { return parts.masked->at(i); };
  } else {
    masked_now.emplace(rows, shown_mask(options));
    text_at = [&masked_now](std::size_t i) -> const std::string& { return masked_now->at(i); };
  }
  if (options.as_json) {
    print_json(hits, rows, options, mask, text_at, parts.shared, parts.ids, parts.summary);
  } else {
    print_rows(hits, rows, options, mask, text_at, parts.shared, parts.ids, parts.summary);
  }
}

}  // namespace core::search
