#include "vuziru/linked/hook_runner.hpp"

#include <exception>
#include <utility>

#include "base/json.hpp"
#include "base/utf8.hpp"
#include "core/config/output.hpp"
#include "platform/fd.hpp"
#include "platform/os_error.hpp"
#include "platform/process.hpp"
#include "vuziru/places/program_places.hpp"

namespace vuziru::linked::hook_runner {
namespace {

using namespace std::string_view_literals;

using base::text::ByteOrder;
using base::text::decode_utf16;
using base::text::decode_utf32;

std::optional<base::json::Value> parsed(std::string_view bytes) {
  const auto text = json_text(bytes);
  if (!text) return std::nullopt;
  try {
    return base::json::parse(*text);
  } catch (const base::json::Error&) {
    return std::nullopt;
  }
}

}  // namespace

std::optional<std::string> json_text(std::string_view bytes) {
  const auto starts = [&bytes](std::string_view prefix) { return bytes.substr(0, prefix.size()) == prefix; };
  if (starts("\xFF\xFE\0\0"sv)) return decode_utf32(bytes.substr(4), ByteOrder::little_endian);
  if (starts("\0\0\xFE\xFF"sv)) return decode_utf32(bytes.substr(4), ByteOrder::big_endian);
  if (starts("\xFF\xFE"sv)) return decode_utf16(bytes.substr(2), ByteOrder::little_endian);
  if (starts("\xFE\xFF"sv)) return decode_utf16(bytes.substr(2), ByteOrder::big_endian);
  if (starts("\xEF\xBB\xBF"sv)) {
    bytes.remove_prefix(3);
  } else if (bytes.size() >= 4) {
    // JSON text begins with two ASCII characters, so the zero bytes among the first four tell
    // the encoding.
    if (bytes[0] == '\0')
      return bytes[1] != '\0' ? decode_utf16(bytes, ByteOrder::big_endian) : decode_utf32(bytes, ByteOrder::big_endian);
    if (bytes[1] == '\0') {
      return bytes[2] != '\0' || bytes[3] != '\0' ? decode_utf16(bytes, ByteOrder::little_endian)
                                                  : decode_utf32(bytes, ByteOrder::little_endian);
    }
  } else if (bytes.size() == 2) {
    if (bytes[0] == '\0') return decode_utf16(bytes, ByteOrder::big_endian);
    if (bytes[1] == '\0') return decode_utf16(bytes, ByteOrder::little_endian);
  }
  if (!base::text::is_valid_utf8(bytes)) return std::nullopt;
  return std::string(bytes);
}

std::string_view event_kind(std::string_view raw) {
  const auto event = parsed(raw);
  const std::string* name = event && event->is_object() ? event->string_at("hook_event_name") : nullptr;
  return name && *name == "SessionStart" ? "SessionStart"sv : "UserPromptSubmit"sv;
}

std::string fallback(std::string_view kind) {
  base::json::Object inner;
  inner.set("hookEventName", base::json::Value(kind));
  inner.set("additionalContext", base::json::Value(""));
  base::json::Object answer;
  answer.set("hookSpecificOutput", base::json::Value(std::move(inner)));
  return base::json::dump(base::json::Value(std::move(answer)));
}

std::string answer(const std::vector<std::string>& child, std::string_view raw) {
  try {
    const auto run = platform::run(child, raw, CHILD_LIMIT_MS, std::nullopt, std::nullopt, ANSWER_LIMIT_BYTES);
    if (!run.timed_out && run.exit_code == 0) {
      // Only an object is a hook answer: a list, a text or null would reach the assistant as a
      // malformed one.
      if (const auto value = parsed(run.out); value && value->is_object()) {
        base::json::DumpOptions options;
        options.ensure_ascii = false;
        return core::config::output::printable(base::json::dump(*value, options));
      }
    }
  } catch (const std::exception&) {
    // A child that cannot be started, or pipes that fail, leave the assistant the empty answer.
  }
  return fallback(event_kind(raw));
}

std::string answer_from(int stdin_fd, const std::vector<std::string>& child) {
  std::string raw;
  try {
    raw = platform::read_up_to_waiting(stdin_fd, EVENT_LIMIT_BYTES, "<stdin>", std::size_t{65536});
  } catch (const platform::OsError&) {
    return fallback(event_kind(""));  // no event to hand on
  }
  return answer(child, raw);
}

int main(const std::vector<std::string>& words) {
  std::vector<std::string> child = vuziru::places::self();
  child.emplace_back("__local_hook");
  child.insert(child.end(), words.begin(), words.end());
  const std::string line = answer_from(0, child);
  try {
    platform::write_stdout(line + "\n");
  } catch (const platform::OsError&) {
    // The assistant stopped reading; there is nobody left to tell.
  }
  return 0;
}

}  // namespace vuziru::linked::hook_runner
