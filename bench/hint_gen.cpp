// The archive generator of the hint benchmark (hint_bench.sh): many short Claude Code chats
// whose speech and edit records number exactly as asked, with four question terms planted at
// known counts, and the current chat a question comes from.
//
// A chat is a run of turns: the person's line, now and then an edit of a file (the Edit call
// and its result), the assistant's answer; each text is a sentence or two of filler, so a
// million records fit in well under a GB and index in minutes. The filler has no "q", "x" or
// "z" anywhere, and each planted term is two parts made of them, so no filler word holds a part
// of a term and the word index finds exactly the planted records. A third of the records of a
// term tell a work state right beside it ("broke", "fixed" or "deployed").
//
//   hint_gen ROOT RECORDS SEED [--per-chat N]
//       ROOT/home/.claude/projects/...  the archive, about N (default 100) records per chat
//       ROOT/current.jsonl              the current chat, not in the archive
//       ROOT/terms.txt                  one line per kind: KIND TERM RECORDS WITH_STATE
//       ROOT/event-KIND.json            a UserPromptSubmit event asking about the kind's term
//   The same arguments give the same bytes.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "corpus_archive.hpp"

namespace {

namespace fs = std::filesystem;
using corpus::Alias;
using corpus::append_json_string;
using corpus::iso_time;
using corpus::json_string;
using corpus::Lang;
using corpus::Rng;

// ---- The terms ----

struct Planted {
  const char* kind;
  const char* term;
  std::size_t records = 0;  // how many records get it
  std::size_t told = 0;     // of them, those with a state word beside it
};

// rare: a handful; narrow: 10-50; wide: a few hundred to a few thousand; very-wide: a tenth.
std::vector<Planted> plan_terms(std::size_t records) {
  const auto clamp = [&](std::size_t value, std::size_t low, std::size_t high) {
    return std::min(records, std::max(low, std::min(high, value)));
  };
  return {
      {"rare", "zaqrix_quvol", std::min<std::size_t>(records, 5)},
      {"narrow", "zenqor_xibal", std::min<std::size_t>(records, 30)},
      {"wide", "qexlan_zurid", clamp(records / 20, 200, 3000)},
      {"very-wide", "xorqin_zavel", records / 10},
  };
}

constexpr const char* STATE_WORDS[] = {"broke", "fixed", "deployed"};

// ---- The filler ----

// English words without q, x or z, the most frequent first.
constexpr std::string_view ENGLISH =
    "the to and a of is in it that for this we i you be with on not as can file are so if but or now let me at "
    "from have test will all by an which one function there check do code need should what use make then just "
    "value run here new line also more when build output path data change type would only add set like first see "
    "because config index search issue command my look case return string name used time other into no how some "
    "each our has any update was about list two where read write same way server call without cache result still "
    "work after get they user version before instead directory module option source default wrong looks good since "
    "already field method class object empty true false null number missing next step parser format header request "
    "response timeout lock database table column row journal record refresh rebuild schema commit branch merge "
    "review pass fails warning compile link library binary script shell process thread memory size bytes limit "
    "start stop open close current previous last again correct simple small large fast slow better problem reason";

// Invented words of two to four syllables without q, x or z, for the long tail.
std::vector<std::string> invented_words(std::size_t count) {
  static constexpr const char* ONSETS[] = {"b", "c", "d", "f",  "g",  "h",  "k",  "l",  "m",  "n",  "p",  "r",  "s",
                                           "t", "v", "w", "br", "st", "tr", "pl", "gr", "sh", "ch", "th", "dr", "kl"};
  static constexpr const char* VOWELS[] = {"a", "e", "i", "o", "u", "ai", "ou", "ee", "y"};
  static constexpr const char* CODAS[] = {"", "", "", "n", "r", "l", "s", "t", "m", "nd", "rk"};
  Rng rng(77);
  std::vector<std::string> words;
  for (std::size_t i = 0; i < count; ++i) {
    std::string w;
    for (std::int64_t s = 0, n = rng.between(2, 4); s < n; ++s) {
      w += rng.pick(ONSETS);
      w += rng.pick(VOWELS);
    }
    w += rng.pick(CODAS);
    words.push_back(std::move(w));
  }
  return words;
}

class Vocabulary {
 public:
  Vocabulary() {
    for (std::size_t at = 0; at < ENGLISH.size();) {
      const std::size_t end = std::min(ENGLISH.find(' ', at), ENGLISH.size());
      m_words.emplace_back(ENGLISH.substr(at, end - at));
      at = end + 1;
    }
    for (std::string& w : invented_words(6000)) m_words.push_back(std::move(w));
    m_draw = std::make_unique<Alias>(corpus::zipf_weights(m_words.size()));
  }
  const std::string& draw(Rng& rng) const { return m_words[m_draw->draw(rng)]; }

 private:
  std::vector<std::string> m_words;
  std::unique_ptr<Alias> m_draw;
};

const Vocabulary& vocabulary() {
  static const Vocabulary words;
  return words;
}

// Short filler texts; only the ids matter for the rest of the Writer.
class FillerWriter final : public corpus::Writer {
 public:
  using Writer::Writer;
  std::string tool_output(std::size_t bytes) override {
    std::string out;
    while (out.size() < bytes) write_code_line(out);
    return out;
  }
  std::string command() override { return "cargo test " + vocabulary().draw(m_rng); }

 protected:
  void write_prose(std::string& out, Lang, std::size_t words, bool) override {
    std::size_t in_sentence = 0;
    for (std::size_t i = 0; i < words; ++i) {
      if (in_sentence) out += ' ';
      const std::size_t start = out.size();
      out += vocabulary().draw(m_rng);
      if (in_sentence == 0) corpus::capitalise(out, start);
      if (++in_sentence >= 6 && m_rng.one_in(6)) {
        out += m_rng.one_in(5) ? "?" : ".";
        if (i + 1 < words) out += ' ';
        in_sentence = 0;
      }
    }
    if (in_sentence) out += '.';
  }
  void write_code_line(std::string& out) override {
    const Vocabulary& v = vocabulary();
    out += "    let " + v.draw(m_rng) + "_" + v.draw(m_rng) + " = " + v.draw(m_rng) + "(" + v.draw(m_rng) + ");\n";
  }
  void write_file_path(std::string& out) override {
    out += "src/" + vocabulary().draw(m_rng) + "/" + vocabulary().draw(m_rng) + ".rs";
  }
};

// ---- The journals ----

// Claude Code's lines, as few members as its reader and the hint need.
class ChatWriter {
 public:
  ChatWriter(FillerWriter& g, std::string session, std::string cwd, std::int64_t start_ms)
      : m_g(g), m_session(std::move(session)), m_cwd(std::move(cwd)), m_ms(start_ms) {}

  void user(const std::string& text) {
    open_line("user");
    m_out += ",\"message\":{\"role\":\"user\",\"content\":";
    append_json_string(m_out, text);
    m_out += '}';
    close_line();
  }
  void assistant(const std::string& text) {
    assistant_open();
    m_out += "{\"type\":\"text\",\"text\":" + json_string(text) + "}";
    assistant_close();
  }
  // An Edit call and its result line: the edit record is the call's.
  void edit(const std::string& file, const std::string& old_text, const std::string& new_text) {
    const std::string id = "toolu_01" + m_g.base64ish(22);
    assistant_open();
    m_out += "{\"type\":\"tool_use\",\"id\":\"" + id +
             "\",\"name\":\"Edit\",\"input\":{\"file_path\":" + json_string(file) +
             ",\"old_string\":" + json_string(old_text) + ",\"new_string\":" + json_string(new_text) + "}}";
    assistant_close();
    open_line("user");
    m_out += ",\"message\":{\"role\":\"user\",\"content\":[{\"tool_use_id\":\"" + id +
             "\",\"type\":\"tool_result\",\"content\":" + json_string("The file " + file + " has been updated.") +
             "}]},\"toolUseResult\":{\"filePath\":" + json_string(file) + ",\"oldString\":" + json_string(old_text) +
             ",\"newString\":" + json_string(new_text) +
             ",\"structuredPatch\":[],\"userModified\":false,\"replaceAll\":false}";
    close_line();
  }
  const std::string& text() const { return m_out; }

 private:
  void open_line(std::string_view type) {
    m_out += "{\"parentUuid\":";
    m_out += m_parent.empty() ? "null" : json_string(m_parent);
    m_out += ",\"isSidechain\":false,\"userType\":\"external\",\"cwd\":" + json_string(m_cwd) + ",\"sessionId\":\"" +
             m_session + "\",\"version\":\"2.0.14\",\"gitBranch\":\"main\",\"type\":\"" + std::string(type) + "\"";
  }
  void close_line() {
    m_ms += m_g.rng().log_between(500, 60000);
    m_parent = m_g.uuid();
    m_out += ",\"uuid\":\"" + m_parent + "\",\"timestamp\":\"" + iso_time(m_ms) + "\"}\n";
  }
  void assistant_open() {
    open_line("assistant");
    m_out += ",\"message\":{\"model\":\"claude-sonnet-4-5-20250929\",\"id\":\"msg_01" + m_g.base64ish(22) +
             "\",\"type\":\"message\",\"role\":\"assistant\",\"content\":[";
  }
  void assistant_close() {
    m_out += "],\"stop_reason\":null,\"stop_sequence\":null}";
    close_line();
  }

  FillerWriter& m_g;
  std::string m_session, m_cwd, m_parent, m_out;
  std::int64_t m_ms;
};

constexpr const char* PROJECTS[] = {"talvonix",  "webshop",  "infra", "billing-api", "mobile-app",
                                    "docs-site", "etl-jobs", "crm",   "scraper",     "telemetry"};

// The planted terms of record `k` (bit i: term i) and where a state word goes.
class Plants {
 public:
  Plants(std::vector<Planted>& terms, std::size_t records, Rng& rng) : m_terms(terms), m_bits(records) {
    for (std::size_t t = 0; t < terms.size(); ++t) {
      for (std::size_t placed = 0; placed < terms[t].records;) {
        std::uint8_t& bits = m_bits[rng.below(records)];
        if (bits & (1u << t)) continue;
        bits |= static_cast<std::uint8_t>(1u << t);
        ++placed;
      }
    }
  }
  // `text` with record k's terms put among its words, each now and then with a state word;
  // the last record of a term that has none yet gets one, so every term has a state to tell.
  void plant(std::size_t k, std::string& text, Rng& rng) {
    for (std::size_t t = 0; t < m_terms.size(); ++t) {
      if (!(m_bits[k] & (1u << t))) continue;
      std::string piece = m_terms[t].term;
      const bool is_last = ++m_seen[t] == m_terms[t].records;
      if (rng.one_in(3) || (is_last && m_terms[t].told == 0)) {
        piece += std::string(" ") + rng.pick(STATE_WORDS);
        ++m_terms[t].told;
      }
      std::size_t at = text.find(' ', static_cast<std::size_t>(rng.below(text.size() + 1)));
      if (at == std::string::npos) at = text.size();
      text.insert(at, " " + piece + " ");
    }
  }

 private:
  std::vector<Planted>& m_terms;
  std::vector<std::uint8_t> m_bits;
  std::vector<std::size_t> m_seen = std::vector<std::size_t>(m_terms.size());
};

void write_file(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out << text;
  if (!out.flush()) throw std::runtime_error("cannot write " + path.string());
}

int run(const fs::path& root, std::size_t records, std::uint64_t seed, std::size_t per_chat) {
  Rng rng(seed * 0x100000001b3ULL + 11);
  FillerWriter g(rng);
  std::vector<Planted> terms = plan_terms(records);
  Plants plants(terms, records, rng);
  constexpr std::int64_t FIRST_MS = 1740787200000LL;  // 2025-03-01
  constexpr std::int64_t SPAN_MS = 300LL * 86400000LL;
  const fs::path projects = root / "home" / ".claude" / "projects";
  fs::create_directories(root / "home" / ".codex" / "archived_sessions");
  std::size_t k = 0, chats = 0;
  std::uint64_t bytes = 0;
  while (k < records) {
    const std::string project = rng.pick(PROJECTS);
    const std::string session = g.uuid();
    ChatWriter chat(g, session, "/home/dev/projects/" + project,
                    FIRST_MS + static_cast<std::int64_t>(rng.below(SPAN_MS)));
    const std::size_t end = std::min(records, k + per_chat / 2 + rng.below(per_chat + 1));
    while (k < end) {
      std::string ask = g.prose(Lang::english, static_cast<std::size_t>(rng.between(5, 25)));
      plants.plant(k++, ask, rng);
      chat.user(ask);
      if (k < end && rng.one_in(3)) {
        std::string code = g.code(static_cast<std::size_t>(rng.between(1, 3)));
        plants.plant(k++, code, rng);
        chat.edit("/home/dev/projects/" + project + "/" + g.file_path(), g.code(1), code);
      }
      if (k < end) {
        std::string said = g.prose(Lang::english, static_cast<std::size_t>(rng.between(8, 40)));
        plants.plant(k++, said, rng);
        chat.assistant(said);
      }
    }
    write_file(projects / ("-home-dev-projects-" + project) / (session + ".jsonl"), chat.text());
    bytes += chat.text().size();
    ++chats;
  }

  // The current chat: a few turns, then the question the events carry.
  ChatWriter current(g, g.uuid(), root.string(), FIRST_MS + SPAN_MS + 86400000LL);
  for (int turn = 0; turn < 4; ++turn) {
    current.user(g.prose(Lang::english, static_cast<std::size_t>(rng.between(6, 20))));
    current.assistant(g.prose(Lang::english, static_cast<std::size_t>(rng.between(20, 60))));
  }
  const fs::path transcript = fs::absolute(root / "current.jsonl");
  write_file(transcript, current.text());

  std::string listing;
  for (const Planted& p : terms) {
    listing +=
        std::string(p.kind) + " " + p.term + " " + std::to_string(p.records) + " " + std::to_string(p.told) + "\n";
    std::string event = "{\"session_id\":\"SESSION\",\"transcript_path\":" + json_string(transcript.string()) +
                        ",\"cwd\":" + json_string(fs::absolute(root).string()) +
                        ",\"hook_event_name\":\"UserPromptSubmit\",\"prompt\":" +
                        json_string(std::string("How does ") + p.term + " work at the moment?") + "}\n";
    write_file(root / ("event-" + std::string(p.kind) + ".json"), event);
  }
  write_file(root / "terms.txt", listing);
  std::printf("%zu records in %zu chats, %.1f MB of journals\n%s", records, chats, static_cast<double>(bytes) / 1e6,
              listing.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 && !(argc == 6 && std::string_view(argv[4]) == "--per-chat")) {
    std::fprintf(stderr, "usage: hint_gen ROOT RECORDS SEED [--per-chat N]\n");
    return 2;
  }
  try {
    const std::size_t per_chat = argc == 6 ? std::stoull(argv[5]) : 100;
    return run(argv[1], std::stoull(argv[2]), std::stoull(argv[3]), std::max<std::size_t>(per_chat, 2));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "hint_gen: %s\n", e.what());
    return 1;
  }
}
