/*
 * Stages input on disk and reports broken properties. A failure to create the scratch folder,
 * write a file or make a folder ends in fail(), so callers handle no errors. fail() passes its
 * detail through escaped(), which keeps raw input bytes out of the terminal.
 */
#include "support/fuzz_support.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace fuzz {
namespace {

struct Scratch {
  Scratch() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/talvonix-fuzz.XXXXXX";
    // mkdtemp replaces the X's in place, so pattern names the real folder only after success.
    if (::mkdtemp(pattern.data()) == nullptr) fail("cannot make a scratch folder", pattern);
    path = pattern;
  }
  ~Scratch() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);  // best effort: our own folder
  }
  std::string path;
};

}  // namespace

const std::string& scratch_folder() {
  static const Scratch scratch;
  return scratch.path;
}

void put_file(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes buffered bytes, so a late write error still reaches the test below.
  out.close();
  if (!out) fail("cannot write a scratch file", path);
}

void make_folder(const std::string& path) {
  std::error_code error;
  std::filesystem::create_directories(path, error);
  if (error) fail("cannot make a scratch folder", path);
}

std::uint64_t hash(std::string_view bytes, std::uint64_t salt) noexcept {
  std::uint64_t h = 0xcbf29ce484222325ULL ^ (salt * 0x9E3779B97F4A7C15ULL);
  for (const char c : bytes) {
    // Without the cast, bytes from 0x80 up would sign-extend where char is signed and change the
    // hash.
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001b3ULL;
  }
  // FNV's low bits mix poorly; fold the high half in before callers take a remainder.
  return h ^ (h >> 29) ^ (h >> 47);
}

std::string escaped(std::string_view bytes) {
  std::string out;
  char buffer[8];
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    // Escaping the backslash keeps output unambiguous: a literal \x41 shows as \x5Cx41.
    if (b >= 0x20 && b < 0x7F && b != '\\') {
      out.push_back(c);
    } else {
      std::snprintf(buffer, sizeof buffer, "\\x%02X", b);
      out += buffer;
    }
  }
  return out;
}

void fail(std::string_view what, std::string_view detail) {
  std::fprintf(stderr, "\nPROPERTY BROKEN: %.*s\n", static_cast<int>(what.size()), what.data());
  if (!detail.empty()) {
    const std::string shown = escaped(detail.substr(0, 4000));
    std::fprintf(stderr, "  %s\n", shown.c_str());
  }
  std::fflush(stderr);
  // abort runs no static destructors, so ~Scratch leaves the folder in place.
  std::abort();
}

}  // namespace fuzz
