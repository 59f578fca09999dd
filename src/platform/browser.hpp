// platform/browser.hpp
//
// Opening an address in the person's default web browser, for a sign-in page the person must
// see. Whether the browser really opened cannot be told; callers show the address as well.
#pragma once
#include <string>

namespace platform {

// Starts xdg-open (found on PATH) with `url` as its one argument, detached and never through a
// shell. Gives false when there is no xdg-open or it could not be started; raises nothing.
bool open_in_browser(const std::string& url);

}  // namespace platform
