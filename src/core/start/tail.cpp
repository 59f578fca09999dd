// core/start/tail.cpp
#include "core/start/tail.hpp"

#include <algorithm>
#include <utility>

#include "base/text.hpp"
#include "core/hint/own_text.hpp"
#include "core/start/head.hpp"
#include "core/talks/claude.hpp"
#include "core/talks/codex.hpp"
#include "platform/os_error.hpp"

namespace core::start {

namespace {

// Exact comparison by a linear scan; the lists it is given stay at SAID or FILES entries at most.
bool holds(const std::vector<Told>& told, std::string_view text) {
  return std::any_of(told.begin(), told.end(), [&](const Told& t) { return t.text == text; });
}

}  // namespace

std::optional<ChatTail> thread(const std::string& path, std::string_view kind, const std::function<void()>& in_time) {
  talks::ReadOptions options;
  options.tail = TAIL;
  options.numbered = true;
  options.counting = in_time;
  std::vector<talks::Record> records;
  try {
    const auto reader =
        kind == "codex" ? talks::read_codex_file(path, options) : talks::read_claude_file(path, options);
    while (auto record = reader->next()) records.push_back(std::move(*record));
  } catch (const platform::OsError&) {
    // An error halfway drops the records already read, so a partial tail is never returned.
    return std::nullopt;
  }
  ChatTail tail;
  // Going backwards, the first of several equal texts is the newest, and that one is kept.
  for (auto it = records.rbegin(); it != records.rend(); ++it) {
    talks::Record& record = *it;
    if (record.kind == "speech" && record.role == "user") {
      // The limit comes before any text work, so a long chat costs no more own texts.
      if (!record.origin.empty() || tail.said.size() >= SAID) continue;
      std::string own = hint::_own(record.text);
      // Unwrapping only decides whether anything is left; the text stored is `own`. Blank and
      // repeated requests take up no place in the limit.
      if (base::text::strip(_unwrapped(own)).empty() || holds(tail.said, own)) continue;
      tail.said.push_back({std::move(own), std::move(record)});
    } else if (record.kind == "speech" && record.role == "assistant") {
      if (!tail.reply && !base::text::strip(record.text).empty()) {
        // Copied first, because moving the record takes its text along.
        std::string text = record.text;
        tail.reply = Told{std::move(text), std::move(record)};
      }
    } else if (record.kind == "edit") {
      const std::string_view text = record.text;
      // Without a line feed, find gives npos and the whole text is the name; "a.py\nx" gives
      // "a.py".
      const std::string name(base::text::strip(text.substr(0, text.find('\n'))));
      if (!name.empty() && !holds(tail.files, name) && tail.files.size() < FILES) {
        tail.files.push_back({name, std::move(record)});
      }
    }
  }
  // A readable journal without matching records gives an empty tail, not none.
  return tail;
}

}  // namespace core::start
