#include "core/hook/hint_log.hpp"

#include <cstdio>
#include <string>

#include "base/path_text.hpp"
#include "base/text_utf8.hpp"
#include "platform/append_line.hpp"
#include "platform/clock.hpp"
#include "platform/file_lock.hpp"
#include "platform/files.hpp"

namespace core::hook {
namespace {

constexpr std::string_view CURRENT = "log.jsonl";
constexpr std::string_view PREVIOUS = "log.1.jsonl";
// Guards the rotation only; appending takes no lock.
constexpr std::string_view ROTATION_LOCK = "log.jsonl.lock";

// The local time now to whole seconds, without a zone: "2024-05-01T09:30:00".
std::string local_now() {
  const platform::LocalTime t = platform::local_time(static_cast<std::int64_t>(platform::wall_ns() / 1'000'000'000));
  char out[40];
  std::snprintf(out, sizeof out, "%04d-%02d-%02dT%02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute, t.second);
  return out;
}

// Moves the current file over the previous one when it is above `limit`. Two writers may both
// see a large file; without the lock the second would move the fresh file, a row or two long,
// over the generation the first had just kept. So the move happens under the lock, after a
// second look at the size, and a writer that finds the lock held leaves the rotation to the
// holder. Every failure just skips the rotation.
void rotate_if_large(const std::string& folder, std::uint64_t limit) {
  const std::string current = base::path_text::join(folder, CURRENT);
  try {
    if (platform::file_info(current).size_bytes <= limit) return;
    const platform::UniqueFd lock =
        platform::open_lock_file(base::path_text::join(folder, ROTATION_LOCK), platform::Access::owner_only);
    if (!platform::try_lock(lock.get())) return;
    if (platform::file_info(current).size_bytes <= limit) return;  // rotated meanwhile
    platform::rename_file(current, base::path_text::join(folder, PREVIOUS));
  } catch (const std::exception&) {
    // no size (no file yet), no lock file or a failed move: the row still goes to the current file
  }
}

}  // namespace

void write_log(const config::Config* cfg, const base::json::Value& row, std::optional<std::uint64_t> limit,
               std::string_view folder) {
  if (cfg == nullptr) return;
  try {
    if (!row.is_object()) return;
    // The whole line is made before the file is touched: a row that cannot be written leaves
    // nothing behind.
    base::json::Object line;
    line.reserve(row.as_object().size() + 1);
    line.set("ts", local_now());
    for (const auto& [key, value] : row.as_object()) line.set(key, value);
    base::json::DumpOptions options;
    options.ensure_ascii = false;
    // A lone surrogate has no UTF-8 form; the log has always shown it as "?".
    const std::string text =
        base::text::replace_lone_surrogates(base::json::dump(base::json::Value(std::move(line)), options), "?");

    const std::string where = base::path_text::join(cfg->data_dir, folder);
    config::private_folder(where);
    rotate_if_large(where, limit.value_or(LOG_LIMIT));
    // A row cut off by a writer that died in mid-write is ended first, so this one is kept.
    platform::append_line(base::path_text::join(where, CURRENT), text, platform::Access::normal,
                          platform::CutLine::end_first);
  } catch (...) {
    // The log is a record of the hint, never a reason for it to fail: the row is lost.
  }
}

}  // namespace core::hook
