// bench/corpus_archive.cpp
#include "corpus_archive.hpp"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string_view>
#include <thread>

#include "base/text.hpp"
#include "core/talks/archive.hpp"
#include "core/talks/archive_reader.hpp"
#include "core/talks/claude.hpp"
#include "core/talks/codex.hpp"
#include "core/talks/readers.hpp"

namespace corpus {

// Builds an archive of synthetic Claude and Codex chat journals and can check that the program's
// own readers get back what was written. run() plans each journal up front, then several threads
// write them, each through its own JournalFile, Journal and Rng. While a Journal writes its JSON
// lines it adds to a Tally the records those lines should yield. verify() reads the files back
// into fresh Tally values and compares the two. append() does the same for turns added to an
// existing journal, so any change to a line's shape must keep its tally call in step.
Alias::Alias(const std::vector<double>& weights) : m_threshold(weights.size()), m_alias(weights.size()) {
  const std::size_t n = weights.size();
  double total = 0;
  for (const double w : weights) total += w;
  std::vector<double> scaled(n);
  std::vector<std::uint32_t> small, large;
  for (std::size_t i = 0; i < n; ++i) {
    // The weights are scaled so that their mean is 1, the share of one slot. Weights {3, 1} become
    // 1.5 and 0.5, so slot 0 has half a share to give and slot 1 lacks half a share.
    scaled[i] = weights[i] * static_cast<double>(n) / total;
    (scaled[i] < 1.0 ? small : large).push_back(static_cast<std::uint32_t>(i));
  }
  // Each round settles one small slot by topping it up from a large one. With 1.5 and 0.5, slot 1
  // gets threshold 2147483647 and alias 0, and slot 0 drops to exactly 1.0 and stays in the large
  // list.
  while (!small.empty() && !large.empty()) {
    const std::uint32_t s = small.back(), l = large.back();
    small.pop_back();
    m_threshold[s] = static_cast<std::uint32_t>(scaled[s] * 4294967295.0);
    m_alias[s] = l;
    // The large slot pays for the part it lent. If that takes it below 1 it becomes a small slot
    // itself and needs its own alias in a later round.
    scaled[l] -= 1.0 - scaled[s];
    if (scaled[l] < 1.0) {
      large.pop_back();
      small.push_back(l);
    }
  }
  // When one list runs out, what is left holds a full share apart from rounding. Such slots get
  // the highest threshold and themselves as alias, so either outcome names the same index.
  for (const std::uint32_t i : small) m_threshold[i] = UINT32_MAX, m_alias[i] = i;
  for (const std::uint32_t i : large) m_threshold[i] = UINT32_MAX, m_alias[i] = i;
}

// The weights aren't normalised, since Alias divides by their total. The 2.7 offset flattens the
// head: the first two ranks get about 0.370 and 0.270, where a plain 1/(r + 1) would give 1 and
// 0.5.
std::vector<double> zipf_weights(std::size_t n) {
  std::vector<double> weights(n);
  for (std::size_t r = 0; r < n; ++r) weights[r] = 1.0 / (static_cast<double>(r) + 2.7);
  return weights;
}

// Works on the UTF-8 bytes in place and keeps the length, so offsets into the text stay valid.
// `at` must be the first byte of a character. Text that is neither a-z nor lower-case Russian is
// left as it is, and an offset past the end does nothing.
void capitalise(std::string& text, std::size_t at) {
  if (at >= text.size()) return;
  unsigned char& c = reinterpret_cast<unsigned char&>(text[at]);
  if (c >= 'a' && c <= 'z') {
    c = static_cast<unsigned char>(c - 32);
  } else if (at + 1 < text.size()) {
    unsigned char& d = reinterpret_cast<unsigned char&>(text[at + 1]);
    // The first sixteen Russian letters share the lead byte 0xD0 with their capitals, so only the
    // second byte moves: D0 B0 becomes D0 90.
    if (c == 0xD0 && d >= 0xB0 && d <= 0xBF) {
      d = static_cast<unsigned char>(d - 0x20);
    } else if (c == 0xD1 && d >= 0x80 && d <= 0x8F) {
      // The other sixteen letters have lead byte 0xD1 but their capitals have 0xD0, so both bytes
      // change: D1 8F becomes D0 AF.
      c = 0xD0;
      d = static_cast<unsigned char>(d + 0x20);
    } else if (c == 0xD1 && d == 0x91) {
      // The letter yo lies outside both runs in Unicode, so its pair D1 91 is mapped by hand to D0
      // 81.
      c = 0xD0;
      d = 0x81;
    }
  }
}

// Draws the size of one tool output, with a rare big one. `room` is how much the journal may still
// grow, and with a room of 0 no big size can pass, which append() relies on.
std::size_t Writer::output_size(std::size_t room, bool& is_big) {
  is_big = false;
  if (m_rng.one_in(BIG_ONE_IN)) {
    const std::size_t size = static_cast<std::size_t>(m_rng.log_between(10240, 512000));
    // A big size that doesn't fit falls through to the ordinary draw below instead of being cut
    // down, so what counts as big keeps its full range.
    if (size < room) {
      is_big = true;
      return size;
    }
  }
  return static_cast<std::size_t>(m_rng.log_between(40, 3000));
}

std::string Writer::hex(std::size_t digits) {
  std::string out;
  for (std::size_t i = 0; i < digits; ++i) out += "0123456789abcdef"[m_rng.below(16)];
  return out;
}

std::string Writer::base64ish(std::size_t length) {
  static constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  out.reserve(length);
  for (std::size_t i = 0; i < length; ++i) out += ALPHABET[m_rng.below(64)];
  return out;
}

// Gives the 36-character form 8-4-4-4-12 with the version digit 4 and a variant digit of 8, 9, a
// or b. append() counts on that length when it cuts an id off a file name.
std::string Writer::uuid() {
  std::string out = hex(8) + "-" + hex(4) + "-4" + hex(3) + "-" + "89ab"[m_rng.below(4)] + hex(3) + "-" + hex(12);
  return out;
}

// Puts the time in the first twelve hex digits, so ids sort by their millisecond. 1740787200000 is
// 01954f00b000 in hex and comes out as 01954f00-b000-7 followed by random digits.
std::string Writer::uuid7(std::int64_t ms) {
  char head[16];
  std::snprintf(head, sizeof head, "%012llx", static_cast<unsigned long long>(ms));
  std::string out(head);
  out.insert(8, "-");
  return out + "-7" + hex(3) + "-" + "89ab"[m_rng.below(4)] + hex(3) + "-" + hex(12);
}

// ---- JSON pieces and times ----

void append_json_string(std::string& out, std::string_view text) {
  out += '"';
  // `run` is the start of the stretch not copied yet. Plain bytes are copied in whole stretches:
  // for a"b the quote at index 1 first flushes the a, then writes the escape, and the b goes out
  // after the loop.
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // The byte was made unsigned above, so UTF-8 bytes from 0x80 up pass through here. As negative
    // chars they would compare below 0x20 and be escaped one by one.
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: {
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
        out += escaped;
      }
    }
  }
  out.append(text.data() + run, text.size() - run);
  out += '"';
}

std::string json_string(std::string_view text) {
  std::string out;
  append_json_string(out, text);
  return out;
}

// Civil-from-days, proleptic Gregorian.
std::string iso_time(std::int64_t ms, char date_time, char time_sep, bool with_ms) {
  // The divisions truncate toward zero, so the arithmetic needs a time that isn't negative, that
  // is, from 1970 on.
  const std::int64_t seconds = ms / 1000;
  std::int64_t days = seconds / 86400;
  const std::int64_t in_day = seconds % 86400;
  // Moves day 0 from 1970-01-01 to 1 March of year 0, which puts the leap day at the end of each
  // counted year. For 1740787200000 the day 20148 becomes 739616: era 5, day of era 9131, year of
  // era 25 and day of year 0.
  days += 719468;
  const std::int64_t era = days / 146097;
  const std::int64_t doe = days - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
  // Months are counted from March, so 0 to 9 are March to December, and 10 and 11 are January and
  // February. Those two belong to the next calendar year, hence the added 1 below. The example
  // ends as 2025-03-01.
  const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  char text[128];  // room for any int64 fields, so the compiler sees no truncation
  if (with_ms) {
    std::snprintf(text, sizeof text, "%04lld-%02lld-%02lld%c%02lld%c%02lld%c%02lld.%03lldZ",
                  static_cast<long long>(year), static_cast<long long>(month), static_cast<long long>(day), date_time,
                  static_cast<long long>(in_day / 3600), time_sep, static_cast<long long>(in_day / 60 % 60), time_sep,
                  static_cast<long long>(in_day % 60), static_cast<long long>(ms % 1000));
  } else {
    // The short form has neither milliseconds nor the closing Z; plan_archive puts it into file
    // names.
    std::snprintf(text, sizeof text, "%04lld-%02lld-%02lld%c%02lld%c%02lld%c%02lld", static_cast<long long>(year),
                  static_cast<long long>(month), static_cast<long long>(day), date_time,
                  static_cast<long long>(in_day / 3600), time_sep, static_cast<long long>(in_day / 60 % 60), time_sep,
                  static_cast<long long>(in_day % 60));
  }
  return text;
}

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// ---- What a journal must read back as ----

enum Kind { USER_SPEECH, ASSISTANT_SPEECH, SUMMARY, COMMAND, RESULT, EDIT, KINDS };
// Indexed by Kind, so the order here must follow the enum. KINDS, its last value, serves as the
// array size and loop bound.
constexpr const char* KIND_NAMES[KINDS] = {"user speech", "assistant speech", "summaries",
                                           "commands",    "results",          "edits"};

// Sorts a record that a reader returned into the same classes the writers tally. Any kind other
// than speech, command or result counts as an edit.
Kind kind_of(const core::talks::Record& r) {
  if (r.kind == "speech") {
    // The origin is tested before the role because a summary is written with the role user and
    // would otherwise count as user speech.
    if (r.origin == "summary") return SUMMARY;
    return r.role == "assistant" ? ASSISTANT_SPEECH : USER_SPEECH;
  }
  if (r.kind == "command") return COMMAND;
  if (r.kind == "result") return RESULT;
  return EDIT;
}

// Condenses everything that must survive the round trip into one number: the kind, role, origin
// and text, the line number and the position within the line. A record with the right text at the
// wrong line therefore shows up as a difference.
std::uint64_t record_hash(std::string_view kind, std::string_view role, std::string_view origin, std::string_view text,
                          std::int64_t idx, int sub) {
  std::string key;
  key.reserve(text.size() + 64);
  // The zero bytes keep neighbouring fields from running together; without them the pairs "ab",
  // "c" and "a", "bc" would give the same key.
  key.append(kind).append(1, '\0').append(role).append(1, '\0').append(origin).append(1, '\0');
  key += std::to_string(idx) + "/" + std::to_string(sub) + '\0';
  key.append(text);
  std::uint64_t h = std::hash<std::string>{}(key);
  // Both sides of a comparison are hashed in the same process, so the value needs no stability
  // between standard libraries.
  return splitmix(h);
}

// Holds either what a journal should yield, filled while it is written, or what a reader found in
// it. Two tallies match when their record counts and hash agree. The lines, bytes and big output
// fields are statistics of the writing side and take no part in the comparison.
struct Tally {
  std::uint64_t records[KINDS] = {};
  std::uint64_t hash = 0;  // the sum of the records' hashes: the same whatever their order
  std::uint64_t lines = 0;
  std::uint64_t bytes = 0;
  std::uint64_t big_outputs = 0;
  std::uint64_t big_output_bytes = 0;
  void add(Kind kind, std::string_view role, std::string_view origin, std::string_view text, std::int64_t idx,
           int sub) {
    ++records[kind];
    // The three speech kinds hash under one word; the role and origin in the same hash still tell
    // them apart.
    static constexpr std::string_view STORED[KINDS] = {"speech", "speech", "speech", "command", "result", "edit"};
    // The sum may wrap, which is well defined for unsigned values. A record that appears twice
    // adds twice, whereas XOR would cancel it out and hide the duplicate.
    hash += record_hash(STORED[kind], role, origin, text, idx, sub);
  }
  void merge(const Tally& other) {
    for (int k = 0; k < KINDS; ++k) records[k] += other.records[k];
    hash += other.hash;
    lines += other.lines;
    bytes += other.bytes;
    big_outputs += other.big_outputs;
    big_output_bytes += other.big_output_bytes;
  }
  std::uint64_t total_records() const {
    std::uint64_t n = 0;
    for (const auto r : records) n += r;
    return n;
  }
};

// The writers strip a text before they tally it, so the white space around generated text must not
// count as part of the expected record.
std::string stripped(std::string_view text) { return std::string(base::text::strip(text)); }

// ---- One journal ----

enum class Format { claude, codex };

// Everything decided about a journal before it is written. Journal keeps a reference to its plan,
// so the plan must outlive it.
struct JournalPlan {
  Format format;
  fs::path path;
  std::string session;
  std::string project;  // the working folder's last part
  // The size to aim for, not a limit. It also sets the room for big tool outputs, so 0 rules them
  // out.
  std::size_t bytes;
  std::int64_t start_ms;
  bool is_russian;
  bool is_subagent;
};

// Writes lines into a buffer, flushed to the file now and then, and counts what it wrote.
class JournalFile {
 public:
  // Both modes are binary, so the bytes counted here are the bytes in the file. "wb" replaces an
  // existing journal, while "ab" adds at its end.
  JournalFile(const fs::path& path, bool append) : m_file(std::fopen(path.c_str(), append ? "ab" : "wb")) {
    if (!m_file) throw std::runtime_error("cannot write " + path.string());
    // A flush happens at a line end once the buffer has passed FLUSH_BYTES. The extra 1 MiB takes
    // the line that crosses the mark, usually without a new allocation.
    m_buffer.reserve(FLUSH_BYTES + (1u << 20));
  }
  // Closes the file but doesn't write the buffer, so lines not flushed yet are lost unless
  // finish() was called. That is the path taken when an exception unwinds a job.
  ~JournalFile() {
    if (m_file) std::fclose(m_file);
  }
  JournalFile(const JournalFile&) = delete;
  JournalFile& operator=(const JournalFile&) = delete;

  // The number of the next line (from the given start, for an appended journal).
  std::int64_t next_line() const { return m_line; }
  // Records are tallied with their line number in the whole file, so an appended journal must
  // start from the count of the lines already there, before anything is written.
  void set_first_line(std::int64_t line) { m_line = line; }
  // Counts flushed and buffered bytes together, from the opening of this object. What an appended
  // file held before isn't included.
  std::size_t written() const { return m_written + m_buffer.size(); }
  // Lines are built directly in the buffer to save a copy. Whoever adds text must finish the line
  // with end_line(), which keeps the line number right and is where flushes are triggered.
  std::string& buffer() { return m_buffer; }
  void end_line() {
    m_buffer += '\n';
    ++m_line;
    if (m_buffer.size() >= FLUSH_BYTES) flush();
  }
  // Where the journal stands, so that lines written after it can be taken back.
  struct Mark {
    std::size_t written;
    // The number of flushes when the mark was taken, by which undo() sees whether the marked bytes
    // are still in memory.
    std::size_t flushes;
    std::int64_t line;
  };
  Mark mark() const { return {written(), m_flushes, m_line}; }
  // Takes back what was written since `mark`; false when part of it has reached the file.
  bool undo(const Mark& mark) {
    if (mark.flushes != m_flushes) return false;
    // With no flush in between, m_written hasn't moved since the mark. If 4,194,400 bytes were
    // flushed and the mark stood at 4,200,000, the buffer is cut back to its first 5,600 bytes.
    m_buffer.resize(mark.written - m_written);
    m_line = mark.line;
    return true;
  }
  void finish() {
    flush();
    if (std::fclose(m_file) != 0) throw std::runtime_error("cannot close a journal");
    m_file = nullptr;
  }

 private:
  static constexpr std::size_t FLUSH_BYTES = 4u << 20;
  void flush() {
    // A short write, for instance on a full disk, throws here, so a journal can't end up cut off
    // without notice.
    if (!m_buffer.empty() && std::fwrite(m_buffer.data(), 1, m_buffer.size(), m_file) != m_buffer.size()) {
      throw std::runtime_error("cannot write a journal");
    }
    m_written += m_buffer.size();
    m_buffer.clear();
    // Every mark taken before this point is now void, because undo() compares this count.
    ++m_flushes;
  }

  std::FILE* m_file;
  std::string m_buffer;
  std::size_t m_written = 0;
  std::size_t m_flushes = 0;
  std::int64_t m_line = 0;
};

// The frame shared by both formats: it owns the text writer and the chat's clock, and decides how
// many turns to write. A derived class supplies begin(), the lines that open a new journal, and
// turn(), one prompt with all that answers it. Each turn() must add to the tally exactly the
// records its lines stand for.
class Journal {
 public:
  // The plan, file and tally are kept by reference and must outlive the journal. The text writer
  // is made from the caller's Rng.
  Journal(const JournalPlan& plan, const Generator& generator, JournalFile& file, Rng& rng, Tally& tally)
      : m_plan(plan),
        m_file(file),
        m_writer(generator.make_writer(rng)),
        m_g(*m_writer),
        m_tally(tally),
        m_ms(plan.start_ms),
        m_lang(plan.is_russian ? Lang::russian : Lang::english),
        m_cwd("/home/dev/projects/" + plan.project) {}
  virtual ~Journal() = default;
  virtual void begin() = 0;
  virtual void turn() = 0;

  // Whole turns until the journal holds about `bytes`: the first turn always; a later turn that
  // overshoots by more than was missing is taken back (when it is still in the buffer), so the
  // archive's total comes out near the sum of its journals' sizes.
  void fill(std::size_t bytes) {
    bool is_first = true;
    do {
      const JournalFile::Mark mark = m_file.mark();
      // The tally is copied together with the mark, because a turn that is taken back must also
      // take back the records it promised.
      const Tally tally = m_tally;
      turn();
      const std::size_t after = m_file.written();
      // The loop goes on only while the journal is below `bytes`, so the last subtraction can't
      // wrap. With a target of 10,000 and a mark at 9,000, a turn ending at 12,500 overshoots by
      // 2,500 against 1,000 missing and is undone, while one ending at 10,800 stays.
      if (!is_first && after > bytes && after - bytes > bytes - mark.written && m_file.undo(mark)) {
        m_tally = tally;
        return;
      }
      is_first = false;
    } while (m_file.written() < bytes);
  }

  // Whole turns until at least `bytes` were added: for a while, a turn that brings the total
  // past one and a half times `bytes` is taken back and another one drawn, so a small append
  // stays small.
  void fill_near(std::size_t bytes) {
    const std::size_t start = m_file.written();
    // With `bytes` at 0 nothing is written. An undone turn leaves the size where it was, so the
    // loop draws again; the count of tries makes sure that this ends.
    for (int tries = 0; m_file.written() - start < bytes; ++tries) {
      const JournalFile::Mark mark = m_file.mark();
      const Tally tally = m_tally;
      turn();
      // For 2,000 bytes, a turn that takes the total past 3,000 is dropped. After 1,000 tries any
      // turn is kept, and so is one that has already been flushed.
      if (tries < 1000 && m_file.written() - start > bytes + bytes / 2 && m_file.undo(mark)) m_tally = tally;
    }
  }

 protected:
  // Moves the clock on before reading it, so each call stands for a new event. Lines that belong
  // to the same moment share one returned string instead of calling this again.
  std::string now() {
    m_ms += m_g.rng().log_between(50, 40000);
    return iso_time(m_ms);
  }
  // Stops at 0 once the target is passed, where the bare unsigned subtraction would wrap to a huge
  // room and let any big output through.
  std::size_t room() const { return m_plan.bytes > m_file.written() ? m_plan.bytes - m_file.written() : 0; }
  std::size_t speech_words(bool is_user) {
    if (is_user) return static_cast<std::size_t>(m_g.rng().log_between(2, 150));
    return static_cast<std::size_t>(m_g.rng().log_between(4, 400));
  }
  // Big outputs are counted by the length of the text actually made, which need not equal the size
  // that was drawn.
  std::string output(std::size_t& size) {
    bool is_big = false;
    size = m_g.output_size(room(), is_big);
    std::string text = m_g.tool_output(size);
    if (is_big) {
      ++m_tally.big_outputs;
      m_tally.big_output_bytes += text.size();
    }
    return text;
  }

  const JournalPlan& m_plan;
  JournalFile& m_file;
  std::unique_ptr<Writer> m_writer;
  // Refers to what m_writer owns. Members are initialised in the order they are declared, so it
  // has to stay below m_writer.
  Writer& m_g;
  Tally& m_tally;
  std::int64_t m_ms;
  Lang m_lang;
  std::string m_cwd;
};

// Opens the text of each summary that compaction() writes. It is part of the expected record too,
// since the whole text is tallied.
constexpr std::string_view SUMMARY_OPENING =
    "This session is being continued from a previous conversation that ran out of context. The conversation is "
    "summarized below:\nAnalysis:\n";

// Writes the Claude format, in which message lines form a chain: each carries its own uuid and
// names the one before as its parent. open_line() starts a line and close_line() ends it and moves
// the chain on, so the two must be used as a pair.
class ClaudeJournal final : public Journal {
 public:
  using Journal::Journal;

  // This format needs no opening lines; the first message line simply has a null parent.
  void begin() override {}

  void turn() override {
    Rng& rng = m_g.rng();
    if (rng.one_in(3)) snapshot();
    // The size is tested first, so no random number is drawn until 400,000 bytes have gathered
    // since the last compaction. After that each turn has a one in four chance.
    if (m_file.written() - m_since_compaction > 400000 && rng.one_in(4)) compaction();
    // The prompt: a line of text mostly, sometimes a pasted error.
    std::string prompt = m_g.prose(m_lang, speech_words(true));
    if (rng.one_in(10)) {
      prompt += "\n\n";
      prompt += m_g.tool_output(static_cast<std::size_t>(rng.log_between(200, 4000)));
    }
    user_speech(prompt);
    if (rng.one_in(3)) thinking();
    if (rng.one_in(2)) assistant_text(m_g.prose(m_lang, static_cast<std::size_t>(rng.log_between(4, 40))));
    // The draw is made on a log scale, so low numbers are common, and taking 1 off lets a turn
    // have no tool calls at all.
    const std::size_t calls = static_cast<std::size_t>(rng.log_between(1, 12)) - 1;
    for (std::size_t i = 0; i < calls; ++i) {
      tool_call();
      if (rng.one_in(4)) assistant_text(m_g.prose(m_lang, static_cast<std::size_t>(rng.log_between(4, 60))));
    }
    assistant_text(m_g.prose(m_lang, speech_words(false), true));
  }

 private:
  // The members every message line begins with.
  void open_line(std::string& out) {
    // Leaves the JSON object open; the caller adds the type and message, and close_line() writes
    // the rest.
    out += "{\"parentUuid\":";
    out += m_parent.empty() ? "null" : json_string(m_parent);
    out += m_plan.is_subagent ? ",\"isSidechain\":true" : ",\"isSidechain\":false";
    out += ",\"userType\":\"external\",\"cwd\":";
    append_json_string(out, m_cwd);
    out += ",\"sessionId\":\"" + m_plan.session + "\",\"version\":\"2.0.14\",\"gitBranch\":\"main\"";
  }
  void close_line(std::string& out, const std::string& ts) {
    // The new uuid is stored before it is written, so this line and the next line's parentUuid
    // carry the same value.
    m_parent = m_g.uuid();
    out += ",\"uuid\":\"" + m_parent + "\",\"timestamp\":\"" + ts + "\"}";
    m_file.end_line();
  }
  void assistant_open(std::string& out) {
    open_line(out);
    // Half the time the previous id is kept, so several neighbouring lines can belong to one
    // message, each with a single content block.
    if (m_message_id.empty() || m_g.rng().one_in(2)) m_message_id = "msg_01" + m_g.base64ish(22);
    out += ",\"message\":{\"model\":\"claude-sonnet-4-5-20250929\",\"id\":\"" + m_message_id +
           "\",\"type\":\"message\",\"role\":\"assistant\",\"content\":[";
  }
  void assistant_close(std::string& out, const std::string& ts) {
    Rng& rng = m_g.rng();
    out +=
        "],\"stop_reason\":null,\"stop_sequence\":null,\"usage\":{\"input_tokens\":" + std::to_string(rng.below(10)) +
        ",\"cache_creation_input_tokens\":" + std::to_string(rng.below(9000)) +
        ",\"cache_read_input_tokens\":" + std::to_string(rng.below(150000)) +
        ",\"cache_creation\":{\"ephemeral_5m_input_tokens\":" + std::to_string(rng.below(9000)) +
        ",\"ephemeral_1h_input_tokens\":0},\"output_tokens\":" + std::to_string(rng.below(2000)) +
        ",\"service_tier\":\"standard\"}},\"requestId\":\"req_011" + m_g.base64ish(21) + "\",\"type\":\"assistant\"";
    close_line(out, ts);
  }

  // Writes a line outside the message chain: m_parent and the clock stay as they are and nothing
  // is tallied. It still takes up a line number, which the records after it have to reflect.
  void snapshot() {
    std::string& out = m_file.buffer();
    const std::string id = m_g.uuid();
    out += "{\"type\":\"file-history-snapshot\",\"messageId\":\"" + id + "\",\"snapshot\":{\"messageId\":\"" + id +
           "\",\"trackedFileBackups\":{";
    // Between none and three backup entries, so an empty object is a normal case.
    for (std::size_t i = 0, n = m_g.rng().below(4); i < n; ++i) {
      if (i) out += ',';
      out += json_string(m_g.file_path()) + ":{\"backupFileName\":\"" + m_g.hex(16) + "@v" +
             std::to_string(1 + m_g.rng().below(5)) + "\",\"version\":1,\"backupTime\":\"" + iso_time(m_ms) + "\"}";
    }
    out += "},\"timestamp\":\"" + iso_time(m_ms) + "\"},\"isSnapshotUpdate\":false}";
    m_file.end_line();
  }

  void user_speech(const std::string& text) {
    std::string& out = m_file.buffer();
    const std::string ts = now();
    // Taken before the line is closed, because end_line() already moves the number on to the next
    // line.
    const std::int64_t idx = m_file.next_line();
    open_line(out);
    out += ",\"type\":\"user\",\"message\":{\"role\":\"user\",\"content\":";
    // One prompt in eight is written as a list with a text block instead of a plain string. The
    // tally below is the same for both, so a reader has to treat the two forms alike.
    if (m_g.rng().one_in(8)) {
      out += "[{\"type\":\"text\",\"text\":" + json_string(text) + "}]";
    } else {
      append_json_string(out, text);
    }
    out += "},\"thinkingMetadata\":{\"level\":\"none\",\"disabled\":true,\"triggers\":[]}";
    close_line(out, ts);
    m_tally.add(USER_SPEECH, "user", "", stripped(text), idx, 0);
  }

  // Writes two lines: a system line that marks the boundary, and a user line that carries the
  // summary. Only the second one is tallied.
  void compaction() {
    m_since_compaction = m_file.written();
    std::string& out = m_file.buffer();
    const std::string ts = now();
    // The boundary starts a new chain with a null parent and keeps the link to the old one in
    // logicalParentUuid. It must read m_parent before the new uuid replaces it below.
    out += "{\"parentUuid\":null,\"logicalParentUuid\":\"" + m_parent + "\"";
    out += m_plan.is_subagent ? ",\"isSidechain\":true" : ",\"isSidechain\":false";
    out += ",\"userType\":\"external\",\"cwd\":" + json_string(m_cwd) + ",\"sessionId\":\"" + m_plan.session +
           "\",\"version\":\"2.0.14\",\"gitBranch\":\"main\",\"type\":\"system\",\"subtype\":\"compact_boundary\","
           "\"content\":\"Conversation compacted\",\"isMeta\":false,\"timestamp\":\"" +
           ts + "\"";
    // This line is built without close_line(), so the chain is moved on by hand and the summary
    // gets the boundary as its parent.
    m_parent = m_g.uuid();
    out += ",\"uuid\":\"" + m_parent +
           "\",\"level\":\"info\",\"compactMetadata\":{\"trigger\":\"auto\",\"preTokens\":" +
           std::to_string(150000 + m_g.rng().below(20000)) + "}}";
    m_file.end_line();
    std::string summary(SUMMARY_OPENING);
    m_g.prose(summary, m_lang, static_cast<std::size_t>(m_g.rng().log_between(200, 1500)), true);
    const std::int64_t idx = m_file.next_line();
    open_line(out);
    out += ",\"type\":\"user\",\"message\":{\"role\":\"user\",\"content\":" + json_string(summary) +
           "},\"isVisibleInTranscriptOnly\":true,\"isCompactSummary\":true";
    close_line(out, now());
    // The origin "summary" is what lets kind_of() recognise this record on the way back, since its
    // role is user.
    m_tally.add(SUMMARY, "user", "summary", stripped(summary), idx, 0);
  }

  // Adds bytes and lines but no tally, so the readers are expected to give no record for a
  // thinking block.
  void thinking() {
    std::string& out = m_file.buffer();
    const std::string ts = now();
    assistant_open(out);
    out += "{\"type\":\"thinking\",\"thinking\":" +
           json_string(m_g.prose(Lang::english, static_cast<std::size_t>(m_g.rng().log_between(10, 250)))) +
           ",\"signature\":\"" + m_g.base64ish(static_cast<std::size_t>(m_g.rng().log_between(300, 2000))) + "\"}";
    assistant_close(out, ts);
  }

  void assistant_text(const std::string& text) {
    std::string& out = m_file.buffer();
    const std::string ts = now();
    const std::int64_t idx = m_file.next_line();
    assistant_open(out);
    out += "{\"type\":\"text\",\"text\":" + json_string(text) + "}";
    assistant_close(out, ts);
    m_tally.add(ASSISTANT_SPEECH, "assistant", "", stripped(text), idx, 0);
  }

  void tool_call() {
    Rng& rng = m_g.rng();
    const std::string id = "toolu_01" + m_g.base64ish(22);
    std::string& out = m_file.buffer();
    const std::uint64_t tool = rng.below(20);
    std::string input, result, extra;
    std::optional<std::string> edit;  // the edit record the result releases
    bool is_error = false;
    std::size_t size = 0;
    // The line number of the call, saved because an edit is tallied only after its result but must
    // point back to this line.
    const std::int64_t use_idx = m_file.next_line();
    if (tool < 9) {  // Bash
      const std::string command = m_g.command();
      input = "{\"command\":" + json_string(command) +
              ",\"description\":" + json_string(m_g.prose(Lang::english, 2 + rng.below(5))) + "}";
      m_tally.add(COMMAND, "assistant", "", stripped(command), use_idx, 0);
      const std::string text = output(size);
      is_error = rng.one_in(10);
      result = is_error ? "Exit code " + std::to_string(1 + rng.below(2)) + "\n" + text : text;
      extra = ",\"toolUseResult\":{\"stdout\":" + json_string(is_error ? "" : text) +
              ",\"stderr\":" + json_string(is_error ? text : "") + ",\"interrupted\":false,\"isImage\":false}";
      // A failed command has a plain string as its toolUseResult in place of the object with
      // stdout and stderr.
      if (is_error) extra = ",\"toolUseResult\":" + json_string("Error: " + result);
      tool_use(out, id, "Bash", input);
    } else if (tool < 13) {  // Read
      const std::string file = "/home/dev/projects/" + m_plan.project + "/" + m_g.file_path();
      input = "{\"file_path\":" + json_string(file) + "}";
      tool_use(out, id, "Read", input);
      bool is_big = false;
      size = m_g.output_size(room(), is_big);
      std::string text;
      // Makes numbered code lines until the size is reached, so the text can run over by part of
      // its last line. That is why output(), which takes its text from tool_output(), isn't used
      // here and big outputs are counted separately below.
      for (std::size_t n = 1; text.size() < size; ++n) {
        // The padding gives line numbers a width of six up to 9999: five spaces before 7, four
        // before 42. The bytes after the number are an arrow in UTF-8.
        text += std::string(n < 10 ? 5 : n < 100 ? 4 : n < 1000 ? 3 : 2, ' ') + std::to_string(n) + "\xE2\x86\x92";
        m_g.code_line(text);
      }
      if (is_big) ++m_tally.big_outputs, m_tally.big_output_bytes += text.size();
      result = text;
      extra = ",\"toolUseResult\":{\"type\":\"text\",\"file\":{\"filePath\":" + json_string(file) +
              ",\"content\":" + json_string(text) +
              ",\"numLines\":" + std::to_string(std::count(text.begin(), text.end(), '\n')) +
              ",\"startLine\":1,\"totalLines\":" + std::to_string(std::count(text.begin(), text.end(), '\n')) + "}}";
    } else if (tool < 18) {  // Edit or Write
      const bool is_write = rng.one_in(4);
      const std::string file = "/home/dev/projects/" + m_plan.project + "/" + m_g.file_path();
      const std::string old_text = m_g.code(1 + rng.below(12));
      const std::string new_text = m_g.code(1 + rng.below(20));
      if (is_write) {
        input = "{\"file_path\":" + json_string(file) + ",\"content\":" + json_string(new_text) + "}";
      } else {
        input = "{\"file_path\":" + json_string(file) + ",\"old_string\":" + json_string(old_text) +
                ",\"new_string\":" + json_string(new_text) + "}";
      }
      tool_use(out, id, is_write ? "Write" : "Edit", input);
      // Held back until the outcome is known, because a failed edit must not be tallied as an
      // edit. Only the path and the new text count; the old text isn't part of the record.
      edit = stripped(file + "\n" + new_text);
      // Only an edit can fail, about one time in forty. For a write the test stops at its first
      // half and draws no number.
      is_error = !is_write && rng.one_in(40);
      if (is_error) {
        result = "<tool_use_error>String to replace not found in file.\nString: " + old_text + "</tool_use_error>";
        extra = ",\"toolUseResult\":" + json_string("Error: String to replace not found in file.\nString: " + old_text);
      } else if (is_write) {
        result = "File created successfully at: " + file;
        extra = ",\"toolUseResult\":{\"type\":\"create\",\"filePath\":" + json_string(file) +
                ",\"content\":" + json_string(new_text) + ",\"structuredPatch\":[]}";
      } else {
        std::string snippet;
        const std::size_t first = 1 + rng.below(300);
        for (std::size_t n = first; n < first + 8; ++n) {
          snippet += std::string(n < 10 ? 5 : n < 100 ? 4 : n < 1000 ? 3 : 2, ' ') + std::to_string(n) + "\xE2\x86\x92";
          m_g.code_line(snippet);
        }
        result = "The file " + file +
                 " has been updated. Here's the result of running `cat -n` on a snippet of the "
                 "edited file:\n" +
                 snippet;
        // The original file adds bulk to the line but isn't in `result`, so it has no part in the
        // expected record.
        extra = ",\"toolUseResult\":{\"filePath\":" + json_string(file) + ",\"oldString\":" + json_string(old_text) +
                ",\"newString\":" + json_string(new_text) +
                ",\"originalFile\":" + json_string(m_g.code(static_cast<std::size_t>(rng.log_between(20, 400)))) +
                ",\"structuredPatch\":[],\"userModified\":false,\"replaceAll\":false}";
      }
    } else {  // a tool whose call gives no record
      input = "{\"todos\":[{\"content\":" + json_string(m_g.prose(Lang::english, 4 + rng.below(6))) +
              ",\"status\":\"in_progress\",\"activeForm\":" + json_string(m_g.prose(Lang::english, 4)) + "}]}";
      tool_use(out, id, "TodoWrite", input);
      result =
          "Todos have been modified successfully. Ensure that you continue to use the todo list to track your "
          "progress. Please proceed with the current tasks if applicable";
      extra = ",\"toolUseResult\":{\"oldTodos\":[],\"newTodos\":[]}";
    }
    // The result line.
    const std::string ts = now();
    // The call line has been written by now, so this is the number of the result line.
    const std::int64_t idx = m_file.next_line();
    open_line(out);
    out += ",\"type\":\"user\",\"message\":{\"role\":\"user\",\"content\":[{\"tool_use_id\":\"" + id +
           "\",\"type\":\"tool_result\",\"content\":" + json_string(result);
    if (is_error) out += ",\"is_error\":true";
    out += "}]}";
    // Goes after the closing brace of the message, as a member of the line itself.
    out += extra;
    close_line(out, ts);
    // A failed edit yields one record in all: a result at this line whose text joins the prefix,
    // the attempted edit and the error. The early return keeps the ordinary tallies below from
    // adding to it.
    if (edit && is_error) {
      m_tally.add(RESULT, "user", "", "ПРАВКА НЕ ПРОШЛА: " + *edit + "\n" + stripped(result), idx, 0);
      return;
    }
    // The edit carries the number of the call line, though it is tallied after the result. The
    // order makes no difference, since the tally sums its hashes.
    if (edit) m_tally.add(EDIT, "assistant", "", *edit, use_idx, 0);
    const std::string text = stripped(result);
    // A result with nothing but white space is expected to give no record.
    if (!text.empty()) m_tally.add(RESULT, "user", "", text, idx, 0);
  }

  // `input` must already be valid JSON, as it goes into the line without escaping.
  void tool_use(std::string& out, const std::string& id, std::string_view name, const std::string& input) {
    const std::string ts = now();
    assistant_open(out);
    out +=
        "{\"type\":\"tool_use\",\"id\":\"" + id + "\",\"name\":\"" + std::string(name) + "\",\"input\":" + input + "}";
    assistant_close(out, ts);
  }

  // The uuid of the last message line, empty until the first one is written.
  std::string m_parent;
  std::string m_message_id;
  std::size_t m_since_compaction = 0;
};

// Writes the Codex format, in which every line is a timestamp, a type and a payload. A speech
// appears twice, as an item and as an event, but counts as one record. Token counts, reasoning,
// turn contexts and compactions are noise the readers have to pass over, so they aren't tallied.
class CodexJournal final : public Journal {
 public:
  CodexJournal(const JournalPlan& plan, const Generator& generator, JournalFile& file, Rng& rng, Tally& tally)
      : Journal(plan, generator, file, rng, tally) {
    // The project's instructions, the same in every turn of the chat, and the assistant's own,
    // the same in every chat.
    Rng project(std::hash<std::string>{}(plan.project));
    // Seeded by the project's name alone, so chats about the same project get equal text of 200
    // words or more. The separate Rng leaves the journal's own sequence untouched.
    m_instructions =
        "## Setup & Tooling\n\n" + generator.make_writer(project)->prose(Lang::english, 200 + project.below(800), true);
    Rng fixed(7);
    m_base_instructions =
        "You are Codex, based on GPT-5. You are running as a coding agent in the Codex CLI on a user's computer.\n\n"
        "## General\n\n" +
        generator.make_writer(fixed)->prose(Lang::english, 1100, true);
  }

  // Stamps its lines with the planned start time without moving the clock, so the first line
  // agrees with the time in the file name. append() doesn't call this, because the journal it
  // extends already has its opening.
  void begin() override {
    std::string& out = m_file.buffer();
    const std::string ts = iso_time(m_ms);
    out +=
        "{\"timestamp\":\"" + ts + "\",\"type\":\"session_meta\",\"payload\":{\"id\":\"" + m_plan.session +
        "\",\"timestamp\":\"" + ts + "\",\"cwd\":" + json_string(m_cwd) +
        ",\"originator\":\"codex_cli_rs\",\"cli_version\":\"0.89.0\",\"source\":\"cli\",\"model_provider\":\"openai\","
        "\"base_instructions\":{\"text\":" +
        json_string(m_base_instructions) + "},\"git\":{\"commit_hash\":\"" + m_g.hex(40) + "\",\"branch\":\"main\"}}}";
    m_file.end_line();
    // This message and the two after it look like speech, the last two even with the role user,
    // but none is tallied, so a reader that took them for prompts would fail the check.
    message_item(ts, "developer", "input_text",
                 "<permissions instructions>Filesystem sandboxing defines which files can be read or written. "
                 "`sandbox_mode` is `workspace-write`. Approvals are your mechanism to get user consent to run shell "
                 "commands without the sandbox.</permissions instructions>");
    message_item(
        ts, "user", "input_text",
        "# AGENTS.md instructions for " + m_cwd + "\n\n<INSTRUCTIONS>\n" + m_instructions + "\n</INSTRUCTIONS>");
    message_item(ts, "user", "input_text",
                 "<environment_context>\n  <cwd>" + m_cwd + "</cwd>\n  <shell>bash</shell>\n</environment_context>");
  }

  void turn() override {
    Rng& rng = m_g.rng();
    std::string ts = now();
    std::string prompt = m_g.prose(m_lang, speech_words(true));
    if (rng.one_in(10)) {
      prompt += "\n\n";
      prompt += m_g.tool_output(static_cast<std::size_t>(rng.log_between(200, 4000)));
    }
    // The prompt as an item and then as an event: one record, at the item's line.
    const std::int64_t idx = m_file.next_line();
    message_item(ts, "user", "input_text", prompt);
    event(ts, "{\"type\":\"user_message\",\"message\":" + json_string(prompt) + ",\"images\":[],\"local_images\":[]}");
    speech(USER_SPEECH, ts, prompt, idx);
    // Each turn repeats the project's full instructions here, which adds many bytes and no record.
    line(ts, "turn_context",
         "{\"cwd\":" + json_string(m_cwd) +
             ",\"approval_policy\":\"on-request\",\"sandbox_policy\":{\"type\":\"workspace-write\"},"
             "\"model\":\"gpt-5.2-codex\",\"effort\":\"high\",\"summary\":\"auto\","
             "\"user_instructions\":" +
             json_string(m_instructions) + "}");
    token_count(ts);
    const std::size_t calls = static_cast<std::size_t>(rng.log_between(1, 12)) - 1;
    for (std::size_t i = 0; i < calls; ++i) {
      ts = now();
      if (rng.one_in(2)) reasoning(ts);
      if (rng.one_in(5)) {
        patch(ts);
      } else {
        exec(ts);
      }
    }
    ts = now();
    if (rng.one_in(2)) reasoning(ts);
    // The answer as an event and then as an item: one record, at the event's line.
    const std::string answer = m_g.prose(m_lang, speech_words(false), true);
    // The event comes first for an answer, the other way round from the prompt, so the number is
    // taken before the event is written.
    const std::int64_t answer_idx = m_file.next_line();
    event(ts, "{\"type\":\"agent_message\",\"message\":" + json_string(answer) + "}");
    message_item(ts, "assistant", "output_text", answer);
    speech(ASSISTANT_SPEECH, ts, answer, answer_idx);
    token_count(ts);
    // Works like the compaction in the Claude journal but with its own limits: 600,000 bytes and a
    // chance of one in five. The compacted text isn't tallied.
    if (m_file.written() - m_since_compaction > 600000 && rng.one_in(5)) {
      m_since_compaction = m_file.written();
      line(now(), "compacted",
           "{\"message\":" +
               json_string(m_g.prose(m_lang, static_cast<std::size_t>(rng.log_between(200, 1200)), true)) + "}");
    }
  }

 private:
  // The one place where a line of this format is put together. `payload` must be complete JSON,
  // since it is inserted as it stands.
  void line(const std::string& ts, std::string_view type, const std::string& payload) {
    std::string& out = m_file.buffer();
    out += "{\"timestamp\":\"" + ts + "\",\"type\":\"";
    out += type;
    out += "\",\"payload\":";
    out += payload;
    out += '}';
    m_file.end_line();
  }
  void event(const std::string& ts, const std::string& payload) { line(ts, "event_msg", payload); }
  void message_item(const std::string& ts, std::string_view role, std::string_view block, const std::string& text) {
    line(ts, "response_item",
         "{\"type\":\"message\",\"role\":\"" + std::string(role) + "\",\"content\":[{\"type\":\"" + std::string(block) +
             "\",\"text\":" + json_string(text) + "}]}");
  }
  // A speech counts once per chat for its second and text, as the reader keys it.
  void speech(Kind kind, const std::string& ts, const std::string& text, std::int64_t idx) {
    const std::string body = stripped(text);
    // The first 19 characters run to the seconds, as in 2025-03-01T10:00:05, so equal texts at
    // .100 and .900 of that second count once. The key leaves the kind out, so a prompt and an
    // answer with the same text in one second would also count once.
    if (!m_seen.insert(ts.substr(0, 19) + '\0' + body).second) return;
    m_tally.add(kind, kind == USER_SPEECH ? "user" : "assistant", "", body, idx, 0);
  }
  void token_count(const std::string& ts) {
    Rng& rng = m_g.rng();
    // A running total over the whole chat. The other totals are shares of it: at 90,000 tokens,
    // 81,000 are cached, 1,800 are output and 1,000 are reasoning.
    m_tokens += rng.below(20000);
    const std::string used = std::to_string(m_tokens);
    event(ts, "{\"type\":\"token_count\",\"info\":{\"total_token_usage\":{\"input_tokens\":" + used +
                  ",\"cached_input_tokens\":" + std::to_string(m_tokens * 9 / 10) +
                  ",\"output_tokens\":" + std::to_string(m_tokens / 50) +
                  ",\"reasoning_output_tokens\":" + std::to_string(m_tokens / 90) + ",\"total_tokens\":" + used +
                  "},\"last_token_usage\":{\"input_tokens\":" + std::to_string(rng.below(20000)) +
                  ",\"cached_input_tokens\":0,\"output_tokens\":" + std::to_string(rng.below(900)) +
                  ",\"reasoning_output_tokens\":0,\"total_tokens\":" + std::to_string(rng.below(20000)) +
                  "},\"model_context_window\":258400},\"rate_limits\":{\"primary\":"
                  "{\"used_percent\":" +
                  std::to_string(rng.below(100)) +
                  ".0,\"window_minutes\":300,\"resets_at\":" + std::to_string(1769354480 + rng.below(100000)) +
                  "},\"secondary\":{\"used_percent\":" + std::to_string(rng.below(100)) +
                  ".0,\"window_minutes\":10080,\"resets_at\":1769769918},"
                  "\"credits\":{\"has_credits\":false,\"unlimited\":false,\"balance\":null},\"plan_type\":null}}");
  }
  // Writes the same title as an event and then as an item, neither of which is tallied.
  void reasoning(const std::string& ts) {
    Rng& rng = m_g.rng();
    const std::string title = "**" + m_g.prose(Lang::english, 2 + rng.below(5)) + "**";
    event(ts, "{\"type\":\"agent_reasoning\",\"text\":" + json_string(title) + "}");
    line(ts, "response_item",
         "{\"type\":\"reasoning\",\"summary\":[{\"type\":\"summary_text\",\"text\":" + json_string(title) +
             "}],\"content\":null,\"encrypted_content\":\"gAAAAAB" +
             m_g.base64ish(static_cast<std::size_t>(rng.log_between(400, 4000))) + "\"}");
  }
  void exec(const std::string& ts) {
    Rng& rng = m_g.rng();
    const std::string call_id = "call_" + m_g.base64ish(24);
    const std::string command = m_g.command();
    // The arguments are JSON inside a JSON string: the command is escaped here, and the whole
    // object is escaped again when the line is written.
    std::string arguments = "{\"cmd\":" + json_string(command);
    if (rng.one_in(2)) arguments += ",\"workdir\":" + json_string(m_cwd);
    arguments += ",\"yield_time_ms\":10000}";
    const std::int64_t idx = m_file.next_line();
    line(ts, "response_item",
         "{\"type\":\"function_call\",\"name\":\"exec_command\",\"arguments\":" + json_string(arguments) +
             ",\"call_id\":\"" + call_id + "\"}");
    // Commands, edits and results of this format are tallied with an empty role, unlike those of
    // the Claude journal. The role is in the hash, so the difference matters.
    m_tally.add(COMMAND, "", "", stripped(command), idx, 0);
    token_count(ts);
    std::size_t size = 0;
    const std::string text = output(size);
    // The header lines belong to the record's text, so the whole result is tallied, not just the
    // output after them.
    const std::string result = "Chunk ID: " + m_g.hex(6) + "\nWall time: 0.0" + std::to_string(rng.below(1000)) +
                               " seconds\nProcess exited with code " + std::to_string(rng.one_in(8) ? 1 : 0) +
                               "\nOriginal token count: " + std::to_string(text.size() / 4) + "\nOutput:\n" + text;
    const std::string out_ts = now();
    // The token count above has written a line of its own since the call, so the number has to be
    // read afresh here.
    const std::int64_t out_idx = m_file.next_line();
    line(out_ts, "response_item",
         "{\"type\":\"function_call_output\",\"call_id\":\"" + call_id + "\",\"output\":" + json_string(result) + "}");
    m_tally.add(RESULT, "", "", stripped(result), out_idx, 0);
  }
  // apply_patch is a custom tool call: its one file section is an edit (the path, a line end,
  // the section from its header line to the end line), and its output a result.
  void patch(const std::string& ts) {
    const std::string call_id = "call_" + m_g.base64ish(24);
    const std::string file = m_cwd + "/" + m_g.file_path();
    std::string section = "*** Update File: " + file + "\n@@\n";
    for (std::size_t i = 0, n = 1 + m_g.rng().below(6); i < n; ++i) section += "-" + m_g.code(1);
    for (std::size_t i = 0, n = 1 + m_g.rng().below(10); i < n; ++i) section += "+" + m_g.code(1);
    // The begin and end markers go into the call but not into the tallied edit, which is why the
    // section is kept in a string of its own.
    const std::string body = "*** Begin Patch\n" + section + "*** End Patch";
    const std::int64_t call_idx = m_file.next_line();
    line(ts, "response_item",
         "{\"type\":\"custom_tool_call\",\"status\":\"completed\",\"call_id\":\"" + call_id +
             "\",\"name\":\"apply_patch\",\"input\":" + json_string(body) + "}");
    m_tally.add(EDIT, "", "", stripped(file + "\n" + section), call_idx, 0);
    token_count(ts);
    // This output is itself JSON text, so its line break is written as an escape and json_string()
    // escapes the whole text once more. The record is the JSON text, not the message inside it.
    const std::string output = "{\"output\":\"Success. Updated the following files:\\nM " + file +
                               "\\n\",\"metadata\":{\"exit_code\":0,\"duration_seconds\":0.0}}";
    const std::int64_t out_idx = m_file.next_line();
    line(now(), "response_item",
         "{\"type\":\"custom_tool_call_output\",\"call_id\":\"" + call_id + "\",\"output\":" + json_string(output) +
             "}");
    m_tally.add(RESULT, "", "", stripped(output), out_idx, 0);
  }

  std::string m_instructions;
  std::string m_base_instructions;
  // Holds the second and text of each speech tallied so far, and so grows with the chat.
  std::set<std::string> m_seen;
  std::uint64_t m_tokens = 0;
  std::size_t m_since_compaction = 0;
};

// ---- The archive as a whole ----

const char* const PROJECTS[] = {"talvonix",    "webshop",     "infra",       "dotfiles",     "ml-pipeline",
                                "billing-api", "mobile-app",  "docs-site",   "etl-jobs",     "game-engine",
                                "crm",         "notebook",    "scraper",     "auth-service", "kernel-module",
                                "compiler",    "chat-bot",    "cli-tools",   "data-viz",     "monorepo",
                                "search-ui",   "payments",    "inventory",   "telemetry",    "blog",
                                "terraform",   "k8s-configs", "bookkeeping", "thesis",       "photo-sorter"};

// Makes all decisions in one thread from one random sequence, so the plan depends on the arguments
// and not on how the writing threads are scheduled. The order of the draws is part of the result:
// adding one changes what follows it for the same seed.
std::vector<JournalPlan> plan_archive(const fs::path& root, std::uint64_t total_bytes, std::size_t journals,
                                      std::uint64_t seed, const Generator& generator) {
  Rng rng(seed * 0x100000001b3ULL + 1);
  const std::unique_ptr<Writer> ids = generator.make_writer(rng);  // only its ids: the same in every style
  Writer& w = *ids;
  // Journal sizes spread log-normally (most chats are short, a few very long), scaled to the total.
  std::vector<double> weights(journals);
  double sum = 0;
  for (auto& weight : weights) {
    // Two uniform numbers give one normal one by the Box-Muller method. The lower bound keeps
    // log() away from 0, where it would be minus infinity.
    const double u1 = std::max(rng.unit(), 1e-12), u2 = rng.unit();
    const double normal = std::sqrt(-2.0 * std::log(u1)) * std::cos(6.283185307179586 * u2);
    // The median weight is 1, and one standard deviation up multiplies it by about 4, which gives
    // the long tail of sizes.
    weight = std::exp(1.4 * normal);
    sum += weight;
  }
  std::vector<double> project_weights;
  // The first project is picked twice as often as the second and three times as often as the
  // third.
  for (std::size_t i = 0; i < std::size(PROJECTS); ++i) project_weights.push_back(1.0 / (1.0 + static_cast<double>(i)));
  const Alias project_pick(project_weights);
  constexpr std::int64_t FIRST_MS = 1740787200000LL;  // 2025-03-01
  constexpr std::int64_t SPAN_MS = 365LL * 86400000LL;
  // Every journal gets at least about one turn, which it would write anyway.
  const double floor = std::min(static_cast<double>(total_bytes) / static_cast<double>(journals) / 2, 16000.0);
  // The floor is at most half the average size, so the spread stays positive. For 1,000,000 bytes
  // in 10 journals the floor is 16,000 and 840,000 is shared out by weight; for 100,000 bytes the
  // floor is 5,000 and the spread 50,000.
  const double spread = static_cast<double>(total_bytes) - floor * static_cast<double>(journals);
  std::vector<JournalPlan> plans;
  for (std::size_t i = 0; i < journals; ++i) {
    JournalPlan p;
    // The first journal is Claude in every plan, so an archive of one journal is a Claude archive.
    // Each later one has a four in ten chance of being Codex.
    p.format = (i != 0 && rng.below(10) < 4) ? Format::codex : Format::claude;
    p.bytes = static_cast<std::size_t>(floor + spread * weights[i] / sum);
    p.start_ms = FIRST_MS + static_cast<std::int64_t>(rng.below(SPAN_MS));
    p.project = PROJECTS[project_pick.draw(rng)];
    p.is_russian = rng.below(100) < 35;
    p.is_subagent = p.format == Format::claude && rng.one_in(20);
    if (p.format == Format::claude) {
      p.session = w.uuid();
      const fs::path folder = root / ".claude" / "projects" / ("-home-dev-projects-" + p.project);
      // A subagent's file is named after an id of its own, while its lines carry the session id
      // drawn above.
      p.path = folder / ((p.is_subagent ? "agent-" + w.hex(8) : p.session) + ".jsonl");
    } else {
      // The id is built from the start time, so it agrees with the folder and the time in the file
      // name.
      p.session = w.uuid7(p.start_ms);
      const std::string day = iso_time(p.start_ms).substr(0, 10);
      // The date is cut out of the text YYYY-MM-DD. A start at 1740787200000 gives the folder
      // .codex/sessions/2025/03/01.
      const fs::path folder = root / ".codex" / "sessions" / day.substr(0, 4) / day.substr(5, 2) / day.substr(8, 2);
      // Dashes stand in for the colons, as in rollout-2025-03-01T00-00-00-<id>. append() depends
      // on both the prefix and the id at the end.
      p.path = folder / ("rollout-" + iso_time(p.start_ms, 'T', '-', false) + "-" + p.session + ".jsonl");
    }
    plans.push_back(std::move(p));
  }
  return plans;
}

std::unique_ptr<Journal> journal_for(const JournalPlan& plan, const Generator& generator, JournalFile& file, Rng& rng,
                                     Tally& tally) {
  if (plan.format == Format::codex) return std::make_unique<CodexJournal>(plan, generator, file, rng, tally);
  return std::make_unique<ClaudeJournal>(plan, generator, file, rng, tally);
}

// Runs job(i) for i in 0..n-1 on a few threads.
void parallel(std::size_t n, const std::function<void(std::size_t)>& job) {
  // hardware_concurrency() may return 0 when the number isn't known, so at least one thread is
  // enforced. The upper limit is eight.
  const std::size_t threads = std::max(1u, std::min(8u, std::thread::hardware_concurrency()));
  // Each index is handed to exactly one thread. The jobs passed in write to slot i of their
  // vectors and so need no lock for their results.
  std::atomic<std::size_t> next{0};
  std::mutex failure_mutex;
  std::string failure;
  std::vector<std::thread> pool;
  for (std::size_t t = 0; t < threads; ++t) {
    pool.emplace_back([&] {
      for (std::size_t i; (i = next++) < n;) {
        try {
          job(i);
        } catch (const std::exception& e) {
          std::lock_guard lock(failure_mutex);
          // An exception must not leave a thread's function, as that would end the program. The
          // first message is kept, and the remaining jobs still run.
          if (failure.empty()) failure = e.what();
        }
      }
    });
  }
  for (auto& thread : pool) thread.join();
  // Thrown after all threads have been joined, since they refer to this function's local
  // variables. What was caught arrives as a runtime_error, whatever its type was.
  if (!failure.empty()) throw std::runtime_error(failure);
}

// One --count request: the text as it was given, for the report, and the words to look for.
struct Query {
  std::string shown;
  std::vector<std::string> words;  // lower-cased
};

// Reads every journal back with the program's readers; true when each gave exactly its tally.
bool verify(const std::vector<JournalPlan>& plans, const std::vector<Tally>& expected,
            const std::vector<Query>& queries) {
  std::vector<Tally> got(plans.size());
  std::vector<std::string> formats(plans.size());
  std::vector<std::vector<std::uint64_t>> hits(plans.size(), std::vector<std::uint64_t>(queries.size()));
  parallel(plans.size(), [&](std::size_t i) {
    const std::string path = plans[i].path.string();
    formats[i] = core::talks::detect_format(path);
    const auto reader = core::talks::read_archive_file(path, true);
    while (const auto r = reader->next()) {
      got[i].add(kind_of(*r), r->role, r->origin, r->text, r->idx, r->sub);
      if (queries.empty()) continue;
      // Lowered once per record and then used for each query; without any query this work is
      // skipped.
      const std::string low = base::text::lower(r->text);
      for (std::size_t q = 0; q < queries.size(); ++q) {
        // A query without words matches every record, because there is nothing to rule one out.
        bool is_hit = true;
        // Words are found as substrings and in any order, so "art" also matches "start". All of a
        // query's words must occur in the same record.
        for (const auto& word : queries[q].words) is_hit = is_hit && low.find(word) != std::string::npos;
        hits[i][q] += is_hit ? 1 : 0;
      }
    }
  });
  std::size_t bad = 0;
  Tally all;
  for (std::size_t i = 0; i < plans.size(); ++i) {
    all.merge(got[i]);
    const char* want_format = plans[i].format == Format::codex ? "codex" : "claude";
    // The detected format must be right too. The hash alone would reveal a difference in the
    // records, and the counts by kind show in the report which sort is affected.
    bool is_same = formats[i] == want_format && got[i].hash == expected[i].hash;
    for (int k = 0; k < KINDS; ++k) is_same = is_same && got[i].records[k] == expected[i].records[k];
    if (is_same) continue;
    // Details are printed for the first five journals that differ; the rest are only counted.
    if (++bad <= 5) {
      std::printf("verify: %s (read as %s):", plans[i].path.c_str(), formats[i].c_str());
      for (int k = 0; k < KINDS; ++k) {
        std::printf(" %s %llu/%llu", KIND_NAMES[k], static_cast<unsigned long long>(got[i].records[k]),
                    static_cast<unsigned long long>(expected[i].records[k]));
      }
      std::printf("%s\n", got[i].hash == expected[i].hash ? "" : " (texts differ)");
    }
  }
  if (bad == 0) {
    std::printf("verify: all %zu journals read back as written (%llu records)\n", plans.size(),
                static_cast<unsigned long long>(all.total_records()));
  } else {
    std::printf("verify: %zu of %zu journals differ\n", bad, plans.size());
  }
  for (std::size_t q = 0; q < queries.size(); ++q) {
    std::uint64_t n = 0;
    for (const auto& per_file : hits) n += per_file[q];
    std::printf("records containing %s: %llu\n", queries[q].shown.c_str(), static_cast<unsigned long long>(n));
  }
  // The query counts are for information and don't affect the outcome.
  return bad == 0;
}

// Takes plain decimal digits and nothing else: an empty text, a sign, a leading space or a number
// beyond 64 bits throws.
std::uint64_t parse_count(std::string_view text, const char* what) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character it can't use, so "12k" parses as 12 without an error.
  // Comparing the end pointer is what rejects it.
  if (error != std::errc() || end != text.data() + text.size()) {
    throw std::invalid_argument(std::string("not a whole number for ") + what + ": " + std::string(text));
  }
  return value;
}

// Adds ordinary turns to a journal and reads back just the added part. The path must name an
// existing file, because its size and line count are needed first. The format and the session are
// worked out from the file's name, so they depend on the names that plan_archive gives.
int append(const fs::path& path, std::uint64_t bytes, std::uint64_t seed, const Generator& generator) {
  const std::string name = path.filename().string();
  JournalPlan plan;
  plan.format = name.starts_with("rollout-") ? Format::codex : Format::claude;
  plan.path = path;
  const std::string stem = path.stem().string();
  // A rollout name must end in the 36-character id. The time before it contains dashes as well, so
  // the id is cut by length and not by searching for one.
  plan.session = plan.format == Format::codex ? stem.substr(stem.size() - 36) : stem;
  plan.project = "talvonix";
  plan.bytes = 0;  // no room for big outputs: the appended turns are ordinary ones
  // This is where the year of start times drawn in plan_archive ends, so the added turns come
  // after any planned start. The seed shifts the start by up to a day.
  plan.start_ms = 1772323200000LL + static_cast<std::int64_t>(seed % 86400) * 1000;  // 2026-03-01
  plan.is_russian = false;
  plan.is_subagent = false;
  // The size and line count have to be taken before the journal is opened and grows, as they mark
  // where the reading resumes.
  const auto old_size = static_cast<std::int64_t>(fs::file_size(path));
  const std::int64_t old_lines = core::talks::count_line_ends(path.string(), old_size);
  Rng rng(seed);
  Tally tally;
  JournalFile file(path, true);
  file.set_first_line(old_lines);
  auto journal = journal_for(plan, generator, file, rng, tally);
  // begin() is left out because the journal already has its opening lines.
  journal->fill_near(bytes);
  const std::size_t added = file.written();
  const std::int64_t lines = file.next_line() - old_lines;
  // The buffer reaches the file here, so this must come before the read below.
  file.finish();
  // Read back only what was added, the way the index resumes a grown journal.
  core::talks::Slice slice(path.string(), old_size, old_lines, plan.session);
  core::talks::ReadOptions options;
  // The tally includes tool results, so the reader is asked for them as well.
  options.with_results = true;
  options.journal = &slice;
  const auto reader = plan.format == Format::codex ? core::talks::read_codex_file(path.string(), options)
                                                   : core::talks::read_claude_file(path.string(), options);
  Tally got;
  while (const auto r = reader->next()) got.add(kind_of(*r), r->role, r->origin, r->text, r->idx, r->sub);
  bool is_same = got.hash == tally.hash;
  for (int k = 0; k < KINDS; ++k) is_same = is_same && got.records[k] == tally.records[k];
  std::printf("appended %zu bytes (%lld lines, %llu records) to %s; %s\n", added, static_cast<long long>(lines),
              static_cast<unsigned long long>(tally.total_records()), path.c_str(),
              is_same ? "they read back as written" : "they read back DIFFERENTLY");
  return is_same ? 0 : 1;
}

// Returns 2 for wrong arguments, which a script can tell from the 1 for a failed run or a
// mismatch.
int usage(const Generator& generator) {
  std::fprintf(stderr,
               "usage: %s ROOT %s JOURNALS SEED [--verify] [--count QUERY]...\n"
               "       %s --append JOURNAL BYTES SEED\n"
               "       %s --words\n",
               generator.name, generator.size_name, generator.name, generator.name);
  return 2;
}

// Has three modes: --append and --words must come first and take a fixed number of arguments;
// anything else is a request to build an archive, with its options allowed in any position.
int run(int argc, char** argv, const Generator& generator) {
  std::vector<std::string_view> args(argv + 1, argv + argc);
  if (!args.empty() && args[0] == "--append") {
    if (args.size() != 4) return usage(generator);
    return append(fs::path(args[1]), parse_count(args[2], "BYTES"), parse_count(args[3], "SEED"), generator);
  }
  if (!args.empty() && args[0] == "--words") {
    if (args.size() != 1) return usage(generator);
    std::printf("rare: %s\ncommon: %s\nthree: %s\n", generator.words.rare, generator.words.common,
                generator.words.three);
    return 0;
  }
  bool is_verifying = false;
  std::vector<Query> queries;
  std::vector<std::string_view> positional;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--verify") {
      is_verifying = true;
    } else if (args[i] == "--count" && i + 1 < args.size()) {
      Query q{std::string(args[++i]), {}};
      for (const auto word : base::text::split_whitespace(q.shown)) q.words.push_back(base::text::lower(word));
      queries.push_back(std::move(q));
    } else {
      // Unknown options and a --count without a query end up here too. They bring the number of
      // arguments past four, so the usage text is shown.
      positional.push_back(args[i]);
    }
  }
  if (positional.size() != 4) return usage(generator);
  const fs::path root(positional[0]);
  const std::uint64_t size = parse_count(positional[1], generator.size_name);
  // Tested by division before multiplying, since an unsigned overflow would wrap to a small size
  // without any error.
  if (size > UINT64_MAX / generator.size_unit_bytes) throw std::invalid_argument("the size is too large");
  const std::uint64_t total_bytes = size * generator.size_unit_bytes;
  const std::size_t journals = parse_count(positional[2], "JOURNALS");
  const std::uint64_t seed = parse_count(positional[3], "SEED");
  // plan_archive divides by the number of journals, so 0 has to be stopped here.
  if (journals == 0) throw std::invalid_argument("JOURNALS must be at least 1");

  const auto start = Clock::now();
  if (generator.prepare) generator.prepare();  // built once, before the threads need them
  const std::vector<JournalPlan> plans = plan_archive(root, total_bytes, journals, seed, generator);
  // Many journals share a folder, so the set lets each one be created once, and before the threads
  // start opening files in it.
  std::set<fs::path> folders;
  for (const auto& p : plans) folders.insert(p.path.parent_path());
  for (const auto& folder : folders) fs::create_directories(folder);
  std::vector<Tally> tallies(plans.size());
  parallel(plans.size(), [&](std::size_t i) {
    // Each journal has a seed made from its index, so its content doesn't depend on which thread
    // writes it or when. The added 1 keeps journal 0 from using the bare seed.
    Rng rng(seed ^ (0x9e3779b97f4a7c15ULL * (i + 1)));
    JournalFile file(plans[i].path, false);
    auto journal = journal_for(plans[i], generator, file, rng, tallies[i]);
    journal->begin();
    journal->fill(plans[i].bytes);
    tallies[i].lines = static_cast<std::uint64_t>(file.next_line());
    tallies[i].bytes = file.written();
    file.finish();
  });
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();

  Tally formats[2];
  std::uint64_t journal_count[2] = {}, largest = 0;
  for (std::size_t i = 0; i < plans.size(); ++i) {
    // Index 0 stands for Claude and 1 for Codex, as in the printing loop below.
    const int f = plans[i].format == Format::codex ? 1 : 0;
    formats[f].merge(tallies[i]);
    ++journal_count[f];
    largest = std::max(largest, tallies[i].bytes);
  }
  Tally all;
  all.merge(formats[0]);
  all.merge(formats[1]);
  std::printf("wrote %.1f MB in %zu journals under %s in %.1f s (%.0f MB/s); largest journal %.1f MB\n",
              static_cast<double>(all.bytes) / 1e6, plans.size(), root.c_str(), seconds,
              static_cast<double>(all.bytes) / 1e6 / seconds, static_cast<double>(largest) / 1e6);
  for (int f = 0; f < 2; ++f) {
    const Tally& t = formats[f];
    std::printf("  %-6s %6llu journals %8.1f MB %9llu lines; tool outputs of 10-500 KB: %llu (%.1f MB)\n",
                f ? "codex" : "claude", static_cast<unsigned long long>(journal_count[f]),
                static_cast<double>(t.bytes) / 1e6, static_cast<unsigned long long>(t.lines),
                static_cast<unsigned long long>(t.big_outputs), static_cast<double>(t.big_output_bytes) / 1e6);
    std::printf("        records:");
    for (int k = 0; k < KINDS; ++k) {
      std::printf(" %s %llu%s", KIND_NAMES[k], static_cast<unsigned long long>(t.records[k]),
                  k + 1 < KINDS ? "," : "\n");
    }
  }
  // A --count request needs every journal read as well, so it brings the full check along, and a
  // mismatch sets the exit code even without --verify.
  if (!is_verifying && queries.empty()) return 0;
  return verify(plans, tallies, queries) ? 0 : 1;
}

}  // namespace

// Turns any standard exception, from a bad number to a failed write, into one line on stderr and
// exit code 1.
int run_generator(int argc, char** argv, const Generator& generator) {
  try {
    return run(argc, argv, generator);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", generator.name, e.what());
    return 1;
  }
}

}  // namespace corpus
