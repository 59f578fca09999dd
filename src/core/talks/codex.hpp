// core/talks/codex.hpp
//
// The Codex journal reader, and the text functions it applies to Codex values. Memory stays
// bounded by one line plus one key per speech and per apply_patch call. The reading machinery it shares with the Claude
// Code reader is in core/talks/readers.hpp.
#pragma once
#include <array>
#include <memory>
#include <string>
#include <string_view>

#include "base/json_value.hpp"
#include "core/talks/readers.hpp"
#include "core/talks/record.hpp"

namespace core::talks {

// Codex: speech (each reported once, though Codex writes it as an event and as an item),
// commands, their results, file changes (an apply_patch call gives one edit per file section,
// its patch_apply_end event only when the call was not read) and developer hints; service
// texts are left out. With a slice, its `meta` (the chat id) and `seen` (the speech keys and
// the keys of the apply_patch calls read) carry over between slices.
std::unique_ptr<RecordReader> read_codex_file(const std::string& path, const ReadOptions& options = {});

// The Codex reader's text functions, also for Codex data read elsewhere.

// The beginnings of the service texts Codex writes into the person's turns, in this order.
// The hint's reading of a question builds its insertion signs from them, so the order counts.
inline constexpr std::array<std::string_view, 6> ENV_PREFIXES = {
    "<environment_context>", "<user_instructions>",   "<permissions instructions>",
    "<skills_instructions>", "<recommended_plugins>", "# AGENTS.md instructions",
};

// True when the text, after its leading white space, begins with one of ENV_PREFIXES.
bool is_service_text(std::string_view text);

// The command line of a Codex command value: a string stripped; a shell call
// [shell, -flag, ..., script] its script; any other non-empty list its items' printed forms
// joined by blanks; "" otherwise.
std::string unwrap_command(const base::json::Value* command);

// The plain text of a Codex content value: a string stripped; for a list, the "text" of its
// objects of type text, input_text or output_text (any case), the empty ones dropped and so the
// tags Codex wraps around an attached image ("<image name=...>", "</image>"), joined by LF and
// stripped as a whole; "" otherwise.
std::string plain_text_codex(const base::json::Value* content);

// The de-duplication key of a speech: the first 16 bytes of SHA-256 over
// `second` U+0000 `text` in UTF-8, a lone surrogate taken as its three-byte form (the WTF-8
// bytes as they stand).
SpeechKey speech_key(std::string_view second, std::string_view text);

}  // namespace core::talks
