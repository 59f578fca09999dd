// core/talks/record.hpp
//
// One chat record as every part of the program sees it, read from a Claude Code or Codex
// journal: speech, a command, its result, a file edit or one of our own hints. Making a record
// settles odd journal values once, so every text field is whole UTF-8.
// The journal readers are in core/talks/readers.hpp; the files they read in core/talks/journal.hpp.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json_value.hpp"

namespace core::talks {

inline constexpr int ID_SHORT = 6;  // hex digits of a record id
inline constexpr int ID_LONG = 12;  // where two journals share their first six
inline constexpr std::string_view READER_VERSION = "2026-12-29.2";

struct Record {
  std::string ts;      // ISO 8601 as the journal wrote it, or ""
  std::string source;  // "claude" or "codex"
  std::string kind;    // "speech", "command", "result", "edit", "hint"
  std::string role;    // "user", "assistant" or ""
  std::string text;
  std::string session;   // the chat id, or ""
  std::string path;      // the journal file as the reader was given it
  std::int64_t idx = 0;  // the journal line, from 0
  std::string call_id;
  // The exit code where the journal tells one. An integer too large for 64 bits cannot be
  // stored by the index either, so it counts as none.
  std::optional<std::int64_t> exit_code;
  int sub = 0;         // which part of its line, from 0
  std::string origin;  // "summary", "peer", "coordinator" or ""

  bool operator==(const Record&) const = default;
};

// The fields a reader takes from a journal, each as the JSON value it found (absent: null).
struct RawFields {
  base::json::Value ts;
  base::json::Value role;
  base::json::Value text;
  base::json::Value session;
  base::json::Value call_id;
  base::json::Value exit_code;
};

// A record made from journal values: a text value made whole, anything else ""; exit_code
// kept only when it is an integer (not a boolean, float or text). Never fails.
Record make_record(const RawFields& raw, std::string source, std::string kind, std::string path, std::int64_t idx,
                   int sub = 0, std::string origin = {});

// `text` with every lone surrogate (WTF-8 ED A0..BF xx) replaced by U+FFFD, one for one.
std::string whole(std::string_view text);
bool is_whole(std::string_view text) noexcept;

}  // namespace core::talks
