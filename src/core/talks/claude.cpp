// The Claude Code reader. Claude Code writes one JSON object per line: "user" and "assistant"
// lines carry a message whose content is a string or a list of blocks (text, tool calls, tool
// results), "attachment" lines carry what happened beside the chat (queued prompts, files
// edited outside, hook output), "queue-operation" lines the requests the person typed while
// the assistant worked. Every other line type gives nothing.
//
// A request typed ahead usually comes again later, as a user message or a queued_command
// attachment, once the assistant takes it; it is one request, so the queued one is held and
// dropped when that later copy comes. Held requests are found by chat id and text in a hash
// table, so each user speech costs one lookup, however many wait.
#include "core/talks/claude.hpp"

#include <deque>
#include <list>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "base/json_reader.hpp"
#include "base/text.hpp"
#include "core/talks/text.hpp"

namespace core::talks {
namespace {

using base::json::Value;

constexpr std::string_view SOURCE = "claude";
// Begins the result that stands for an edit its tool refused. Russian whatever the UI
// language: the index and its readers have always stored it so.
constexpr std::string_view FAILED_EDIT = "ПРАВКА НЕ ПРОШЛА: ";

const Value& value_or_null(const Value* value) {
  static const Value NONE;
  return value ? *value : NONE;
}

// What every record of one message line shares.
struct LineBase {
  const Value* ts;
  const Value* role;
  const Value* session;
  std::int64_t idx;
  std::string_view origin;
};

// The edits still waiting for their results, in holding order; a second edit under the same
// call id takes the first one's place.
class HeldEdits {
 public:
  void hold(const std::string& call_id, Record edit) {
    if (const auto found = m_where.find(call_id); found != m_where.end()) {
      found->second->second = std::move(edit);
      return;
    }
    m_order.emplace_back(call_id, std::move(edit));
    m_where.emplace(call_id, std::prev(m_order.end()));
  }
  std::optional<Record> take(const std::string& call_id) {
    const auto found = m_where.find(call_id);
    if (found == m_where.end()) return std::nullopt;
    Record edit = std::move(found->second->second);
    m_order.erase(found->second);
    m_where.erase(found);
    return edit;
  }
  bool empty() const { return m_order.empty(); }
  const std::list<std::pair<std::string, Record>>& in_order() const { return m_order; }
  std::list<std::pair<std::string, Record>> release() {
    m_where.clear();
    return std::move(m_order);
  }

 private:
  std::list<std::pair<std::string, Record>> m_order;
  std::unordered_map<std::string, std::list<std::pair<std::string, Record>>::iterator> m_where;
};

// The requests read from enqueue operations and not yet told again, in holding order. A text
// queued twice is held twice; each later copy takes the earliest one.
class QueuedRequests {
 public:
  void hold(Record request) {
    std::string key = key_of(request);
    m_order.push_back(std::move(request));
    m_where[std::move(key)].push_back(std::prev(m_order.end()));
  }
  // Drops the earliest held request of `said`'s chat and text; false when none is held.
  bool drop(const Record& said) {
    const auto found = m_where.find(key_of(said));
    if (found == m_where.end()) return false;
    m_order.erase(found->second.front());
    found->second.pop_front();
    if (found->second.empty()) m_where.erase(found);
    return true;
  }
  bool empty() const { return m_order.empty(); }
  const std::list<Record>& in_order() const { return m_order; }
  std::list<Record> release() {
    m_where.clear();
    return std::move(m_order);
  }

 private:
  static std::string key_of(const Record& record) {
    std::string key = record.session;
    key.push_back('\0');
    key += record.text;
    return key;
  }

  std::list<Record> m_order;
  std::unordered_map<std::string, std::deque<std::list<Record>::iterator>> m_where;
};

class ClaudeReader final : public RecordReader {
 public:
  ClaudeReader(std::string path, const ReadOptions& options)
      : m_lines(path, options),
        m_path(std::move(path)),
        m_slice(options.journal),
        m_with_results(options.with_results),
        m_with_hints(options.with_hints) {}

  std::optional<Record> next() override {
    try {
      while (m_ready.empty()) {
        if (m_is_done) return std::nullopt;
        std::int64_t idx = 0;
        std::optional<std::string> line = m_lines.next(idx);
        if (!line) {
          finish();
          continue;
        }
        read_line(*line, idx);
      }
    } catch (...) {
      m_lines.leave();
      m_is_done = true;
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
    const std::string_view type = as_text(line.find("type"));
    if (type == "attachment") {
      read_attachment(line, idx);
    } else if (type == "user" || type == "assistant") {
      read_message(line, idx);
    } else if (type == "queue-operation") {
      read_queued(line, idx);
    }
  }

  // A request the person typed while the assistant worked, held until it comes again or the
  // lines run out. Task notices are queued this way too: a text that begins with a program's
  // tag is no request. Taking a request back ("remove") names no text and gives nothing.
  void read_queued(const Value& line, std::int64_t idx) {
    if (as_text(line.find("operation")) != "enqueue") return;
    std::string text = plain_text(line.find("content"));
    if (text.empty() || is_put_in_text(text)) return;
    RawFields raw;
    raw.ts = value_or_null(line.find("timestamp"));
    raw.role = Value("user");
    raw.text = Value(std::move(text));
    raw.session = value_or_null(line.find("sessionId"));
    m_queued.hold(make_record(raw, std::string(SOURCE), "speech", m_path, idx));
  }

  // Gives a record; a speech of the person first lets go of the queued request it tells again.
  void give(Record record) {
    if (!m_queued.empty() && record.kind == "speech" && record.role == "user" && record.origin != "summary") {
      (void)m_queued.drop(record);
    }
    m_ready.push_back(std::move(record));
  }

  void read_attachment(const Value& line, std::int64_t idx) {
    const Value* attachment = line.find("attachment");
    const std::string_view type = as_text(member(attachment, "type"));
    std::string text;
    std::string_view kind;
    std::string_view role;
    std::string_view origin;
    if (type == "queued_command") {
      const std::string_view who = as_text(member(member(attachment, "origin"), "kind"));
      if (who != "human" && who != "peer" && who != "coordinator") return;
      text = plain_text(member(attachment, "prompt"));
      kind = "speech";
      role = "user";
      if (who != "human") origin = who;
    } else if (type == "edited_text_file") {
      std::string joined(base::text::strip(as_text(member(attachment, "filename"))));
      joined.push_back('\n');
      joined += plain_text(member(attachment, "snippet"));
      text = base::text::strip(joined);
      kind = "edit";
    } else if (type == "hook_success") {
      if (!m_with_hints || !is_hint_command(member(attachment, "command"))) return;
      const Value* content = member(attachment, "content");
      text = base::text::strip(as_text(base::json::truthy(content) ? content : member(attachment, "stdout")));
      kind = "hint";
    } else {
      return;
    }
    if (text.empty()) return;
    const Value* attachment_ts = member(attachment, "timestamp");
    RawFields raw;
    raw.ts = value_or_null(base::json::truthy(attachment_ts) ? attachment_ts : line.find("timestamp"));
    if (!role.empty()) raw.role = Value(role);
    raw.text = Value(std::move(text));
    raw.session = value_or_null(line.find("sessionId"));
    give(make_record(raw, std::string(SOURCE), std::string(kind), m_path, idx, 0, std::string(origin)));
  }

  Record make(const LineBase& common, std::string_view kind, std::string text, int sub, std::string_view call_id = {},
              const Value* exit_code = nullptr) const {
    RawFields raw;
    raw.ts = value_or_null(common.ts);
    raw.role = value_or_null(common.role);
    raw.text = Value(std::move(text));
    raw.session = value_or_null(common.session);
    raw.call_id = Value(call_id);
    raw.exit_code = value_or_null(exit_code);
    return make_record(raw, std::string(SOURCE), std::string(kind), m_path, common.idx, sub,
                       std::string(common.origin));
  }

  void read_message(const Value& line, std::int64_t idx) {
    if (is_exactly_true(line.find("isApiErrorMessage"))) return;
    const Value* message = line.find("message");
    const Value* content = member(message, "content");
    const LineBase common{line.find("timestamp"), member(message, "role"), line.find("sessionId"), idx,
                          is_exactly_true(line.find("isCompactSummary")) ? "summary" : ""};
    if (!content) return;
    if (content->is_string()) {
      const std::string_view text = base::text::strip(content->as_string());
      if (!text.empty()) give(make(common, "speech", std::string(text), 0));
      return;
    }
    if (!content->is_array()) return;
    const base::json::Array& blocks = content->as_array();
    for (std::size_t i = 0; i < blocks.size(); ++i) {
      if (blocks[i].is_object()) read_block(common, blocks[i], static_cast<int>(i));
    }
  }

  void read_block(const LineBase& common, const Value& block, int sub) {
    const std::string_view type = as_text(block.find("type"));
    if (type == "text") {
      const std::string_view text = base::text::strip(as_text(block.find("text")));
      if (!text.empty()) give(make(common, "speech", std::string(text), sub));
    } else if (type == "tool_use") {
      read_tool_use(common, block, sub);
    } else if (type == "tool_result") {
      read_tool_result(common, block, sub);
    }
  }

  void read_tool_use(const LineBase& common, const Value& block, int sub) {
    const std::string_view name = as_text(block.find("name"));
    const Value* input = block.find("input");
    const std::string_view call_id = as_text(block.find("id"));
    if (name == "Bash") {
      const std::string_view command = base::text::strip(as_text(member(input, "command")));
      if (!command.empty()) m_ready.push_back(make(common, "command", std::string(command), sub, call_id));
    } else if (name == "SubagentHandback") {
      const std::string_view text = base::text::strip(as_text(member(input, "message")));
      if (!text.empty()) m_ready.push_back(make(common, "speech", std::string(text), sub));
    } else if (name == "Edit" || name == "Write" || name == "NotebookEdit") {
      std::string text = edit_text(input);
      if (text.empty()) return;
      // The edit itself carries no call id: only the failure result that may stand for it does.
      Record edit = make(common, "edit", std::move(text), sub);
      if (call_id.empty()) {
        m_ready.push_back(std::move(edit));
      } else {
        m_held.hold(std::string(call_id), std::move(edit));
      }
    }
  }

  // The file and its new text. The body is the first of new_string, content and new_source
  // that is set once taken as text, so a non-text value there gives way to the next field.
  static std::string edit_text(const Value* input) {
    const std::string_view file = base::text::strip(as_text(member(input, "file_path")));
    std::string_view body;
    for (const char* key : {"new_string", "content", "new_source"}) {
      body = as_text(member(input, key));
      if (!body.empty()) break;
    }
    if (file.empty()) return std::string(base::text::strip(body));
    std::string joined(file);
    joined.push_back('\n');
    joined.append(body);
    return std::string(base::text::strip(joined));
  }

  void read_tool_result(const LineBase& common, const Value& block, int sub) {
    const std::string call_id(as_text(block.find("tool_use_id")));
    std::string result = plain_text(block.find("content"));
    const Value* is_error = block.find("is_error");
    if (std::optional<Record> edit = m_held.take(call_id)) {
      if (m_slice) m_slice->answered.emplace_back(edit->idx, common.idx);
      if (base::json::truthy(is_error)) {
        if (m_with_results) {
          std::string text(FAILED_EDIT);
          text += edit->text;
          text.push_back('\n');
          text += result;
          m_ready.push_back(make(common, "result", std::move(text), sub, call_id));
        }
        return;
      }
      m_ready.push_back(std::move(*edit));
    }
    if (result.empty() || !m_with_results) return;
    static const Value ONE(1);
    m_ready.push_back(
        make(common, "result", std::move(result), sub, call_id, is_exactly_true(is_error) ? &ONE : nullptr));
  }

  // Only once the lines have run out: a reading stopped early gives no held edits or requests
  // and leaves the slice's `waiting` as it was. A request still held waits there too, so that
  // the next pass reads it again together with the copy that may follow.
  void finish() {
    m_is_done = true;
    if (m_slice) {
      m_slice->waiting.clear();
      for (const auto& held : m_held.in_order()) m_slice->waiting.push_back(held.second.idx);
      for (const Record& request : m_queued.in_order()) m_slice->waiting.push_back(request.idx);
    }
    for (auto& held : m_held.release()) m_ready.push_back(std::move(held.second));
    for (Record& request : m_queued.release()) m_ready.push_back(std::move(request));
  }

  JournalLines m_lines;
  std::string m_path;
  Slice* m_slice;
  bool m_with_results;
  bool m_with_hints;
  HeldEdits m_held;
  QueuedRequests m_queued;
  std::deque<Record> m_ready;
  bool m_is_done = false;
};

}  // namespace

std::unique_ptr<RecordReader> read_claude_file(const std::string& path, const ReadOptions& options) {
  return std::make_unique<ClaudeReader>(path, options);
}

}  // namespace core::talks
