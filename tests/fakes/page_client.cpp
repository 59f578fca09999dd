// A browser's request to the map editor bridge on 127.0.0.1:18887, for end-to-end tests that
// must send it as another local user (run through runuser). Arguments: the method (GET or
// POST), the target, then "Name: value" headers; a POST's body comes from standard input.
// Prints the answer's status on one line and then its body; exit code 1 when no answer came,
// 2 for wrong arguments.
#include <httplib.h>

#include <iostream>
#include <iterator>
#include <string>

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const std::string method = argv[1];
  httplib::Headers headers;
  for (int i = 3; i < argc; ++i) {
    const std::string header = argv[i];
    const auto colon = header.find(": ");
    if (colon == std::string::npos) return 2;
    headers.emplace(header.substr(0, colon), header.substr(colon + 2));
  }
  httplib::Client client("127.0.0.1", 18887);
  client.set_connection_timeout(5, 0);
  client.set_read_timeout(15, 0);
  if (method != "GET" && method != "POST") return 2;
  const std::string body = method == "POST" ? std::string(std::istreambuf_iterator<char>(std::cin), {}) : "";
  const auto result =
      method == "GET" ? client.Get(argv[2], headers) : client.Post(argv[2], headers, body, "application/json");
  if (!result) return 1;
  std::cout << result->status << '\n' << result->body;
  return 0;
}
