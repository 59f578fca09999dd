// vuziru/mapclient/migrate.cpp
#include "vuziru/mapclient/migrate.hpp"

#include <algorithm>
#include <mutex>

#include "account/connection/pro_session.hpp"
#include "base/errors.hpp"
#include "base/options.hpp"
#include "base/repr.hpp"
#include "base/terminal_text.hpp"
#include "base/text_utf8.hpp"
#include "core/config/output.hpp"
#include "maps/mapfile/mapdata.hpp"
#include "platform/environment.hpp"
#include "platform/file_lock.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"
#include "vuziru/mapclient/profile_rpc.hpp"
#include "vuziru/state/state.hpp"

namespace vuziru::mapclient::migrate {

namespace {

using base::json::Object;
using base::json::Value;
namespace fs = std::filesystem;

std::mutex& steps_lock() {
  static std::mutex lock;
  return lock;
}

std::optional<Steps>& installed_steps() {
  static std::optional<Steps> steps;
  return steps;
}

// The connected client's own operations: the profile, its cache folder and session, the
// request journal, the map RPC and the snapshot's refresh.
Steps client_steps() {
  Steps run;
  // A profile that is not there is told as such, not read as one without a project.
  run.load_profile = [](const fs::path& path) {
    return profile_rpc::load_profile(path, profile_rpc::IfMissing::fails);
  };
  run.cache_folder = profile_rpc::cache_folder;
  run.credentials = profile_rpc::credentials;
  // An import is applied at most once: its own open row is sent again whatever was written
  // since, and one the server took gives back its answer instead of a second import.
  run.prepare = [](const Object& cfg, const Object& body) {
    state::Journalled journalled = state::prepare_once(cfg, body);
    return Journalled{std::move(journalled.body), std::move(journalled.result)};
  };
  run.finish = state::finish;
  run.rpc = [](const Object& cfg, const Object& body) { return profile_rpc::rpc(cfg, body); };
  run.refresh = profile_rpc::refresh;
  run.change_profile = [](const fs::path& path, const std::function<bool(Object&)>& change) {
    (void)profile_rpc::change_profile(path, change);
  };
  return run;
}

// The operations a test installed, else the client's own.
Steps steps() {
  const std::lock_guard hold(steps_lock());
  const auto& found = installed_steps();
  if (!found) return client_steps();
  if (!found->load_profile || !found->cache_folder || !found->credentials || !found->prepare || !found->finish ||
      !found->rpc || !found->refresh || !found->change_profile) {
    throw StepsMissing("the connected map client is not installed");
  }
  return *found;
}

const base::options::Parser& parser() {
  using base::options::Need;
  using base::options::Option;
  using base::options::Takes;
  static const base::options::Parser parser{
      .prog = "migrate",
      .options =
          {
              Option{.name = "--profile", .takes = Takes::one_value, .need = Need::required},
              Option{.name = "--source", .takes = Takes::one_value, .need = Need::required},
              Option{.name = "--drain-with", .takes = Takes::one_value},
              Option{.name = "--legacy-project", .takes = Takes::one_value},
          },
  };
  return parser;
}

// argparse's parser.error(): the usage, then "migrate: error: " and the message.
[[noreturn]] void usage_error(const std::string& message) {
  const std::string help = base::options::parse(parser(), {"--help"}).text;
  throw base::UsageError(help.substr(0, help.find("\n\n")) + "\nmigrate: error: " + message);
}

// A member that must be there; its absence is told as a missing key is, its name in quotes.
const Value& need(const Value& object, std::string_view name) {
  const Value* value = object.is_object() ? object.find(name) : nullptr;
  if (value == nullptr) throw std::runtime_error(base::py_repr(name));
  return *value;
}

bool is_number(const Value* value, double number) {
  if (value == nullptr || !value->is_number()) return false;
  return value->as_number() == number;
}

bool is_empty_list(const Value* value) { return value != nullptr && value->is_array() && value->as_array().empty(); }

// A file of the legacy store as text, its line ends read as Python's text mode reads them. The
// store is UTF-8: a file that is not fails with the decoder's error, so no mangled text reaches
// the server.
std::string text_of(const fs::path& path) {
  const std::string raw = base::text::decode_utf8(platform::read_regular(path), base::text::Errors::strict);
  std::string text;
  text.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '\r') {
      text += '\n';
      if (i + 1 < raw.size() && raw[i + 1] == '\n') ++i;
    } else {
      text += raw[i];
    }
  }
  return text;
}

bool is_history_name(std::string_view name) {
  if (name.size() < 6) return false;
  std::string tail(name.substr(name.size() - 6));
  std::transform(tail.begin(), tail.end(), tail.begin(), [](unsigned char c) { return std::tolower(c); });
  return tail == ".jsonl";
}

bool lies_inside(const fs::path& path, const fs::path& folder) {
  const std::string inner = path.string();
  const std::string outer = folder.string();
  return inner.size() > outer.size() && inner.compare(0, outer.size(), outer) == 0 && inner[outer.size()] == '/';
}

void collect(const fs::path& source, const fs::path& folder, const std::string& key_prefix, Object& out) {
  const platform::DirListing listing = platform::list_folder(folder, platform::Links::no_follow);
  if (listing.error) throw *listing.error;
  for (const auto& entry : listing.entries) {
    const fs::path path = folder / entry.name;
    const std::string key = key_prefix + "/" + entry.name;
    if (entry.kind == platform::FileKind::folder) {
      collect(source, path, key, out);
      continue;
    }
    if (!is_history_name(entry.name)) continue;
    // A link (even one into the store) could hand the server a file the store does not own.
    if (platform::file_kind(path, platform::Links::no_follow) != platform::FileKind::regular ||
        !lies_inside(platform::real_path(path), source)) {
      throw base::ValueError("Linked history file");
    }
    out.set(key, Value(text_of(path)));
  }
}

void drain(const std::string& program, const std::string& legacy_project) {
  const fs::path resolved = platform::real_path(program);  // strictly: it must exist
  if (platform::same_file(resolved, platform::self_exe()) == platform::SameFile::yes) {
    throw base::ValueError("Drain requires the previous program, not this migrator");
  }
  const std::vector<std::string> argv = {resolved.string(), "sync", "--project", legacy_project};
  const platform::RunResult done =
      platform::run(argv, "", DRAIN_TIMEOUT_MS, std::nullopt, std::nullopt, DRAIN_OUTPUT_LIMIT_BYTES);
  if (done.timed_out) {
    std::string shown = "[";
    for (std::size_t i = 0; i < argv.size(); ++i) shown += (i ? ", " : "") + base::py_repr(argv[i]);
    throw std::runtime_error("Command '" + shown + "]' timed out after " + std::to_string(DRAIN_TIMEOUT_MS / 1000) +
                             " seconds");
  }
  if (done.exit_code != 0) throw std::runtime_error("Previous synchronizer did not finish; source retained");
}

}  // namespace

void set_steps(std::optional<Steps> found) {
  const std::lock_guard hold(steps_lock());
  installed_steps() = std::move(found);
}

Object local_maps(std::string_view maps_html) {
  Object pair;
  for (const auto which : {"fact", "plan"}) {
    auto map = maps::mapfile::mapdata::cut(maps_html, which);
    pair.set(which, map ? std::move(*map) : Value());
  }
  return pair;
}

Object history(const fs::path& source) {
  Object out;
  const fs::path root = source / "record-history";
  if (platform::file_kind(root) == platform::FileKind::missing) return out;
  collect(source, root, "record-history", out);
  return out;
}

int main(const std::vector<std::string>& words) {
  const base::options::Reading reading = base::options::parse(parser(), words);
  if (core::config::output::told_help(reading)) return 0;
  const auto& values = reading.values;
  const Steps run = steps();

  const fs::path profile_path = *values.value("--profile");
  const Object profile = run.load_profile(profile_path);
  Object cfg = run.credentials(profile);
  // The same cache folder as every other reader: a relative one belongs to the profile, not to
  // the working folder.
  cfg.set("cache_dir", Value(run.cache_folder(profile_path, cfg)));
  const fs::path source = platform::resolve_path(platform::absolute_path(*values.value("--source")));
  const fs::path cloud = source / "cloud";

  const std::string* drain_with = values.value("--drain-with");
  const std::string* legacy = values.value("--legacy-project");
  if (drain_with && !drain_with->empty()) {
    if (!legacy || legacy->empty() || legacy->front() == '-') usage_error("--drain-with requires --legacy-project");
    drain(*drain_with, *legacy);
  }

  // Held to the end: the previous program's sync never runs while the store is read.
  const platform::UniqueFd lock = platform::open_lock_file(cloud / "store.json.lock");
  if (!platform::try_lock(lock.get())) throw std::runtime_error("Legacy sync is busy; retry migration later");

  const Value store = base::json::parse(text_of(cloud / "store.json"));
  const Value* project = cfg.find("project");
  if (project == nullptr) throw std::runtime_error(base::py_repr("project"));
  if (!store.is_object() || !is_number(store.find("schema_version"), 3) || !store.find("project_id") ||
      !(*store.find("project_id") == *project)) {
    throw base::ValueError("Unsupported or foreign legacy project");
  }
  const Value* prepared = store.find("prepared_submission");
  if (!is_empty_list(store.find("pending_actions")) || (prepared && !prepared->is_null()) ||
      !is_empty_list(store.find("conflict_drafts"))) {
    throw base::ValueError("Legacy changes are pending; finish the existing sync before migration");
  }
  const Value& base_state = need(store, "verified_base");
  const Value& base_maps = need(base_state, "maps");
  const Value& working = need(store, "working_maps");
  const Value maps(local_maps(text_of(source / "maps.html")));
  if (!(maps == base_maps) || !(maps == working)) {
    throw base::ValueError("Local map differs from verified base; finish existing sync first");
  }
  Object body;
  body.set("op", Value("import"));
  body.set("maps", maps);
  body.set("history", Value(history(source)));
  body.set("legacy_revision", need(base_state, "revision"));
  body.set("legacy_head", need(base_state, "head_hash"));
  body.set("base_revision", Value(0));
  body.set("session", Value("migration"));
  body.set("assistant", Value("codex"));
  body.set("request_id", Value(profile_rpc::new_request_id()));

  Journalled journalled = run.prepare(cfg, body);
  Value result;
  if (journalled.result) {
    result = std::move(*journalled.result);
  } else {
    // No guard around the send: a failed send leaves the journal entry open for the next run.
    result = Value(run.rpc(cfg, journalled.body));
    run.finish(cfg, journalled.body, result);
  }
  if (!is_number(result.find("code"), 0) || !result.find("code")->is_number()) {
    const Value* said = result.find("stdout");
    const bool has_text = said && said->is_string() && !said->as_string().empty();
    // The server's words end up on our standard error: they can neither start a line of their
    // own nor carry control sequences.
    throw std::runtime_error(has_text ? base::printable_only(said->as_string()) : "Migration refused");
  }
  run.refresh(cfg);
  if (legacy && !legacy->empty()) {
    run.change_profile(profile_path, [&](Object& on_disk) {
      on_disk.set("project_alias", Value(*legacy));
      return true;
    });
  }
  Object line;
  line.set("migrated", Value(true));
  line.set("revision", need(result, "revision"));
  line.set("request_id", need(Value(journalled.body), "request_id"));
  line.set("source_preserved", Value(true));
  core::config::output::print(base::json::dump(Value(line)));
  return 0;
}

}  // namespace vuziru::mapclient::migrate
