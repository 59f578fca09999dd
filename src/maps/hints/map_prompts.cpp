/*
 * Builds the line that asks for a write into the maps, prepares the call of the word-match hint,
 * and gathers both with the lookups and start lines in one table of functions. For the write line
 * the question is tested first and the project files are looked at only if it passes; the text is
 * then assembled with the command phrase M still in it, which the last step turns into the
 * program's own command. A caller reaches the functions through the table that provider() returns,
 * or calls the declared ones directly. Nothing here changes from one call to the next: M and the
 * finished table are constant.
 */
#include "maps/hints/map_prompts.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/one_line.hpp"
#include "base/percent_format.hpp"
#include "core/config/command_text.hpp"
#include "maps/hints/hint_sources_lookup_all.hpp"
#include "maps/hints/hint_sources_native_maps.hpp"
#include "maps/hints/map_lookup.hpp"
#include "maps/hints/map_prompts_questions.hpp"
#include "maps/hints/map_start.hpp"
#include "maps/hints/map_texts.hpp"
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

// Adds `option` after each "M <kind> manifest" in the text. With kind "fact" and option "
// --project a", "M fact manifest, then" becomes "M fact manifest --project a, then". The option
// has to bring its own leading blank.
std::string with_project_option(const std::string& text, std::string_view kind, const std::string& option) {
  const std::string command = M + " " + std::string(kind) + " manifest";
  std::string out;
  std::size_t at = 0;
  for (std::size_t found = text.find(command); found != std::string::npos; found = text.find(command, at)) {
    out.append(text, at, found + command.size() - at);
    out += option;
    // The search goes on in the source text behind the command, so an inserted option is never
    // searched itself.
    at = found + command.size();
  }
  out.append(text, at);
  return out;
}

std::optional<std::string> request_line(const Value& event, const core::config::Config& cfg) {
  if (!cfg.recall || !event.is_object()) return std::nullopt;
  const Value* prompt = event.find("prompt");
  // A missing prompt is tested as a null value, so both question tests always get a value to read.
  const Value none;
  const Value& asked_text = prompt ? *prompt : none;
  const bool is_write = asks_to_write(asked_text);
  // A question that both asks to write and states a decision counts as a write request, since the
  // decision test runs only when the write test fails.
  if (!is_write && !says_decision(asked_text)) return std::nullopt;
  std::vector<const core::config::Project*> available;
  for (const core::config::Project& p : cfg.projects) {
    const std::filesystem::path file = std::filesystem::path(p.maps_dir) / mapfile::mapdata::FILE;
    // These pointers lead into cfg.projects and keep its order; a project whose maps file is
    // missing or is a directory is left out.
    if (platform::file_kind(file) == platform::FileKind::regular) available.push_back(&p);
  }
  if (available.empty() && cfg.map_sources.empty()) return std::nullopt;
  const std::string& language = cfg.language;
  std::string text = is_write ? base::fill_parts(map_texts::text(language, "write"), {M, M})
                              : base::fill_parts(map_texts::text(language, "decision"), {M});
  std::string result;
  if (!available.empty()) {
    // The commands name the first project that has a maps file; with a and b available they say a,
    // while the list after them reads "a, b".
    const std::string option = " --project " + core::config::quoted(available.front()->id);
    // This has to come after M is filled in, or the command would not be found, and before the
    // native entries are added, so that their manifest commands stay as they are.
    text = with_project_option(text, "fact", option);
    text = with_project_option(text, "plan", option);
    std::string ids;
    for (const auto* p : available) ids += (ids.empty() ? "" : ", ") + p->id;
    result = text + base::fill_parts(map_texts::text(language, "write-projects"), {ids});
    // The review text goes with write requests alone; for a decision the review settings are not
    // even read.
    if (is_write && _review_on(cfg)) result += base::fill_parts(map_texts::text(language, "write-review"), {M});
  } else {
    // The filled text is dropped here. At least one map source is configured in this case, because
    // the check above returned otherwise, so the native list always follows.
    result = map_texts::text(language, "write-no-project");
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
    result += base::fill_parts(map_texts::text(language, "write-native"), {entries});
  }
  // The command phrase is replaced last, over the whole line: the project options above are found
  // by that phrase.
  return core::config::cmd(result);
}

// The door's card line shows names as they are.
std::string plain_shown(std::string_view text) { return std::string(text); }

// Fits _card_line to the table, where a default argument is lost once the function's address is
// taken. Without a room it passes 4, of which one card shows at most 2 task lines; a room of 1
// allows one.
std::vector<std::string> card_line(std::string_view language, const Value& card, std::optional<std::int64_t> room) {
  return map_lookup::_card_line(language, card, plain_shown, room.value_or(map_lookup::UNDONE_LINES));
}

}  // namespace

bool _review_on(const core::config::Config& cfg) {
  try {
    const std::optional<Value> section = review::map_review::settings(cfg);
    // An empty object or a null section counts like no section at all; any other value means
    // configured.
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
  // The call borrows from `args`: the assistant's text, the records and the `say` callback are
  // viewed or pointed to, not copied, so it must not be used once `args` is gone.
  trigrams::HookCall call;
  call.assistant = args.assistant ? std::string_view(*args.assistant) : std::string_view();
  // An empty session leaves the id unset instead of passing an empty one.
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

std::shared_ptr<const features::Provider> provider() {
  // Built on the first call; the language makes this initialisation run once even when threads
  // race for it. Later calls share the same object, which is const from then on.
  static const std::shared_ptr<const features::Provider> made = [] {
    auto p = std::make_shared<features::Provider>();
    p->write_request_line = &write_request_line;
    p->start_context = &map_start::context;
    p->word_hint = &word_hint;
    p->record_names = &hint_sources::record_names;
    p->lookup_all = &hint_sources::lookup_all;
    p->maps_path = &map_lookup::_maps_path;
    p->cards = &map_lookup::_cards;
    p->card_lines = &map_lookup::_card_lines;
    p->card_open = &map_lookup::card_open;
    p->map_tools = &map_lookup::map_tools;
    p->atlas_terms = &map_lookup::atlas_terms;
    // The local wrapper stands here, not the lookup's own function, which also wants a `shown`
    // argument.
    p->_card_line = &card_line;
    p->_cards_line = &map_lookup::_cards_line;
    p->maps_line = &map_start::maps_line;
    p->facts_line = &map_start::facts_line;
    p->_offer = &map_start::_offer;
    return std::shared_ptr<const features::Provider>(std::move(p));
  }();
  return made;
}

}  // namespace maps::hints::map_prompts
