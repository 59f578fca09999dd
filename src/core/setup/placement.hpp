// core/setup/placement.hpp
//
// The program folder of the installed copy: whether a folder holds this program, which
// release it carries, and the swap that puts a new copy at its place. The new copy is built
// whole in a sibling folder ".talvonix-new-*" first, then one exchange of names
// (platform::exchange_paths) puts it at the path and the earlier copy where it was built, so
// that the path shows the old copy or the new one at every moment, never nothing and never a
// half-copied tree; only a file system without the exchange takes two renames through
// ".talvonix-old-*". The earlier copy stays aside until the new one has passed the caller's
// check and is put back when it does not. Swap folders that a killed run left behind go at
// the next placement. Every file of a placed copy is left read-only (core/release/tree.hpp
// lock). The places themselves come from core/setup/places.hpp.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace core::setup {

// The bytes that open the own initialisation file of the script form's package, by which an
// older script-form copy is still recognised as ours.
inline constexpr std::string_view OWN = "\"\"\"Talvonix: memory for AI";
static_assert(OWN.size() == 26);
// The most characters a release text (number and suffix) may have.
inline constexpr std::size_t RELEASE_LONG = 40;
// How long a rename of a program folder refused as busy is tried again, and how often.
inline constexpr std::int64_t RENAME_WAIT_MS = 5'000;
inline constexpr std::int64_t RENAME_STEP_MS = 200;
// The name openings of the two swap folders, beside the program folder.
inline constexpr std::string_view NEW_BOX = ".talvonix-new-";
inline constexpr std::string_view OLD_BOX = ".talvonix-old-";

// The release of a program folder: its text as written ("2.1.0-rc.1") and, for a release
// without a suffix, its number parts with trailing zero parts dropped (1.2.0 gives 1, 2).
// A part is kept as its decimal digits without leading zeros ("0" for zero), so that a part
// of any length stays exact; compare two readings with older().
struct Release {
  std::string text;
  std::optional<std::vector<std::string>> parts;
};

// True when the number parts `now` are smaller than `was`, element by element as whole
// numbers, a shorter sequence that is a prefix of the longer one being the smaller.
bool older(const std::vector<std::string>& now, const std::vector<std::string>& was);

// True when `folder` is a native bundle (bundle::metadata gives a marker) or its "__init__"
// file begins with OWN; false otherwise, also for a missing or unreadable folder or file.
bool _is_ours(const std::string& folder);

// The release of the program in `folder`: from the bundle marker's "release", else from the
// version line in the first 4096 bytes of its "__init__" file; none when there is no readable
// version line or the release text is longer than RELEASE_LONG. Never throws for file errors.
std::optional<Release> release(const std::string& folder);

// The file set of `folder`: every file below it (relative path to whole content), folders
// named "__pycache__" not entered. A link is an entry whose content is "link:" and the link's
// text, never followed, so that a changed link counts as a change. A folder that cannot be
// listed gives no entries; a file that cannot be read throws platform::OsError.
std::map<std::string, std::string> _files(const std::string& folder);

// Renames `source` to `target`, which must not exist (platform::rename_new). A refusal as
// busy (EBUSY, ETXTBSY) is tried again every RENAME_STEP_MS until RENAME_WAIT_MS after the
// first try and then thrown; every other error, a permission refusal included, is thrown at
// once. Throws platform::OsError.
void _rename(const std::string& source, const std::string& target);

// A swap that failed and whose undoing failed too: what() names the first failure, every
// failure of the undoing, and where the earlier copy was left when it could not be put back
// (that copy is never deleted).
class PlaceError : public std::runtime_error {
 public:
  explicit PlaceError(const std::string& text) : std::runtime_error(text) {}
};

// Puts a copy of the program folder `source` at `dest`. Gives false when `dest` already held
// the same file set (only the read-only marks are put back; `before` and `check` do not run),
// true when a new copy was put in place, read-only. The new copy is built whole in a sibling
// folder first: files with their content, permission bits and times, links copied as links,
// "__pycache__" left out. When something stood at `dest`, `before` runs right before the
// exchange. `check` (when given) runs once the new copy stands at `dest`; when it throws,
// the earlier copy is exchanged back before its exception goes on.
// The swap folders are removed before returning (best effort); the earlier copy only after
// the new one has passed `check`. Whenever `dest` ends holding this program (false or true),
// swap folders of earlier runs go too (drop_swap_leftovers).
// Throws InstallError("foreign", {dest}) when something not ours stands at `dest` (nothing is
// touched), InstallError("busy", {dest, reason}) when the earlier copy stays busy past
// RENAME_WAIT_MS (`dest` unchanged), PlaceError when the undoing of a failed swap fails too,
// else the error of the failing step (platform::OsError, or what `before` / `check` threw).
bool place(const std::string& source, const std::string& dest, const std::function<void()>& before = {},
           const std::function<void()>& check = {});

// Removes every folder in `parent` whose name opens with NEW_BOX or OLD_BOX, what a killed
// placement left, one of them perhaps holding the copy it replaced, or with GONE_PREFIX, a
// program folder a killed removal had set aside (core/setup/later_removal.hpp). Only a setup
// run calls it, under the setup lock (core/connect/connections_record.hpp hold_setup): the run that made
// such a folder has ended, and a later removal still at one only wants it gone too. Best
// effort: a folder that cannot be removed stays, and a `parent` that cannot be listed is left
// as it is.
void drop_swap_leftovers(const std::string& parent);

// The name ending of the hybrid build's profile marker, beside its program folder, which is
// this road's program folder too.
inline constexpr std::string_view HYBRID_MARKER_SUFFIX = ".vuziru.json";

// Clears what killed setup runs of either edition left around the program folder `dest` and
// the launcher `launcher`: the swap folders (drop_swap_leftovers), the notices' temporary
// files, and the temporary files of the launcher, of the hybrid's profile marker and of the
// kept bundle that no live writer holds. Install and uninstall of both editions run it under the setup lock, so
// that an uninstall leaves nothing that only a next install would have cleared. Best effort:
// never throws platform::OsError.
void sweep_leftovers(const std::string& dest, const std::string& launcher);

}  // namespace core::setup
