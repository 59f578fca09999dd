// fuzz/support/fuzz_support.hpp
//
// What every harness shares: a private scratch folder for the files a harness hands to code
// that reads paths, a cheap deterministic hash for choosing cuts and options from the input
// itself, and the check that turns a broken property into a crash libFuzzer records.
// Each harness is one fuzz/<name>_fuzz.cpp; the tail property of the journal readers is in
// fuzz/support/journal_check.hpp.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace fuzz {

// A folder of this process's own under $TMPDIR (or /tmp), made on first use and removed when
// the process exits normally. A crashing run leaves it behind on purpose: it holds the input.
const std::string& scratch_folder();

// Writes `bytes` to `path`, replacing what was there (no sync: nobody else reads it).
// Aborts when the write fails, since a harness that cannot stage its input tests nothing.
void put_file(const std::string& path, std::string_view bytes);

// Makes `path` and its missing parents.
void make_folder(const std::string& path);

// FNV-1a over the bytes, mixed with `salt`: the same input always picks the same cuts.
std::uint64_t hash(std::string_view bytes, std::uint64_t salt = 0) noexcept;

// Prints `what` (and `detail`, escaped, when given) to stderr and aborts, so that libFuzzer
// saves the input as a crash.
[[noreturn]] void fail(std::string_view what, std::string_view detail = {});

inline void require(bool holds, std::string_view what, std::string_view detail = {}) {
  if (!holds) fail(what, detail);
}

// `bytes` with every byte outside printable ASCII as \xHH, for failure messages.
std::string escaped(std::string_view bytes);

}  // namespace fuzz
