/*
 * Builds the short report given when a session starts: an offer to set up a project, a line on the
 * plan map, a line on the fact map, and a closing line when either map gave one. `context` drives
 * it, working out the offer first and then each map line, with a deadline check before and after
 * each. The wording comes from the `text` object through `text_at`. What happened at each step
 * goes into `row`, keyed "offer", "maps", "facts" and "cloud", so a step that yields no line can
 * still leave its reason there.
 */
#include "maps/hints/map_start.hpp"

#include <algorithm>
#include <array>
#include <filesystem>
#include <utility>

#include "base/percent_format.hpp"
#include "base/text.hpp"
#include "core/start/cutting.hpp"
#include "core/start/start_texts.hpp"
#include "maps/mapfile/mapdata.hpp"
#include "platform/files.hpp"

namespace maps::hints::map_start {
namespace {

using base::json::Value;
namespace features = core::hook::hint_features;

// The folders directly in the home folder that hold a person's files of every kind rather than
// one project.
constexpr std::array<std::string_view, 13> COMMON = {
    "applications", "desktop", "documents", "downloads", "dropbox",  "google drive", "icloud drive",
    "library",      "movies",  "music",     "onedrive",  "pictures", "public",
};

// Throws std::out_of_range when `text` is no object or `string_at` finds nothing under the key.
// `context` catches only parse errors, so an incomplete text ends the whole report instead of
// yielding an empty line.
const std::string& text_at(const Value& text, std::string_view key) {
  const std::string* found = text.is_object() ? text.string_at(key) : nullptr;
  if (found == nullptr) throw std::out_of_range("start text without " + std::string(key));
  return *found;
}

// Links are not followed, so a link whose target is gone still counts as standing.
bool stands_at(const std::filesystem::path& path) {
  try {
    return platform::file_kind(path, platform::Links::no_follow) != platform::FileKind::missing;
  } catch (const platform::OsError&) {
    return true;  // something is there that we may not look at
  }
}

std::filesystem::path maps_file(const core::config::Project& project) {
  return std::filesystem::path(project.maps_dir) / mapfile::mapdata::FILE;
}

// Counts the issues of one node that are not "fixed". An issue without a status counts as open and
// an entry that is no object is skipped: [{"status": "fixed"}, {"status": "new"}, {}, 3] gives 2.
std::int64_t open_issues(const Value& node) {
  const Value* issues = node.find("issues");
  if (issues == nullptr || !issues->is_array()) return 0;
  std::int64_t open = 0;
  for (const Value& issue : issues->as_array()) {
    if (!issue.is_object()) continue;
    const std::string* status = issue.string_at("status");
    if (status == nullptr || *status != "fixed") ++open;
  }
  return open;
}

// The name when it holds more than white space, else the id, else "?". Ids that Python treats as
// false (empty string, false, 0, 0.0, [] and {}) also give "?", while true is shown as "True" and
// other values as their JSON.
std::string shown_name(const Value& node) {
  if (const std::string* name = node.string_at("name"); name != nullptr && !base::text::is_space_only(*name)) {
    return *name;
  }
  const Value* id = node.find("id");
  if (id == nullptr || id->is_null()) return "?";
  if (id->is_string()) return id->as_string().empty() ? "?" : id->as_string();
  if (id->is_bool()) return id->as_bool() ? "True" : "?";
  if (id->is_int()) return id->as_int64() == 0 ? "?" : base::json::dump(*id);
  const std::string dumped = base::json::dump(*id);
  return dumped == "0.0" || dumped == "[]" || dumped == "{}" ? "?" : dumped;
}

// Gives the map only when it was read as an object. Otherwise it records under `key` whether a
// file stands there that could not be used ("unreadable") or there is none ("none"), and the
// caller gives no line.
std::optional<Value> read_map(const core::config::Project& project, std::string_view which, std::string_view key,
                              Value& row) {
  std::optional<Value> map = mapfile::mapdata::read(maps_file(project), which);
  if (!map || !map->is_object()) {
    row.set(std::string(key), stands_at(maps_file(project)) ? "unreadable" : "none");
    return std::nullopt;
  }
  return map;
}

// The clock is read anew at each call; a reading equal to the deadline is still in time.
bool is_late(const features::StartContextArgs& args) { return args.clock() > args.deadline_ns; }

// Splits a normalized path into its parts, the root being one of them: "/home/u" and "/home/u/"
// both give "/", "home", "u". Dropping empty parts keeps a trailing slash from changing the count
// that `wide` compares.
std::vector<std::string> parts_of(const std::filesystem::path& path) {
  std::vector<std::string> parts;
  for (const auto& part : path.lexically_normal()) {
    if (!part.empty()) parts.push_back(part.string());
  }
  while (parts.size() > 1 && parts.back().empty()) parts.pop_back();
  return parts;
}

}  // namespace

std::optional<std::string> maps_line(const core::config::Project* project, const Value& text,
                                     const std::string& secrets, Value& row) {
  if (project == nullptr) return std::nullopt;
  const std::optional<Value> map = read_map(*project, "plan", "maps", row);
  if (!map) return std::nullopt;
  // The touched value comes first because the sort below compares it as a string.
  std::vector<std::pair<std::string, std::string>> doing;  // (touched, name)
  std::vector<std::string> blocked;
  std::int64_t claimed = 0;
  std::int64_t open = 0;
  mapfile::mapdata::Walk walk(*map);
  while (const Value* node = walk.next()) {
    if (const std::string* status = node->string_at("status")) {
      if (*status == "doing") {
        doing.emplace_back(core::start::_when(node->find("date_touched")), shown_name(*node));
      } else if (*status == "blocked") {
        blocked.push_back(shown_name(*node));
      } else if (*status == "claimed") {
        ++claimed;
      }
    }
    // Open issues are added for every node walked, whatever its status or lack of one.
    open += open_issues(*node);
  }
  // Latest touched first; the stable sort leaves nodes with equal values in the order of the walk.
  std::stable_sort(doing.begin(), doing.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  // Joins at most SHOWN names, each passed through `_plain` with the secrets and a length limit.
  // With `rest`, an ellipsis tells that more names exist.
  const auto named = [&](const std::vector<std::string>& names, bool rest) {
    std::string out;
    for (std::size_t i = 0; i < names.size() && i < core::start::SHOWN; ++i) {
      if (i > 0) out += ", ";
      out +=
          base::percent_format(text_at(text, "name"), {core::start::_plain(names[i], secrets, core::start::TASK_MAX)});
    }
    if (rest && names.size() > core::start::SHOWN) out += ", …";
    return out;
  };
  std::string in_work = std::to_string(doing.size());
  if (!doing.empty()) {
    std::vector<std::string> names;
    for (const auto& item : doing) names.push_back(item.second);
    in_work += base::percent_format(text_at(text, "fresh"), {named(names, false)});
  }
  std::string stuck = std::to_string(blocked.size());
  if (!blocked.empty()) stuck += ": " + named(blocked, true);
  Value counts = Value::object();
  counts.set("doing", static_cast<std::int64_t>(doing.size()));
  counts.set("blocked", static_cast<std::int64_t>(blocked.size()));
  counts.set("claimed", claimed);
  counts.set("open", open);
  row.set("maps", std::move(counts));
  return base::percent_format(text_at(text, "maps"), {in_work, stuck, claimed, open});
}

std::optional<std::string> facts_line(const core::config::Project* project, const Value& text,
                                      const std::string& /*secrets*/, Value& row) {
  if (project == nullptr) return std::nullopt;
  const std::optional<Value> map = read_map(*project, "fact", "facts", row);
  if (!map) return std::nullopt;
  std::int64_t open = 0;
  mapfile::mapdata::Walk walk(*map);
  while (const Value* node = walk.next()) open += open_issues(*node);
  Value counts = Value::object();
  counts.set("open", open);
  row.set("facts", std::move(counts));
  return base::percent_format(text_at(text, "facts"), {open});
}

// Whether the folder is too broad to be one project. With home "/home/u", that holds for "/",
// "/home", "/home/u" and "/home/u/Documents", but not for "/home/u/Documents/app" or
// "/home/u/app".
bool wide(const std::string& folder, const std::string& home) {
  const std::vector<std::string> here = parts_of(folder);
  const std::vector<std::string> base = parts_of(home);
  if (here.size() <= 1) return true;
  // The folder is home or one of its parents. The size test must come first, since std::equal
  // would otherwise read past the end of `base`.
  if (here.size() <= base.size() && std::equal(here.begin(), here.end(), base.begin())) return true;
  if (here.size() == base.size() + 1 && std::equal(base.begin(), base.end(), here.begin())) {
    std::string_view name = here.back();
    // A suffix after " - " is cut, so "OneDrive - Team" is compared as "onedrive"; COMMON holds
    // lower-case names only.
    if (const std::size_t cut = name.find(" - "); cut != std::string_view::npos) name = name.substr(0, cut);
    const std::string low = base::text::lower(base::text::strip(name));
    return std::find(COMMON.begin(), COMMON.end(), low) != COMMON.end();
  }
  return false;
}

std::optional<std::string> offer_for(const Value& text, const std::vector<std::string>& project_ids,
                                     const platform::Environment& env, const std::string& folder, bool has_project,
                                     std::string_view source, Value& row) {
  // Leaves before touching `row`, so no "offer" entry is made in these cases.
  if (has_project || source == "compact") return std::nullopt;
  std::string here;
  try {
    here = platform::resolve_path(folder).string();
    const std::string home = core::config::_home(env);
    if (wide(here, home)) {
      row.set("offer", "wide");
      return std::nullopt;
    }
    // One marker directly in the folder is enough, be it a file, a folder or a link.
    const bool marked = std::any_of(core::start::MARKERS.begin(), core::start::MARKERS.end(), [&](std::string_view m) {
      return platform::file_kind(std::filesystem::path(here) / m, platform::Links::no_follow) !=
             platform::FileKind::missing;
    });
    if (!marked) return std::nullopt;
  } catch (const platform::OsError&) {
    // A folder or home that cannot be resolved or looked at gives no offer, and the report goes
    // on.
    return std::nullopt;
  } catch (const base::ValueError&) {
    return std::nullopt;
  }
  if (project_ids.empty()) {
    row.set("offer", "first");
    return text_at(text, "offer-first");
  }
  row.set("offer", "folder");
  return base::percent_format(text_at(text, "offer"), {base::text::join(project_ids, ", ")});
}

std::optional<std::string> _offer(const Value& text, const core::config::Config& cfg, const platform::Environment& env,
                                  const std::string& folder, const core::config::Project* project,
                                  std::string_view source, Value& row) {
  std::vector<std::string> ids;
  for (const core::config::Project& p : cfg.projects) ids.push_back(p.id);
  return offer_for(text, ids, env, folder, project != nullptr, source, row);
}

// The offer is made without a deadline check; only the map lines and the cloud step are skipped
// when time is up.
features::StartContext context(const features::StartContextArgs& args) {
  features::StartContext out;
  out.free = false;
  out.offer = _offer(args.text, args.cfg, args.env, std::string(args.folder), args.project, args.source, args.row);
  const std::string secrets = args.secrets.empty() ? std::string() : args.secrets.front();
  std::optional<std::string> plan, fact;
  for (const std::string_view key : {"maps", "facts"}) {
    const std::string name(key);
    if (is_late(args)) {
      args.row.set(name, "slow");
      continue;
    }
    std::optional<std::string> line;
    try {
      line = key == "maps" ? maps_line(args.project, args.text, secrets, args.row)
                           : facts_line(args.project, args.text, secrets, args.row);
    } catch (const base::json::ParseError& error) {
      // A map nested too deeply costs only its own line; any other parse error is passed on to the
      // caller.
      if (!mapfile::mapdata::too_deep(error)) throw;
      args.row.set(name, "unreadable");
      continue;
    }
    // A line finished after the deadline is dropped, and "slow" is recorded after the counts the
    // line had set under the same key.
    if (is_late(args)) {
      args.row.set(name, "slow");
      continue;
    }
    (key == "maps" ? plan : fact) = std::move(line);
  }
  // Facts are put before the plan, though the plan was read first.
  if (fact) out.map_lines.push_back(*fact);
  if (plan) out.map_lines.push_back(*plan);
  if (args.project != nullptr) {
    if (is_late(args)) {
      args.row.set("cloud", "slow");
    } else {
      // This build carries no cloud exchange: the step records its failure to load and gives
      // no line.
      Value failed = Value::object();
      failed.set("state", "error");
      failed.set("error", "ImportError");
      args.row.set("cloud", std::move(failed));
    }
  }
  if (!out.map_lines.empty()) out.map_lines.push_back(text_at(args.text, "decisions"));
  return out;
}

}  // namespace maps::hints::map_start
