#include "vuziru/hook_runner.hpp"

#include <exception>
#include <utility>

#include "base/json.hpp"
#include "base/utf8.hpp"
#include "core/config/output.hpp"
#include "platform/fd.hpp"
#include "platform/os_error.hpp"
#include "platform/process.hpp"
#include "vuziru/launcher.hpp"

namespace vuziru::hook_runner {
namespace {

using namespace std::string_view_literals;

enum class Order { big_endian, little_endian };

// The code unit of `width` bytes at `at`.
std::uint32_t unit_at(std::string_view bytes, std::size_t at, std::size_t width, Order order) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < width; ++i) {
    const std::size_t from = at + (order == Order::big_endian ? i : width - 1 - i);
    value = (value << 8) | static_cast<unsigned char>(bytes[from]);
  }
  return value;
}

// UTF-16 (width 2) or UTF-32 (width 4) as WTF-8: a surrogate that pairs with the next unit
// joins it, any other is kept as it is; a cut unit or a value past U+10FFFF is no text.
std::optional<std::string> decode_wide(std::string_view bytes, std::size_t width, Order order) {
  if (bytes.size() % width != 0) return std::nullopt;
  std::u32string code_points;
  code_points.reserve(bytes.size() / width);
  for (std::size_t at = 0; at < bytes.size(); at += width) {
    std::uint32_t c = unit_at(bytes, at, width, order);
    if (width == 2 && c >= 0xD800 && c < 0xDC00 && at + 2 < bytes.size()) {
      const std::uint32_t low = unit_at(bytes, at + 2, 2, order);
      if (low >= 0xDC00 && low < 0xE000) {
        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        at += 2;
      }
    }
    if (c > 0x10FFFF) return std::nullopt;
    code_points.push_back(static_cast<char32_t>(c));
  }
  return base::text::encode_wtf8(code_points);
}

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
  if (starts("\xFF\xFE\0\0"sv)) return decode_wide(bytes.substr(4), 4, Order::little_endian);
  if (starts("\0\0\xFE\xFF"sv)) return decode_wide(bytes.substr(4), 4, Order::big_endian);
  if (starts("\xFF\xFE"sv)) return decode_wide(bytes.substr(2), 2, Order::little_endian);
  if (starts("\xFE\xFF"sv)) return decode_wide(bytes.substr(2), 2, Order::big_endian);
  if (starts("\xEF\xBB\xBF"sv)) {
    bytes.remove_prefix(3);
  } else if (bytes.size() >= 4) {
    // JSON text begins with two ASCII characters, so the zero bytes among the first four tell
    // the encoding.
    if (bytes[0] == '\0') return decode_wide(bytes, bytes[1] != '\0' ? 2 : 4, Order::big_endian);
    if (bytes[1] == '\0') {
      return decode_wide(bytes, bytes[2] != '\0' || bytes[3] != '\0' ? 2 : 4, Order::little_endian);
    }
  } else if (bytes.size() == 2) {
    if (bytes[0] == '\0') return decode_wide(bytes, 2, Order::big_endian);
    if (bytes[1] == '\0') return decode_wide(bytes, 2, Order::little_endian);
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
  std::vector<std::string> child = self();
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

}  // namespace vuziru::hook_runner
