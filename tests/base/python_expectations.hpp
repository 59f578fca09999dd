// tests/base/python_expectations.hpp
//
// Reads the answers tests/base/data/gen_text_expectations.py wrote with python3, so the text
// tests compare against Python without needing it at test time.
#pragma once

#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace python_expectations {

// Lines of tests/base/data/<file_name> that are not comments, each cut at spaces into at most
// `max_fields` fields (the last one keeps the rest of the line, spaces included).
inline std::vector<std::vector<std::string>> read_records(const std::string& file_name, std::size_t max_fields) {
  const std::string path = std::string(TALVONIX_SOURCE_DIR) + "/tests/base/data/" + file_name;
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot open " + path);
  std::vector<std::vector<std::string>> records;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> fields;
    std::size_t start = 0;
    while (fields.size() + 1 < max_fields) {
      const std::size_t space = line.find(' ', start);
      if (space == std::string::npos) break;
      fields.push_back(line.substr(start, space - start));
      start = space + 1;
    }
    fields.push_back(line.substr(start));
    records.push_back(std::move(fields));
  }
  return records;
}

// The bytes a field holds in hex; "-" is the empty string.
inline std::string unhex(std::string_view hex) {
  if (hex == "-") return {};
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return bytes;
}

// A list field: "count:hex,hex,...".
inline std::vector<std::string> unhex_list(std::string_view field) {
  const std::size_t colon = field.find(':');
  const std::size_t count = std::stoul(std::string(field.substr(0, colon)));
  std::vector<std::string> items;
  std::string_view rest = field.substr(colon + 1);
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t comma = rest.find(',');
    items.push_back(unhex(rest.substr(0, comma)));
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
  }
  return items;
}

}  // namespace python_expectations
