#include "maps/hints/map_prompts.hpp"

#include <cstddef>
#include <filesystem>
#include <set>
#include <stdexcept>
#include <utility>
#include <vector>

#include "base/one_line.hpp"
#include "core/config/command_text.hpp"
#include "maps/hints/lookup_all.hpp"
#include "maps/hints/map_lookup.hpp"
#include "maps/hints/map_prompts_questions.hpp"
#include "maps/hints/map_start.hpp"
#include "maps/hints/native_maps.hpp"
#include "maps/mapfile/mapdata.hpp"
#include "maps/review/map_review.hpp"
#include "maps/trigrams/trigram_groups.hpp"
#include "maps/trigrams/trigram_hook.hpp"
#include "platform/files.hpp"

namespace maps::hints::map_prompts {
namespace {

using base::json::Value;
namespace features = core::hook::hint_features;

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
    const std::filesystem::path file = std::filesystem::path(p.maps_dir) / mapfile::mapdata::FILE;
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
      // The name comes from the settings as the person typed it: it must not break the line.
      entries += base::one_line(item.find("id")->as_string()) + " (" + base::one_line(item.find("name")->as_string()) +
                 ") · " + item.find("commands")->find("manifest")->as_string();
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

bool _review_on(const core::config::Config& cfg) {
  try {
    const std::optional<Value> section = review::map_review::settings(cfg);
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

}  // namespace maps::hints::map_prompts
