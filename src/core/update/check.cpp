/*
 * Decides what one update check does and carries it out, handing back a state record. Control runs
 * through gates that each may end the call: the channel, the integrity of the program, the answer
 * of the site, and whether installing is allowed. Past them, a private workspace receives the
 * download, the unpacked bundle and a copy of the former program, so nothing installed is touched
 * until the new bundle has been verified. The new bundle and the copy are both installed by
 * running their own entry, and success is judged by reading the program folder again.
 */
#include "core/update/check.hpp"

#include "base/path_text.hpp"
#include "base/text_utf8.hpp"
#include "core/bundle/native.hpp"
#include "core/connect/connections_record.hpp"
#include "core/release/integrity.hpp"
#include "core/release/repair.hpp"
#include "core/release/tree.hpp"
#include "core/setup/later_removal.hpp"
#include "core/setup/places.hpp"
#include "core/update/requests.hpp"
#include "core/update/unpack.hpp"
#include "core/update/updates.hpp"
#include "platform/clock.hpp"
#include "platform/copy_file.hpp"
#include "platform/environment.hpp"
#include "platform/files.hpp"
#include "platform/os_error.hpp"
#include "platform/owned_folder.hpp"
#include "platform/process.hpp"
#include "platform/tree_ops.hpp"

namespace core::update {

namespace {

namespace path_text = base::path_text;
using base::json::Value;

// A verdict without a "state" reads as the empty string, so it counts as not intact.
bool is_intact(const std::string& folder) {
  return base::json::string_or_empty(release::cached_check(folder), "state") == "intact";
}

// A marker without a string "edition" counts as "pro". The installed and the downloaded bundle
// both pass through here, so two markers that lack it compare equal.
std::string edition_of(const Value& marker) {
  const std::string* edition = marker.string_at("edition");
  return edition == nullptr ? std::string("pro") : *edition;
}

// Lets the bundle folder `bundle` install itself, its output dropped, under the setup lock
// this process holds and lends it: an install under a lent hold connects only the assistants
// the installation record lists.
bool install(const std::string& bundle) {
  const std::vector<std::string> argv{path_text::join(bundle, bundle::entry_name()), "install"};
  try {
    platform::Environment env = platform::env_snapshot();
    // The lender is named by this process's id, put into a copy of the environment that only the
    // child receives. Without it the child would not know that the setup lock is held on its
    // behalf.
    env[std::string(connect::connections::LOCK_LENDER)] = std::to_string(platform::process_id());
    const platform::RunResult ran = platform::run(argv, "", INSTALL_LIMIT_MS, env);
    // A timeout, a nonzero exit and a failed start give the same false; the caller goes on to
    // putting the former program back in each case.
    return !ran.timed_out && ran.exit_code == 0;
  } catch (const platform::OsError&) {
    return false;  // it could not be started
  }
}

// Whether the folder holds exactly this release and is intact. An exit code of 0 from an installer
// does not prove that, so the check asks here after running one.
bool matches(const std::string& root, const std::string& number) {
  const std::optional<Value> marker = bundle::metadata(root);
  if (!marker) return false;
  const std::string* release = marker->string_at("release");
  return release != nullptr && *release == number && is_intact(root);
}

// Encodes a query value as a form does: letters, digits and "_.-~" stay, a space becomes "+", any
// other byte "%" and two hex digits. "a b/é" gives "a+b%2F%C3%A9", as the slash is byte 2F and the
// é two bytes in UTF-8. The loop variable is unsigned so that bytes from 80 up give an index
// within HEX.
std::string form_encoded(std::string_view text) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string out;
  for (const unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
        c == '-' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(HEX[c >> 4]);
      out.push_back(HEX[c & 15]);
    }
  }
  return out;
}

}  // namespace

void remove_leftover_workspaces(const config::Config& cfg) {
  platform::remove_abandoned_folders(folder(cfg), WORKSPACE_PREFIX,
                                     [](const std::filesystem::path& left) { release::remove_tree(left.string()); });
}

Workspace::Workspace(const config::Config& cfg) {
  // Runs before this check's own folder exists, so the sweep cannot meet it.
  remove_leftover_workspaces(cfg);
  m_held = platform::OwnedFolder(folder(cfg), WORKSPACE_PREFIX);
  m_path = m_held.path().string();
}

// The body runs before m_held is destroyed, so the folder is still held while its contents go. An
// exception leaving a destructor would end the process, hence the catch.
Workspace::~Workspace() {
  try {
    (void)setup::_remove_program(m_path);
  } catch (const std::exception&) {
    // best effort: what stays is our own temporary folder, and the call's outcome stands
  }
}

std::string installed_root() {
  return path_text::join(setup::native_base(platform::env_snapshot()), "program", "talvonix");
}

// A person's install needs only `apply`; an automatic run also needs the mode "auto", and a
// missing mode counts as not "auto".
bool may_install(const Value& channel, bool apply, bool automatic) {
  const std::string* mode = channel.string_at("mode");
  return apply && (!automatic || (mode != nullptr && *mode == "auto"));
}

Value latest(const Value& channel, std::string_view edition) {
  std::string body;
  request(channel, "/updates/latest?edition=" + form_encoded(edition) + "&platform=" + form_encoded(target()),
          [&](std::string_view block) {
            // The size of body stays at or below ANSWER_LIMIT, so the subtraction cannot wrap. A
            // longer answer is cut there, and then fails to parse unless the part kept is JSON by
            // itself.
            body.append(block.substr(0, ANSWER_LIMIT - body.size()));
            return body.size() < ANSWER_LIMIT;
          });
  Value answer = base::json::parse(base::text::decode_utf8(body, base::text::Errors::strict));
  if (!answer.is_object()) throw base::json::TypeError("the update answer is not a JSON object");
  return answer;
}

Value check(const config::Config& cfg, bool apply, bool automatic, const std::optional<std::string>& root) {
  const Value channel = read(cfg, ACCOUNT);
  if (!base::json::truthy(channel))
    return state_record("not-connected", "Sign in on the site and use its installation command.");
  const std::string* mode = channel.string_at("mode");
  // The mode "off" silences the automatic run alone; a check asked for by a person goes on.
  if (automatic && mode != nullptr && *mode == "off") return state_record("off");
  const std::string program = root ? *root : release::here();
  const bool may = may_install(channel, apply, automatic);

  // The program always runs as its built executable here, so its integrity is always asked.
  const Value integrity = release::cached_check(program);
  if (base::json::string_or_empty(integrity, "state") != "intact") {
    const std::string* why = integrity.string_at("why");
    // An "unreadable" program is reported without trying a repair, even when installing is
    // allowed.
    if (!may || (why != nullptr && *why == "unreadable")) return state_record("repair-required", "talvonix repair");
    const Value repaired = release::repair_held(program);
    const std::optional<bool> done = repaired.bool_at("repaired");
    // The repair's own word is not enough: the folder is checked again. A successful repair also
    // ends this call, so an update waits for the next check.
    if (!done.value_or(false) || !is_intact(program)) {
      return state_record("repair-required", "Reinstall the official package from your account.");
    }
    return state_record("repaired", "talvonix update check");
  }

  const std::optional<Value> marker = bundle::metadata(program);
  if (!marker) throw ValueError("Updates install only into a native Talvonix installation.");
  const std::string edition = edition_of(*marker);
  const Value answer = latest(channel, edition);
  // The answer must name the edition and platform asked for, before its release is compared at
  // all.
  if (base::json::string_or_empty(answer, "edition") != edition ||
      base::json::string_or_empty(answer, "platform") != target()) {
    throw ValueError("The update targets a different edition or platform.");
  }
  const Value* offered_value = answer.find("release");
  const Version offered = version(offered_value == nullptr ? Value() : *offered_value);
  const Value* installed_value = marker->find("release");
  const Version installed = version(installed_value == nullptr ? Value() : *installed_value);
  std::string installed_text = base::json::string_or_empty(*marker, "release");
  // An equal or older offer is "current", so a check does not move the program back to an earlier
  // release.
  if (!(offered > installed)) {
    Value out = state_record("current");
    out.set("release", installed_text);
    return out;
  }
  // The pointer is used unchecked here: this relies on version() above having thrown for an answer
  // without a release.
  const std::string offered_text = offered_value->as_string();
  if (!may) {
    Value out = state_record("available");
    out.set("release", offered_text);
    out.set("current", installed_text);
    out.set("next", "talvonix update install");
    return out;
  }

  // Every return and throw below destroys the workspace, and with it the package, the unpacked
  // bundle and the saved copy.
  const Workspace work(cfg);
  const std::string package = path_text::join(work.path(), "download");
  download(channel, answer, package);
  const std::string bundle = unpack(package, path_text::join(work.path(), "unpacked"));
  const Value found = release::cached_check(bundle);
  if (base::json::string_or_empty(found, "state") != "intact")
    throw ValueError("The update is not an intact signed Talvonix release.");
  const std::optional<Value> new_marker = bundle::metadata(bundle);
  const std::string signed_release = base::json::string_or_empty(found, "release");
  // Three sources must agree: the release the integrity check found, the one in the bundle's
  // marker and the one offered. A package signed as an older release but offered under a newer
  // number stops here.
  if (!new_marker || edition_of(*new_marker) != edition ||
      base::json::string_or_empty(*new_marker, "release") != signed_release || signed_release != offered_text) {
    throw ValueError("The signed bundle does not match this installation.");
  }
  // From here to the end one setup run at a time: the release installed now is read under
  // the lock, and one that a person put in meanwhile, as new as the offer or newer, stays.
  const connect::connections::SetupHold held =
      connect::connections::hold_setup(config::_home(platform::env_snapshot()));
  if (const std::optional<Value> now = bundle::metadata(program)) {
    const Value* now_value = now->find("release");
    if (!(offered > version(now_value == nullptr ? Value() : *now_value))) {
      Value out = state_record("current");
      out.set("release", base::json::string_or_empty(*now, "release"));
      return out;
    }
    installed_text = base::json::string_or_empty(*now, "release");
  }
  Value out = state_record("available");
  out.set("release", signed_release);
  out.set("current", installed_text);
  // Asked again under the lock, because the copy made next is what a failed update is put back
  // from; a damaged program would give a damaged copy.
  if (!is_intact(program)) throw ValueError("Restore the current program with talvonix repair before updating.");
  const std::string previous = path_text::join(work.path(), "previous");
  platform::copy_tree(program, previous);

  if (install(bundle) && matches(program, signed_release)) {
    out.set("state", "installed");
    return out;
  }
  // Reached also when the installer exited with 0 but the folder did not verify. The copy must
  // bring back installed_text, the release read under the lock, to count as restored.
  const bool is_restored = install(previous) && matches(program, installed_text);
  out.set("state", "failed");
  out.set("previous_restored", is_restored);
  return out;
}

}  // namespace core::update
