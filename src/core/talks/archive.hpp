// core/talks/archive.hpp
//
// The archive as a whole: which assistant wrote a journal, and every journal under the archive
// folders, each file once. Reading a journal of either kind is core/talks/archive_reader.hpp's;
// the readers themselves are core/talks/claude.hpp and core/talks/codex.hpp.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/files.hpp"

namespace core::talks {

// "claude", "codex" or "unknown", from the first 20 lines of the journal (or of its last
// `tail` bytes): the first JSON object with a "payload" key says Codex, one with "message",
// "attachment" or "sessionId" says Claude Code. Objects without those keys only give
// "unknown"; no object at all, an empty file, and a file that cannot be opened or read
// give "claude". Never throws platform::OsError; std::invalid_argument for a negative tail.
std::string detect_format(const std::string& path, std::optional<std::int64_t> tail = std::nullopt);

// Every journal (a regular file, after following links, whose name ends in ".jsonl") under
// `roots`, or under the configured archive folders when none are given. Each root is walked
// top-down: a folder's files (in name order), then each subfolder fully; links to folders are
// not entered, and a root that is no folder is passed over. Each path is written as the walk
// met it, the root as given first; a file met twice (through two roots, or a link and its
// target, by its resolved path) is listed once, where it was met first. A folder that cannot
// be listed, a root included, adds nothing and is appended to `failed` when one is given.
// Throws config::ConfigError when `roots` is none and the configuration cannot be loaded.
std::vector<std::string> archive_files(const std::optional<std::vector<std::string>>& roots = std::nullopt,
                                       std::vector<std::string>* failed = nullptr);

// A journal as the listing met it, with its size and time taken then.
struct JournalFile {
  std::string path;
  platform::FileInfo info;  // of the file the path leads to (links followed)
};

// archive_files with each journal's facts, looked at while its folder was listed.
// Same journals in the same order; the same throws.
std::vector<JournalFile> archive_journals(const std::optional<std::vector<std::string>>& roots = std::nullopt,
                                          std::vector<std::string>* failed = nullptr);

// The same journals, given to `take` as soon as they are known; what the walk made on its
// listing threads is freed after `take` returns, which a caller that walks on a thread of its
// own need not wait for. The same throws, none after `take` is called, and what `take` throws.
void archive_journals(const std::optional<std::vector<std::string>>& roots, std::vector<std::string>* failed,
                      const std::function<void(std::vector<JournalFile>&& journals)>& take);

}  // namespace core::talks
