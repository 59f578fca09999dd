// core/connect/connections_record.hpp
//
// The installation record: the program's own note of which assistants the person asked to
// connect, with which launcher command their hooks run, whether the bare command name reaches
// this program, and the receipt of Claude Code's transcript retention (core/connect/connections_retention.hpp).
// It is the file install-connections.json in the program's home folder; shape tests on read,
// a guarded write, a test in advance that it can be written, and adding and dropping
// assistants, the note of the settings files that our own write created, and the lock that
// keeps the refresh of stale hooks out while the record and the settings files are being
// changed. Every operation reads the file anew.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "core/connect/merge.hpp"
#include "core/connect/settings_file.hpp"
#include "platform/fd.hpp"
#include "platform/file_lock.hpp"

namespace core::connect::connections {

inline constexpr std::string_view STATE = "install-connections.json";

// `home`/.talvonix/install-connections.json, not resolved.
std::string state_path(const std::string& home);

// `home`/.talvonix/install-connections.json.lock: held by the uninstall while it takes our
// entries out, and by the refresh while it reads the record and writes the settings files, so
// that a hook running meanwhile never writes back what the uninstall took out.
std::string lock_path(const std::string& home);

// Takes that lock, waiting for it with Wait::yes, only while a record exists: no lock file is
// made for a home where nothing is installed. Gives an empty descriptor when there is no record
// (also when it went while we waited) or, with Wait::no, when another holds the lock. Throws
// the record's read errors (InstallError) before the lock file is made, InstallError
// "lock-foreign" as hold_setup below, and platform::OsError when the lock file cannot be
// opened or locked.
platform::UniqueFd hold(const std::string& home, platform::Wait wait);

// The variable by which the update's worker lends its hold of that lock to the install it
// runs: the worker's process id.
inline constexpr std::string_view LOCK_LENDER = "TALVONIX_SETUP_LOCK_HOLDER";

// The hold of that lock by an install, an uninstall, the hybrid setup or the update's install.
// Letting go with no record standing (nothing is installed, or the run failed before it
// wrote one) removes the lock file, and the program's home folder when that is left empty,
// so that a home where nothing is installed keeps nothing of ours.
class SetupHold {
 public:
  SetupHold() = default;
  SetupHold(std::string home, platform::UniqueFd held);
  SetupHold(SetupHold&&) = default;
  SetupHold& operator=(SetupHold&&) = delete;
  ~SetupHold();

  // The hold an install goes on under when the update's worker lent it its own: that install
  // is the update's, which connects only the assistants the record lists.
  static SetupHold lent();
  bool is_lent() const { return m_lent; }

 private:
  std::string m_home;
  platform::UniqueFd m_held;
  bool m_lent = false;
};

// Takes that lock, waiting for it, whether or not a record exists (the program's home folder
// is made private when missing): one setup run at a time, so that none finds the program
// folder, the kept bundle or the settings half changed by another. Takes nothing while this
// process holds it already for `home`, or when LOCK_LENDER names this process's parent and
// the lock is held. Throws the record's read errors before the lock file is made. A lock file
// that another user left and that this one cannot open is replaced where its folder allows it;
// otherwise throws InstallError "lock-foreign". platform::OsError for the rest.
SetupHold hold_setup(const std::string& home);

// The record's bytes and content; no bytes and an empty object when there is no file. Throws
// InstallError "shape" ("installation" or "retention") for a record of another shape, and
// the strict reader's errors.
connect::ReadFile read(const std::string& home);

// Stores `record` unless it equals what `raw` (the bytes the caller read) holds: a private
// temporary file, synced, moved over the record in one step once the record is seen to still
// hold `raw`, and the folder synced. Throws InstallError "changed" when another writer came
// between; platform::OsError for a failure of the system, the record then as it was.
void write(const std::string& home, const std::optional<std::string>& raw, const base::json::Value& record);

// Nothing when the record can be read and written; throws its read errors, InstallError
// "no-write-settings" when the nearest existing folder of its place takes no new files, and
// "other-owner" when the record, its folder or the folder of dated copies belongs to another
// user than the one running (connect::other_owner).
void preflight(const std::string& home);

// Records `cmd` as the launcher, `short_name` and the assistant `named` among those asked for;
// with no name, those of `among` when given (an update's install), else both.
void enable(const std::string& home, const std::string& cmd, std::optional<std::string_view> named,
            connect::ShortName short_name = connect::ShortName::no,
            const std::optional<std::vector<std::string>>& among = std::nullopt);

// The assistants the record lists, each once, sorted: an install made for an update connects
// only those, never one the person left out or took away (none for an empty list). None when
// there is no record. Throws read()'s errors.
std::optional<std::vector<std::string>> recorded_assistants(const std::string& home);

// Whether the record says Claude Code also got the rules of the bare command name for the
// launcher `cmd`: its "short" when it records `cmd` as the launcher, else no. A missing or
// malformed record says no. Never throws.
connect::ShortName written_short(const std::string& home, std::string_view cmd) noexcept;

// Drops the assistant `named` (and, for Claude Code, the retention receipt; its notes of
// created files go too); with none, removes the record and then the program's home folder
// when that is left empty. The lock file is left to the SetupHold the caller holds, which
// removes it, and the emptied folder, as it lets go.
void disable(const std::string& home, std::optional<std::string_view> named);

// Notes that the settings file `path` of `assistant` did not exist before our write that is
// about to create it, so that the uninstall removes it again when nothing but our entries is
// left in it. Writes the record, which must exist: throws InstallError "changed" when it is gone.
void note_created(const std::string& home, std::string_view assistant, const std::string& path);

// Whether the record `record` notes the settings file at `path` as created by us for `assistant`.
bool was_created(const base::json::Value& record, std::string_view assistant, const std::string& path);

// A whole number of days of at least 1: an integer (no boolean), or a real without fraction.
bool valid_days(const base::json::Value& value);

}  // namespace core::connect::connections
