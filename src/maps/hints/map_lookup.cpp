/*
 * Picks the terms of a question that are worth searching in maps, and turns the cards found in a
 * project's maps file into hint lines. map_tools gathers the names that atlas_terms must refuse,
 * and atlas_terms takes known map names first and then name-like tokens, skipping what a taken
 * term already contains. On the card side _cards locates and reads the file and returns cards by
 * word, which _card_lines then writes out, either card by card or as one count when a word has too
 * many. The caller's set of named ids passes through _card_lines, so a card named for one word is
 * not repeated for the next. Lookup failures end as an empty result and a state in the log row,
 * not as an exception.
 */
#include "maps/hints/map_lookup.hpp"

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <utility>

#include "base/percent_format.hpp"
#include "base/regex.hpp"
#include "base/text.hpp"
#include "base/text_utf8.hpp"
#include "core/config/command_text.hpp"
#include "core/hint/hint_texts.hpp"
#include "core/hint/lines.hpp"
#include "core/hint/names.hpp"
#include "core/hint/question_terms.hpp"
#include "core/hint/reply_names.hpp"
#include "core/hint/states.hpp"
#include "maps/hints/map_texts.hpp"
#include "maps/mapfile/cards.hpp"
#include "maps/mapfile/mapdata.hpp"
#include "platform/environment.hpp"
#include "platform/files.hpp"

namespace maps::hints::map_lookup {
namespace {

using base::json::Value;
using base::regex::Regex;
using base::regex::Subject;

// Dots, hyphens and underscores join a token only between word characters, so "core.hint-x" is one
// token and the full stop after a sentence's last word stays out.
const Regex TOKEN(base::regex::ON_FIRST_USE, R"(\w+(?:[._-]\w+)*)");
// Digits with a short Cyrillic ending, such as "5-й". It knows small letters only, so it is
// matched against the lowered token.
const Regex ORDINAL(base::regex::ON_FIRST_USE, R"(\d+-[а-яё]{1,3})");
// Numbers with further parts, such as "12-3", "4.2.1" or "7-AB". The letter parts must be
// capitals, so this one is matched against the token as written.
const Regex TASK_CODE(base::regex::ON_FIRST_USE, R"(\d+(?:[.-](?:\d+|[A-ZА-ЯЁ]{1,3}))+)");
const Regex HYPHEN_KEEPS(base::regex::ON_FIRST_USE, R"([\d_])");
// Excludes line breaks and punctuation, so words on two lines or either side of a comma are not
// neighbours.
const Regex GAP(base::regex::ON_FIRST_USE, R"([ \t]+)");
const Regex COMMAND_SPLIT(base::regex::ON_FIRST_USE, R"([/\\])");

bool whole(const Regex& pattern, std::string_view text) {
  const Subject subject(text);
  return pattern.fullmatch(subject).has_value();
}

// True only for letters that are all capitals: "HTTP" passes, "HTTP2" and "Http" do not. Steps by
// code point, since a letter may take several bytes.
bool is_capitals(std::string_view word) {
  if (word.empty() || !base::text::isupper(word)) return false;
  for (std::size_t at = 0; at < word.size();) {
    const auto c = base::text::code_point_at(word, at);
    if (!base::text::is_alpha(c.value)) return false;
    at += c.size_bytes;
  }
  return true;
}

bool is_letters(std::string_view word) {
  if (word.empty()) return false;
  for (std::size_t at = 0; at < word.size();) {
    const auto c = base::text::code_point_at(word, at);
    if (!base::text::is_alpha(c.value)) return false;
    at += c.size_bytes;
  }
  return true;
}

bool is_stop(const std::string& low) { return core::hint::STOP.contains(low); }

// Python's re.escape for the characters the pattern language gives a meaning.
std::string escaped(std::string_view text) {
  // All of these are ASCII, so going byte by byte never puts a backslash inside a multi-byte UTF-8
  // character.
  static constexpr std::string_view SPECIAL = R"(.^$*+?{}[]\|()-&~#)";
  std::string out;
  for (const char c : text) {
    if (SPECIAL.find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

// The test goes one way: once "map_lookup" is taken, "lookup" is refused, but once "lookup" is
// taken, "map_lookup" is still fresh. Callers therefore offer longer candidates first where they
// can.
class Fresh {
 public:
  explicit Fresh(const std::vector<std::string>& taken) {
    for (const std::string& t : taken) m_lower.push_back(base::text::lower(t));
  }
  // Neither equal to nor inside a taken term or an earlier result.
  bool operator()(std::string_view candidate) const {
    const std::string low = base::text::lower(candidate);
    return std::none_of(m_lower.begin(), m_lower.end(),
                        [&](const std::string& t) { return t.find(low) != std::string::npos; });
  }
  void add(std::string_view term) { m_lower.push_back(base::text::lower(term)); }

 private:
  std::vector<std::string> m_lower;
};

// Tells whether a token is too ordinary to search for: short, a stop word, a tool's name, a
// number, date, unit or card code, or without the look of a name. `tools` must hold lowered names,
// as map_tools makes them.
bool is_plain(std::string_view token, const std::set<std::string>& tools) {
  // Also keeps an empty token away from the calls to front() below.
  if (base::text::length(token) < 3) return true;
  const std::string low = base::text::lower(token);
  if (is_stop(low) || tools.contains(low)) return true;
  if (token.front() == '-' || token.front() == '_') return true;
  const Subject subject(token);
  if (core::hint::ID.fullmatch(subject) || core::hint::DATE.match(subject) || core::hint::DMY.fullmatch(subject))
    return true;
  if (whole(ORDINAL, low)) return true;
  if (core::hint::NUM.fullmatch(subject) || core::hint::UNIT.fullmatch(subject) || TASK_CODE.fullmatch(subject))
    return true;
  if (core::hint::names::is_number(token) || core::hint::names::is_task(token)) return true;
  return !core::hint::_looks_like_name(token);
}

std::string text_of(const core::hint::TextTable& t, std::string_view key) { return t.text(key); }

// For keys a card must have: a missing one throws, unlike the optional keys, which are read with
// find() and simply left out.
std::int64_t int_at(const Value& card, std::string_view key) {
  const Value* v = card.find(key);
  if (v == nullptr) throw std::out_of_range("card without " + std::string(key));
  return v->as_int64();
}

const std::string& string_at(const Value& card, std::string_view key) {
  const Value* v = card.find(key);
  if (v == nullptr) throw std::out_of_range("card without " + std::string(key));
  return v->as_string();
}

}  // namespace

std::string card_open() { return core::config::cmd_text(core::hint::CARD_OPEN); }

// Collects, in small letters, the maps file's own name and the last path piece of each word in the
// sources' commands. "/usr/bin/python3" gives "python3" and "C:\tools\Atlas.exe" gives
// "atlas.exe". Sources without a command list and words that are not text are passed over.
std::set<std::string> map_tools(const std::vector<Value>& sources) {
  std::set<std::string> tools{base::text::lower(mapfile::mapdata::FILE)};
  for (const Value& source : sources) {
    const Value* command = source.find("command");
    if (command == nullptr || !command->is_array()) continue;
    for (const Value& word : command->as_array()) {
      if (!word.is_string()) continue;
      const Subject subject(word.as_string());
      const auto pieces = COMMAND_SPLIT.split(subject);
      tools.insert(base::text::lower(pieces.back().value_or("")));
    }
  }
  return tools;
}

// Returns the known names that stand in the text, longest first, followed by terms from its tokens
// in text order. Only the first part of the text, up to PROMPT_MAX, is looked at.
std::vector<std::string> atlas_terms(std::string_view text, const std::vector<std::string>& names,
                                     const std::vector<std::string>& taken, const std::set<std::string>& tools) {
  if (text.empty()) return {};
  // Must stay unchanged below, because the tokens are views into it and their offsets index it.
  const std::string head = core::hint::_readable(core::hint::states::_start(text, core::hint::PROMPT_MAX));
  const Subject subject(head);
  const std::string folded = base::text::casefold(head);
  std::vector<std::string> terms;
  Fresh fresh(taken);
  const auto put = [&](std::string term) {
    fresh.add(term);
    terms.push_back(std::move(term));
  };

  std::vector<std::string> distinct(names.begin(), names.end());
  // Longest first, so that a name inside a longer one that was found is refused: after "hint
  // store", "store" adds nothing. Equal lengths fall back to the text itself, which fixes the
  // order and puts duplicates side by side for unique().
  std::sort(distinct.begin(), distinct.end(), [](const std::string& a, const std::string& b) {
    const std::size_t la = base::text::length(a), lb = base::text::length(b);
    return la != lb ? la > lb : a < b;
  });
  distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
  for (const std::string& name : distinct) {
    const std::size_t length = base::text::length(name);
    if (length < 3 || length > core::hint::SPAN_MAX || !core::hint::_looks_like_name(name)) continue;
    // A name in capitals alone is left to the token loop, which accepts it only together with a
    // neighbouring word.
    if (is_capitals(name)) continue;
    // A cheap test that spares most names the building of a pattern.
    if (folded.find(base::text::casefold(name)) == std::string::npos) continue;
    const std::string low = base::text::lower(name);
    if (is_stop(low) || tools.contains(low)) continue;
    // Lookarounds instead of \b, because a name may begin or end with a character that is no word
    // character: \b before ".env" would demand a letter or digit in front of the dot.
    const Regex standing("(?<!\\w)" + escaped(core::hint::_readable(name)) + "(?!\\w)", base::regex::IGNORECASE);
    if (standing.search(subject) && fresh(name)) put(name);
  }

  struct Token {
    std::string_view text;
    std::size_t start, end;
  };
  std::vector<Token> tokens;
  for (const auto& m : TOKEN.finditer(subject)) {
    tokens.push_back({*m.group(0), static_cast<std::size_t>(m.start()), static_cast<std::size_t>(m.end())});
  }
  const auto gap_between = [&](std::size_t left, std::size_t right) {
    return std::string_view(head).substr(tokens[left].end, tokens[right].start - tokens[left].end);
  };
  // Gives the word at index i if only spaces or tabs part it from the capitals and it is a plain
  // word of three letters or more, neither all capitals nor a stop word. The index is signed so
  // that the one before the first token is -1 and is refused rather than wrapping round.
  const auto neighbour = [&](std::ptrdiff_t i, std::string_view gap) -> std::optional<std::string_view> {
    if (i < 0 || static_cast<std::size_t>(i) >= tokens.size()) return std::nullopt;
    if (!whole(GAP, gap)) return std::nullopt;
    const std::string_view word = tokens[static_cast<std::size_t>(i)].text;
    if (!is_letters(word) || base::text::isupper(word) || base::text::length(word) < 3) return std::nullopt;
    if (is_stop(base::text::lower(word))) return std::nullopt;
    return word;
  };
  for (std::size_t at = 0; at < tokens.size(); ++at) {
    const std::string_view term = tokens[at].text;
    // Capitals alone are never a term. With a map name "Shared HTTP cache", the text "HTTP cache"
    // gives the term "HTTP cache", and a later lone "HTTP" is skipped as part of it. A pair that
    // stands in no map name is dropped.
    if (is_capitals(term)) {
      if (base::text::length(term) < 2 || !fresh(term)) continue;
      const auto index = static_cast<std::ptrdiff_t>(at);
      const auto left = neighbour(index - 1, at > 0 ? gap_between(at - 1, at) : std::string_view());
      const auto right = neighbour(index + 1, at + 1 < tokens.size() ? gap_between(at, at + 1) : std::string_view());
      std::vector<std::string> pairs;
      if (left) pairs.push_back(std::string(*left) + " " + std::string(term));
      if (right) pairs.push_back(std::string(term) + " " + std::string(*right));
      for (const std::string& pair : pairs) {
        if (!fresh(pair)) continue;
        const std::string folded_pair = base::text::casefold(pair);
        const bool stands = std::any_of(names.begin(), names.end(), [&](const std::string& name) {
          // The plain search comes first as a cheap filter, and stands_in then decides.
          return base::text::casefold(name).find(folded_pair) != std::string::npos &&
                 core::hint::names::stands_in(pair, name);
        });
        if (stands) put(pair);
      }
      continue;
    }
    if (term.find('-') != std::string_view::npos) {
      const Subject inside(term);
      // A hyphenated word needs a digit or an underscore to go on: "well-known" is dropped here,
      // while "utf-8" still has to pass the tests below.
      if (!HYPHEN_KEEPS.search(inside)) continue;
    }
    if (!is_plain(term, tools) && fresh(term)) put(std::string(term));
  }
  return terms;
}

// Takes the event's folder, or the current one if the event has none, and gives the maps file of
// the project that holds it. No project, no regular file and an exception all give nothing.
std::optional<std::string> _maps_path(const Value& event, const core::config::Config& cfg) {
  try {
    std::string folder;
    const std::string* cwd = event.is_object() ? event.string_at("cwd") : nullptr;
    folder = cwd != nullptr && !cwd->empty() ? *cwd : platform::current_folder().string();
    const core::config::Project* project = cfg.project_for(folder);
    if (project == nullptr) return std::nullopt;
    const std::filesystem::path path = std::filesystem::path(project->maps_dir) / mapfile::mapdata::FILE;
    if (platform::file_kind(path) != platform::FileKind::regular) return std::nullopt;
    return path.string();
  } catch (...) {
    return std::nullopt;
  }
}

// Returns the cards by picked word, or an empty object. The row's "map" entry tells the cases
// apart: late, error or the status of the reading, and it is not set when cards are ignored or
// there is no maps file.
Value _cards(const core::hook::hint_features::CardsArgs& args) {
  if (args.cards_rule == core::hook::Cards::ignore) return Value::object();
  try {
    const std::optional<std::string> path = _maps_path(args.event, args.cfg);
    if (!path) return Value::object();
    // Checked after the path, so a folder without a map is not logged as late.
    if (args.clock() > args.deadline) {
      args.row.set("map", "late");
      return Value::object();
    }
    args.row.set("stage", "map");
    std::vector<std::string> words;
    for (const Value& pick : args.picked.as_array()) {
      const Value* listed = pick.find("words");
      // Caught below like every other failure here, so one malformed pick costs all the cards and
      // logs "error".
      if (listed == nullptr) throw std::invalid_argument("a pick without words");
      for (const Value& word : listed->as_array()) words.push_back(word.as_string());
    }
    mapfile::cards::Found found = mapfile::cards::of(*path, words);
    args.row.set("map", std::string(found.status));
    return std::move(found.found);
  } catch (...) {
    args.row.set("map", "error");
    return Value::object();
  }
}

// Writes one line for the card and up to `room` lines for its undone tasks. The card must have
// "id", "name" and "work", and "open" too when the work is not zero; a missing one throws.
std::vector<std::string> _card_line(std::string_view language, const Value& card, const Shown& shown,
                                    std::int64_t room) {
  const auto texts = core::hint::texts(language);
  const core::hint::TextTable& t = *texts;
  const std::string& id = string_at(card, "id");
  std::string line =
      "      " + text_of(t, "map") + base::percent_format(t.text("found"), {shown(string_at(card, "name"))});
  const std::int64_t work = int_at(card, "work");
  if (work != 0) line += t.text("then") + base::percent_format(t.text("work"), {work, int_at(card, "open")});
  line += " · " + base::percent_format(card_open(), {id});
  if (const Value* review = card.find("review"); review != nullptr && review->is_string()) {
    const std::string& state = review->as_string();
    // Only these states add the review command. Another state, or none, leaves the line as it is.
    if (state == "unreviewed" || state == "stale" || state == "partial" || state == "invalid") {
      const std::string command = base::percent_format(
          core::config::cmd_text(std::string(core::config::MODULE_COMMAND) + " fact review %s"), {id});
      line += base::percent_format(" · %s: %s · %s", {map_texts::text(language, "fact-review"), state, command});
    }
  }
  std::vector<std::string> lines{line};
  std::vector<const Value*> tasks;
  if (const Value* undone = card.find("undone"); undone != nullptr && undone->is_array()) {
    for (const Value& task : undone->as_array()) {
      const Value* task_id = task.as_object().find("id");
      // Tasks without a proper id are left out, which is why the lines below can read the id
      // without a check.
      if (task_id != nullptr && core::hint::names::is_task(*task_id)) tasks.push_back(&task);
    }
  }
  // `room` can be negative, and without the clamp to zero the cast would turn it into a huge
  // number.
  const std::size_t shown_tasks =
      std::min<std::size_t>({UNDONE_NAMED, tasks.size(), static_cast<std::size_t>(std::max<std::int64_t>(room, 0))});
  for (std::size_t i = 0; i < shown_tasks; ++i) {
    const Value& task = *tasks[i];
    const std::string* name = task.string_at("name");
    std::string task_line =
        t.text("undone-of") + base::percent_format(t.text("task"), {task.find("id")->as_string(),
                                                                    shown(name && !name->empty() ? *name : "?")});
    if (const std::string* status = task.string_at("status")) {
      if (*status == "deferred" || *status == "blocked") task_line += t.text(*status);
    }
    task_line += base::percent_format(t.text("open-task"), {task.find("id")->as_string()});
    lines.push_back(std::move(task_line));
  }
  // With five tasks and two of them shown, the last task line also says that 3 more remain. With
  // none shown nothing is added, as the last line would then be the card's own.
  if (shown_tasks > 0 && tasks.size() > shown_tasks) {
    lines.back() +=
        base::percent_format(t.text("undone-more"), {static_cast<std::int64_t>(tasks.size() - shown_tasks)});
  }
  return lines;
}

// Stands in for the separate cards when a word has too many of them.
std::string _cards_line(std::string_view language, const Value& found, const std::optional<std::string>& word) {
  const auto texts = core::hint::texts(language);
  const core::hint::TextTable& t = *texts;
  std::int64_t open = 0;
  for (const Value& card : found.as_array()) {
    // Counts the cards that have open work, not the pieces of work.
    if (int_at(card, "open") != 0) ++open;
  }
  std::string line =
      "      " + t.text("map") + base::percent_format(t.text("cards"), {static_cast<std::int64_t>(found.size())});
  if (open > 0) line += base::percent_format(t.text("undone"), {open});
  line += " · ";
  bool is_named = false;
  if (word) {
    const std::string readable = core::hint::_readable(*word);
    const Subject subject(readable);
    // A word that matches the pattern is put into the search hint itself; otherwise, or without a
    // word, the general hint is used.
    is_named = core::hint::NAMED.match(subject).has_value();
  }
  line += is_named ? base::percent_format(t.text("seek-of"), {*word}) : t.text("seek");
  return line;
}

// Goes through the words in order. `named` is both read and extended, so passing the same set to
// several calls keeps a card from being written twice across them.
core::hook::hint_features::CardLines _card_lines(std::string_view language, const std::vector<std::string>& words,
                                                 const Value& on_map, std::set<std::string>& named,
                                                 const Shown& shown) {
  core::hook::hint_features::CardLines out;
  const auto texts = core::hint::texts(language);
  // Refers into `texts`, which must therefore live until the end of the function.
  const std::string& undone_of = texts->text("undone-of");
  for (const std::string& word : words) {
    const Value* cards = on_map.is_object() ? on_map.find(word) : nullptr;
    if (cards == nullptr || !cards->is_array()) continue;
    base::json::Array fresh;
    for (const Value& card : cards->as_array()) {
      if (!named.contains(string_at(card, "id"))) fresh.push_back(card);
    }
    // Cards that are only counted do not go into `named` or the ids, so a later word with fewer
    // cards can still show them. Their number is added before the list is moved away.
    if (fresh.size() > CARDS_NAMED) {
      out.count += static_cast<std::int64_t>(fresh.size());
      out.lines.push_back(_cards_line(language, Value(std::move(fresh)), word));
      continue;
    }
    for (const Value& card : fresh) {
      // UNDONE_LINES is shared by all the cards of the call, so the task lines already written are
      // counted by their opening text and only the remainder is passed on.
      const auto task_lines = static_cast<std::int64_t>(std::count_if(
          out.lines.begin(), out.lines.end(), [&](const std::string& line) { return line.starts_with(undone_of); }));
      for (std::string& line : _card_line(language, card, shown, UNDONE_LINES - task_lines))
        out.lines.push_back(std::move(line));
      const std::string& id = string_at(card, "id");
      out.ids.push_back(id);
      named.insert(id);
    }
  }
  return out;
}

}  // namespace maps::hints::map_lookup
