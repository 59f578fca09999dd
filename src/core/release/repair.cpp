#include "core/release/repair.hpp"

#include <algorithm>
#include <set>
#include <stdexcept>
#include <vector>

#include "base/path_text.hpp"
#include "core/config/config.hpp"
#include "core/connect/connections_record.hpp"
#include "core/connect/install_texts.hpp"
#include "core/release/integrity.hpp"
#include "core/release/kept_bundle.hpp"
#include "core/release/signed_list.hpp"
#include "core/release/tree.hpp"
#include "platform/clock.hpp"
#include "platform/copy_file.hpp"
#include "platform/environment.hpp"
#include "platform/faults.hpp"
#include "platform/files.hpp"
#include "platform/member_write.hpp"
#include "platform/os_error.hpp"
#include "platform/owned_folder.hpp"

namespace core::release {
namespace {

// The work folder of one repair, in the temporary folder: this and a random part.
constexpr std::string_view WORK_PREFIX = "talvonix-repair-";

using base::json::Array;
using base::json::Object;
using base::json::Value;

constexpr std::string_view NO_COPY = "no official copy was kept by the install: run the install of this release again";
constexpr std::string_view DAMAGED =
    "the copy kept by the install is damaged or not a bundle of Talvonix: run the install of this release again";
constexpr std::string_view NOT_OFFICIAL = "the copy to repair from is not an official whole release";

// A change of the program folder under the repair's feet: it stops the repair like a failure
// of the system.
class Stopped : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

Value refused(std::string_view error) {
  Object answer;
  answer.set("repaired", false);
  answer.set("error", error);
  return Value(std::move(answer));
}

// A release as the refusal names it: the text itself, or the JSON form of anything else.
std::string shown(const Value* release) {
  if (release == nullptr || release->is_null()) return "None";
  return release->is_string() ? release->as_string() : base::json::dump(*release);
}

std::string state_of(const Value& found) {
  const std::string* state = found.string_at("state");
  return state == nullptr ? "" : *state;
}

std::string stamp(std::int64_t unix_seconds) {
  const platform::LocalTime t = platform::local_time(unix_seconds);
  char text[32];
  std::snprintf(text, sizeof text, "%04d%02d%02d-%02d%02d%02d", t.year, t.month, t.day, t.hour, t.minute, t.second);
  return text;
}

std::string joined(const std::string& root, const std::vector<std::string>& parts) {
  std::string path = root;
  for (const std::string& part : parts) path = base::path_text::join(path, part);
  return path;
}

bool exists_here(const std::string& path) {
  return platform::file_kind(path, platform::Links::no_follow) != platform::FileKind::missing;
}

bool is_real_folder(const std::string& path) {
  return platform::file_kind(path, platform::Links::no_follow) == platform::FileKind::folder;
}

// Moves the folder `from` to `to`. When `to` is a folder already (files of `from` were set
// aside there first), what is left in `from` joins it, entry by entry, and `from` goes.
void move_folder(const std::string& from, const std::string& to) {
  if (!exists_here(to)) {
    platform::rename_file(from, to);
    return;
  }
  const platform::DirListing listing = platform::list_folder(from);
  if (listing.error) throw *listing.error;
  for (const platform::DirEntry& entry : listing.entries) {
    const std::string inner = base::path_text::join(from, entry.name);
    const std::string there = base::path_text::join(to, entry.name);
    if (entry.kind == platform::FileKind::folder && is_real_folder(there)) {
      move_folder(inner, there);
    } else {
      // Never over a file set aside earlier.
      std::string free = there;
      for (int n = 2; exists_here(free); ++n) free = there + "-" + std::to_string(n);
      platform::rename_file(inner, free);
    }
  }
  platform::remove_empty_folder(from);
}

// The first free "repair-<stamp>" folder in the copies folder: a run in the same second as an
// earlier one gets "-2", "-3", ..., so no set-aside file of that run is ever replaced.
std::string free_aside(const std::string& home, std::int64_t now_s) {
  const std::string base = base::path_text::join(connect::copies_folder(home), "repair-" + stamp(now_s));
  std::string aside = base;
  for (int n = 2; exists_here(aside); ++n) aside = base + "-" + std::to_string(n);
  return aside;
}

Value work(const std::string& dest, const std::optional<std::string>& given, const std::string& home,
           std::int64_t now_s, const std::string& work_folder) {
  const Value installed = check(dest);
  const Value* ours = installed.find("release");
  // Where the official files come from: the copy given, else the kept bundle, or the one an
  // install killed between its swap and the bundle's move left beside it (NEXT) when that is
  // of the program's release.
  std::string official;
  Value source;
  bool from_next = false;
  if (given) {
    official = *given;
    source = check(official);
  } else {
    std::optional<Value> first;
    for (const std::string_view name : {BUNDLE, NEXT}) {
      const std::string bundle = base::path_text::join(saved_folder(dest), name);
      if (platform::file_kind(bundle) != platform::FileKind::regular) continue;
      const std::string unpacked = base::path_text::join(work_folder, name);
      platform::make_folders(unpacked);
      const Value found =
          _unpack(bundle, unpacked) ? check(base::path_text::join(unpacked, "talvonix")) : refused(DAMAGED);
      const Value* theirs = found.find("release");
      const bool is_ours = state_of(found) == "intact" &&
                           (ours == nullptr || ours->is_null() || (theirs != nullptr && *ours == *theirs));
      if (!first || is_ours) {
        first = found;
        official = base::path_text::join(unpacked, "talvonix");
        from_next = name == NEXT;
      }
      if (is_ours) break;
    }
    if (!first) return refused(NO_COPY);
    platform::faults::point("repair.unpacked");
    if (first->find("repaired") != nullptr) return *first;
    source = *first;
  }
  if (state_of(source) != "intact") {
    Value answer = refused(NOT_OFFICIAL);
    answer.set("copy", source);
    return answer;
  }
  const Value* theirs = source.find("release");
  if (ours != nullptr && !ours->is_null() && (theirs == nullptr || !(*ours == *theirs))) {
    return refused("the copy is release " + shown(theirs) + ", the program is " + shown(ours) + ": update instead");
  }
  // The program stands at the release of the bundle its install left aside: that one is the
  // kept bundle from now on.
  if (from_next) take_next(dest);

  const Object want = files(official);
  const Object have = files(dest);
  std::vector<std::string> moved;
  for (const auto& [name, value] : have) {
    const Value* wanted = want.find(name);
    if (wanted == nullptr || !(*wanted == value)) moved.push_back(name);
  }
  std::sort(moved.begin(), moved.end());
  const std::set<std::string> going(moved.begin(), moved.end());
  std::vector<std::string> put;
  for (const auto& [name, value] : want) {
    if (!have.contains(name) || going.contains(name)) put.push_back(name);
  }
  std::sort(put.begin(), put.end());

  // Before anything changes: every name stays inside the program, and no link or file stands
  // where a folder is needed unless it is itself set aside.
  std::vector<std::string> names = moved;
  names.insert(names.end(), put.begin(), put.end());
  names.emplace_back(NAME);
  for (const std::string& name : names) {
    const auto parts = _parts(name);
    if (!parts) return refused("a name in the program leads out of it: " + name);
    std::string path = dest;
    std::string inside;
    for (std::size_t i = 0; i + 1 < parts->size(); ++i) {
      path = base::path_text::join(path, (*parts)[i]);
      inside = inside.empty() ? (*parts)[i] : inside + "/" + (*parts)[i];
      const bool is_in_the_way = _link(path) || (exists_here(path) && !is_real_folder(path));
      if (is_in_the_way && !going.contains(inside)) {
        return refused("the program holds a link or a file where a folder should be: " + inside +
                       " - nothing was changed");
      }
    }
  }

  const std::string aside = free_aside(home, now_s);
  auto stay_inside = [&](const std::string& name, const std::vector<std::string>& parts) {
    if (!_real_folders(dest, parts)) throw Stopped("a link appeared in the program while it was repaired: " + name);
  };
  for (const std::string& name : std::vector<std::string>(moved)) {
    const std::vector<std::string> parts = *_parts(name);
    stay_inside(name, parts);
    const std::string program = joined(dest, parts);
    const std::string kept = joined(aside, parts);
    platform::make_folders(base::path_text::dirname(kept));
    unlock(program);
    platform::rename_file(program, kept);
  }
  std::vector<std::string> back = put;
  back.emplace_back(NAME);
  for (const std::string& name : back) {
    const std::vector<std::string> parts = *_parts(name);
    stay_inside(name, parts);
    const std::string program = joined(dest, parts);
    const std::string from = joined(official, parts);
    platform::make_folders(base::path_text::dirname(program));
    if (is_real_folder(program)) {
      const std::string kept = joined(aside, parts);
      platform::make_folders(base::path_text::dirname(kept));
      move_folder(program, kept);
      moved.push_back(name);
    } else if (exists_here(program)) {
      unlock(program);
      platform::remove_file(program);
    }
    const Value* value = want.find(name);
    if (value != nullptr && value->as_string().starts_with("link:")) {
      platform::make_symlink(value->as_string().substr(5), program);
    } else {
      platform::copy_file(from, program);
    }
  }
  lock(dest);
  const Value after = check(dest);

  Object done;
  done.set("repaired", state_of(after) == "intact");
  done.set("release", theirs != nullptr ? *theirs : Value());
  done.set("put_back", Array(put.begin(), put.end()));
  done.set("set_aside", Array(moved.begin(), moved.end()));
  done.set("aside", moved.empty() ? Value() : Value(aside));
  done.set("now", state_of(after));
  return Value(std::move(done));
}

Value stopped(const std::string& dest, const std::string& why) {
  Object answer;
  answer.set("repaired", false);
  answer.set("error", "the repair stopped: " + why);
  answer.set("now", state_of(check(dest)));
  return Value(std::move(answer));
}

}  // namespace

Value repair(const std::string& dest, const std::optional<std::string>& official,
             const std::optional<std::string>& home, const std::optional<std::int64_t>& now_s) {
  const std::string person = home && !home->empty() ? *home : config::_home(platform::env_snapshot());
  const std::int64_t now = now_s ? *now_s : platform::wall_ns() / 1'000'000'000;
  // A repair killed midway left its work folder, a whole unpacked program: a later repair
  // clears every one whose repair is no longer running, then holds its own the same way.
  platform::remove_abandoned_folders(platform::temp_root(), WORK_PREFIX,
                                     [](const std::filesystem::path& left) { remove_tree(left.string()); });
  const platform::OwnedFolder held(platform::temp_root(), WORK_PREFIX);
  const std::string work_folder = held.path().string();
  Value answer;
  try {
    try {
      answer = work(dest, official, person, now, work_folder);
    } catch (const platform::OsError& e) {
      answer = stopped(dest, platform::python_os_error_str(e));
    } catch (const Stopped& e) {
      answer = stopped(dest, e.what());
    }
  } catch (...) {
    remove_tree(work_folder);
    throw;
  }
  remove_tree(work_folder);
  return answer;
}

Value repair_held(const std::string& dest, const std::optional<std::string>& official) {
  std::optional<connect::connections::SetupHold> held;
  try {
    held.emplace(connect::connections::hold_setup(config::_home(platform::env_snapshot())));
  } catch (const connect::InstallError&) {
  } catch (const platform::OsError&) {
  }
  return repair(dest, official);
}

}  // namespace core::release
