// platform/browser.cpp
#include "platform/browser.hpp"

#include "platform/environment.hpp"
#include "platform/os_error.hpp"
#include "platform/process.hpp"

namespace platform {

bool open_in_browser(const std::string& url) {
  const auto opener = find_on_path("xdg-open", get_env("PATH").value_or(""));
  if (!opener) return false;
  try {
    (void)spawn_detached({opener->string(), url});
    // Reached once spawn_detached has returned without throwing; the exit status of xdg-open is
    // not looked at, so its later failure still counts as true.
    return true;
  } catch (const OsError&) {
    return false;
  }
}

}  // namespace platform
