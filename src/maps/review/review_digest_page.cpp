// maps/review/review_digest_page.cpp
#include "maps/review/review_digest_page.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <set>

#include "base/regex.hpp"
#include "base/repr.hpp"
#include "base/text.hpp"
#include "base/text_utf8.hpp"
#include "core/talks/codex.hpp"
#include "core/talks/secrets.hpp"
#include "core/talks/text.hpp"

namespace maps::review::review_digest {

namespace {

using base::json::Value;

// Calls of these tools become "edit" items. Bash becomes a command, and any other Claude tool is
// just counted by other().
constexpr std::array<std::string_view, 4> EDIT_TOOLS = {"Edit", "Write", "MultiEdit", "NotebookEdit"};
// Lines of these types are counted as "service" and give no item. A type that no rule in
// claude_line() knows appears on the page as an unknown group instead.
constexpr std::array<std::string_view, 15> CLAUDE_SERVICE = {
    "custom-title",    "mode",       "tag",        "file-history-snapshot", "permission-mode", "progress",
    "queue-operation", "agent-name", "attachment", "worktree-state",        "last-prompt",     "ai-title",
    "pr-link",         "summary",    "atis-latch"};
constexpr std::array<std::string_view, 5> CODEX_SERVICE = {"event_msg", "turn_context", "session_meta",
                                                           "token_usage_record", "world_state"};
// Lower case, because the block types are lowered before they are compared.
constexpr std::array<std::string_view, 3> CODEX_TEXT = {"text", "input_text", "output_text"};
constexpr std::string_view LONG_SPEECH =
    "a message too long to read here; it counts as a message of the person - open it in the client";

// The gap between the program name and its verb may not cross a line feed, ";", "&" or "|", so
// both must stand in one simple command; a verb after a ";" does not match.
const base::regex::Regex& map_write() {
  static const base::regex::Regex pattern(
      R"(\btalvonix\b[^\n;&|]*?\b(?:fact|plan)\s+(?:set|add|issue-add|issue-fix|issue-task|issue-sort|move|rm|restore|gather|arrange|branch)\b|\btalvonix\b[^\n;&|]*?\breview\s+ack\b)");
  return pattern;
}
const base::regex::Regex& patch_file() {
  static const base::regex::Regex pattern(R"(\*\*\* (?:Update|Add|Delete) File: (.+))");
  return pattern;
}

template <std::size_t N>
bool is_one_of(const std::string* text, const std::array<std::string_view, N>& names) {
  return text && std::find(names.begin(), names.end(), *text) != names.end();
}

// The text form of a kind: a text itself, None/True/False, digits, else Python's repr.
std::string text_form(const Value* value) {
  if (!value) return "None";
  if (value->is_string()) return value->as_string();
  return base::py_value_repr(*value);
}

std::string json_text(const Value& value) {
  base::json::DumpOptions options;
  options.ensure_ascii = false;
  return base::json::dump(value, options);
}

// The distinct type names of a content array's blocks that are not plain text, sorted.
template <typename IsPlain>
Value attachments(const Value* content, IsPlain is_plain) {
  std::set<std::string> names;
  if (content && content->is_array()) {
    for (const Value& block : content->as_array()) {
      if (!block.is_object()) continue;
      const Value* type = block.find("type");
      // The caller's test decides what a missing type means: for Claude it passes as text, for
      // Codex it does not and is listed as "None".
      if (!is_plain(type)) names.insert(text_form(type));
    }
  }
  Value out = Value::array();
  for (const std::string& name : names) out.push_back(name);
  return out;
}

// One call of page(): the page state and the operations the line rules act through.
class Builder {
 public:
  // Keeps references to the results and limits, so both must outlive the builder. At least two
  // items are allowed because full() counts an open turn as one, and a single slot would leave no
  // room for an item beside it.
  Builder(std::string_view client, const Outcomes& results, const PageLimits& limits)
      : m_is_claude(client == "claude"),
        m_results(results),
        m_limits(limits),
        m_items(std::max<std::size_t>(limits.items, 2)) {}

  Page run(JournalFile& f, std::uint64_t end, std::uint64_t at);

 private:
  // The state before a line. run() goes back to it when the page ends inside that line, since the
  // next page reads the line again.
  struct Checkpoint {
    std::optional<Turn> turn;
    Value skipped;
    std::map<std::string, std::pair<std::int64_t, std::uint64_t>> unknown;
  };

  std::string mask(std::string_view text) const {
    return m_limits.mask ? m_limits.mask(text) : core::talks::mask_secrets(text);
  }
  // Guards the stops in run(): as long as this is false, an item is taken even if it breaks the
  // limits. This way a page moves forward however large one item is. An open turn does not count
  // as held.
  bool holds_something() const { return !m_page.out.empty() || !m_unknown.empty(); }

  void skip(std::string_view word) {
    Value* count = m_page.skipped.find(word);
    if (!count) count = &m_page.skipped.set(std::string(word), 0);
    *count = count->as_int64() + 1;
  }
  // The position is stored when the group is first met and kept afterwards; later lines just raise
  // the count.
  void count_unknown(const std::string& group, std::uint64_t pos) {
    auto [it, is_new] = m_unknown.try_emplace(group, 0, pos);
    ++it->second.first;
  }
  // The closing item goes into m_rec before anything the new line adds, so it comes first on the
  // page. m_closed records where the new turn's items begin: 1 if the old turn gave an item, 0 if
  // it had nothing to show. m_turn must hold a turn here.
  void new_turn() {
    _close(*m_turn, m_rec);
    if (!m_closed) m_closed = m_rec.size();
    m_turn = Turn();
  }
  void human(std::uint64_t pos, std::string_view text, const Value& attached);
  void call(std::uint64_t pos, std::string_view kind, std::string_view text, std::string_view call_id,
            std::string_view note = {});
  // A later text replaces the earlier one, so a turn shows its last words. Clearing `after`
  // forgets the actions that came before this text.
  void said(std::uint64_t pos, std::string_view text) {
    if (base::text::strip(text).empty()) return;
    m_turn->text = std::make_pair(pos, mask(text));
    m_turn->after = false;
  }
  void compact(std::uint64_t pos) {
    new_turn();
    Value item = Value::object();
    item.set("at", static_cast<std::int64_t>(pos));
    item.set("kind", "compact");
    m_rec.push_back(std::move(item));
  }
  void other(std::uint64_t pos) {
    m_turn->act(pos);
    skip("other-tool");
  }
  void record(std::uint64_t pos, const std::optional<std::string>& line, std::string_view prefix, std::uint64_t size);
  void claude_line(std::uint64_t pos, const Value& row);
  void codex_line(std::uint64_t pos, const Value& row);
  // The one place where m_bytes grows. The unknown groups at the end of run() bypass it, as full()
  // has already counted them with their reserve.
  void put(Value item) {
    m_bytes += weight(item);
    m_page.out.push_back(std::move(item));
  }
  // Keeps room for what is written when the page ends: one item for each unknown group and one for
  // an open turn. Three groups and an open turn reserve 3 * 500 + 12200 = 13700 bytes and four
  // items. Reaching a limit exactly still fits.
  bool full(const Value* extra) const {
    const bool pending = m_turn && (m_turn->text || m_turn->actions > 0);
    std::size_t count = m_page.out.size() + m_unknown.size() + (pending ? 1 : 0);
    std::size_t bytes = m_bytes + m_unknown.size() * UNKNOWN_BYTES + (pending ? TURN_BYTES : 0);
    if (extra) {
      ++count;
      bytes += weight(*extra);
    }
    return count > m_items || bytes > m_limits.size_limit;
  }

  bool m_is_claude;
  const Outcomes& m_results;
  const PageLimits& m_limits;
  std::size_t m_items;
  Page m_page;
  std::map<std::string, std::pair<std::int64_t, std::uint64_t>> m_unknown;  // group -> count, first line
  // Emptied when a page stops inside a line, so that the end of run() does not close the turn a
  // second time.
  std::optional<Turn> m_turn = Turn();
  std::vector<Value> m_rec;
  // Index in m_rec of the first item behind the closed turn; none if the current line closed no
  // turn.
  std::optional<std::size_t> m_closed;
  std::size_t m_bytes = 0;
};

void Builder::human(std::uint64_t pos, std::string_view text, const Value& attached) {
  new_turn();
  // Masks the whole text before it is split, since a secret lying across two pieces could go
  // unrecognised in each. A masked text of 45000 characters gives the parts 1/3 to 3/3, all with
  // the same `at`. An empty text still gives one piece, which carries the attachments.
  const std::vector<std::string> pieces = parts(mask(base::text::strip(text)), HUMAN_PART);
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    Value item = Value::object();
    item.set("at", static_cast<std::int64_t>(pos));
    item.set("kind", "human");
    item.set("text", pieces[i]);
    if (pieces.size() > 1) item.set("part", std::to_string(i + 1) + "/" + std::to_string(pieces.size()));
    if (i == 0 && !attached.as_array().empty()) item.set("attached", attached);
    m_rec.push_back(std::move(item));
  }
}

void Builder::call(std::uint64_t pos, std::string_view kind, std::string_view text, std::string_view call_id,
                   std::string_view note) {
  m_turn->act(pos);
  std::string final_note(note);
  // Searches the full command before it is cut, so a map write beyond COMMAND_MAX is still marked.
  // "map-write" replaces a note handed in, such as "compound-call".
  if (kind == "command") {
    const std::string subject_text = base::text::replace_lone_surrogates(text);
    const base::regex::Subject subject(subject_text);
    if (map_write().search(subject)) final_note = "map-write";
  }
  Value item = Value::object();
  item.set("at", static_cast<std::int64_t>(pos));
  item.set("kind", std::string(kind));
  // Masking comes before cutting, because a secret cut short might no longer be recognised. A call
  // without an id or without a result in the table gets UNKNOWN.
  item.set("text", _cut(mask(text), COMMAND_MAX));
  const auto outcome = call_id.empty() ? m_results.end() : m_results.find(std::string(call_id));
  item.set("outcome", std::string(outcome == m_results.end() ? UNKNOWN : outcome->second));
  if (!final_note.empty()) item.set("note", final_note);
  m_rec.push_back(std::move(item));
}

void Builder::record(std::uint64_t pos, const std::optional<std::string>& line, std::string_view prefix,
                     std::uint64_t size) {
  const std::string_view client = m_is_claude ? "claude" : "codex";
  // The line was too long to hold, so the prefix alone tells what it is. If it may be speech, the
  // old turn is closed first and its closing item stands before this one.
  if (!line) {
    if (is_compaction(client, prefix)) {
      compact(pos);
      return;
    }
    const bool speech = maybe_speech(client, prefix);
    if (speech) new_turn();
    Value item = Value::object();
    item.set("at", static_cast<std::int64_t>(pos));
    item.set("kind", "oversized");
    item.set("bytes", static_cast<std::int64_t>(size));
    if (speech) {
      item.set("may_be_speech", true);
      item.set("note", std::string(LONG_SPEECH));
    }
    m_rec.push_back(std::move(item));
    return;
  }
  const std::optional<Value> row = _row(*line);
  // Such a line gets an item of its own, not a group, and leaves the open turn as it is.
  if (!row) {
    Value item = Value::object();
    item.set("at", static_cast<std::int64_t>(pos));
    item.set("kind", "unknown");
    item.set("text", "not a JSON object");
    m_rec.push_back(std::move(item));
    return;
  }
  if (m_is_claude) {
    claude_line(pos, *row);
  } else {
    codex_line(pos, *row);
  }
}

// Gives each line one fate: a compaction, a human message, parts of the assistant's turn, or a
// count of what was left out. The type is tested before the flags, so a system line is handled
// before its sidechain or meta flags are looked at.
void Builder::claude_line(std::uint64_t pos, const Value& row) {
  const std::string* type = row.string_at("type");
  if (type && (*type == "api-request" || *type == "api-request-blob")) return skip("trace");
  if (type && *type == "system") {
    const std::string* subtype = row.string_at("subtype");
    if (subtype && *subtype == "compact_boundary") return compact(pos);
    return skip("service");
  }
  if (is_one_of(type, CLAUDE_SERVICE)) return skip("service");
  if (!type || (*type != "user" && *type != "assistant"))
    return count_unknown(_group(row.find("type") ? *row.find("type") : Value()), pos);
  if (base::json::truthy(row.find("isCompactSummary"))) return skip("summary");
  if (base::json::truthy(row.find("isSidechain")) || base::json::truthy(row.find("isMeta")))
    return skip("sidechain-or-meta");
  // Holds for user and assistant lines alike. A missing or null kind passes; any other value than
  // "human" drops the line.
  if (const Value* origin = row.object_at("origin")) {
    const Value* kind = origin->find("kind");
    if (kind && !kind->is_null() && !(kind->is_string() && kind->as_string() == "human")) return skip("not-human");
  }
  const Value* message = row.object_at("message");
  const Value* content = message ? message->find("content") : nullptr;
  if (*type == "user") {
    // One tool_result block makes the whole line tool output, even if text stands beside it.
    // outcomes() reads such results separately.
    if (content && content->is_array() &&
        std::any_of(content->as_array().begin(), content->as_array().end(), [](const Value& block) {
          const std::string* kind = block.string_at("type");
          return kind && *kind == "tool_result";
        })) {
      return skip("tool-output");
    }
    const std::string text = core::talks::plain_text(content);
    const Value attached = attachments(content, [](const Value* kind) {
      return !kind || kind->is_null() || (kind->is_string() && kind->as_string() == "text");
    });
    // An attachment is enough to make a message of the person, even with an empty or a service
    // text. The Codex branch differs: there a service text drops the message in spite of its
    // attachments.
    if ((!text.empty() && !core::talks::is_service_text(text)) || !attached.as_array().empty()) {
      return human(pos, text, attached);
    }
    return skip("service");
  }
  if (!content) return;
  if (content->is_string()) return said(pos, content->as_string());
  if (!content->is_array()) return;
  // The order of the blocks matters: a tool call behind a text sets the turn's `after`, a text
  // behind the call clears it. Blocks of other kinds are passed over without a count.
  for (const Value& block : content->as_array()) {
    const std::string* kind = block.string_at("type");
    if (!kind) continue;
    if (*kind == "text") {
      said(pos, core::talks::as_text(block.find("text")));
    } else if (*kind == "tool_use") {
      const std::string_view name = core::talks::as_text(block.find("name"));
      const Value* input = block.object_at("input");
      const std::string_view id = core::talks::as_text(block.find("id"));
      if (name == "Bash") {
        call(pos, "command", core::talks::as_text(input ? input->find("command") : nullptr), id);
      } else if (std::find(EDIT_TOOLS.begin(), EDIT_TOOLS.end(), name) != EDIT_TOOLS.end()) {
        const Value* file = input ? input->find("file_path") : nullptr;
        // Falls back to notebook_path when file_path is missing or empty.
        if (!base::json::truthy(file)) file = input ? input->find("notebook_path") : nullptr;
        call(pos, "edit", core::talks::as_text(file), id);
      } else {
        other(pos);
      }
    }
  }
}

// The Codex counterpart of claude_line(). Most of the content lies in the payload of
// "response_item" lines, whose own type then chooses the rule; a compaction is told by the line's
// type.
void Builder::codex_line(std::uint64_t pos, const Value& row) {
  const std::string* type = row.string_at("type");
  if (type && *type == "compacted") return compact(pos);
  if (is_one_of(type, CODEX_SERVICE)) return skip("service");
  if (!type || *type != "response_item")
    return count_unknown(_group(row.find("type") ? *row.find("type") : Value()), pos);
  const Value* payload_object = row.object_at("payload");
  // A named object, because `payload` may refer to it until the end of the method. With it a line
  // without a payload falls through the type tests and is counted as unknown.
  const Value empty = Value::object();
  const Value& payload = payload_object ? *payload_object : empty;
  const std::string* ptype = payload.string_at("type");
  if (ptype && *ptype == "message") {
    const std::string* role = payload.string_at("role");
    const Value* content = payload.find("content");
    const std::string text = core::talks::plain_text_codex(content);
    if (role && *role == "user") {
      const Value attached = attachments(content, [](const Value* kind) {
        const std::string form = kind ? base::text::lower(text_form(kind)) : std::string();
        return std::find(CODEX_TEXT.begin(), CODEX_TEXT.end(), form) != CODEX_TEXT.end();
      });
      if ((!text.empty() || !attached.as_array().empty()) && !core::talks::is_service_text(text)) {
        return human(pos, text, attached);
      }
      return skip("service");
    }
    if (role && *role == "assistant") return said(pos, text);
    return skip("service");
  }
  if (ptype && (*ptype == "function_call" || *ptype == "custom_tool_call" || *ptype == "local_shell_call")) {
    const std::string_view name = core::talks::as_text(payload.find("name"));
    const std::string_view id = core::talks::as_text(payload.find("call_id"));
    std::string raw;
    if (*ptype == "local_shell_call") {
      const Value* action = payload.find("action");
      raw = json_text(base::json::truthy(action) ? *action : Value::object());
    } else {
      const Value* given = payload.find(*ptype == "function_call" ? "arguments" : "input");
      // Arguments written as a string are taken as they stand; any other value becomes its JSON
      // text, and a missing one becomes null.
      raw = given && given->is_string() ? given->as_string() : json_text(given ? *given : Value());
    }
    if (name == "apply_patch") {
      std::vector<std::string> files;
      const std::string subject_text = base::text::replace_lone_surrogates(raw);
      const base::regex::Subject subject(subject_text);
      for (const auto& match : patch_file().finditer(subject)) files.emplace_back(*match.group(1));
      // Lists the files named in the patch, as in "a.cpp, b.cpp". A patch without such a header
      // line shows its raw text, which call() cuts.
      return call(pos, "edit", files.empty() ? raw : base::text::join(files, ", "), id);
    }
    std::string args = raw;
    // When the raw text is a JSON object, its command is shown instead: "command" first, then
    // "cmd". If neither gives a text, or the raw text is no object, the raw text stays.
    if (const std::optional<Value> parsed = core::talks::object_line(raw)) {
      const std::string command = core::talks::unwrap_command(parsed->find("command"));
      const std::string_view cmd = core::talks::as_text(parsed->find("cmd"));
      if (!command.empty()) {
        args = command;
      } else if (!cmd.empty()) {
        args = std::string(cmd);
      }
    }
    std::string note;
    if (name == "exec") {
      // Two mentions of "tools." in the raw text are taken as a sign of several calls in one, for
      // which a single outcome is shown.
      const std::size_t first = raw.find("tools.");
      if (first != std::string::npos && raw.find("tools.", first + 1) != std::string::npos) note = "compound-call";
    }
    if (name == "shell" || name == "exec_command" || name == "exec" || name == "container.exec" ||
        *ptype == "local_shell_call") {
      return call(pos, "command", args, id, note);
    }
    return other(pos);
  }
  if (ptype && (*ptype == "function_call_output" || *ptype == "custom_tool_call_output")) return skip("tool-output");
  if (ptype && *ptype == "reasoning") return skip("reasoning");
  // The payload's type is part of the group name, so a payload without one is counted as
  // "response_item:None".
  count_unknown(_group(Value("response_item:" + text_form(payload.find("type")))), pos);
}

// Reads whole lines from `at`, lets record() turn each into items in m_rec, and moves them to the
// page while they fit. The page ends at `end`, between two lines, or inside one; in the last two
// cases `following` says where the next page goes on.
Page Builder::run(JournalFile& f, std::uint64_t end, std::uint64_t at) {
  f.seek(at);
  std::uint64_t size = 0;
  bool first = true;
  const Value empty_item = Value::object();
  while (f.tell() < end) {
    const std::uint64_t pos = f.tell();
    // Asked before a line is read: an empty item stands for the smallest addition. The byte budget
    // also ends the page, but not while it holds nothing, so a long run of skipped lines is read
    // past the budget.
    if (holds_something() && (full(&empty_item) || size >= m_limits.budget)) {
      m_page.following = Following{pos, 0};
      break;
    }
    const LineRead read = read_record(f);
    // A line that is incomplete or crosses `end` cannot be shown reliably, so the page is given up
    // here, while outcomes() keeps what it has.
    if (!read.whole || f.tell() > end) throw SourceChanged();
    const std::uint64_t consumed = f.tell() - pos;
    size += consumed;
    const Checkpoint before{m_turn, m_page.skipped, m_unknown};
    m_rec.clear();
    m_closed.reset();
    record(pos, read.line, read.prefix, consumed);
    std::optional<std::size_t> stop;
    // A page that resumes inside a line builds all its items again and leaves out the first
    // `part`. That applies to the first line alone.
    for (std::size_t i = first ? m_limits.part : 0; i < m_rec.size(); ++i) {
      if (holds_something() && full(&m_rec[i])) {
        stop = i;
        break;
      }
      put(m_rec[i]);
    }
    first = false;
    if (!stop) continue;
    // The line belongs to the open turn, so the turn as it stood before the line is closed with
    // "turn-continues". Nothing was put before the line's own items, so the index carries over
    // unchanged.
    if (!m_closed) {
      std::vector<Value> tail;
      _close(*before.turn, tail, true);
      for (Value& item : tail) put(std::move(item));
      m_page.following = Following{pos, *stop};
    } else {
      // The next page starts with a fresh turn and builds no closing item, so the index is lowered
      // by m_closed. With [assistant, human 1/2, human 2/2], a stop at 2 and m_closed 1, it
      // resumes at part 1, which is human 2/2. This relies on the closing item having been put,
      // for which full() kept room.
      m_page.following = Following{pos, *stop - *m_closed};
    }
    m_page.skipped = before.skipped;  // the next page counts this line again
    m_unknown = before.unknown;
    m_turn.reset();
    break;
  }
  // Closes the turn left open at a line border. If a page follows, it is marked as continuing; at
  // the end of the span it gets its final note.
  if (m_turn) {
    std::vector<Value> tail;
    _close(*m_turn, tail, m_page.following.has_value());
    for (Value& item : tail) put(std::move(item));
  }
  // Groups come last, sorted by name, each with its count and the position of its first line, as
  // in "name ×3".
  for (const auto& [name, group] : m_unknown) {
    Value item = Value::object();
    item.set("at", static_cast<std::int64_t>(group.second));
    item.set("kind", "unknown");
    item.set("text", name + " \u00d7" + std::to_string(group.first));
    m_page.out.push_back(std::move(item));
  }
  return std::move(m_page);
}

}  // namespace

// The limit counts code points, not bytes, so a character is never split. Blanks at the cut are
// dropped and " …" is added on top: 401 letters under a limit of 400 give 402 characters.
std::string _cut(std::string_view text, std::size_t limit) {
  const std::string_view stripped = base::text::strip(text);
  if (base::text::length(stripped) <= limit) return std::string(stripped);
  std::size_t bytes = 0;
  for (std::size_t i = 0; i < limit; ++i) bytes += base::text::code_point_at(stripped, bytes).size_bytes;
  return std::string(base::text::rstrip(stripped.substr(0, bytes))) + " \u2026";
}

// Cuts at code point borders into pieces of `size` characters, the last one shorter. `size` must
// be at least 1, since with 0 the position would not move.
std::vector<std::string> parts(std::string_view text, std::size_t size) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t bytes = 0;
    for (std::size_t i = 0; i < size && pos + bytes < text.size(); ++i) {
      bytes += base::text::code_point_at(text, pos + bytes).size_bytes;
    }
    out.emplace_back(text.substr(pos, bytes));
    pos += bytes;
  }
  // An empty text still gives one piece, so a message with nothing but attachments and an empty
  // raw line both get their item.
  if (out.empty()) out.emplace_back();
  return out;
}

void Turn::act(std::uint64_t pos) {
  ++actions;
  last_at = pos;
  // An action counts as coming after the text only if the turn already has one.
  if (text) after = true;
}

// Adds at most one item. A turn with text is placed at the line of that text, not at its last
// action. A turn with actions but no text adds nothing when it continues, because its text may
// still come on the next page.
void _close(const Turn& turn, std::vector<base::json::Value>& target, bool continues) {
  Value item = Value::object();
  if (turn.text) {
    item.set("at", static_cast<std::int64_t>(turn.text->first));
    item.set("kind", "assistant");
    item.set("text", _cut(turn.text->second, ASSISTANT_MAX));
    if (continues) {
      item.set("note", "turn-continues");
    } else if (turn.after) {
      item.set("note", "actions-after-text");
    }
    target.push_back(std::move(item));
  } else if (turn.actions > 0 && !continues) {
    item.set("at", static_cast<std::int64_t>(turn.last_at.value_or(0)));
    item.set("kind", "assistant");
    item.set("text", "");
    item.set("note", "turn-without-text");
    target.push_back(std::move(item));
  }
}

// Cuts the name so that a long or structured type cannot fill the page; a missing type, passed as
// null, reads "None".
std::string _group(const base::json::Value& kind) { return _cut(text_form(&kind), GROUP_NAME); }

std::size_t weight(const base::json::Value& item) { return json_text(item).size(); }

Page page(JournalFile& f, std::uint64_t start, std::uint64_t end, std::uint64_t at, std::string_view client,
          const Outcomes& results, const PageLimits& limits) {
  (void)start;  // the span's start takes no part in building a page
  return Builder(client, results, limits).run(f, end, at);
}

// Shows the lines as they are, without turns or grouping. Each gives one row, or several when its
// text is longer than text_size, and paging works by line and part as in run().
Page raw_page(JournalFile& f, std::uint64_t end, std::uint64_t at, const RawLimits& limits) {
  const std::size_t items = std::max<std::size_t>(limits.items, 1);
  Page out;
  std::size_t bytes = 0;
  std::uint64_t read = 0;
  std::size_t first_part = limits.part;
  f.seek(at);
  while (f.tell() < end) {
    const std::uint64_t pos = f.tell();
    // Requires a row on the page before it may stop, so each call gets ahead even under a tiny
    // budget.
    if (!out.out.empty() && (out.out.size() >= items || read >= limits.budget)) {
      out.following = Following{pos, 0};
      break;
    }
    const LineRead line = read_record(f);
    if (!line.whole || f.tell() > end) throw SourceChanged();
    const std::uint64_t size = f.tell() - pos;
    read += size;
    std::vector<Value> rows;
    if (!line.line) {
      Value row = Value::object();
      row.set("offset", static_cast<std::int64_t>(pos));
      row.set("oversized", static_cast<std::int64_t>(size));
      rows.push_back(std::move(row));
    } else {
      // Drops the line feed, which is there because an incomplete line has thrown above.
      const std::string_view body = std::string_view(*line.line).substr(0, line.line->size() - 1);
      const std::string text = base::text::decode_utf8(body, base::text::Errors::replace);
      // Masks the whole line before it is split, so that no secret is divided between two rows.
      const std::vector<std::string> pieces =
          parts(limits.mask ? limits.mask(text) : core::talks::mask_secrets(text), limits.text_size);
      for (std::size_t i = 0; i < pieces.size(); ++i) {
        Value row = Value::object();
        row.set("offset", static_cast<std::int64_t>(pos));
        row.set("text", pieces[i]);
        if (pieces.size() > 1) row.set("part", std::to_string(i + 1) + "/" + std::to_string(pieces.size()));
        rows.push_back(std::move(row));
      }
    }
    for (std::size_t i = first_part; i < rows.size(); ++i) {
      const std::size_t more = weight(rows[i]);
      // The first row is taken whatever its size. Later, a row that does not fit ends the page,
      // and its index becomes the part at which the next call resumes this line.
      if (!out.out.empty() && (out.out.size() >= items || bytes + more > limits.size_limit)) {
        out.following = Following{pos, i};
        return out;
      }
      bytes += more;
      out.out.push_back(std::move(rows[i]));
    }
    // The offset applied to the line at `at`; later lines start at their first row.
    first_part = 0;
  }
  return out;
}

}  // namespace maps::review::review_digest
