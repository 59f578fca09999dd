// The Codex reader. A Codex rollout journal holds one JSON object per line: a "session_meta"
// line names the chat, every other line carries a payload whose type says what it is (an
// event such as user_message, or a conversation item such as message or function_call).
// Codex writes most speech twice, as an event and as an item, usually with the same time
// stamp; a key over the second and the text reports each once. An apply_patch edit too stands
// twice, as the call the model made and as the event that tells it applied; the call is read,
// and the event only where its call was not (the reading began after it).
#include "core/talks/codex.hpp"

#include <algorithm>
#include <array>
#include <deque>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/digest.hpp"
#include "base/json_reader.hpp"
#include "base/repr.hpp"
#include "base/text.hpp"
#include "base/text_utf8.hpp"
#include "core/talks/text.hpp"

namespace core::talks {
namespace {

using base::json::Value;

constexpr std::string_view SOURCE = "codex";

// The shells whose command lists unwrap_command reduces to their script.
constexpr std::array<std::string_view, 6> SHELLS = {"/bin/zsh", "/bin/bash", "/bin/sh", "zsh", "bash", "sh"};

// Python's str() of a parsed value: a text as it stands, anything else as its repr.
std::string printed_form(const Value& value) {
  if (value.is_string()) return value.as_string();
  return base::py_value_repr(value);
}

// A text part that only opens or closes an attached image. The user_message event of the same
// prompt leaves them out, so a message item that kept them would not meet its event's key and
// the prompt would be told twice.
bool is_image_tag(std::string_view piece) {
  return piece == "</image>" || (piece.starts_with("<image name=") && piece.ends_with('>'));
}

bool is_shell(const Value& value) {
  if (!value.is_string()) return false;
  for (const std::string_view shell : SHELLS) {
    if (value.as_string() == shell) return true;
  }
  return false;
}

// The command a function_call's arguments name: `cmd`, else `command`, of the JSON object
// its text holds; none when the text holds no such object, or the object neither member.
std::optional<Value> argument_command(const Value* arguments) {
  if (!arguments || !arguments->is_string()) return std::nullopt;
  Value parsed;
  try {
    parsed = base::json::parse(arguments->as_string());
  } catch (const base::json::Error&) {
    return std::nullopt;
  }
  for (const char* key : {"cmd", "command"}) {
    if (Value* command = parsed.find(key); base::json::truthy(command)) return std::move(*command);
  }
  return std::nullopt;
}

// The file sections of an apply_patch input, each from its header line up to the next header
// or the patch's end line: "*** Add File: ", "*** Update File: " (the "*** Move to: " of a
// renamed file stays inside its section) and "*** Delete File: ".
constexpr std::array<std::string_view, 3> PATCH_SECTIONS = {"*** Add File: ", "*** Update File: ", "*** Delete File: "};
constexpr std::string_view PATCH_END = "*** End Patch";

struct PatchSection {
  std::string_view path;  // as the header names it, stripped
  std::string_view text;  // the section, its header line included
};

std::vector<PatchSection> patch_sections(std::string_view input) {
  std::vector<PatchSection> sections;
  std::size_t section_start = 0;  // where the header line of the last section begins
  const auto end_last = [&](std::size_t at) {
    if (!sections.empty() && sections.back().text.empty()) {
      sections.back().text = input.substr(section_start, at - section_start);
    }
  };
  for (std::size_t at = 0; at <= input.size();) {
    const std::size_t feed = input.find('\n', at);
    const std::size_t end = feed == std::string_view::npos ? input.size() : feed;
    const std::string_view line = base::text::strip(input.substr(at, end - at));
    if (line == PATCH_END) {
      end_last(at);
      break;
    }
    for (const std::string_view header : PATCH_SECTIONS) {
      if (!line.starts_with(header)) continue;
      end_last(at);
      section_start = at;
      sections.push_back({base::text::strip(line.substr(header.size())), {}});
      break;
    }
    if (feed == std::string_view::npos) break;
    at = feed + 1;
  }
  end_last(input.size());
  return sections;
}

// The key under which an apply_patch call is remembered among the speech keys, so that the
// chat index, which carries those keys from one slice of a journal to the next, knows the
// call when its patch_apply_end event lies in a later slice. Only a speech stamped
// "apply_patch" whose text began with U+0000 could share it.
SpeechKey patch_key(std::string_view call_id) {
  std::string text(1, '\0');
  text += call_id;
  return speech_key("apply_patch", text);
}

const Value& value_or_null(const Value* value) {
  static const Value NONE;
  return value ? *value : NONE;
}

// What every record of one line shares.
struct LineBase {
  const Value* ts;
  std::string_view session;
  std::int64_t idx;
};

class CodexReader final : public RecordReader {
 public:
  CodexReader(std::string path, const ReadOptions& options)
      : m_lines(path, options),
        m_path(std::move(path)),
        m_slice(options.journal),
        m_with_results(options.with_results),
        m_with_hints(options.with_hints),
        m_seen(options.journal ? &options.journal->seen : &m_own_seen) {}

  std::optional<Record> next() override {
    if (!m_is_started) {
      // The chat id known so far is taken when reading starts, not when the reader is made.
      m_is_started = true;
      if (m_slice) m_session = m_slice->meta;
    }
    try {
      while (m_ready.empty()) {
        std::int64_t idx = 0;
        std::optional<std::string> line = m_lines.next(idx);
        if (!line) return std::nullopt;
        read_line(*line, idx);
      }
    } catch (...) {
      m_lines.leave();
      m_ready.clear();
      throw;
    }
    Record record = std::move(m_ready.front());
    m_ready.pop_front();
    return record;
  }

 private:
  void read_line(const std::string& text, std::int64_t idx) {
    const std::optional<Value> parsed = object_line(text);
    if (!parsed) return;  // passed over, its number used up
    const Value& line = *parsed;
    const Value* payload = line.find("payload");
    if (as_text(line.find("type")) == "session_meta") {
      const std::string_view id = as_text(member(payload, "id"));
      const std::string_view session_id = as_text(member(payload, "session_id"));
      if (!id.empty()) {
        m_session = id;
      } else if (!session_id.empty()) {
        m_session = session_id;
      }
      if (m_slice) m_slice->meta = m_session;
      return;
    }
    const std::string_view thread = as_text(member(payload, "thread_id"));
    const LineBase common{line.find("timestamp"), thread.empty() ? std::string_view(m_session) : thread, idx};
    const std::string_view type = as_text(member(payload, "type"));
    if (type == "user_message" || type == "agent_message") {
      speech(common, type == "user_message" ? "user" : "assistant",
             std::string(base::text::strip(as_text(member(payload, "message")))));
    } else if (type == "message") {
      const std::string_view role = as_text(member(payload, "role"));
      std::string content = plain_text_codex(member(payload, "content"));
      if (role == "user" || role == "assistant") {
        speech(common, role, std::move(content));
      } else if (role == "developer" && m_with_hints && is_hint_text(content)) {
        m_ready.push_back(make(common, "hint", std::move(content)));
      }
    } else if (type == "function_call") {
      read_function_call(common, payload);
    } else if (type == "custom_tool_call") {
      if (as_text(member(payload, "name")) == "apply_patch") read_patch(common, payload);
    } else if (type == "patch_apply_end") {
      read_patch_end(common, payload);
    } else if (type == "function_call_output" || type == "custom_tool_call_output") {
      if (!m_with_results) return;
      const Value* output = member(payload, "output");
      std::string from_blocks;
      std::string_view text;
      if (output && output->is_string()) {
        text = output->as_string();
      } else {
        from_blocks = plain_text_codex(output);
        text = from_blocks;
      }
      const std::string_view trimmed = base::text::strip(text);
      if (trimmed.empty()) return;
      const std::optional<std::int64_t> code = codex_exit_code(text);
      const Value exit_code = code ? Value(*code) : Value();
      m_ready.push_back(make(common, "result", std::string(trimmed), 0, member(payload, "call_id"), &exit_code));
    } else if (type == "item_completed") {
      read_item(common, member(payload, "item"));
    }
  }

  void read_function_call(const LineBase& common, const Value* payload) {
    const Value* call_id = member(payload, "call_id");
    const Value* arguments = member(payload, "arguments");
    if (const std::optional<Value> command = argument_command(arguments)) {
      // A command that prints blank still is one: the record keeps its empty text.
      m_ready.push_back(make(common, "command", std::string(base::text::strip(printed_form(*command))), 0, call_id));
      return;
    }
    const std::string_view given = base::text::strip(as_text(arguments));
    if (given.empty()) return;
    std::string text(as_text(member(payload, "name")));
    text += ": ";
    text += given;
    m_ready.push_back(make(common, "command", std::move(text), 0, call_id));
  }

  void read_item(const LineBase& common, const Value* item) {
    const std::string_view type = as_text(member(item, "type"));
    if (type == "UserMessage" || type == "AgentMessage") {
      speech(common, type == "UserMessage" ? "user" : "assistant", plain_text_codex(member(item, "content")));
    } else if (type == "CommandExecution") {
      const Value* call_id = member(item, "id");
      const Value* exit_code = member(item, "exit_code");
      std::string command = unwrap_command(member(item, "command"));
      if (!command.empty()) m_ready.push_back(make(common, "command", std::move(command), 0, call_id, exit_code));
      if (!m_with_results) return;
      std::string output(as_text(member(item, "aggregated_output")));
      if (output.empty()) {
        for (const char* key : {"stdout", "stderr"}) {
          const std::string_view part = as_text(member(item, key));
          if (part.empty()) continue;
          if (!output.empty()) output.push_back('\n');
          output.append(part);
        }
      }
      const std::string_view trimmed = base::text::strip(output);
      if (!trimmed.empty()) m_ready.push_back(make(common, "result", std::string(trimmed), 1, call_id, exit_code));
    } else if (type == "FileChange") {
      read_changes(common, member(item, "changes"), {"content", "diff"});
    }
  }

  // One edit per entry of a map from path to change: the path, a line end and the first set
  // one of the change's `bodies`, stripped; an entry that gives nothing still takes its place.
  void read_changes(const LineBase& common, const Value* changes, std::initializer_list<const char*> bodies) {
    if (!changes || !changes->is_object()) return;
    int position = 0;
    for (const base::json::Member& change : changes->as_object()) {
      const Value* body = nullptr;
      for (const char* key : bodies) {
        body = change.value.find(key);
        if (base::json::truthy(body)) break;
      }
      std::string joined = change.key;
      joined.push_back('\n');
      if (base::json::truthy(body)) joined += printed_form(*body);
      const std::string_view text = base::text::strip(joined);
      if (!text.empty()) m_ready.push_back(make(common, "edit", std::string(text), position));
      ++position;
    }
  }

  // An apply_patch call: one edit per file section of its input, as a FileChange entry is
  // read (the path, a line end, the section). The call is remembered, so that the event
  // that tells the same patch applied gives nothing more.
  void read_patch(const LineBase& common, const Value* payload) {
    int position = 0;
    for (const PatchSection& section : patch_sections(as_text(member(payload, "input")))) {
      std::string joined(section.path);
      joined.push_back('\n');
      joined.append(section.text);
      const std::string_view text = base::text::strip(joined);
      if (!text.empty()) m_ready.push_back(make(common, "edit", std::string(text), position));
      ++position;
    }
    const std::string_view call_id = as_text(member(payload, "call_id"));
    if (!call_id.empty()) (void)m_seen->try_emplace(patch_key(call_id), common.idx);
  }

  // The event after an applied patch, read only where its call was not (a tail or a slice
  // that begins between the two); a patch that failed changed no file.
  void read_patch_end(const LineBase& common, const Value* payload) {
    const std::string_view call_id = as_text(member(payload, "call_id"));
    if (!call_id.empty() && m_seen->contains(patch_key(call_id))) return;
    const Value* success = member(payload, "success");
    if (success && success->is_bool() && !success->as_bool()) return;
    read_changes(common, member(payload, "changes"), {"content", "unified_diff", "diff"});
  }

  // A speech is given only the first time its key is met, in this slice or an earlier one.
  void speech(const LineBase& common, std::string_view role, std::string text) {
    if (text.empty() || is_service_text(text)) return;
    const std::string_view second = base::text::first_code_points(as_text(common.ts), 19);
    if (!m_seen->try_emplace(speech_key(second, text), common.idx)) return;
    const Value role_value(role);
    m_ready.push_back(make(common, "speech", std::move(text), 0, nullptr, nullptr, &role_value));
  }

  Record make(const LineBase& common, std::string_view kind, std::string text, int sub = 0,
              const Value* call_id = nullptr, const Value* exit_code = nullptr, const Value* role = nullptr) const {
    RawFields raw;
    raw.ts = value_or_null(common.ts);
    raw.role = value_or_null(role);
    raw.text = Value(std::move(text));
    raw.session = Value(common.session);
    raw.call_id = value_or_null(call_id);
    raw.exit_code = value_or_null(exit_code);
    return make_record(raw, std::string(SOURCE), std::string(kind), m_path, common.idx, sub);
  }

  JournalLines m_lines;
  std::string m_path;
  Slice* m_slice;
  bool m_with_results;
  bool m_with_hints;
  SeenKeys m_own_seen;
  SeenKeys* m_seen;
  std::string m_session;
  bool m_is_started = false;
  std::deque<Record> m_ready;
};

}  // namespace

bool is_service_text(std::string_view text) {
  const std::string_view start = base::text::lstrip(text);
  for (const std::string_view prefix : ENV_PREFIXES) {
    if (start.starts_with(prefix)) return true;
  }
  return false;
}

std::string unwrap_command(const Value* command) {
  if (!command) return {};
  if (command->is_string()) return std::string(base::text::strip(command->as_string()));
  if (!command->is_array() || command->as_array().empty()) return {};
  const base::json::Array& items = command->as_array();
  if (items.size() >= 3 && is_shell(items[0]) && as_text(&items[1]).starts_with('-')) {
    return std::string(base::text::strip(printed_form(items.back())));
  }
  std::string joined;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i != 0) joined.push_back(' ');
    joined += printed_form(items[i]);
  }
  return std::string(base::text::strip(joined));
}

std::string plain_text_codex(const Value* content) {
  if (!content) return {};
  if (content->is_string()) return std::string(base::text::strip(content->as_string()));
  if (!content->is_array()) return {};
  std::string joined;
  bool has_piece = false;
  for (const Value& item : content->as_array()) {
    if (!item.is_object()) continue;
    const Value* type = item.find("type");
    const std::string kind = type ? base::text::lower(printed_form(*type)) : std::string();
    if (kind != "text" && kind != "input_text" && kind != "output_text") continue;
    const std::string_view piece = as_text(item.find("text"));
    if (piece.empty() || is_image_tag(piece)) continue;
    if (has_piece) joined.push_back('\n');
    joined.append(piece);
    has_piece = true;
  }
  return std::string(base::text::strip(joined));
}

SpeechKey speech_key(std::string_view second, std::string_view text) {
  // Python hashes (second + "\0" + text).encode("utf-8", "surrogatepass"): the WTF-8 bytes
  // we already hold, a lone surrogate as its three bytes.
  base::digest::Hasher hasher(base::digest::Algorithm::sha256);
  hasher.update(second);
  hasher.update(std::string_view("\0", 1));
  hasher.update(text);
  const std::string digest = hasher.finish();
  SpeechKey key;
  std::copy_n(digest.begin(), key.size(), key.begin());
  return key;
}

std::unique_ptr<RecordReader> read_codex_file(const std::string& path, const ReadOptions& options) {
  return std::make_unique<CodexReader>(path, options);
}

}  // namespace core::talks
