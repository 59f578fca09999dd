#include "core/hint/answer.hpp"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <set>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "base/text.hpp"
#include "core/config/lang.hpp"
#include "core/hint/archive_step.hpp"
#include "core/hint/choose.hpp"
#include "core/hint/cues.hpp"
#include "core/hint/hint_state.hpp"
#include "core/hint/hint_texts.hpp"
#include "core/hint/journal.hpp"
#include "core/hint/lines.hpp"
#include "core/hint/names.hpp"
#include "core/hint/own_text.hpp"
#include "core/hint/query.hpp"
#include "core/hint/question_terms.hpp"
#include "core/hint/record_keys.hpp"
#include "core/hint/reply_names.hpp"
#include "core/hint/states.hpp"
#include "core/hint/witness.hpp"
#include "core/hook/bad_call.hpp"
#include "core/hook/failure_names.hpp"
#include "core/index/reader.hpp"
#include "core/index/start_index.hpp"
#include "core/store/sqlite_db.hpp"
#include "core/talks/secrets.hpp"
#include "platform/clock.hpp"
#include "platform/environment.hpp"
#include "platform/files.hpp"
#include "platform/os_error.hpp"

namespace core::hint {

namespace {

using base::json::Array;
using base::json::Value;
using Words = std::vector<std::string>;

bool is_blank(std::string_view text) { return base::text::strip(text).empty(); }

Value word_list(const Words& words) {
  Array out;
  out.reserve(words.size());
  for (const std::string& w : words) out.emplace_back(w);
  return out;
}

Words first(Words words, std::size_t count) {
  if (words.size() > count) words.resize(count);
  return words;
}

bool stands_in_any(std::string_view word, const Words& names) {
  return std::any_of(names.begin(), names.end(), [&](const std::string& name) { return names::stands_in(word, name); });
}

// The told memory as keys and lists only: moving a key without changing its list is no change.
std::map<std::string, std::vector<std::string>> told_content(const hook::Told& told) {
  return {told.items().begin(), told.items().end()};
}

struct Snapshot {
  std::string compact;
  std::size_t covered = 0;
  std::map<std::string, std::vector<std::string>> told;
  bool operator==(const Snapshot&) const = default;
};

Snapshot snapshot_of(const ChatHintState& state) {
  return {state.compact, state.covered.size(), told_content(state.told)};
}

// Every kind's "shown" of the row's map lookup account made empty: nothing reached a reader.
void clear_sources_shown(hook::LogRow& row) {
  row.edit([](Value& r) {
    Value* sources = r.find("sources");
    if (!sources || !sources->is_object()) return;
    for (std::size_t i = 0; i < sources->size(); ++i) {
      Value& kind = sources->as_object().value_at(i);
      if (kind.is_object()) kind.set("shown", Value::array());
    }
  });
}

// One run of the pipeline over one event.
class Pipeline {
 public:
  Pipeline(const Value& event, std::optional<std::string> assistant, const HintQuery& query, hook::LogRow& row,
           const Say* say)
      : m_event(event), m_given(assistant), m_assistant(std::move(assistant)), m_query(query), m_row(row), m_say(say) {}

  std::vector<std::string> run() {
    if (!read_question()) return {};
    return state_and_answer();
  }

  // The word-match lines, kept here for the shell even when the call fails after them; they
  // go before every other line.
  const std::vector<std::string>& word_lines() const { return m_word_lines; }

 private:
  // ---- The event checks and the reading of the question ----

  // False when the call ends here, silent, with its reason in the row.
  bool read_question() {
    if (m_assistant && *m_assistant != "claude" && *m_assistant != "codex") {
      throw hook::BadCall("unknown-assistant");
    }
    if (!m_event.is_object()) throw hook::BadCall("not-an-event");
    if (!m_query.cfg.recall) {
      m_row.set("reason", "off");
      return false;
    }
    const std::string* prompt = m_event.string_at("prompt");
    if (prompt) m_copy.set("prompt", talks::whole(*prompt));
    hook::_in_time(m_query.clock, m_query.deadline);

    if (const std::string* path = m_event.string_at("transcript_path")) {
      m_transcript = config::expand_home(*path);
    }
    m_journal = _journal(m_transcript);
    m_row.set("journal", m_journal.journal ? Value(*m_journal.journal) : Value());
    if (m_journal.journal == "cut") m_row.set("partial", true);
    if (!m_assistant && (m_journal.kind == "claude" || m_journal.kind == "codex")) {
      m_assistant = m_journal.kind;
      m_row.set("assistant", *m_assistant);
    }
    const std::string* given = m_event.string_at("session_id");
    m_query.session = given && !given->empty() ? *given : m_journal.named;
    m_row.set("session", m_query.session.empty() ? std::string() : _safe(m_query.session));
    hook::_in_time(m_query.clock, m_query.deadline);

    // The previous question gives terms too ("before"): masked whole for the same reason as
    // the question itself.
    m_journal.before = talks::mask_secrets(m_journal.before, m_query.secrets);

    if (prompt) {
      const std::string whole = *m_copy.string_at("prompt");
      std::string own = _own(whole);
      if (!is_blank(whole) && is_blank(own)) {
        m_row.set("reason", "put-in");
        return false;
      }
      // Masked whole before any term is cut from it: a term masked on its own has lost the
      // words that mark it a secret (the name in `password=...`), so it would be logged,
      // kept in the chat's state and shown by `recall why`.
      own = talks::mask_secrets(own, m_query.secrets);
      m_copy.set("prompt", own);
      m_question = std::move(own);
    }
    const std::string_view question = asked_text();

    if (m_query.rules.cards != hook::Cards::ignore) word_hint();

    m_asked = m_query.rules.asked == Step::ignore ? Words{} : states::asked(question);
    m_row.set("asked", word_list(m_asked));
    m_terms = first(prompt_terms(question), m_query.rules.max_terms);
    m_query.asked = m_terms.size();
    if (m_terms.empty() && hint_feedback(question)) {
      m_row.set("reason", "hint-feedback");
      m_row.set("terms", terms_record({}, {}));
      return false;
    }
    std::set<std::string> taken;
    for (const std::string& t : m_terms) taken.insert(base::text::lower(t));
    const bool turned = m_query.rules.turn != Step::ignore && changes_subject(question);
    const bool thanked = m_query.rules.thanks != Thanks::ignore && m_terms.empty() && only_thanks(question);

    if (!turned && !thanked) {
      const std::string_view before =
          m_query.rules.reply_context == Step::ignore ? std::string_view() : m_journal.before;
      for (std::string& name : _reply_topics(m_journal.reply, question, before)) {
        if (!taken.count(base::text::lower(name))) m_reply.push_back(std::move(name));
      }
      const std::size_t room = m_query.rules.max_terms - std::min(m_query.rules.max_terms, m_terms.size());
      m_reply = first(std::move(m_reply), room);
    }
    m_known = !is_blank(question) && m_question && !is_blank(m_journal.before);
    m_before_terms = prompt_terms(m_journal.before);

    if (!m_reply.empty() && m_known && m_terms.empty() && m_before_terms.empty() && !m_query.session.empty() &&
        m_query.rules.reply_context != Step::ignore) {
      const Words& started = startup_names();
      Words echoed, kept;
      for (std::string& name : m_reply) {
        if (stands_in_any(name, started) && !names::stands_in(name, question)) {
          echoed.push_back(std::move(name));
        } else {
          kept.push_back(std::move(name));
        }
      }
      if (!echoed.empty()) m_row.set("reply_from_start", word_list(shown_all(echoed)));
      m_reply = std::move(kept);
    }

    const bool back = points_back(question);
    const bool gated = m_terms.empty() && ((m_query.rules.reply == Reply::back && !back) ||
                                           (m_query.rules.reply == Reply::tied && m_asked.empty() && !back));
    if (gated) m_reply.clear();

    m_query.terms = m_terms;
    m_query.terms.insert(m_query.terms.end(), m_reply.begin(), m_reply.end());
    m_row.set("terms", terms_record(shown_all(m_terms), shown_all(m_reply)));

    if (m_query.rules.cards == hook::Cards::independent && m_query.rules.atlas != Step::ignore && !turned && !thanked &&
        !gated && !m_journal.reply.empty()) {
      atlas_names(question);
    }
    if (m_query.rules.atlas != Step::ignore) m_numbers = card_numbers(question);
    if (!m_numbers.empty()) add_terms("numbers", m_numbers);

    if (m_query.terms.empty() && !m_asked.empty() && !turned && m_query.rules.before != Step::ignore && back) {
      m_query.terms = first(m_before_terms, m_query.rules.max_terms);
      if (!m_query.terms.empty()) add_terms("before", m_query.terms);
    }
    if (m_query.terms.empty() && m_atlas.empty() && m_numbers.empty()) {
      m_row.set("reason", m_journal.kind == "unknown" ? "bad-transcript"
                          : turned                    ? "new-subject"
                          : thanked                   ? "thanks"
                                                      : "no-terms");
      return false;
    }
    if (m_query.session.empty()) {
      m_row.set("reason", "no-session");
      return false;
    }
    return true;
  }

  void word_hint() {
    const std::int64_t began = platform::monotonic_ns();
    hook::hint_features::WordHint hint = hook::hint_features::word_hint({.cfg = m_query.cfg,
                                                                         .event = m_copy,
                                                                         .assistant = m_assistant,
                                                                         .reply = m_journal.reply,
                                                                         .witnessed = m_journal.witnessed,
                                                                         .path = m_transcript,
                                                                         .kind = m_journal.kind,
                                                                         .session = m_query.session,
                                                                         .deadline = m_query.deadline,
                                                                         .say = m_say});
    const double ms = static_cast<double>(platform::monotonic_ns() - began) / 1e6;
    if (!hint.record.is_object()) hint.record = Value::object();
    hint.record.set("ms", std::round(ms * 100) / 100);
    m_words_ms = ms;
    m_row.set("words", std::move(hint.record));
    m_word_lines = std::move(hint.lines);
  }

  void atlas_names(std::string_view question) {
    try {
      const double limit = std::min(m_query.deadline, m_query.clock() + ATLAS_NAMES);
      const Words names =
          hook::hint_features::record_names(m_query.cfg.projects, m_query.cfg.map_sources, m_query.clock, limit);
      bool maps = !names.empty() || !m_query.cfg.map_sources.empty();
      for (const config::Project& p : m_query.cfg.projects) {
        if (maps) break;
        maps = platform::file_kind(std::filesystem::path(p.maps_dir) / "maps.html") == platform::FileKind::regular;
      }
      if (!maps) return;
      const std::set<std::string> tools = map_tools(m_query.cfg.map_sources);
      for (std::string& name : atlas_terms(m_journal.reply, names, m_query.terms, tools)) {
        if (m_atlas.size() < ATLAS_MAX) m_atlas.push_back(std::move(name));
      }
    } catch (...) {
      // The map names are an extra: the hint goes on without them, and the row says why.
      m_atlas.clear();
      m_row.set("atlas_error", hook::failure_name(std::current_exception()).hint_log);
      return;
    }
    if (!m_atlas.empty() && m_known && m_terms.empty() && m_before_terms.empty() && !m_query.session.empty()) {
      const Words& started = startup_names();
      std::erase_if(m_atlas, [&](const std::string& name) {
        return stands_in_any(name, started) && !names::stands_in(name, question);
      });
    }
    if (!m_atlas.empty()) add_terms("maps", m_atlas);
  }

  // ---- The chat's hint state, the witness and the map lookup; then the archive ----

  std::vector<std::string> state_and_answer() {
    const std::string path = _state_path(m_query.cfg, m_assistant.value_or(""), m_query.session);
    const platform::UniqueFd lock = _hold(path, m_query.clock, m_query.deadline);  // released on every way out
    ChatHintState state = _read_state(path);
    const Snapshot before = snapshot_of(state);
    forget_before_compaction(state);
    hook::_in_time(m_query.clock, m_query.deadline);

    const std::optional<Moment> since = state.compact.empty() ? std::nullopt : _moment(state.compact);
    const Witness witness(m_journal.witnessed, since, home_project());
    const std::map<std::string, Moment> echoed = echoed_names(witness);

    const bool independent = m_query.rules.cards == hook::Cards::independent;
    MapStage maps;
    if (independent) {
      maps = look_up_maps(state.told, witness, echoed);
      if (!maps.lines.empty() && m_say) {
        if (!hand_over(maps.lines)) {
          m_row.set("reason", "no-reader");
          m_row.set("shown", Value::array());
          clear_sources_shown(m_row);
          return {};
        }
        maps.delivered = std::move(maps.lines);
        maps.lines.clear();
        take_receipts(state, maps.receipts);
        save_state(path, state);
      }
    }

    m_query.want = states::wanted(m_asked);
    const states::Wanted& want = m_query.want;
    const std::vector<FoundItem> picks = archive_picks(state, independent);
    if (independent) {
      m_row.set("archive_reason", m_row.get("reason"));
      if (!maps.lines.empty() || !maps.delivered.empty()) m_row.set("reason", nullptr);
    }

    std::vector<std::string> lines = maps.lines;
    if (!picks.empty()) add_archive_lines(lines, picks, want, independent);

    if (!lines.empty()) {
      if (!hand_over(lines)) {
        m_row.set("shown", Value::array());
        if (maps.delivered.empty()) {
          m_row.set("reason", "no-reader");
          clear_sources_shown(m_row);
        } else {
          m_row.set("reason", nullptr);
          m_row.set("archive_reason", "no-reader");
        }
        lines.clear();
      } else {
        take_receipts(state, maps.receipts);
        cover(state, picks, want);
      }
    }

    if (snapshot_of(state) != before) save_state(path, state);
    maps.delivered.insert(maps.delivered.end(), lines.begin(), lines.end());
    return maps.delivered;
  }

  // What the map stage leaves to the archive stage.
  struct MapStage {
    std::vector<std::string> lines;                                          // the map lines not handed over yet
    std::vector<std::string> delivered;                                      // the map lines already handed over
    std::vector<std::pair<std::string, std::vector<std::string>>> receipts;  // told key -> entry, not yet kept
  };

  // A chat compacted since its state was written starts its memory afresh from the compaction.
  void forget_before_compaction(ChatHintState& state) const {
    if (m_journal.kind != "claude" && m_journal.kind != "codex") return;
    if (const auto stamp = _compacted(*m_transcript, *m_journal.kind)) {
      if (state.compact.empty() || _moment(*stamp) > _moment(state.compact)) {
        state = ChatHintState{*stamp, {}, {}};
      }
    }
  }

  // The id of the configured project of the event's working folder (the current folder when the
  // event names none), or none, also when the folder cannot be told.
  std::optional<std::string> home_project() const {
    try {
      const std::string* cwd = m_event.string_at("cwd");
      const std::string folder = cwd && !cwd->empty() ? *cwd : platform::current_folder().string();
      if (const config::Project* project = m_query.cfg.project_for(folder)) return project->id;
    } catch (...) {
      // No project then; the row says why.
      m_row.set("project_error", hook::failure_name(std::current_exception()).hint_log);
    }
    return std::nullopt;
  }

  // The reply and atlas names that an earlier hint of this chat showed and the question does not
  // name itself, with when they were shown; listed in the row's "maps_echo". Only a question that
  // goes on from the previous one without terms of its own can echo.
  std::map<std::string, Moment> echoed_names(const Witness& witness) {
    std::map<std::string, Moment> echoed;
    if (!m_known || !m_terms.empty() || !m_before_terms.empty()) return echoed;
    const std::string_view question = asked_text();
    Words names = m_reply;
    names.insert(names.end(), m_atlas.begin(), m_atlas.end());
    Words listed;
    for (const std::string& name : names) {
      const std::optional<Moment> at = witness.hinted(name);
      if (at && !names::stands_in(name, question)) {
        echoed.emplace(name, *at);
        listed.push_back(name);
      }
    }
    if (!listed.empty()) m_row.set("maps_echo", word_list(shown_all(listed)));
    return echoed;
  }

  // The map lines of the search and atlas terms, within MAP_LOOKUP less what the word-match
  // hint took; a failed lookup gives none and the row's "sources" say "error".
  MapStage look_up_maps(const hook::Told& told, const Witness& witness, const std::map<std::string, Moment>& echoed) {
    MapStage maps;
    try {
      Words terms = m_query.terms;
      for (const std::string& a : m_atlas) {
        if (std::find(m_query.terms.begin(), m_query.terms.end(), a) == m_query.terms.end()) terms.push_back(a);
      }
      const double limit = std::min(m_query.deadline, m_query.clock() + std::max(0.0, MAP_LOOKUP - m_words_ms / 1000));
      hook::hint_features::Lookup found = hook::hint_features::lookup_all(
          {.projects = m_query.cfg.projects,
           .terms = terms,
           .told = told,
           .shown = [this](std::string_view w) { return shown(w); },
           .language = m_query.cfg.language,
           .clock = m_query.clock,
           .deadline = limit,
           .sources = m_query.cfg.map_sources,
           .seen = [&witness](const Value& key, const Value& node) { return witness.seen(key, node); },
           .numbers = m_numbers,
           .echoed = witness.echo(echoed).value_or(EchoTest{})});
      maps.lines = std::move(found.lines);
      maps.receipts = std::move(found.receipts);
      m_row.set("sources", std::move(found.sources));
    } catch (...) {
      maps.lines.clear();
      maps.receipts.clear();
      m_row.set("sources", base::json::parse(R"({"fact": {"state": "error"}, "plan": {"state": "error"}})"));
    }
    return maps;
  }

  // The archive's findings for the search terms. With independent map lines a failure of the
  // archive only sets the reason ("out-of-time", "archive-error") and gives none; else it passes.
  std::vector<FoundItem> archive_picks(const ChatHintState& state, bool independent) {
    try {
      if (!m_query.terms.empty()) return _find(m_query, state, m_row);
      m_row.set("reason", "maps-only");
    } catch (const hook::OutOfTime&) {
      if (!independent) throw;
      m_row.set("reason", "out-of-time");
    } catch (...) {
      if (!independent) throw;
      m_row.set("reason", "archive-error");
    }
    return {};
  }

  // Appends the hint lines of `picks` to `lines`: the head, each finding with its map cards, and
  // the commands to run; each finding goes into the row's "shown" as it is written.
  void add_archive_lines(std::vector<std::string>& lines, const std::vector<FoundItem>& picks,
                         const states::Wanted& want, bool independent) {
    const auto table = texts(m_query.cfg.language);
    lines.push_back(table->text("head"));
    Array picked;
    for (const FoundItem& p : picks) picked.push_back(to_json(p));
    Value on_map = Value::object();
    if (!independent) {
      const Value all(std::move(picked));
      on_map = hook::hint_features::cards({.event = m_copy,
                                           .cfg = m_query.cfg,
                                           .picked = all,
                                           .clock = m_query.clock,
                                           .deadline = m_query.deadline,
                                           .cards_rule = m_query.rules.cards,
                                           .row = m_row});
    }
    std::set<std::string> named;
    const auto show = [this](std::string_view w) { return shown(w); };
    for (const FoundItem& p : picks) {
      Value item = to_json(p);
      item.as_object().erase("ids");
      item.set("words", word_list(shown_all(p.words)));
      lines.push_back("   " + _line(m_query.cfg.language, item, want.kinds));
      hook::hint_features::CardLines cards;
      try {
        cards = hook::hint_features::card_lines(m_query.cfg.language, p.words, on_map, named, show);
      } catch (...) {
        cards = {};
        m_row.set("map", "error");
      }
      lines.insert(lines.end(), cards.lines.begin(), cards.lines.end());
      if (!cards.ids.empty()) item.set("cards", word_list(cards.ids));
      if (cards.count != 0) item.set("cards_counted", cards.count);
      m_row.edit([&](Value& r) { r.find("shown")->push_back(std::move(item)); });
    }
    const WithMaps with_maps = !independent && m_query.rules.cards != hook::Cards::ignore &&
                                       hook::hint_features::maps_path(m_copy, m_query.cfg).has_value()
                                   ? WithMaps::yes
                                   : WithMaps::no;
    const auto commands = _to_run(m_query.cfg.language, m_row.get("shown"), want.kinds, with_maps);
    lines.insert(lines.end(), commands.begin(), commands.end());
    // The lines were masked against the secret list, which takes time of its own.
    hook::_in_time(m_query.clock, m_query.deadline);
  }

  // The hand-over of lines to the assistant, at the row's stage "say": whether a reader took
  // them (true without a hand-over, whose caller then gets them back).
  bool hand_over(const std::vector<std::string>& lines) {
    m_row.set("stage", "say");
    return !m_say || (*m_say)(lines);
  }

  // Once lines were told: the row says so and the chat's state keeps what the map lookup told.
  void take_receipts(ChatHintState& state, std::vector<std::pair<std::string, std::vector<std::string>>>& receipts) {
    m_row.set("result", "spoke");
    for (auto& [key, value] : receipts) state.told.put(key, std::move(value));
    receipts.clear();
  }

  // Keeps in the chat's state the records the told findings showed and, for a finding told under
  // wanted states or a wide one, its word combination with the scope.
  static void cover(ChatHintState& state, const std::vector<FoundItem>& picks, const states::Wanted& want) {
    std::set<std::string> have(state.covered.begin(), state.covered.end());
    const std::string scope = _scope(want);
    for (const FoundItem& p : picks) {
      for (const std::string& id : p.ids) {
        if (have.insert(id).second) state.covered.push_back(id);
      }
      if (!scope.empty() || p.wide) {
        const std::string key = _key(p.words);
        const std::vector<std::string>* had = state.told.find(key);
        std::vector<std::string> scopes = had ? *had : std::vector<std::string>{};
        if (!scope.empty() && std::find(scopes.begin(), scopes.end(), scope) == scopes.end()) {
          scopes.push_back(scope);
        }
        state.told.put(key, std::move(scopes));
      }
    }
  }

  // Writes the chat's state at the row's stage "state", then the row is back at "look".
  void save_state(const std::string& path, const ChatHintState& state) {
    m_row.set("stage", "state");
    _write_state(path, state);
    m_row.set("stage", "look");
  }

  // ---- Helpers ----

  // The names the start thread showed in this chat, looked up under the assistant word of the
  // command line, as the start log stores it; read once per call.
  const Words& startup_names() {
    if (!m_startup_names) {
      m_startup_names = _startup_names(m_query.cfg, m_given ? std::optional<std::string_view>(*m_given) : std::nullopt,
                                       m_query.session);
    }
    return *m_startup_names;
  }

  // The person's own text of the question, "" without one.
  std::string_view asked_text() const { return m_question ? std::string_view(*m_question) : std::string_view(); }

  std::string shown(std::string_view word) const { return _shown(word, m_query.secrets); }

  Words shown_all(const Words& words) const {
    Words out;
    out.reserve(words.size());
    for (const std::string& w : words) out.push_back(shown(w));
    return out;
  }

  static Value terms_record(const Words& prompt, const Words& reply) {
    Value terms = Value::object();
    terms.set("prompt", word_list(prompt));
    terms.set("reply", word_list(reply));
    return terms;
  }

  // Adds the shown form of `words` under `origin` of the row's "terms".
  void add_terms(const std::string& origin, const Words& words) {
    Value listed = word_list(shown_all(words));
    m_row.edit([&](Value& r) {
      Value* terms = r.find("terms");
      if (terms && terms->is_object()) terms->set(origin, std::move(listed));
    });
  }

  const Value& m_event;
  const std::optional<std::string> m_given;  // the assistant word of the command line
  Value m_copy = m_event.is_object() ? m_event : Value::object();
  std::optional<std::string> m_assistant;
  HintQuery m_query;  // the frame as given; the question once read_question has read it
  hook::LogRow& m_row;
  const Say* m_say;

  std::optional<std::string> m_transcript;
  JournalRead m_journal;
  std::optional<std::string> m_question;  // the person's own text; none without a text prompt
  Words m_asked, m_terms, m_reply, m_before_terms, m_atlas, m_numbers;
  std::optional<Words> m_startup_names;
  std::vector<std::string> m_word_lines;
  bool m_known = false;  // the question and the previous question are both there
  double m_words_ms = 0;
};

void set_defaults(hook::LogRow& row, const Rules& rules, const std::optional<std::string>& assistant) {
  row.set("v", rules.version.empty() ? Value() : Value(rules.version));
  row.set("assistant", assistant ? Value(*assistant) : Value());
  row.set("session", "");
  row.set("result", "silent");
  row.set("reason", nullptr);
  row.set("index", nullptr);
  row.set("journal", nullptr);
  row.set("indexing", nullptr);
  row.set("partial", false);
  row.set("asked", Value::array());
  Value terms = Value::object();
  terms.set("prompt", Value::array());
  terms.set("reply", Value::array());
  row.set("terms", std::move(terms));
  row.set("found", nullptr);
  row.set("narrow", nullptr);
  row.set("shown", Value::array());
  row.set("map", nullptr);
  row.set("stage", "look");
}

}  // namespace

config::Config spoken(const config::Config& cfg, const Value& event) {
  const std::string* prompt = event.is_object() ? event.string_at("prompt") : nullptr;
  if (!prompt) return cfg;
  const std::optional<std::string_view> language = config::lang::of_text(_own(talks::whole(*prompt)));
  if (!language || *language == cfg.language) return cfg;
  config::Config copy = cfg;
  copy.language = std::string(*language);
  return copy;
}

Answer answer(const Value& event, const AnswerCall& call) {
  const hook::Clock clock = call.clock ? call.clock : hook::Clock(hook::monotonic_seconds);
  const double started = call.started.value_or(clock());
  const double deadline = started + call.budget.value_or(LOOK);
  Rules rules = call.rules ? *call.rules : RULES;
  hook::LogRow own_row;
  hook::LogRow& row = call.row ? *call.row : own_row;

  set_defaults(row, rules, call.assistant);
  std::vector<std::string> lines, handed;
  std::optional<config::Config> cfg = call.cfg;
  const Say deliver = [&](const std::vector<std::string>& given) {
    const bool taken = call.say(given);
    if (taken) handed.insert(handed.end(), given.begin(), given.end());
    return taken;
  };
  std::optional<Pipeline> pipeline;
  try {
    if (!cfg) cfg = spoken(config::load(), event);
    if (rules.cards != hook::Cards::ignore && !hook::hint_features::available()) rules.cards = hook::Cards::ignore;
    const HintQuery frame{
        .cfg = *cfg,
        .rules = rules,
        .clock = clock,
        .deadline = deadline,
        .cache = call.cache,
        .secrets = call.secrets ? *call.secrets : (std::filesystem::path(cfg->data_dir) / "secrets.txt").string(),
    };
    lines = pipeline.emplace(event, call.assistant, frame, row, call.say ? &deliver : nullptr).run();
  } catch (const hook::OutOfTime&) {
    lines.clear();
    row.set("reason", "out-of-time");
    row.set("partial", true);
    row.set("shown", Value::array());
  } catch (const hook::BadCall& e) {
    lines.clear();
    row.set("reason", "error");
    row.set("error", e.what());
    row.set("shown", Value::array());
  } catch (...) {
    lines.clear();
    row.set("reason", "error");
    row.set("error", hook::failure_name(std::current_exception()).hint_log);
    row.set("shown", Value::array());
  }

  const std::vector<std::string> word_lines = pipeline ? pipeline->word_lines() : std::vector<std::string>{};
  if (!call.say) handed.insert(handed.begin(), word_lines.begin(), word_lines.end());
  lines.insert(lines.begin(), word_lines.begin(), word_lines.end());
  const Value reason = row.get("reason");
  if (!reason.is_null()) {
    lines = handed;
    if (!handed.empty()) {
      row.set("partial", true);
      row.set("partial_reason", reason);
      row.set("reason", nullptr);
    }
  }
  row.set("result", lines.empty() ? "silent" : "spoke");

  if (cfg && row.text("reason") != "off") {
    row.set("stage", "indexing");
    try {
      const std::optional<std::string> started_as =
          call.spawn ? call.spawn(*cfg)
                     : std::optional<std::string>(index::start_index(*cfg, platform::env_snapshot()));
      if (started_as) row.set("indexing", *started_as);
    } catch (...) {
      // A starter that fails leaves "indexing" as it was.
    }
  }
  row.erase("stage");
  row.set("ms", static_cast<std::int64_t>(std::floor((clock() - started) * 1000)));
  return Answer{std::move(lines), row.copy()};
}

}  // namespace core::hint
