#include "core/talks/archive_reader.hpp"

#include <utility>

#include "core/talks/archive.hpp"
#include "core/talks/claude.hpp"
#include "core/talks/codex.hpp"

namespace core::talks {
namespace {

class ArchiveReader : public RecordReader {
 public:
  ArchiveReader(std::string path, bool with_results) : m_path(std::move(path)), m_with_results(with_results) {}

  std::optional<Record> next() override {
    if (!m_started) {
      // Set first: a reading whose format test failed is over, as a Python generator is.
      m_started = true;
      const std::string format = detect_format(m_path);
      ReadOptions options;
      options.with_results = m_with_results;
      if (format == "codex") {
        m_reader = read_codex_file(m_path, options);
      } else if (format == "claude") {
        m_reader = read_claude_file(m_path, options);
      }
    }
    if (!m_reader) return std::nullopt;
    return m_reader->next();
  }

 private:
  std::string m_path;
  bool m_with_results;
  bool m_started = false;
  std::unique_ptr<RecordReader> m_reader;  // none for "unknown", or before the first next()
};

}  // namespace

std::unique_ptr<RecordReader> read_archive_file(const std::string& path, bool with_results) {
  return std::make_unique<ArchiveReader>(path, with_results);
}

}  // namespace core::talks
