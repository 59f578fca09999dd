#include "maps/map_prompts.hpp"

#include <array>
#include <cstddef>
#include <filesystem>
#include <stdexcept>
#include <utility>
#include <vector>

#include "base/regex.hpp"
#include "base/text.hpp"
#include "base/utf8.hpp"
#include "core/config/command_text.hpp"
#include "core/hint/rules.hpp"
#include "maps/lookup_all.hpp"
#include "maps/map_lookup.hpp"
#include "maps/map_review.hpp"
#include "maps/map_start.hpp"
#include "maps/mapdata.hpp"
#include "maps/native_maps.hpp"
#include "maps/trigram_hook.hpp"
#include "platform/files.hpp"

namespace maps::map_prompts {
namespace {

using base::json::Value;
using base::regex::Regex;
using base::regex::Subject;
namespace features = core::hint::hint_features;

constexpr auto I = base::regex::IGNORECASE;

const Regex PASTE_OPEN("<pasted_content", I);
const Regex PASTE_CLOSE("</pasted_content>", I);

struct QuoteEnds {
  std::string_view open;
  std::string_view close;
};
constexpr std::array<QuoteEnds, 4> QUOTE_ENDS = {{
    {"\u00AB", "\u00BB"},
    {"\"", "\""},
    {"\u201C", "\u201D"},
    {"`", "`"},
}};

const Regex WRITE_VERB(
    R"((?<![\w-])(запиши(?:те)?|запишем|впиши(?:те)?|впишем|внеси(?:те)?|внес[её]м|зафиксируй(?:те)?|зафиксируем|)"
    R"(занеси(?:те)?|занес[её]м|сохрани(?:те)?|сохраним|добавь(?:те)?|добавим|отметь(?:те)?|отметим|обнови(?:те)?|)"
    R"(обновим|record|save|add|note|write|put|log|update)(?![\w-]))",
    I);
const Regex WRITE_OBJECT(
    R"((?<![\w-])(карт(?:а|ы|у|е|ой|ою|ам|ами|ах)?|атлас(?:а|е|у|ом)?|план(?:а|е|у|ы|ом|ов|ам|ах)?|)"
    R"(факт(?:а|ы|у|е|ом|ов|ам|ах)?|журнал(?:а|е|у|ом)?|maps?|atlas|fact\s+map|plan\s+map|journal)(?![\w-]))",
    I);
const Regex WRITE_NOT(
    R"((?<![\w-])(не|не\s+надо|не\s+нужно|не\s+стоит|нельзя|don['’]?t|do\s+not|never|no\s+need\s+to)(?:\s+\S+){0,2}\s*$)",
    I);
const Regex WRITE_THEN(
    R"(\s*,?\s*(когда|если|после\s+того|как\s+только|потом|позже|when|if|after|once|as\s+soon\s+as|later)(?![\w-]))",
    I);
const Regex WRITE_LATER(
    R"((?<![\w-])(когда|если|после\s+того|потом|позже|позднее|в\s+будущем|когда-нибудь|как\s+только|when|if|after|)"
    R"(later|once|someday|eventually)(?![\w-]))",
    I);
const Regex DECIDED(
    R"((?<![\w-])(отказ(?:ались|ываемся|ался|алась|ываюсь)|отклон(?:яем|или|ил|ила|ено|ена|яется|яю)|не\s+будем|)"
    R"(отложим|откладываем|отложили|не\s+сработал\w*|не\s+помогл\w*|тупик\w*|решили|решено|принимаем|приняли|)"
    R"(выбираем|выбрали|больше\s+не\s+(?:делаем|используем|ставим|трогаем)|выводим|вывели|)"
    R"(we\s+(?:decided|rejected|chose|dropped|abandoned|gave\s+up)|we\s+won['’]t|we['’]ll\s+not|we\s+will\s+not|)"
    R"(let['’]?s\s+(?:not|drop|skip|postpone)|postpone|put\s+(?:it\s+|this\s+)?on\s+hold|ruled\s+out|)"
    R"(did\s+not\s+work|didn['’]t\s+work|did\s+not\s+help|didn['’]t\s+help|no\s+longer\s+(?:use|do|need)|)"
    R"(dead[\s-]?end)(?![\w-]))",
    I);
const Regex DECIDED_NOT(R"((?<![\w-])(не|ещё\s+не|еще\s+не|пока\s+не|not|never)\s*$)", I);

// The longest negation word, in bytes, that DECIDED_NOT can end with ("never", "не"), with room.
constexpr std::size_t NEGATION_TAIL_BYTES = 12;
// A negation of WRITE_NOT spans at most three words and is followed by at most two more.
constexpr int NEGATION_WORDS = 5;
// How many words after a write verb the map word must come within.
constexpr int OBJECT_WORDS = 6;

// The question as the tests read it: its first EVENT_MAX characters, in a form the pattern
// engine accepts (a lone surrogate becomes U+FFFD, which no pattern here gives a meaning).
std::string readable_head(std::string_view prompt) {
  const std::string_view head = base::text::first_code_points(prompt, core::hint::EVENT_MAX);
  return base::text::replace_lone_surrogates(head);
}

std::size_t before_space(std::string_view text, std::size_t end, std::size_t floor) {
  while (end > floor) {
    const auto c = base::text::code_point_before(text, end);
    if (!base::text::is_space(c.value)) break;
    end -= c.size_bytes;
  }
  return end;
}

std::size_t before_word(std::string_view text, std::size_t end, std::size_t floor) {
  while (end > floor) {
    const auto c = base::text::code_point_before(text, end);
    if (base::text::is_space(c.value)) break;
    end -= c.size_bytes;
  }
  return end;
}

std::size_t boundary_at_or_after(std::string_view text, std::size_t at) {
  while (at < text.size() && base::text::is_continuation_byte(static_cast<unsigned char>(text[at]))) ++at;
  return at;
}

// Where the first word of condition or delay of [begin, end) ends; npos: none. Every word of
// condition ends with a letter and every decision phrase and write verb starts after a
// character that is neither a word character nor "-", so such a word lies in the text before
// a match exactly when it ends at or before the match's start.
std::size_t first_later_end(const Subject& subject, std::size_t begin, std::size_t end) {
  const auto later = WRITE_LATER.search(subject, begin, end);
  return later ? static_cast<std::size_t>(later->end()) : std::string_view::npos;
}

bool is_put_off(std::size_t later_end, std::size_t match_start) {
  return later_end != std::string_view::npos && later_end <= match_start;
}

// Whether the text of [begin, start) ends with a negation (DECIDED_NOT). The pattern can only
// match at the end of the trimmed text, so it is searched in its last few bytes only: the
// look-behind still sees the character before them.
bool ends_negated(const Subject& subject, std::size_t begin, std::size_t start) {
  const std::size_t trimmed = before_space(subject.text(), start, begin);
  if (trimmed == begin) return false;
  const std::size_t from = boundary_at_or_after(
      subject.text(), trimmed > begin + NEGATION_TAIL_BYTES ? trimmed - NEGATION_TAIL_BYTES : begin);
  return DECIDED_NOT.search(subject, from, start).has_value();
}

// Whether the text of [begin, start) ends with a negation and at most two more words
// (WRITE_NOT), searched in its last NEGATION_WORDS words only.
bool write_negated(const Subject& subject, std::size_t begin, std::size_t start) {
  std::size_t from = start;
  for (int i = 0; i < NEGATION_WORDS && from > begin; ++i) {
    from = before_space(subject.text(), from, begin);
    from = before_word(subject.text(), from, begin);
  }
  return WRITE_NOT.search(subject, from, start).has_value();
}

// The first OBJECT_WORDS words from `at` up to `end`, joined by single blanks.
std::string words_after(std::string_view text, std::size_t at, std::size_t end) {
  std::string joined;
  for (int i = 0; i < OBJECT_WORDS; ++i) {
    while (at < end) {
      const auto c = base::text::code_point_at(text, at);
      if (!base::text::is_space(c.value)) break;
      at += c.size_bytes;
    }
    if (at >= end) break;
    const std::size_t word = at;
    while (at < end) {
      const auto c = base::text::code_point_at(text, at);
      if (base::text::is_space(c.value)) break;
      at += c.size_bytes;
    }
    if (!joined.empty()) joined += ' ';
    joined.append(text.substr(word, at - word));
  }
  return joined;
}

bool is_decision_mark(char c) { return c == '.' || c == '!' || c == '?' || c == '\n' || c == ';'; }

bool decided(std::string_view prompt) {
  if (base::text::strip(prompt).empty()) return false;
  std::string text = _unpasted(readable_head(prompt));
  text = _unquoted(text, [](std::string_view) { return std::string(" "); });
  const Subject subject(text);
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t end = begin;
    while (end < text.size() && !is_decision_mark(text[end])) ++end;
    if (end < text.size()) ++end;  // the sentence keeps its mark
    const std::string_view sentence = base::text::rstrip(std::string_view(text).substr(begin, end - begin));
    if (sentence.empty() || sentence.back() != '?') {
      const std::size_t later = first_later_end(subject, begin, end);
      for (const auto& match : DECIDED.finditer(subject, begin, end)) {
        const auto start = static_cast<std::size_t>(match.start());
        if (ends_negated(subject, begin, start) || is_put_off(later, start)) continue;
        return true;
      }
    }
    begin = end;
  }
  return false;
}

bool asked(std::string_view prompt) {
  if (base::text::strip(prompt).empty()) return false;
  const std::string text = _unquoted(readable_head(prompt), [](std::string_view span) {
    const Subject inside(span);
    if (WRITE_VERB.search(inside)) return std::string(" ");
    const std::size_t first = base::text::code_point_at(span, 0).size_bytes;
    const std::size_t last = base::text::code_point_before(span, span.size()).size_bytes;
    return " " + std::string(span.substr(first, span.size() - first - last)) + " ";
  });
  const Subject subject(text);
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t end = begin;
    while (end < text.size() && !is_decision_mark(text[end])) ++end;
    if (end > begin) {
      const std::size_t later = first_later_end(subject, begin, end);
      for (const auto& verb : WRITE_VERB.finditer(subject, begin, end)) {
        const auto start = static_cast<std::size_t>(verb.start());
        const auto after = static_cast<std::size_t>(verb.end());
        const std::string window = words_after(text, after, end);
        const Subject near(window);
        if (!WRITE_OBJECT.search(near)) continue;
        if (write_negated(subject, begin, start) || is_put_off(later, start)) continue;
        const auto object = WRITE_OBJECT.search(subject, after, end);
        if (object && WRITE_THEN.match(subject, static_cast<std::size_t>(object->end()), end)) continue;
        return true;
      }
    }
    while (end < text.size() && is_decision_mark(text[end])) ++end;
    begin = end;
  }
  return false;
}

// ---- The write-request line ----

const std::string M(core::config::MODULE_COMMAND);

struct Tables {
  std::string write_en =
      "Talvonix · the person seems to ask to write into the maps (Fact Map / Plan Map) now: do it by "
      "the rules of " +
      M + " fact manifest · " + M +
      " plan manifest (find the existing node first, --project), decisions by the rule DECISIONS "
      "(what, why, what instead), after the edit get -> check. If it is no request for now - skip "
      "this.";
  std::string write_ru =
      "Talvonix · похоже, человек просит записать в карты (Fact Map / Plan Map) сейчас: сделай это по "
      "правилам " +
      M + " fact manifest · " + M +
      " plan manifest (сначала найди существующий узел, --project), решения — по правилу РЕШЕНИЯ "
      "(что, почему, что вместо), после правки get → check. Если это не просьба сейчас — пропусти.";
  std::string decision_en =
      "Talvonix · a decision seems to be said (accepted, rejected, did not work, retired): if it "
      "changes the next choice, write it into the maps now, not at the review: what was decided, "
      "why, what instead - the rule DECISIONS: " +
      M + " plan manifest. No decision or already written - skip this.";
  std::string decision_ru =
      "Talvonix · похоже, прозвучало решение (принято, отклонено, не сработало, выведено): если "
      "оно изменит следующий выбор — запиши в карты сейчас, не дожидаясь сверки: что решили, "
      "почему, что вместо — правило РЕШЕНИЯ: " +
      M + " plan manifest. Не решение или уже записано — пропусти.";
  std::string review_en = " Once written, confirm this part of the chat: " + M + " review here.";
  std::string review_ru = " Когда запишешь — подтверди эту часть чата: " + M + " review here.";
};

const Tables& tables() {
  static const Tables built;
  return built;
}

std::string with_project_option(const std::string& text, std::string_view kind, const std::string& option) {
  const std::string command = M + " " + std::string(kind) + " manifest";
  std::string out;
  std::size_t at = 0;
  for (std::size_t found = text.find(command); found != std::string::npos; found = text.find(command, at)) {
    out.append(text, at, found + command.size() - at);
    out += option;
    at = found + command.size();
  }
  out.append(text, at);
  return out;
}

std::optional<std::string> request_line(const Value& event, const core::config::Config& cfg) {
  if (!cfg.recall || !event.is_object()) return std::nullopt;
  const Value* prompt = event.find("prompt");
  const Value none;
  const Value& asked_text = prompt ? *prompt : none;
  const bool is_write = asks_to_write(asked_text);
  if (!is_write && !says_decision(asked_text)) return std::nullopt;
  std::vector<const core::config::Project*> available;
  for (const core::config::Project& p : cfg.projects) {
    const std::filesystem::path file = std::filesystem::path(p.maps_dir) / mapdata::FILE;
    if (platform::file_kind(file) == platform::FileKind::regular) available.push_back(&p);
  }
  if (available.empty() && cfg.map_sources.empty()) return std::nullopt;
  const bool ru = cfg.language == "ru";
  const Tables& t = tables();
  std::string text = is_write ? (ru ? t.write_ru : t.write_en) : (ru ? t.decision_ru : t.decision_en);
  std::string result;
  if (!available.empty()) {
    const std::string option = " --project " + core::config::quoted(available.front()->id);
    text = with_project_option(text, "fact", option);
    text = with_project_option(text, "plan", option);
    std::string ids;
    for (const auto* p : available) ids += (ids.empty() ? "" : ", ") + p->id;
    result = text + (ru ? " Проекты карт: " + ids + ". Назначение выбирай по смыслу разговора, не по папке."
                        : " Map projects: " + ids + ". Choose destinations by topic, not by cwd.");
    if (is_write && _review_on(cfg)) result += ru ? t.review_ru : t.review_en;
  } else {
    result = ru ? "Talvonix · выбери карту по смыслу разговора, не по папке."
                : "Talvonix · choose the map by topic, not cwd.";
  }
  if (!cfg.map_sources.empty()) {
    const Value catalog = hint_sources::native_catalog(cfg.map_sources);
    std::string entries;
    for (const Value& item : catalog.as_array()) {
      if (!entries.empty()) entries += "; ";
      entries += item.find("id")->as_string() + " (" + item.find("name")->as_string() + ") · " +
                 item.find("commands")->find("manifest")->as_string();
    }
    result += (ru ? " Внешние карты: " : " Native maps: ") + entries +
              (ru ? ". Запись и check — только их родными CLI." : ". Write and check through their own CLIs only.");
  }
  return core::config::cmd(result);
}

// ---- The dispatchers' JSON forms ----

std::vector<std::string> strings_of(const Value& list) {
  std::vector<std::string> out;
  if (!list.is_array()) return out;
  for (const Value& v : list.as_array()) out.push_back(v.as_string());
  return out;
}

Value list_of(const std::vector<std::string>& items) { return Value(base::json::Array(items.begin(), items.end())); }

const Value& arg(const features::Args& args, std::size_t i) {
  static const Value none;
  return i < args.size() ? args[i] : none;
}

std::string plain_shown(std::string_view text) { return std::string(text); }

core::config::Project project_of(const Value& dict) {
  core::config::Project p;
  if (const std::string* id = dict.string_at("id")) p.id = *id;
  if (const std::string* name = dict.string_at("name")) p.name = *name;
  if (const std::string* root = dict.string_at("root")) p.root = *root;
  if (const std::string* maps_dir = dict.string_at("maps_dir")) p.maps_dir = *maps_dir;
  return p;
}

}  // namespace

std::string _unpasted(std::string_view text) {
  const Subject subject(text);
  std::string kept;
  std::size_t at = 0;
  for (;;) {
    const auto open = PASTE_OPEN.search(subject, at);
    if (!open) break;
    const std::size_t tag_end = text.find('>', static_cast<std::size_t>(open->end()));
    if (tag_end == std::string_view::npos) break;
    const auto close = PASTE_CLOSE.search(subject, tag_end + 1);
    kept.append(text.substr(at, static_cast<std::size_t>(open->start()) - at));
    kept += ' ';
    at = close ? static_cast<std::size_t>(close->end()) : text.size();
  }
  kept.append(text.substr(at));
  return kept;
}

std::string _unquoted(std::string_view text, const Put& put) {
  constexpr std::size_t none = std::string_view::npos;
  std::array<bool, QUOTE_ENDS.size()> live{};
  std::array<std::size_t, QUOTE_ENDS.size()> next{};
  for (std::size_t k = 0; k < QUOTE_ENDS.size(); ++k) {
    live[k] = true;
    next[k] = text.find(QUOTE_ENDS[k].open);
  }
  std::string kept;
  std::size_t at = 0;
  std::size_t find = 0;
  for (;;) {
    // Each kind's next opening character is kept and looked for again only once the search
    // has passed it, so every byte is looked at a bounded number of times.
    std::size_t best = none;
    std::size_t which = 0;
    for (std::size_t k = 0; k < QUOTE_ENDS.size(); ++k) {
      if (!live[k]) continue;
      if (next[k] != none && next[k] < find) next[k] = text.find(QUOTE_ENDS[k].open, find);
      if (next[k] < best) {
        best = next[k];
        which = k;
      }
    }
    if (best == none) break;
    const QuoteEnds& q = QUOTE_ENDS[which];
    const std::size_t close = text.find(q.close, best + q.open.size());
    if (close == none) {
      live[which] = false;
      find = best + q.open.size();
      continue;
    }
    const std::size_t end = close + q.close.size();
    kept.append(text.substr(at, best - at));
    kept += put(text.substr(best, end - best));
    at = find = end;
  }
  kept.append(text.substr(at));
  return kept;
}

bool says_decision(const Value& prompt) { return prompt.is_string() && decided(prompt.as_string()); }
bool says_decision(std::string_view prompt) { return decided(prompt); }
bool asks_to_write(const Value& prompt) { return prompt.is_string() && asked(prompt.as_string()); }
bool asks_to_write(std::string_view prompt) { return asked(prompt); }

bool _review_on(const core::config::Config& cfg) {
  try {
    const std::optional<Value> section = map_review::settings(cfg);
    return section.has_value() && !(section->is_object() && section->size() == 0) && !section->is_null();
  } catch (...) {
    return false;
  }
}

std::optional<std::string> write_request_line(const Value& event, const core::config::Config& cfg) {
  try {
    return request_line(event, cfg);
  } catch (...) {
    return std::nullopt;  // a hook never loses its answer for this line
  }
}

features::WordHint word_hint(const features::WordHintArgs& args) {
  Value record = Value::object();
  if (!args.cfg.recall) {
    record.set("state", "off");
    return {{}, std::move(record)};
  }
  if (args.cfg.projects.empty() && args.cfg.map_sources.empty()) {
    record.set("state", "no-sources");
    return {{}, std::move(record)};
  }
  trigrams::HookCall call;
  call.assistant = args.assistant ? std::string_view(*args.assistant) : std::string_view();
  if (!args.session.empty()) call.sid = std::string(args.session);
  call.reply = std::string(args.reply);
  call.records = &args.witnessed;
  call.path = args.path.value_or("");
  const std::string kind = args.kind.value_or("");
  call.kind = kind;
  call.deadline = args.deadline;
  if (args.say != nullptr) {
    const features::Say& say = *args.say;
    call.say = [&say](const std::vector<std::string>& lines) { return say(lines); };
  }
  trigrams::HookAnswer answer = trigrams::hook(args.cfg, args.event, call);
  return {std::move(answer.lines), std::move(answer.diag)};
}

Value map_call(std::string_view name, const features::Args& args) {
  if (name == "card_open") return map_lookup::card_open();
  if (name == "map_tools") {
    const Value& sources = arg(args, 0);
    std::vector<Value> listed;
    if (sources.is_array()) listed.assign(sources.as_array().begin(), sources.as_array().end());
    const std::set<std::string> tools = map_lookup::map_tools(listed);
    return list_of(std::vector<std::string>(tools.begin(), tools.end()));
  }
  if (name == "atlas_terms") {
    const Value& text = arg(args, 0);
    if (!text.is_string()) return Value::array();
    const std::vector<std::string> tools = strings_of(arg(args, 3));
    return list_of(map_lookup::atlas_terms(text.as_string(), strings_of(arg(args, 1)), strings_of(arg(args, 2)),
                                           std::set<std::string>(tools.begin(), tools.end())));
  }
  if (name == "_card_line") {
    const Value& room = arg(args, 3);
    return list_of(map_lookup::_card_line(arg(args, 0).as_string(), arg(args, 1), plain_shown,
                                          room.is_null() ? map_lookup::UNDONE_LINES : room.as_int64()));
  }
  if (name == "_cards_line") {
    const Value& word = arg(args, 2);
    return map_lookup::_cards_line(arg(args, 0).as_string(), arg(args, 1),
                                   word.is_string() ? std::optional<std::string>(word.as_string()) : std::nullopt);
  }
  throw std::invalid_argument("no map lookup named " + std::string(name));
}

Value start_call(std::string_view name, const features::Args& args) {
  if (name == "maps_line" || name == "facts_line") {
    const Value& dict = arg(args, 0);
    const core::config::Project project = project_of(dict);
    Value row = arg(args, 3).is_object() ? arg(args, 3) : Value::object();
    const Value& secrets = arg(args, 2);
    const std::string listed = secrets.is_string() ? secrets.as_string() : "";
    const std::optional<std::string> line =
        name == "maps_line" ? map_start::maps_line(dict.is_object() ? &project : nullptr, arg(args, 1), listed, row)
                            : map_start::facts_line(dict.is_object() ? &project : nullptr, arg(args, 1), listed, row);
    return line ? Value(*line) : Value();
  }
  if (name == "_offer") {
    // text, cfg as a record, env, folder, project, [free,] source, row
    const Value& cfg = arg(args, 1);
    std::vector<std::string> ids;
    if (const Value* projects = cfg.is_object() ? cfg.find("projects") : nullptr; projects && projects->is_array()) {
      for (const Value& p : projects->as_array()) {
        if (const std::string* id = p.is_object() ? p.string_at("id") : nullptr) ids.push_back(*id);
      }
    }
    platform::Environment env;
    if (arg(args, 2).is_object()) {
      for (const auto& member : arg(args, 2).as_object()) {
        if (member.value.is_string()) env[member.key] = member.value.as_string();
      }
    }
    const bool has_free = args.size() >= 8;
    const Value& source = arg(args, has_free ? 6 : 5);
    Value row = arg(args, has_free ? 7 : 6).is_object() ? arg(args, has_free ? 7 : 6) : Value::object();
    const bool has_project = arg(args, 4).is_object();
    const std::optional<std::string> line =
        map_start::offer_for(arg(args, 0), ids, env, arg(args, 3).is_string() ? arg(args, 3).as_string() : "",
                             has_project, source.is_string() ? source.as_string() : "", row);
    return line ? Value(*line) : Value();
  }
  throw std::invalid_argument("no start operation named " + std::string(name));
}

std::shared_ptr<const features::Provider> provider() {
  static const std::shared_ptr<const features::Provider> made = [] {
    auto p = std::make_shared<features::Provider>();
    p->write_request_line = &write_request_line;
    p->map_call = &map_call;
    p->start_call = &start_call;
    p->start_context = &map_start::context;
    p->word_hint = &word_hint;
    p->record_names = &hint_sources::record_names;
    p->lookup_all = &hint_sources::lookup_all;
    p->maps_path = &map_lookup::_maps_path;
    p->cards = &map_lookup::_cards;
    p->card_lines = &map_lookup::_card_lines;
    return std::shared_ptr<const features::Provider>(std::move(p));
  }();
  return made;
}

}  // namespace maps::map_prompts
