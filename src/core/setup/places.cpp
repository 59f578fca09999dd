/*
 * Derives the installed copy's folders from the environment and tests whether a placed copy runs.
 * The checked way in, places, demands a complete bundle and then joins the unchecked one,
 * installed_places, so both give the same layout under native_base. Separately, finds starts the
 * placed executable and compares its answer with the running program's own release.
 */
#include "core/setup/places.hpp"

#include "base/path_text.hpp"
#include "base/text.hpp"
#include "base/text_utf8.hpp"
#include "core/bundle/native.hpp"
#include "core/config/config.hpp"
#include "core/connect/install_texts.hpp"
#include "core/release/tree.hpp"
#include "core/setup/release_number.hpp"
#include "platform/copy_file.hpp"
#include "platform/os_error.hpp"
#include "platform/process.hpp"

namespace core::setup {

namespace path_text = base::path_text;

std::string source() { return bundle::folder(); }

std::string_view program_release() { return RELEASE_NUMBER; }

Places places(const platform::Environment& env, const std::optional<std::string>& from) {
  const std::string bundle = from ? *from : source();
  if (!bundle::metadata(bundle)) throw connect::InstallError("native-package", {bundle});
  return installed_places(env);
}

Places installed_places(const platform::Environment& env) {
  const std::string base = native_base(env);
  return Places{path_text::join(base, "program"), path_text::join(base, "bin")};
}

std::string launcher_file() { return std::string(connect::LAUNCHER) + std::string(bundle::LAUNCHER_SUFFIX); }

std::string native_base(const platform::Environment& env) {
  // The XDG rule: a relative XDG_DATA_HOME is invalid and is ignored, as an empty one is.
  const auto found = env.find("XDG_DATA_HOME");
  // The leading slash test also rejects an empty value: "/data" gives "/data/Talvonix", while
  // "data" and "" fall through to the home folder.
  if (found != env.end() && found->second.starts_with('/')) return path_text::join(found->second, "Talvonix");
  return path_text::join(config::_home(env), ".local", "share", "Talvonix");
}

bool finds(const platform::Environment& env, const std::string& dest) {
  // Made outside the try, so that a failure here reaches the caller instead of reading as a copy
  // that does not run.
  const std::string away = platform::make_temp_folder("talvonix-away-").string();
  bool answered = false;
  try {
    const platform::RunResult got =
        platform::run({path_text::join(dest, bundle::entry_name()), "--version"}, {}, PROBE_LIMIT_MS, env, away);
    const std::string out = base::text::decode_utf8(got.out, base::text::Errors::replace);
    // The whole text must match: for release 2.1.0, "talvonix 2.1.0\n" passes, but "talvonix
    // 2.1.0-rc.1" fails, as does a working copy of another release.
    answered =
        !got.timed_out && got.exit_code == 0 && base::text::strip(out) == "talvonix " + std::string(program_release());
  } catch (const platform::OsError&) {
    answered = false;  // the child did not start: the copy does not run
  }
  try {
    release::remove_tree(away);
  } catch (const platform::OsError&) {
    // best effort: an empty folder of our own left in the temporary folder
  }
  return answered;
}

}  // namespace core::setup
