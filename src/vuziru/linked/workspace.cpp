// vuziru/linked/workspace.cpp
#include "vuziru/linked/workspace.hpp"

#include "base/errors.hpp"
#include "base/text.hpp"
#include "base/text_utf8.hpp"
#include "core/config/command_text.hpp"
#include "platform/files.hpp"
#include "platform/os_error.hpp"
#include "platform/replace_file.hpp"
#include "vuziru/mapclient/profile_rpc.hpp"
#include "vuziru/places/program_places.hpp"
#include "vuziru/state/client_errors.hpp"
#include "vuziru/state/state.hpp"
#include "vuziru/state/state_projects.hpp"

namespace vuziru::linked::workspace {
namespace profile_rpc = mapclient::profile_rpc;
namespace {

using base::json::Object;
using base::json::Value;
namespace fs = std::filesystem;

// A session file is a few hundred bytes; anything near this is not one.
constexpr std::size_t SESSION_LIMIT_BYTES = 1u << 20;
// The server's maps page is at most a few MiB (the map RPC reads at most 4 MiB of answer).
constexpr std::size_t MAPS_LIMIT_BYTES = std::size_t{64} << 20;

std::string server_text(const Value& value) {
  std::string text = value.is_string() ? value.as_string() : base::json::dump(value);
  return std::string(base::text::rstrip(text, "/"));
}

// A member that, when the profile holds it, must be a text.
std::optional<std::string> text_member(const Object& sel, std::string_view name) {
  const Value* value = sel.find(name);
  if (!value) return std::nullopt;
  if (!value->is_string()) throw base::ValueError(std::string(name) + " must be a text");
  return value->as_string();
}

}  // namespace

std::string profile_path() { return profile_rpc::profile_path(); }

Object read_profile(const std::string& path) { return profile_rpc::load_profile(path, profile_rpc::IfMissing::fails); }

Object selected(const Object& raw, const std::string& working_folder, const std::optional<std::string>& named) {
  return state::select(raw, working_folder, named);
}

void join_session(Object& sel) {
  const std::string session_file = base::json::string_or_empty(sel, "session_file");
  if (session_file.empty()) return;
  const std::string bytes = platform::read_regular(session_file, SESSION_LIMIT_BYTES);
  const Value session = base::json::parse(base::text::decode_utf8(bytes, base::text::Errors::strict));
  if (!session.is_object()) throw base::ValueError("the session file is not a JSON object");
  const Value* server = session.find("server");
  if (!server) throw state::MissingField("server");
  const Value* url = sel.find("url");
  if (server_text(*server) != (url ? server_text(*url) : std::string())) throw base::ValueError("server mismatch");
  for (const char* name : {"device_id", "account_id"}) {
    const Value* value = session.find(name);
    if (!value) throw state::MissingField(name);
    sel.set(name, *value);
  }
}

void default_cache(Object& sel, const std::string& profile_path) {
  const Value* given = sel.find("cache_dir");
  // A cache_dir of another kind stays as it is, for the cache to refuse.
  if (given && !given->is_string()) return;
  sel.set("cache_dir", Value(profile_rpc::cache_folder(profile_path, sel)));
}

fs::path owner_folder(const Object& sel) {
  const Value* folder = sel.find("cache_dir");
  if (!folder) throw state::MissingField("cache_dir");
  if (!folder->is_string()) throw base::ValueError("cache_dir must be a text");
  return fs::path(folder->as_string()) / state::owner(sel);
}

fs::path make_folders(const fs::path& owner) {
  // The owner folder holds the hint's chat state and the review state of this account's
  // project: nobody else on the computer reads it.
  platform::make_folders(owner, platform::Access::owner_only);
  const fs::path maps = owner / "project";
  platform::make_folders(maps, platform::Access::owner_only);
  return maps;
}

core::config::Project project(const Object& sel, const fs::path& owner,
                              const std::optional<std::string>& root_fallback) {
  core::config::Project out;
  out.id = state::alias(sel);
  out.name = sel.contains("project_name") ? base::json::string_or_empty(sel, "project_name") : out.id;
  if (const Value* folder = sel.find("folder"); folder && folder->is_string()) {
    out.root = folder->as_string();
  } else if (root_fallback) {
    out.root = *root_fallback;
  } else {
    out.root = owner.string();
  }
  out.maps_dir = (owner / "project").string();
  return out;
}

core::config::Config one_project(const Object& sel, const core::config::Config& inherited,
                                 const core::config::Project& project, const fs::path& owner) {
  core::config::Config cfg;
  cfg.path = (owner / "config.json").string();
  cfg.language = text_member(sel, "language").value_or(inherited.language);
  if (const Value* archives = sel.find("archives")) {
    if (!archives->is_object()) throw base::ValueError("archives must be an object");
    for (const auto& [name, folder] : archives->as_object()) {
      if (!folder.is_string()) throw base::ValueError("archives must map names to folders");
      cfg.archives.emplace_back(name, folder.as_string());
    }
  } else {
    cfg.archives = inherited.archives;
  }
  cfg.data_dir = (owner / "data").string();
  cfg.projects = {project};
  if (const Value* review = sel.find("map_review")) {
    cfg.map_review = *review;
  } else {
    base::json::Array ids;
    ids.push_back(Value(project.id));
    Object review_of;
    review_of.set("projects", Value(std::move(ids)));
    cfg.map_review = Value(std::move(review_of));
  }
  return cfg;
}

void name_the_command() {
  core::config::set_command(vuziru::places::command());
  // The full command line, never shortened to a bare word that may reach another program.
  core::config::set_command_name([] { return core::config::command().value_or(vuziru::places::command()); });
}

void hand_over(const core::config::Config& cfg) {
  core::config::hand_over(cfg);
  name_the_command();
}

void write_maps(const fs::path& maps_dir, const std::string& html) {
  const fs::path target = maps_dir / "maps.html";
  if (const auto kept = platform::read_regular_if_present(target, MAPS_LIMIT_BYTES); kept && *kept == html) return;
  // Nothing forces it to disk: the cached snapshot is the lasting copy, and the next call
  // writes the page again when a crash lost it.
  platform::replace_file(target, html, platform::Access::owner_only, platform::Durability::not_synced);
}

}  // namespace vuziru::linked::workspace
