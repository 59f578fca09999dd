// maps/review/review_digest_outcomes.cpp
#include "maps/review/review_digest_outcomes.hpp"

#include <algorithm>

#include "base/regex.hpp"
#include "base/text.hpp"
#include "base/text_utf8.hpp"
#include "core/talks/text.hpp"

namespace maps::review::review_digest {

namespace {

using base::json::Value;

// The regex spans the whole line up to trailing blanks, so "Exit code: 0" counts and "Exit code 1
// was printed" does not. Group 1 holds the number with its sign.
const base::regex::Regex& header_exit() {
  static const base::regex::Regex pattern(R"(^(?:Exit code:?\s*|Process exited with code\s+)(-?\d+)\s*$)");
  return pattern;
}
const base::regex::Regex& header_running() {
  static const base::regex::Regex pattern(R"(^(?:Process running with session ID|Script running with cell ID)\b)");
  return pattern;
}
const base::regex::Regex& envelope() {
  static const base::regex::Regex pattern(R"re(\{\s*"(?:chunk_id|session_id|wall_time_seconds|exit_code)"\s*:)re");
  return pattern;
}

// int() of the digits (of any script) is zero.
bool is_zero(std::string_view number) {
  // Looks at the characters instead of converting the number, so a code of any length cannot
  // overflow; "-00" is zero as well.
  const std::u32string digits = base::text::decode_code_points(number, base::text::Errors::replace);
  return std::all_of(digits.begin(), digits.end(),
                     [](char32_t c) { return c == U'-' || base::text::decimal_value(c) == 0; });
}

// An integer that does not fit 64 bits cannot be zero, so it counts as nonzero before as_int64()
// is asked.
bool is_nonzero_code(const Value& code) { return !code.fits_int64() || code.as_int64() != 0; }

// The first line that matches either pattern decides. An empty result means that no header line
// told anything, and codex_outcome() then turns to the JSON.
std::string_view header_outcome(const std::vector<std::string>& header) {
  for (const std::string& line : header) {
    const base::regex::Subject subject(line);
    if (header_running().match(subject)) return UNKNOWN;
    if (const auto m = header_exit().match(subject)) return is_zero(*m->group(1)) ? OK : ERROR;
  }
  return {};
}

// Looks for exit_code in the "metadata" object, or at the top level when there is none; session_id
// is read from the top level. So {"metadata":{"exit_code":2}} gives ERROR and {"session_id":7}
// gives UNKNOWN, as does an exit_code that is not an integer.
std::string_view json_outcome(const std::string& text) {
  Value object;
  try {
    object = base::json::parse(text);
  } catch (const base::json::Error&) {
    return NO_CODE;
  }
  if (!object.is_object()) return NO_CODE;
  const Value* meta = object.object_at("metadata");
  if (!meta) meta = &object;
  const Value* code = meta->find("exit_code");
  if (code && code->is_int()) return is_nonzero_code(*code) ? ERROR : OK;
  const Value* session = object.find("session_id");
  if (code || (session && !session->is_null())) return UNKNOWN;
  return NO_CODE;
}

}  // namespace

Outcomes outcomes(JournalFile& f, std::uint64_t start, std::uint64_t end, std::string_view client) {
  Outcomes found;
  f.seek(start);
  const bool is_claude = client == "claude";
  // A cheap text test that spares the parse of most other lines. "_output" is the common end of
  // both Codex result types; a hit proves nothing yet, so the types are checked again after the
  // parse.
  const std::string_view needle = is_claude ? "tool_result" : "_output";
  while (f.tell() < end) {
    const LineRead read = read_record(f);
    if (!read.whole || f.tell() > end) break;
    // A line over LINE_BYTES has no text here and is passed over; its call then gets no entry,
    // which the page shows as UNKNOWN.
    if (!read.line || read.line->find(needle) == std::string::npos) continue;
    const std::optional<Value> row = _row(*read.line);
    if (!row) continue;
    if (is_claude) {
      const std::string* type = row->string_at("type");
      if (!type || *type != "user") continue;
      const Value* message = row->object_at("message");
      const base::json::Array* content = message ? message->array_at("content") : nullptr;
      if (!content) continue;
      std::vector<const Value*> blocks;
      for (const Value& block : *content) {
        const std::string* kind = block.string_at("type");
        if (kind && *kind == "tool_result") blocks.push_back(&block);
      }
      // toolUseResult belongs to the line, not to a block, so it can be tied to a result only when
      // the line holds exactly one. With two or more blocks each is judged by its own is_error.
      // The local name hides the regex function envelope() here.
      const Value* envelope = blocks.size() == 1 ? row->find("toolUseResult") : nullptr;
      for (const Value* block : blocks) {
        const std::string_view id = core::talks::as_text(block->find("tool_use_id"));
        if (!id.empty()) found[std::string(id)] = claude_outcome(*block, envelope);
      }
      continue;
    }
    const std::string* type = row->string_at("type");
    const Value* payload = row->object_at("payload");
    if (!type || *type != "response_item" || !payload) continue;
    const std::string* kind = payload->string_at("type");
    if (!kind || (*kind != "function_call_output" && *kind != "custom_tool_call_output")) continue;
    const std::string_view id = core::talks::as_text(payload->find("call_id"));
    if (!id.empty()) found[std::string(id)] = codex_outcome(payload->find("output"));
  }
  return found;
}

// The error flag wins over everything in the envelope, and an interrupted command is an error even
// if it also has a background task. Without an envelope is_error alone decides.
std::string_view claude_outcome(const base::json::Value& block, const base::json::Value* envelope) {
  if (base::json::truthy(block.find("is_error"))) return ERROR;
  if (envelope && envelope->is_object()) {
    const Value* interrupted = envelope->find("interrupted");
    if (interrupted && interrupted->is_bool() && interrupted->as_bool()) return ERROR;
    if (base::json::truthy(envelope->find("backgroundTaskId"))) return UNKNOWN;
  }
  return OK;
}

std::string_view codex_outcome(const base::json::Value* out) {
  // Regex subjects must be UTF-8: a lone surrogate from a JSON escape becomes U+FFFD first.
  const std::string text = base::text::replace_lone_surrogates(output_text(out));
  const std::vector<std::string_view> lines = base::text::split(text, "\n");
  // Index of the "Output:" line that ends the header. It is sought in the first 12 lines, so the
  // same word deeper in the command's own output does not count.
  std::optional<std::size_t> stop;
  for (std::size_t i = 0; i < lines.size() && i < 12; ++i) {
    if (base::text::strip(lines[i]) == "Output:") {
      stop = i;
      break;
    }
  }
  std::vector<std::string> header;
  if (!stop) {
    // Without the marker just the first line is taken as header, so that printed text further down
    // cannot pass for an exit code. front() needs split() to give at least one piece, even for an
    // empty text.
    header.emplace_back(base::text::strip(lines.front()));
  } else {
    for (std::size_t i = 0; i < *stop; ++i) header.emplace_back(base::text::strip(lines[i]));
  }
  const std::string first = header.empty() ? std::string() : header.front();
  if (first.starts_with("Script ")) {
    std::string body;
    if (stop) {
      std::vector<std::string> rest(lines.begin() + static_cast<std::ptrdiff_t>(*stop) + 1, lines.end());
      body = base::text::join(rest, "\n");
    }
    const Envelopes found = _envelopes(body);
    // A failure outranks a part still running: codes 0 and 2 give ERROR even beside an envelope
    // without a code. Code 0 beside such an envelope gives UNKNOWN, and a finished script with no
    // code at all gives NO_CODE.
    if (first.starts_with("Script failed") || std::any_of(found.codes.begin(), found.codes.end(), is_nonzero_code)) {
      return ERROR;
    }
    if (found.running || first.starts_with("Script running")) return UNKNOWN;
    return found.codes.empty() ? NO_CODE : OK;
  }
  if (const std::string_view word = header_outcome(header); !word.empty()) return word;
  return json_outcome(text);
}

// The regex finds a brace followed by a known key, and raw_decode() then reads the whole value
// from that brace. The search goes on after the value, so envelopes nested inside it are not
// counted again; after a failed decode it goes on just behind the matched key.
Envelopes _envelopes(std::string_view body) {
  Envelopes found;
  const std::string text = base::text::replace_lone_surrogates(body);
  const base::regex::Subject subject(text);
  std::size_t pos = 0;
  while (const auto m = envelope().search(subject, pos)) {
    const auto start = static_cast<std::size_t>(m->start());
    std::pair<Value, std::size_t> decoded;
    try {
      decoded = base::json::raw_decode(text, start);
    } catch (const base::json::Error&) {
      pos = static_cast<std::size_t>(m->end());
      continue;
    }
    pos = decoded.second;
    const Value& value = decoded.first;
    if (!value.is_object()) continue;
    // exit_code may open an envelope but does not make one: {"exit_code":1} is ignored, while
    // {"exit_code":1,"chunk_id":"a"} adds the code 1.
    if (std::none_of(ENVELOPE_KEYS.begin(), ENVELOPE_KEYS.end(),
                     [&](std::string_view key) { return value.find(key); })) {
      continue;
    }
    const Value* code = value.find("exit_code");
    if (code && code->is_int()) {
      found.codes.push_back(*code);
    } else {
      found.running = true;
    }
  }
  return found;
}

}  // namespace maps::review::review_digest
