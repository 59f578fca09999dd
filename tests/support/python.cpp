/*
 * Runs a Python script as a child process and hands back its output, passing everything through
 * files in a folder made for that run. A shell command redirects input, output and errors to those
 * files, so no pipe has to be filled and drained at once. The folder goes when the call ends, by
 * return or by exception. A separate helper turns bytes into hex text.
 */
#include "support/python.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

namespace support {

namespace {

namespace fs = std::filesystem;

// The command goes through /bin/sh, so paths are single-quoted with ' written as '\''.
std::string shell_quote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      // Ends the quoted part, adds an escaped quote and opens a new part: it's becomes 'it'\''s'.
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

void write_file(const fs::path& path, std::string_view contents) {
  std::ofstream file(path, std::ios::binary);
  file.write(contents.data(), static_cast<std::streamsize>(contents.size()));
  // The flush brings a failed write to light here; the stream's destructor would drop the error.
  if (!file.flush()) throw std::runtime_error("cannot write " + path.string());
}

std::string read_file(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

bool python_present() {
  // Asked once per process, as each check starts a shell.
  static const bool present = std::system("command -v python3 >/dev/null 2>&1") == 0;
  return present;
}

// A fresh folder for one run's files, removed again whatever happens.
class RunFolder {
 public:
  RunFolder() {
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
      const fs::path candidate = fs::temp_directory_path() / ("talvonix-python-" + std::to_string(random()));
      // False means the name is already taken, so another number is drawn.
      if (fs::create_directory(candidate)) {
        m_path = candidate;
        return;
      }
    }
    throw std::runtime_error("cannot create a temporary folder for python3");
  }
  ~RunFolder() {
    std::error_code ignored;  // best effort: our own temporary files
    fs::remove_all(m_path, ignored);
  }
  RunFolder(const RunFolder&) = delete;
  RunFolder& operator=(const RunFolder&) = delete;
  const fs::path& path() const { return m_path; }

 private:
  fs::path m_path;
};

}  // namespace

std::optional<std::string> run_python(std::string_view script, std::string_view input) {
  if (!python_present()) return std::nullopt;
  RunFolder folder;
  const fs::path script_path = folder.path() / "script.py";
  const fs::path input_path = folder.path() / "stdin";
  const fs::path output_path = folder.path() / "stdout";
  const fs::path error_path = folder.path() / "stderr";
  write_file(script_path, script);
  write_file(input_path, input);
  const std::string command = "python3 -I -X utf8 " + shell_quote(script_path.string()) + " < " +
                              shell_quote(input_path.string()) + " > " + shell_quote(output_path.string()) + " 2> " +
                              shell_quote(error_path.string());
  // Any status but zero counts, be it an exit code or a signal; the error text is read before
  // unwinding removes the folder.
  if (std::system(command.c_str()) != 0) {
    throw std::runtime_error("python3 failed: " + read_file(error_path));
  }
  return read_file(output_path);
}

std::string to_hex(std::string_view bytes) {
  static constexpr char DIGITS[] = "0123456789abcdef";
  std::string hex;
  // With a signed char, a byte from 0x80 up would give a negative index; 0xAF gives "af".
  for (unsigned char c : bytes) {
    hex += DIGITS[c >> 4];
    hex += DIGITS[c & 0xF];
  }
  return hex;
}

}  // namespace support
