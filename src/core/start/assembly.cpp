// core/start/assembly.cpp
#include "core/start/assembly.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "base/percent_format.hpp"
#include "base/regex.hpp"
#include "base/text.hpp"
#include "core/hint/hint_state.hpp"
#include "core/hint/journal.hpp"
#include "core/hint/question_terms.hpp"
#include "core/hook/bad_call.hpp"
#include "core/index/reader.hpp"
#include "core/recall/recall_list.hpp"
#include "core/search/ids.hpp"
#include "core/search/journal_ids.hpp"
#include "core/start/archive_lines.hpp"
#include "core/start/cutting.hpp"
#include "core/start/head.hpp"
#include "core/start/latest.hpp"
#include "core/start/start_texts.hpp"
#include "core/start/tail.hpp"
#include "core/talks/archive.hpp"
#include "platform/clock.hpp"
#include "platform/files.hpp"
#include "platform/os_error.hpp"

namespace core::start {

namespace {

using base::percent_format;
using base::json::Value;

// The member `key` of the event when it is a non-empty text.
std::optional<std::string> filled(const Value& event, std::string_view key) {
  const std::string* text = event.string_at(key);
  if (text == nullptr || text->empty()) return std::nullopt;
  return *text;
}

// The project that holds `folder`; a folder that cannot be looked at counts as in none.
const config::Project* project_of(const config::Config& cfg, const std::string& folder) {
  try {
    return cfg.project_for(folder);
  } catch (const platform::OsError&) {
    return nullptr;
  } catch (const std::invalid_argument&) {
    return nullptr;
  }
}

// The transcript as the archive lists it: the same text first, else the same file.
std::optional<std::string> listed(const std::vector<Stamped>& stamped, const std::string& current) {
  for (const Stamped& journal : stamped) {
    if (journal.path == current) return journal.path;
  }
  config::SameFolderAs is_current(current);
  for (const Stamped& journal : stamped) {
    if (is_current(journal.path)) return journal.path;
  }
  return std::nullopt;
}

// Whether the journal at `current` is the chat `session`'s own: the chats its head names
// decide alone; a head that names none leaves it to the file name.
bool is_own(const std::string& current, const std::vector<std::string>& inside, const std::string& session) {
  if (session.empty()) return false;
  if (!inside.empty()) return std::find(inside.begin(), inside.end(), session) != inside.end();
  return _own_file(std::filesystem::path(current).filename().string(), session);
}

// Whether the journal is longer than the tail read of it; none when it cannot be looked at.
std::optional<bool> is_long(const std::string& path) {
  try {
    return platform::file_info(path).size_bytes > static_cast<std::uint64_t>(TAIL);
  } catch (const platform::OsError&) {
    return std::nullopt;
  }
}

// How long the start waits for a writer that locks the chat index (a commit, a first build)
// before it works the journal ids out itself, in seconds.
constexpr double KEPT_IDS_WAIT = 0.01;

// The journal ids the chat index keeps (core/search/journal_ids.hpp), by path.
struct IndexedIds {
  std::vector<search::KnownId> rows;
  std::unordered_map<std::string_view, std::string_view> by_path;  // views into `rows`
};

// The ids of the index the hint reads; none of them when there is no index, when it cannot be
// read now, or when it keeps none: then every id is worked out from its path, as it always may
// be. Throws hook::OutOfTime past the deadline.
IndexedIds indexed_ids(const config::Config& cfg, const platform::Environment& env, const hook::Clock& clock,
                       double deadline) {
  const auto cache = env.find("TALKS_CACHE");
  const std::string path = index::_index_path(cfg, cache != env.end() ? std::optional(cache->second) : std::nullopt);
  IndexedIds ids;
  try {
    index::Index index(path, clock, deadline, KEPT_IDS_WAIT);
    if (auto rows = index.journal_ids()) ids.rows = std::move(*rows);
  } catch (const hook::Missing&) {
  } catch (const hook::Broken&) {
  } catch (const hook::Busy&) {
  } catch (const store::sqlite::Error&) {
  } catch (const platform::OsError&) {
  }
  ids.by_path.reserve(ids.rows.size());
  for (const search::KnownId& row : ids.rows) {
    if (!row.id.empty()) ids.by_path.emplace(row.path, row.id);
  }
  return ids;
}

// ID_LONG when a journal of `stamped` other than `journal` has the short id `short_id`, else
// ID_SHORT; the ids that `known` holds are not worked out again. Stops at the first such
// journal. Throws config::ConfigError as search::path_id does.
int id_width(const std::string& journal, const std::string& short_id, const std::vector<Stamped>& stamped,
             const IndexedIds& known) {
  for (const Stamped& other : stamped) {
    if (other.path == journal) continue;
    const auto kept = known.by_path.find(other.path);
    const bool is_shared = kept != known.by_path.end() ? kept->second.substr(0, talks::ID_SHORT) == short_id
                                                       : search::path_id(other.path) == short_id;
    if (is_shared) return talks::ID_LONG;
  }
  return talks::ID_SHORT;
}

// The names of `text` for the row: its prompt terms, then its reply terms, then `more`, each
// once, at most THREAD_NAMES.
Value thread_names(const std::string& text, const std::vector<std::string>& more = {}) {
  std::vector<std::string> names;
  const auto add = [&](const std::vector<std::string>& found) {
    for (const std::string& name : found) {
      if (names.size() >= THREAD_NAMES) return;
      if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
    }
  };
  add(hint::prompt_terms(text));
  add(hint::reply_terms(text));
  add(more);
  Value json = Value::array();
  for (std::string& name : names) json.as_array().push_back(std::move(name));
  return json;
}

bool is_address(const std::string& text) {
  const base::regex::Subject subject(text);
  return recall::ADDRESS.match(subject).has_value();
}

// The map component's start context. The facade fills a JSON object of its own, so the row is
// handed over as a copy and what the component put in it is taken back member by member: the
// row stays whole for the hook's late path, which may copy it at any moment.
hook::hint_features::StartContext map_context(const hint::TextTable& text, const config::Config& cfg,
                                              const platform::Environment& env, const std::string& folder,
                                              const config::Project* project, std::string_view source,
                                              hook::LogRow& row, const std::string& secrets, double deadline) {
  Value scratch = row.copy();
  const Value before = scratch;
  const Value texts = texts_json(text);
  const std::vector<std::string> listed_secrets{secrets};
  const hook::hint_features::StartContextArgs args{
      .text = texts,
      .cfg = cfg,
      .env = env,
      .folder = folder,
      .project = project,
      .source = source,
      .row = scratch,
      .secrets = listed_secrets,
      .clock = &platform::monotonic_ns,
      .deadline_ns = static_cast<std::int64_t>(std::llround(deadline * 1e9)),
  };
  hook::hint_features::StartContext context = hook::hint_features::start_context(args);
  for (const auto& [key, value] : scratch.as_object()) {
    const Value* was = before.as_object().find(key);
    if (was == nullptr || !(*was == value)) row.set(key, value);
  }
  return context;
}

}  // namespace

std::vector<std::string> _answer(const Value& event, const std::optional<std::string>& assistant,
                                 const config::Config& cfg, const platform::Environment& env, const hook::Clock& clock,
                                 double deadline, hook::LogRow& row, const hook::hint_features::Say& say,
                                 const std::optional<std::string>& secret_list) {
  // Checks of the call.
  if (assistant && *assistant != "claude" && *assistant != "codex") throw hook::BadCall("unknown-assistant");
  if (!event.is_object()) throw hook::BadCall("not-an-event");
  if (!cfg.start) {
    row.set("reason", "off");
    return {};
  }

  // The event.
  const Value* source_value = event.as_object().find("source");
  const std::string source = source_value != nullptr && source_value->is_string() ? source_value->as_string() : "";
  row.set("source", source.empty() ? Value() : Value(hint::_safe(source)));
  const std::optional<std::string> session_id = filled(event, "session_id");
  const std::string session = session_id ? hint::_safe(*session_id) : "";
  row.set("session", session);
  if (source == "resume" || source == "fork") {
    row.set("reason", "resumed");
    return {};
  }
  std::string here = filled(event, "cwd").value_or("");
  const std::string folder = !here.empty() ? here : platform::current_folder().string();
  const config::Project* project = project_of(cfg, folder);
  std::optional<std::string> current;
  if (const auto transcript = filled(event, "transcript_path")) current = config::expand_home(*transcript, env);
  const std::vector<Stamped> stamped = journals(cfg, clock, deadline);
  hook::_in_time(clock, deadline);
  if (current) current = listed(stamped, *current);
  const std::shared_ptr<const hint::TextTable> table = texts(cfg.language);
  const hint::TextTable& text = *table;
  const std::string secrets =
      secret_list ? *secret_list : (std::filesystem::path(cfg.data_dir) / "secrets.txt").string();
  const auto project_name = [&] { return _plain(project->name, secrets, PROJECT_NAME_MAX); };
  // A journal of a gigabyte takes longer to number than the budget allows: the count stops at
  // the deadline, so the answer ends here with its reason rather than by the watchdog.
  const auto in_time = [&] { hook::_in_time(clock, deadline); };

  std::optional<ChatTail> found;
  std::string journal;
  std::string head;
  const bool compacted = source == "compact";
  if (compacted) {
    // The chat after a compaction tells itself, once its journal is shown to be its own.
    const std::string kind = current ? talks::detect_format(*current, hint::TAIL) : "";
    std::optional<JournalHead> told;
    if (kind == "claude" || kind == "codex") told = about(*current);
    const std::vector<std::string> inside = told ? told->chats : std::vector<std::string>{};
    if (kind == "claude" || kind == "codex") {
      if (is_own(*current, inside, session)) found = thread(*current, kind, in_time);
    }
    if (!found) {
      row.set("reason", "no-journal");
      return {};
    }
    journal = *current;
    head = text.text("same");
    row.set("of", kind);
  } else {
    // The latest earlier chat of the project or folder with something to tell.
    Latest walk = latest(cfg, folder, project, stamped, current, session, clock, deadline, row);
    std::optional<Candidate> taken;
    while (auto candidate = walk.next()) {
      found = thread(candidate->path, candidate->told.kind, in_time);
      const std::optional<bool> long_chat = found ? is_long(candidate->path) : std::nullopt;
      if (found && long_chat) {
        if (!found->said.empty() || (*long_chat && found->reply)) {
          taken = std::move(candidate);
          break;
        }
        if (*long_chat) {
          row.set("reason", "no-speech");
          return {};
        }
      }
      // A short chat without a request of the person, and a journal that cannot be read, are
      // passed over.
      hook::_in_time(clock, deadline);
    }
    if (taken) {
      journal = taken->path;
      here = taken->told.cwd;
      row.set("of", taken->told.kind);
      const std::string name(display_name(taken->told.kind).value_or(taken->told.kind));
      const std::string when = _spoken_at(*found, taken->when);
      head = project == nullptr ? percent_format(text.text("last"), {name, when})
                                : percent_format(text.text("project"), {project_name(), name, when});
    } else {
      found.reset();
    }
  }

  // The map context, after a compaction and otherwise.
  hook::_in_time(clock, deadline);
  const hook::hint_features::StartContext context =
      map_context(text, cfg, env, folder, project, source, row, secrets, deadline);
  // Map lines belong to a project: the maps head names it. For a folder in no project they
  // are left out rather than told under a head without a name.
  const std::vector<std::string> maps = project != nullptr ? context.map_lines : std::vector<std::string>{};
  const Free free = context.free ? Free::yes : Free::no;

  if (!found || (found->said.empty() && !found->reply)) {
    if (!maps.empty()) {
      std::vector<std::string> lines{percent_format(text.text("maps-head"), {project_name()})};
      lines.insert(lines.end(), maps.begin(), maps.end());
      lines.push_back(_archive_line(text, project, cfg, Free::no, Mapped::yes));
      return _said(lines, row, say);
    }
    row.set("reason", "no-chat");
    if (project != nullptr) {
      row.set("reason", Value());
      return _said({percent_format(text.text("guide-head"), {project_name()}), _archive_line(text, project, cfg, free)},
                   row, say);
    }
    if (context.offer) {
      row.set("reason", Value());
      return _said({*context.offer}, row, say);
    }
    return {};
  }

  // Record ids: 12 digits of the journal id when another journal of the archive shares the
  // first six.
  const std::string short_id = search::path_id(journal);
  const int width = id_width(journal, short_id, stamped, indexed_ids(cfg, env, clock, deadline));
  const auto id_of = [&](const talks::Record& record) { return search::record_id(record, width); };
  row.set("chat", search::path_id(journal, talks::ID_LONG));
  row.set("said", static_cast<std::int64_t>(found->said.size()));
  row.set("files", static_cast<std::int64_t>(found->files.size()));
  row.set("reply", found->reply.has_value());

  std::vector<std::string> lines{head};
  if (compacted) {
    if (!found->said.empty()) {
      const Told& newest = found->said.front();
      lines.push_back(percent_format(text.text("last-ask"),
                                     {_plain(newest.text, secrets, SAID_MAX, Wrapped::yes), id_of(newest.record)}));
    } else {
      lines.push_back(percent_format(text.text("reply"),
                                     {_plain(found->reply->text, secrets, REPLY_MAX), id_of(found->reply->record)}));
    }
    row.set("thread_names", thread_names(base::text::join(lines, "\n")));
    // Masking a long secret list takes time of its own: a thread done too late is not told.
    hook::_in_time(clock, deadline);
    return _said(lines, row, say);
  }

  if (!found->said.empty()) {
    lines.push_back(text.text("said"));
    for (const Told& said : found->said) {
      lines.push_back(
          percent_format(text.text("one"), {_plain(said.text, secrets, SAID_MAX, Wrapped::yes), id_of(said.record)}));
    }
  }
  if (found->reply) {
    lines.push_back(percent_format(text.text("reply"),
                                   {_plain(found->reply->text, secrets, REPLY_MAX), id_of(found->reply->record)}));
  }
  std::vector<std::string> named_files;
  if (!found->files.empty()) {
    const std::vector<FolderMark> folders{{here, ""}, {config::_home(env), std::string(HOME_MARK)}};
    std::vector<std::string> entries;
    for (const Told& file : found->files) {
      named_files.push_back(_file(file.text, folders, secrets));
      entries.push_back(percent_format(text.text("file"), {named_files.back(), id_of(file.record)}));
    }
    lines.push_back(percent_format(text.text("files"), {base::text::join(entries, ", ")}));
  }
  if (!maps.empty()) {
    lines.push_back(percent_format(text.text("maps-head"), {project_name()}));
    lines.insert(lines.end(), maps.begin(), maps.end());
  }
  row.set("thread_names", thread_names(base::text::join(lines, "\n"), named_files));
  const talks::Record& pointed = found->reply ? found->reply->record : found->said.front().record;
  const std::string first = id_of(pointed);
  lines.push_back(_archive_line(text, project, cfg, free, maps.empty() ? Mapped::no : Mapped::yes));
  lines.push_back(is_address(first) ? percent_format(text.text("open-of"), {first}) : text.text("open"));
  if (context.offer) lines.push_back(*context.offer);
  hook::_in_time(clock, deadline);
  return _said(lines, row, say);
}

}  // namespace core::start
