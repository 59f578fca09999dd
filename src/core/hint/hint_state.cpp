#include "core/hint/hint_state.hpp"

#include <algorithm>
#include <exception>

#include "base/digest.hpp"
#include "base/json.hpp"
#include "base/path_text.hpp"
#include "base/text_utf8.hpp"
#include "core/hint/record_keys.hpp"
#include "core/store/filelock.hpp"
#include "platform/clock.hpp"
#include "platform/file_lock.hpp"
#include "platform/files.hpp"
#include "platform/os_error.hpp"
#include "platform/replace_file.hpp"

namespace core::hint {

namespace {

constexpr std::size_t SAFE_MAX = 80;     // characters of a chat id that names a file as it is
constexpr std::size_t SAFE_DIGITS = 16;  // hex digits of the digest that names any other
constexpr std::int64_t WAIT_MS = 10;     // between two attempts at a busy lock

bool is_safe_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
}

std::string state_folder(const config::Config& cfg) { return base::path_text::join(cfg.data_dir, "recall", "state"); }

std::string lock_path(const std::string& path) { return path + ".lock"; }

// Whether `path` still names the file open as `fd`: a sweep may have deleted an old lock
// file between our open and our lock, and a lock on a deleted file guards nothing.
bool is_still_at(int fd, const std::string& path) {
  try {
    const auto held = platform::file_info(fd, path);
    // Followed as the open followed it: a link here must not read as a swept file forever.
    const auto named = platform::file_info(path, platform::Links::follow);
    return held.device == named.device && held.inode == named.inode;
  } catch (const platform::OsError&) {
    return false;
  }
}

// The file's bytes when it is a regular file of at most STATE_MAX bytes; none otherwise. It
// reads at most one byte more than the limit, so a file that grows meanwhile costs nothing.
// A fifo or device at the path would block or never end, so only a regular file is opened.
std::optional<std::string> read_bounded(const std::string& path) {
  if (platform::file_kind(path) != platform::FileKind::regular) return std::nullopt;
  const platform::UniqueFd fd = platform::open_read(path);
  std::string bytes;
  char buffer[64 * 1024];
  while (bytes.size() <= STATE_MAX) {
    const std::size_t got = platform::read_some(fd.get(), buffer, sizeof buffer, path);
    if (got == 0) break;
    bytes.append(buffer, got);
  }
  if (bytes.size() > STATE_MAX) return std::nullopt;
  return bytes;
}

std::vector<std::string> texts_of(const base::json::Array& items) {
  std::vector<std::string> texts;
  for (const auto& item : items) {
    if (item.is_string()) texts.push_back(item.as_string());
  }
  return texts;
}

}  // namespace

std::string _safe(std::string_view session) {
  if (!session.empty() && session.size() <= SAFE_MAX && std::all_of(session.begin(), session.end(), is_safe_char)) {
    return std::string(session);
  }
  const std::string bytes = base::text::replace_lone_surrogates(session, "?");
  return "x-" + base::digest::hex_digest(base::digest::Algorithm::sha1, bytes).substr(0, SAFE_DIGITS);
}

std::string _state_path(const config::Config& cfg, std::string_view assistant, std::string_view session) {
  const std::string name = std::string(assistant.empty() ? "any" : assistant) + "-" + _safe(session) + ".json";
  return base::path_text::join(state_folder(cfg), name);
}

platform::UniqueFd _hold(const std::string& path, const hook::Clock& clock, double deadline) {
  const std::string lock = lock_path(path);
  platform::UniqueFd fd;
  try {
    config::private_folder(base::path_text::dirname(path));
    fd = platform::open_lock_file(lock, platform::Access::owner_only);
  } catch (const platform::OsError&) {
    return {};
  }
  while (true) {
    if (store::filelock::acquire(fd.get(), store::filelock::Blocking::no)) {
      if (is_still_at(fd.get(), lock)) break;
      // Swept away under us: lock the file that the path names now, while there is time.
      hook::_in_time(clock, deadline);
      try {
        fd = platform::open_lock_file(lock, platform::Access::owner_only);
      } catch (const platform::OsError&) {
        return {};
      }
      continue;
    }
    hook::_in_time(clock, deadline);
    platform::sleep_ms(WAIT_MS);
  }
  try {
    platform::touch(fd.get(), lock);
  } catch (const platform::OsError&) {
    // best effort: the times only keep a lock file in use from the sweep
  }
  return fd;
}

ChatHintState _read_state(const std::string& path) {
  try {
    const auto bytes = read_bounded(path);
    if (!bytes || !base::text::is_valid_utf8(*bytes)) return {};
    const base::json::Value data = base::json::parse(*bytes);
    if (!data.is_object()) return {};
    ChatHintState state;
    if (const std::string* compact = data.string_at("compact"); compact && _is_time(*compact)) {
      state.compact = *compact;
    }
    if (const base::json::Value* covered = data.find("covered"); covered && !covered->is_null()) {
      // A list of ids or nothing; any other value means the file is not ours to read.
      if (!covered->is_array()) return {};
      state.covered = texts_of(covered->as_array());
    }
    if (const base::json::Value* told = data.object_at("told")) {
      for (const auto& member : told->as_object()) {
        if (member.value.is_array()) state.told.put(member.key, texts_of(member.value.as_array()));
      }
    }
    return state;
  } catch (const std::exception&) {
    return {};
  }
}

void _write_state(const std::string& path, const ChatHintState& state) {
  try {
    config::private_folder(base::path_text::dirname(path));
    base::json::Array covered;
    const std::size_t skipped = state.covered.size() > COVERED_MAX ? state.covered.size() - COVERED_MAX : 0;
    covered.reserve(state.covered.size() - skipped);
    for (std::size_t i = skipped; i < state.covered.size(); ++i) covered.emplace_back(state.covered[i]);
    base::json::Object told;
    const auto& entries = state.told.items();
    const std::size_t dropped = entries.size() > TOLD_MAX ? entries.size() - TOLD_MAX : 0;
    for (std::size_t i = dropped; i < entries.size(); ++i) {
      base::json::Array scopes(entries[i].second.begin(), entries[i].second.end());
      told.set(entries[i].first, base::json::Value(std::move(scopes)));
    }
    base::json::Object data;
    data.set("compact", base::json::Value(state.compact));
    data.set("covered", base::json::Value(std::move(covered)));
    data.set("told", base::json::Value(std::move(told)));
    base::json::DumpOptions options;
    options.ensure_ascii = false;
    const std::string text = base::json::dump(base::json::Value(std::move(data)), options);
    // A lone surrogate (from a "\ud800" escape in a question) has no UTF-8 form; rather than
    // leave a file the reader refuses, keep the one there.
    if (!base::text::is_valid_utf8(text)) return;
    // Not synced: two fsyncs under the chat's lock took most of a second on a busy disk and
    // sent the chat's other questions out of time. A crash loses at most this write, and the
    // next question then repeats a hint.
    platform::replace_file(path, text, platform::Access::owner_only, platform::Durability::not_synced);
  } catch (const std::exception&) {
    // the memory of this question is lost; the previous state file stays as it was
  }
}

std::size_t _sweep(const std::string& folder, double edge_seconds) {
  const auto listing = platform::list_folder(folder, platform::Links::no_follow, [](std::string_view) { return true; });
  std::size_t deleted = 0;
  for (const auto& entry : listing.entries) {
    if (entry.kind == platform::FileKind::folder || !entry.info) continue;
    if (static_cast<double>(entry.info->mtime_ns) / 1e9 >= edge_seconds) continue;
    try {
      platform::remove_file(base::path_text::join(folder, entry.name));
      ++deleted;
    } catch (const platform::OsError&) {
      // gone meanwhile, or not ours to delete: the next sweep tries again
    }
  }
  return deleted;
}

std::size_t sweep(const config::Config& cfg, double days) {
  return _sweep(state_folder(cfg), platform::wall_seconds() - days * 86'400);
}

}  // namespace core::hint
