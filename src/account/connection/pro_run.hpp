// account/connection/pro_run.hpp
//
// The one entry of the account commands `pro status`, `pro rules`, `pro browser`, `connect` and
// `disconnect`: runs the command, prints its answer as JSON on standard output, and turns every
// Failed into one JSON error line, so that a caller gets JSON for every answer and every account
// failure. The commands are account/connection/pro_status.hpp, account/connection/rules.hpp,
// account/connection/pro_browser.hpp and account/connection/pro_connect.hpp.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/environment.hpp"

namespace account::connection::pro {

// The usage text: the title line, an empty line and the command list.
extern const std::string USAGE;

// Runs `command` ("pro", "connect" or "disconnect") with the words after it in `env` (the
// process environment when none). Gives 0 after an answer (help included) and 1 after a Failed.
// Every other error (a configuration that cannot be loaded, a missing unit of the browser link)
// passes to the caller unchanged.
// Nothing in either build calls this; only the test probe maps_probe does.
int run(std::string_view command, const std::vector<std::string>& argv,
        const std::optional<platform::Environment>& env = std::nullopt);

}  // namespace account::connection::pro
