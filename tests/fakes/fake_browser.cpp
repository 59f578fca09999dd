// A stand-in for the person's web browser, for end-to-end tests of the browser sign-in: put on
// PATH under the name `xdg-open` (a link to this executable), it is what the program starts to
// open the authorization page.
//
// It appends one line to the file that FAKE_BROWSER_LOG names (when set): the JSON list of the
// arguments it was given, so a test can see that the page came as one argument and nothing
// else. Then it visits the page as a browser would: a GET of the address, following redirects
// (the account server's answer to the authorization page leads to the program's callback, and
// the callback's answer back to the account site). It only visits loopback addresses over
// http; anything else, or a wrong argument count, ends it with exit code 2 and no request.
#include <httplib.h>

#include <fstream>
#include <string>
#include <vector>

#include "base/json.hpp"

namespace {

void log_arguments(const std::vector<std::string>& args) {
  const char* log = std::getenv("FAKE_BROWSER_LOG");
  if (!log || !*log) return;
  base::json::Array list;
  for (const auto& arg : args) list.emplace_back(arg);
  std::ofstream(log, std::ios::app) << base::json::dump(base::json::Value(std::move(list))) << '\n';
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  log_arguments(args);
  if (args.size() != 1) return 2;
  const std::string& url = args[0];
  const std::string scheme = "http://127.0.0.1:";
  if (url.rfind(scheme, 0) != 0) return 2;
  const auto path_at = url.find('/', scheme.size());
  if (path_at == std::string::npos) return 2;
  httplib::Client client(url.substr(0, path_at));
  client.set_follow_location(true);
  client.set_connection_timeout(5, 0);
  client.set_read_timeout(5, 0);
  const auto result = client.Get(url.substr(path_at).c_str());
  return result ? 0 : 1;
}
