// Lines of the assistants' chat journals, as Claude Code and Codex write them, for tests that
// build a small archive: a chat's requests, its last words and its edits. Texts are put into
// JSON as they are given, so a test passes only texts without quotes or backslashes.
#pragma once

#include <string>

namespace journal_lines {

// Claude Code: every line carries the chat id and the folder.
inline std::string claude_user(const std::string& session, const std::string& cwd, const std::string& text,
                               const std::string& ts = "2026-02-03T04:05:01Z") {
  return R"({"type":"user","timestamp":")" + ts + R"(","sessionId":")" + session + R"(","cwd":")" + cwd +
         R"(","message":{"role":"user","content":")" + text + "\"}}\n";
}

inline std::string claude_reply(const std::string& session, const std::string& cwd, const std::string& text,
                                const std::string& ts = "2026-02-03T04:05:02Z") {
  return R"({"type":"assistant","timestamp":")" + ts + R"(","sessionId":")" + session + R"(","cwd":")" + cwd +
         R"(","message":{"role":"assistant","content":[{"type":"text","text":")" + text + "\"}]}}\n";
}

// An Edit call on `file` and the result that answers it.
inline std::string claude_edit(const std::string& session, const std::string& cwd, const std::string& file,
                               const std::string& call_id) {
  return R"({"type":"assistant","sessionId":")" + session + R"(","cwd":")" + cwd +
         R"(","message":{"role":"assistant","content":[{"type":"tool_use","id":")" + call_id +
         R"(","name":"Edit","input":{"file_path":")" + file +
         R"(","old_string":"x","new_string":"y"}}]}})"
         "\n" +
         R"({"type":"user","sessionId":")" + session + R"(","cwd":")" + cwd +
         R"(","message":{"role":"user","content":[{"type":"tool_result","tool_use_id":")" + call_id +
         R"(","content":"Edited"}]}})"
         "\n";
}

// Codex: the head line names the chat and the folder; speech follows as response items.
inline std::string codex_meta(const std::string& id, const std::string& cwd) {
  return R"({"timestamp":"2026-01-25T10:32:00Z","type":"session_meta","payload":{"id":")" + id + R"(","cwd":")" + cwd +
         R"(","source":"cli"}})"
         "\n";
}

inline std::string codex_user(const std::string& text, const std::string& ts = "2026-01-25T10:32:01Z") {
  return R"({"timestamp":")" + ts +
         R"(","type":"response_item","payload":{"type":"message","role":"user","content":[{"type":"input_text","text":")" +
         text + "\"}]}}\n";
}

inline std::string codex_reply(const std::string& text, const std::string& ts = "2026-01-25T10:32:02Z") {
  return R"({"timestamp":")" + ts +
         R"(","type":"response_item","payload":{"type":"message","role":"assistant","content":[{"type":"output_text","text":")" +
         text + "\"}]}}\n";
}

}  // namespace journal_lines
