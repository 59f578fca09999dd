// core/talks/claude.hpp
//
// The Claude Code journal reader. Memory stays bounded by one line plus the edits still waiting
// for their results and the queued requests not yet told again. The reading machinery it shares with the Codex reader
// is in core/talks/readers.hpp.
#pragma once
#include <memory>
#include <string>

#include "core/talks/readers.hpp"

namespace core::talks {

// Claude Code: speech, Bash commands, file edits (each held back until the tool result that
// answers it, and given only as a failure result when that result is an error), tool results
// and hook hints. A request the person typed while the assistant worked (an enqueue
// operation) is held back too, and given at the end only when no later user message or
// queued_command attachment of its chat tells the same text. With a slice, every held edit
// whose result was read is added to its `answered`, and when the slice has been read to its
// end, `waiting` lists the edits and then the requests still held.
std::unique_ptr<RecordReader> read_claude_file(const std::string& path, const ReadOptions& options = {});

}  // namespace core::talks
