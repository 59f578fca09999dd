// core/hint/own_text.cpp
//
// The scan works on byte offsets into the readable (valid UTF-8) form of the prompt; only the
// TAG reach and the positions wrappers() gives out are counted in code points.
#include "core/hint/own_text.hpp"

#include <algorithm>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <utility>

#include "base/json.hpp"
#include "base/regex.hpp"
#include "base/text.hpp"
#include "base/text_utf8.hpp"
#include "core/hint/question_terms.hpp"
#include "core/talks/codex.hpp"
#include "core/talks/text.hpp"

namespace core::hint {

namespace {

using base::regex::Regex;
using base::regex::Subject;

// Phrases from which everything to the end of the text is inserted.
constexpr std::string_view PUT_IN[] = {
    "Base directory for this skill:",
    "This session is being continued from a previous conversation",
};
// Marks that run to the first "]" on their line.
constexpr std::string_view MARKS[] = {"[Request interrupted", "[Image:"};
// The line a notice of a finished background task ends with, after its block: the path of the
// task's output, which is no word of the person's.
constexpr std::string_view NOTICE = "task-notification";
constexpr std::string_view NOTICE_TAIL = "Read the output file to retrieve the result:";
// A slash command's record holds what the person typed after the command between these.
constexpr std::string_view ARGS = "<command-args>";
constexpr std::string_view ARGS_END = "</command-args>";
// The headings Codex's editor plugin writes before the person's request, which follows the
// line IDE_REQUEST begins.
constexpr std::string_view IDE_HEADINGS[] = {"# Context from my IDE setup", "# Files mentioned by the user"};
constexpr std::string_view IDE_REQUEST = "\n## My request for Codex:";
constexpr std::string_view ANSWERS = "<send_user_message_question_reply>";
constexpr std::string_view ANSWERS_END = "</send_user_message_question_reply>";

// The opening of a program tag; group 1 is its name.
constexpr std::string_view PUT_IN_TAG_PATTERN = talks::PUT_IN_TAG;

// The environment prefixes that are tags (<...>), in their order.
std::vector<std::string_view> env_tags() {
  std::vector<std::string_view> out;
  for (const std::string_view prefix : talks::ENV_PREFIXES) {
    if (prefix.starts_with('<') && prefix.ends_with('>')) out.push_back(prefix);
  }
  return out;
}

// `text` as a pattern that matches only itself.
std::string literal(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (std::string_view("\\.^$*+?{}[]|()").find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

// A line that begins, after blanks, with an insertion: the question-reply tag, a mark, a
// put-in phrase, an environment prefix or a program tag.
std::string sign_pattern() {
  std::vector<std::string_view> starts = {ANSWERS, ARGS};
  starts.insert(starts.end(), std::begin(IDE_HEADINGS), std::end(IDE_HEADINGS));
  starts.insert(starts.end(), std::begin(MARKS), std::end(MARKS));
  starts.insert(starts.end(), std::begin(PUT_IN), std::end(PUT_IN));
  starts.insert(starts.end(), talks::ENV_PREFIXES.begin(), talks::ENV_PREFIXES.end());
  std::string alternatives;
  for (const auto start : starts) alternatives += literal(start) + "|";
  return "^[^\\S\\n]*(?:" + alternatives + std::string(PUT_IN_TAG_PATTERN) + ")";
}

const std::vector<std::string_view> ENV_TAGS = env_tags();
const Regex PUT_IN_TAG(base::regex::ON_FIRST_USE, PUT_IN_TAG_PATTERN);
const Regex SIGN(base::regex::ON_FIRST_USE, sign_pattern(), base::regex::MULTILINE);
const Regex FENCE(base::regex::ON_FIRST_USE, "\\s*(`{3,}(?=[^`]*\\Z)|~{3,})");
const Regex PASTE(base::regex::ON_FIRST_USE, "<(/?)pasted_content(?=[\\s>/])");
const Regex TAG_END(base::regex::ON_FIRST_USE, "(?:\"[^\"]*\"|'[^']*'|[^<>\"'])*?(/?)>");
const Regex TAG_BARE(base::regex::ON_FIRST_USE, "[^<>]*?(/?)>");

// The closing-tag pattern of each tag name met so far, compiled once per name.
const Regex& block_tag(std::string_view name) {
  static std::mutex lock;
  static std::map<std::string, Regex, std::less<>> patterns;
  const std::lock_guard<std::mutex> held(lock);
  auto it = patterns.find(name);
  if (it == patterns.end()) {
    it = patterns.emplace(std::string(name), Regex("<(/?)" + literal(name) + "(?=[\\s>/]|\\Z)")).first;
  }
  return it->second;  // entries are never removed, so the reference stays good
}

bool is_blank(char32_t c) { return c != '\n' && base::text::is_space(c); }

std::size_t past_blanks(std::string_view text, std::size_t at) {
  while (at < text.size()) {
    const auto cp = base::text::code_point_at(text, at);
    if (!is_blank(cp.value)) break;
    at += cp.size_bytes;
  }
  return at;
}

std::size_t past_json_space(std::string_view text, std::size_t at) {
  while (at < text.size() && std::string_view(" \t\n\r").find(text[at]) != std::string_view::npos) {
    ++at;
  }
  return at;
}

// The byte offset TAG characters after `at`, or the end of the text.
std::size_t tag_reach(const Subject& subject, std::size_t at) {
  const std::size_t chars = subject.code_point_offset(at) + TAG;
  return subject.byte_offset(std::min(chars, subject.code_point_count()));
}

// The end of the line that holds `at`; `stop`, a line end found before, while it lies at or
// after `at`.
std::ptrdiff_t line_stop(std::string_view text, std::size_t at, std::ptrdiff_t stop) {
  if (static_cast<std::ptrdiff_t>(at) <= stop) return stop;
  const std::size_t feed = text.find('\n', at);
  return static_cast<std::ptrdiff_t>(feed == std::string_view::npos ? text.size() : feed);
}

// The answers of a question-reply list, one per line.
std::string answers(const base::json::Value& items) {
  if (!items.is_array()) return {};
  std::string out;
  for (const auto& item : items.as_array()) {
    if (!item.is_object()) continue;
    const base::json::Value* answer = item.find("answer");
    if (answer == nullptr || !answer->is_string()) continue;
    const std::string_view said = base::text::strip(answer->as_string());
    if (said.empty()) continue;
    if (!out.empty()) out += '\n';
    out += said;
  }
  return out;
}

// Where the block of tag `name`, opened just before `at`, ends: past the ">" of its matching
// closing tag, nested tags of the name counted; the end of the text when none closes it.
std::size_t closed(const Subject& subject, std::size_t at, std::string_view name) {
  const std::string_view text = subject.text();
  int depth = 1;
  for (const auto& mark : block_tag(name).finditer(subject, at)) {
    const auto name_end = static_cast<std::size_t>(mark.end());
    if (*mark.group(1) == "/") {
      // Only "</name>" closes; "</name >" and "</name/>" are passed over.
      if (name_end < text.size() && text[name_end] == '>' && --depth == 0) return name_end + 1;
      continue;
    }
    const auto found = TAG_BARE.match(subject, name_end, tag_reach(subject, name_end));
    if (!(found && *found->group(1) == "/")) ++depth;
  }
  return text.size();
}

// Where a background task's notice that closes at `end` ends: past the line NOTICE_TAIL
// begins when that line comes next (blank lines between), else `end`.
std::size_t notice_end(std::string_view text, std::size_t end) {
  const std::size_t next = past_json_space(text, end);
  if (!text.substr(next).starts_with(NOTICE_TAIL)) return end;
  const std::size_t feed = text.find('\n', next);
  return feed == std::string_view::npos ? text.size() : feed;
}

struct Block {
  std::size_t end;   // just past the inserted block
  std::string said;  // what the block gives to the own text
};

// The inserted block that begins at `at` (after blanks), on the line that ends at `stop`.
std::optional<Block> program(const Subject& subject, std::size_t at, std::size_t stop) {
  const std::string_view text = subject.text();
  at = past_blanks(text, at);
  const std::string_view rest = text.substr(at);
  if (rest.starts_with(ANSWERS)) {
    const std::size_t from = past_json_space(text, at + ANSWERS.size());
    try {
      const auto [items, after] = base::json::raw_decode(text, from);
      const std::size_t end = past_json_space(text, after);
      if (!text.substr(end).starts_with(ANSWERS_END)) return Block{text.size(), {}};
      return Block{end + ANSWERS_END.size(), answers(items)};
    } catch (const base::json::Error&) {
      return Block{text.size(), {}};  // no readable answers: the rest is the program's
    } catch (const std::out_of_range&) {
      return Block{text.size(), {}};
    }
  }
  if (rest.starts_with(ARGS)) {
    const std::size_t from = at + ARGS.size();
    const std::size_t close = text.find(ARGS_END, from);
    if (close == std::string_view::npos) return Block{text.size(), std::string(base::text::strip(text.substr(from)))};
    return Block{close + ARGS_END.size(), std::string(base::text::strip(text.substr(from, close - from)))};
  }
  for (const auto heading : IDE_HEADINGS) {
    if (!rest.starts_with(heading)) continue;
    const std::size_t request = text.find(IDE_REQUEST, at);
    return Block{request == std::string_view::npos ? text.size() : request + IDE_REQUEST.size(), {}};
  }
  for (const auto mark : MARKS) {
    if (!rest.starts_with(mark)) continue;
    // Only this line is searched: a search to the end of the text for every mark would make
    // a prompt of many unclosed marks cost the square of its length.
    const std::size_t close = text.substr(0, stop).find(']', at);
    return Block{close == std::string_view::npos ? stop : close + 1, {}};
  }
  std::string_view name;
  if (const auto tag = PUT_IN_TAG.match(subject, at)) {
    name = *tag->group(1);
  } else {
    for (const auto tag_text : ENV_TAGS) {
      if (rest.starts_with(tag_text)) {
        name = tag_text.substr(1, tag_text.size() - 2);
        break;
      }
    }
  }
  if (name == NOTICE) return Block{notice_end(text, closed(subject, at + 1 + name.size(), name)), {}};
  if (!name.empty()) return Block{closed(subject, at + 1 + name.size(), name), {}};
  const auto begins = [&](std::string_view start) { return rest.starts_with(start); };
  if (std::any_of(std::begin(PUT_IN), std::end(PUT_IN), begins) ||
      std::any_of(talks::ENV_PREFIXES.begin(), talks::ENV_PREFIXES.end(), begins)) {
    return Block{text.size(), {}};
  }
  return std::nullopt;
}

// The start of the first sign at or after byte `from`, none past the end.
std::optional<std::size_t> next_sign(const Subject& subject, std::size_t from) {
  if (from > subject.size()) return std::nullopt;
  const auto sign = SIGN.search(subject, from);
  if (!sign) return std::nullopt;
  return static_cast<std::size_t>(sign->start());
}

// The number of line feeds in `text`. A hook gets prompts of megabytes, so the count goes
// through find (memchr), which stays quick in every build, not a loop over each byte.
std::size_t feeds(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t at = text.find('\n'); at != std::string_view::npos; at = text.find('\n', at + 1)) ++count;
  return count;
}

bool is_fence_close(std::string_view line, std::string_view fence) {
  const std::string_view bare = base::text::strip(line);
  if (bare.empty() || !bare.starts_with(fence)) return false;
  return std::all_of(bare.begin(), bare.end(), [&](char c) { return c == bare.front(); });
}

// The own text of `original`, read afresh.
std::string read_own(std::string_view original) {
  const std::string text = _readable(original);
  const Subject subject(text);
  std::optional<std::size_t> at = next_sign(subject, 0);
  if (!at) return std::string(original);

  std::set<std::size_t> brought;
  if (text.find("```") != std::string::npos || text.find("~~~") != std::string::npos ||
      text.find("pasted_content") != std::string::npos) {
    brought = _brought(base::text::split(text, "\n"));
  }

  std::string out;
  std::size_t kept = 0;
  std::size_t line = 0;
  std::size_t counted = 0;
  std::ptrdiff_t stop = -1;
  while (at) {
    line += feeds(std::string_view(text).substr(counted, *at - counted));
    counted = *at;
    stop = line_stop(text, *at, stop);
    std::optional<Block> found;
    if (!brought.count(line)) found = program(subject, *at, static_cast<std::size_t>(stop));
    if (!found) {
      at = next_sign(subject, static_cast<std::size_t>(stop) + 1);
      continue;
    }
    out.append(text, kept, *at - kept);
    if (!found->said.empty()) out += found->said + "\n";
    stop = line_stop(text, found->end, stop);
    const std::string_view tail =
        std::string_view(text).substr(found->end, static_cast<std::size_t>(stop) - found->end);
    if (base::text::strip(tail).empty()) {
      // Nothing but blanks after the block: its line end goes with it.
      kept = static_cast<std::size_t>(stop) + 1;
      at = next_sign(subject, kept);
    } else {
      kept = found->end;
      at = found->end;  // another block may begin right here
    }
  }
  if (kept < text.size()) out.append(text, kept);
  return std::string(base::text::strip(out));
}

}  // namespace

std::string _own(std::string_view original) {
  // The hint reads one prompt twice, for its language and for its question; the last text and
  // its own text are kept, so a prompt of megabytes costs one reading of the hook's time.
  static std::mutex lock;
  static std::string last_text;
  static std::optional<std::string> last_own;
  {
    const std::lock_guard<std::mutex> held(lock);
    if (last_own && last_text == original) return *last_own;
  }
  std::string own = read_own(original);
  const std::lock_guard<std::mutex> held(lock);
  last_text = std::string(original);
  last_own = own;
  return own;
}

std::vector<WrapperTag> wrappers(std::string_view original) {
  const std::string text = _readable(original);
  const Subject subject(text);
  std::vector<WrapperTag> out;
  std::size_t past = 0;
  for (const auto& mark : PASTE.finditer(subject)) {
    if (static_cast<std::size_t>(mark.start()) < past) continue;  // inside the tag before
    const auto name_end = static_cast<std::size_t>(mark.end());
    const std::size_t reach = tag_reach(subject, name_end);
    auto found = TAG_END.match(subject, name_end, reach);
    if (!found) found = TAG_BARE.match(subject, name_end, reach);
    if (!found) continue;
    past = static_cast<std::size_t>(found->end());
    out.push_back({static_cast<std::size_t>(mark.code_point_start()), subject.code_point_offset(past),
                   !mark.group(1)->empty(), !found->group(1)->empty()});
  }
  return out;
}

std::set<std::size_t> _brought(const std::vector<std::string_view>& lines) {
  std::string joined;
  for (std::size_t n = 0; n < lines.size(); ++n) {
    if (n) joined += '\n';
    joined += lines[n];
  }
  std::vector<std::pair<std::size_t, bool>> tags;  // start, is_closing
  for (const auto& tag : wrappers(joined)) {
    if (!tag.is_self_closing) tags.emplace_back(tag.start, tag.is_closing);
  }

  std::set<std::size_t> held;
  std::optional<std::size_t> since;
  std::optional<std::string> fence;
  int depth = 0;
  std::size_t told = 0;
  std::size_t end = 0;
  const auto hold = [&](std::size_t last) {
    for (std::size_t k = *since + 1; k <= last; ++k) held.insert(k);
    since.reset();
  };
  for (std::size_t n = 0; n < lines.size(); ++n) {
    const std::string readable = _readable(lines[n]);
    end += base::text::length(readable) + 1;
    std::vector<bool> mine;
    for (; told < tags.size() && tags[told].first < end; ++told) mine.push_back(tags[told].second);
    if (fence) {
      // Tags on lines inside a fence are passed over.
      if (is_fence_close(readable, *fence)) {
        hold(n);
        fence.reset();
      }
      continue;
    }
    if (depth == 0) {
      const Subject subject(readable);
      if (const auto open = FENCE.match(subject)) {
        since = n;
        fence = std::string(*open->group(1));
        continue;
      }
    }
    for (const bool is_closing : mine) {
      if (!is_closing) {
        if (depth == 0) since = n;
        ++depth;
      } else if (depth > 0 && --depth == 0) {
        hold(n);
      }
    }
  }
  return held;
}

std::string asked_before(const std::vector<talks::Record>& records) {
  bool has_reply = false;
  std::vector<std::string> question;
  for (auto rec = records.rbegin(); rec != records.rend(); ++rec) {
    if (rec->kind != "speech" || (rec->role != "user" && rec->role != "assistant")) continue;
    if (rec->role == "assistant") {
      if (!question.empty()) break;
      has_reply = true;
      continue;
    }
    if (!rec->origin.empty()) continue;
    std::string text = _own(rec->text);
    if (!text.empty() && has_reply) question.push_back(std::move(text));
  }
  std::string out;
  for (auto part = question.rbegin(); part != question.rend(); ++part) {
    if (!out.empty()) out += "\n\n";
    out += *part;
  }
  return out;
}

}  // namespace core::hint
