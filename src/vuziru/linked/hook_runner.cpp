#include "vuziru/linked/hook_runner.hpp"

#include <exception>
#include <utility>

#include "base/json.hpp"
#include "base/text_utf8.hpp"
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

// Whether `value` is a hook answer with nothing in it: only hookSpecificOutput, holding only
// hookEventName and an empty additionalContext. Codex hands even an empty context to the model
// as a developer message of its own, one more in every request of the chat.
bool is_silent(const base::json::Value& value) {
  if (value.size() != 1) return false;
  const base::json::Value* inner = value.object_at("hookSpecificOutput");
  if (inner == nullptr || inner->size() != 2 || inner->string_at("hookEventName") == nullptr) return false;
  const std::string* context = inner->string_at("additionalContext");
  return context != nullptr && context->empty();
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

std::string answer(const std::vector<std::string>& child, std::string_view raw) {
  try {
    const auto run = platform::run(child, raw, CHILD_LIMIT_MS, std::nullopt, std::nullopt, ANSWER_LIMIT_BYTES);
    if (!run.timed_out && run.exit_code == 0) {
      // Only an object is a hook answer: a list, a text or null would reach the assistant as a
      // malformed one.
      if (const auto value = parsed(run.out); value && value->is_object() && !is_silent(*value)) {
        base::json::DumpOptions options;
        options.ensure_ascii = false;
        return core::config::output::printable(base::json::dump(*value, options));
      }
    }
  } catch (const std::exception&) {
    // A child that cannot be started, or pipes that fail, leave the assistant nothing to read.
  }
  return {};
}

std::string answer_from(int stdin_fd, const std::vector<std::string>& child) {
  std::string raw;
  try {
    raw = platform::read_up_to_waiting(stdin_fd, EVENT_LIMIT_BYTES, "<stdin>", std::size_t{65536});
  } catch (const platform::OsError&) {
    return {};  // no event to hand on
  }
  return answer(child, raw);
}

int main(const std::vector<std::string>& words) {
  std::vector<std::string> child = vuziru::places::self();
  child.emplace_back("__local_hook");
  child.insert(child.end(), words.begin(), words.end());
  const std::string line = answer_from(0, child);
  if (line.empty()) return 0;
  try {
    platform::write_stdout(line + "\n");
  } catch (const platform::OsError&) {
    // The assistant stopped reading; there is nobody left to tell.
  }
  return 0;
}

}  // namespace vuziru::linked::hook_runner
