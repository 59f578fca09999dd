#include "core/release/integrity.hpp"

#include <algorithm>
#include <cerrno>
#include <exception>
#include <mutex>
#include <utility>

#include "base/repr.hpp"
#include "base/text_utf8.hpp"
#include "core/release/program_walk.hpp"
#include "core/release/signed_list.hpp"
#include "platform/entry_status.hpp"
#include "platform/environment.hpp"
#include "platform/fd.hpp"
#include "platform/files.hpp"
#include "platform/os_error.hpp"

namespace core::release {
namespace {

using base::json::Value;

// What reading the list file gave: its text, or that there is none, or that it is unusable.
struct ListText {
  enum class Outcome { text, missing, unreadable } outcome;
  std::string text;
};

ListText read_list(const std::string& folder) {
  const std::filesystem::path path = std::filesystem::path(folder) / NAME;
  try {
    // Non-blocking, so that a FIFO put in the list's place cannot hang the check; a link to
    // a list is followed, as a plain open would.
    const platform::UniqueFd fd = platform::open_entry(path, platform::Links::follow);
    if (platform::entry_status(fd.get(), path).type != platform::EntryType::regular) {
      return {ListText::Outcome::unreadable, {}};
    }
    return {ListText::Outcome::text, platform::read_to_end(fd.get(), path)};
  } catch (const platform::OsError& e) {
    if (e.errnum() == ENOENT) return {ListText::Outcome::missing, {}};  // also: no such folder
    return {ListText::Outcome::unreadable, {}};
  }
}

Value unofficial(std::string_view why) {
  Value result = Value::object();
  result.set("state", "unofficial");
  result.set("why", why);
  return result;
}

Value path_list(std::vector<std::string> paths) {
  // std::string compares as unsigned bytes: UTF-8 byte order, which is code-point order.
  std::sort(paths.begin(), paths.end());
  Value list = Value::array();
  for (std::string& path : paths) list.push_back(std::move(path));
  return list;
}

// Python's "%s" of a value read from JSON: a text as it is, anything else as its repr.
std::string as_shown(const Value* value) {
  if (value == nullptr) return "None";
  if (value->is_string()) return value->as_string();
  return base::py_value_repr(*value);
}

SnapshotEntry snapshot_entry(std::string relative, const std::filesystem::path& path) {
  const platform::EntryStatus status = platform::entry_status(path);
  if (status.type == platform::EntryType::special) {
    throw platform::OsError("unsupported file in program", path, ENOTSUP);
  }
  return SnapshotEntry{std::move(relative), status.mode,     status.device,  status.inode,
                       status.size_bytes,   status.mtime_ns, status.ctime_ns};
}

// The one remembered check of this process, and the lock that guards it.
struct CheckCache {
  std::string folder;
  std::vector<SnapshotEntry> listing;  // taken before that check
  Value result;                        // our own copy
};

struct CheckState {
  std::mutex lock;  // not re-entrant; nothing run under it takes it again
  std::optional<CheckCache> cache;
};

CheckState& check_state() {
  static CheckState state;
  return state;
}

}  // namespace

std::string here() { return platform::resolve_path(platform::self_exe()).parent_path().string(); }

Value check(const std::optional<std::string>& folder) {
  const std::string where = folder ? *folder : here();
  Value result = Value::object();

  const ListText list = read_list(where);
  if (list.outcome == ListText::Outcome::missing) {
    result.set("state", "unsigned");
    result.set("folder", where);
    return result;
  }
  std::optional<std::string> why;
  Value doc;
  if (list.outcome == ListText::Outcome::unreadable || !base::text::is_valid_utf8(list.text)) {
    why = "shape";
  } else {
    try {
      doc = base::json::parse(list.text);  // a leading byte-order mark is a parse error
      why = _signed(doc);
    } catch (const base::json::Error&) {
      why = "shape";
    }
  }
  if (why) {
    result.set("state", "unofficial");
    result.set("why", *why);
    result.set("folder", where);
    return result;
  }

  const base::json::Object& listed = doc.object_at("files")->as_object();
  const base::json::Object there = files(where);
  std::vector<std::string> changed, missing, extra;
  for (const auto& member : listed) {
    const Value* now = there.find(member.key);
    if (now == nullptr) {
      missing.push_back(member.key);
    } else if (!(*now == member.value)) {
      changed.push_back(member.key);
    }
  }
  for (const auto& member : there) {
    if (!listed.contains(member.key)) extra.push_back(member.key);
  }

  const bool is_intact = changed.empty() && missing.empty() && extra.empty();
  result.set("state", is_intact ? "intact" : "changed");
  const Value* release = doc.find("release");
  result.set("release", release ? *release : Value());
  result.set("folder", where);
  if (!changed.empty()) result.set("changed", path_list(std::move(changed)));
  if (!missing.empty()) result.set("missing", path_list(std::move(missing)));
  if (!extra.empty()) result.set("extra", path_list(std::move(extra)));
  return result;
}

std::string line(const Value& found) {
  const std::string* state = found.string_at("state");
  if (state != nullptr && *state == "intact") {
    const Value* release = found.find("release");
    if (release == nullptr || release->is_null()) {
      return "the program matches its signed list of files, which names no release";
    }
    return "the program matches its signed release " + as_shown(release);
  }
  if (state != nullptr && *state == "changed") {
    std::vector<std::string> names;
    for (const char* key : {"changed", "missing", "extra"}) {
      const base::json::Array* list = found.array_at(key);
      if (list == nullptr) continue;
      for (const Value& name : *list) names.push_back(as_shown(&name));
    }
    std::string shown;
    for (std::size_t i = 0; i < names.size() && i < 3; ++i) {
      if (i > 0) shown += ", ";
      shown += names[i];
    }
    if (names.size() > 3) shown += ", ...";
    return "files of the program differ from the release (" + std::to_string(names.size()) + ": " + shown +
           ") - run: talvonix repair";
  }
  if (state != nullptr && *state == "unofficial") {
    return "not an official Talvonix bundle: its list of files is not signed by Talvonix (" +
           as_shown(found.find("why")) + ")";
  }
  return "no signed list of files: a copy of the source or a bundle made before the lists";
}

std::vector<SnapshotEntry> _snapshot(const std::string& folder) {
  std::vector<SnapshotEntry> listing;
  listing.push_back(snapshot_entry(".", folder));
  walk_program(folder, Unlistable::fail,
               [&](const std::string& relative, const std::filesystem::path& path, platform::FileKind) {
                 listing.push_back(snapshot_entry(relative, path));
               });
  return listing;
}

Value cached_check(const std::optional<std::string>& folder) {
  const std::string where = folder ? platform::resolve_path(*folder).string() : here();
  CheckState& state = check_state();
  const std::lock_guard<std::mutex> guard(state.lock);
  // Every error below becomes "unreadable". Only std::exception is caught: an exit request
  // (base::ExitRequest) derives from nothing and passes, as do a thread's cancellation and
  // whatever else is not an error.
  try {
    std::vector<SnapshotEntry> before = _snapshot(where);
    if (state.cache && state.cache->folder == where && state.cache->listing == before) {
      return state.cache->result;  // a copy: the caller cannot reach what is remembered
    }
    Value result = check(where);
    if (_snapshot(where) != before) return unofficial("changed-during-check");
    state.cache = CheckCache{where, std::move(before), result};
    return result;
  } catch (const std::exception&) {
    state.cache.reset();
    return unofficial("unreadable");
  }
}

}  // namespace core::release
