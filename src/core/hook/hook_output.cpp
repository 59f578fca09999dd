/*
 * Turns a hook's answer into output, either as plain lines on a descriptor or gathered into one
 * JSON object that also carries text for the person. Both routes go through _say, which joins the
 * lines and hands them to a stream's put. ForPerson is such a stream itself: it keeps what it is
 * given until emit closes the collection, prints it once and publishes the outcome for
 * wait_printed.
 */
#include "core/hook/hook_output.hpp"

#include <algorithm>
#include <chrono>
#include <stdexcept>

#include "base/text_utf8.hpp"
#include "platform/fd.hpp"
#include "platform/os_error.hpp"

namespace core::hook {

FdStream::FdStream(int fd) noexcept : m_fd(fd), m_broken(platform::was_closed_at_start(fd)) {}

// The first failed write marks the stream broken for good, so later calls answer false without
// touching the descriptor.
bool FdStream::put(std::string_view text) {
  if (m_broken.load()) return false;
  try {
    platform::write_all(m_fd, text, "<stdout>");
    return true;
  } catch (const platform::OsError&) {
    m_broken.store(true);
  }
  try {
    platform::point_at_null_device(m_fd);
  } catch (const platform::OsError&) {
    // a descriptor already closed stays closed; the broken mark keeps us from writing to it
  }
  return false;
}

bool _say(HookStream& stream, const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) {
    text += line;
    text += '\n';
  }
  // No lines at all still print one line end, the same output as a single empty line.
  if (lines.empty()) text = "\n";
  return stream.put(base::text::replace_lone_surrogates(text, "?"));
}

// Strings go to `ai`, the "human" text of objects to `person`; items of another kind are dropped.
Split _split(const std::vector<base::json::Value>& items) {
  Split split;
  for (const base::json::Value& item : items) {
    if (item.is_string()) {
      split.ai.push_back(item.as_string());
    } else if (item.is_object()) {
      const std::string* human = item.string_at("human");
      if (human == nullptr) throw std::invalid_argument("review item without a \"human\" text");
      split.person.push_back(*human);
    }
  }
  return split;
}

ForPerson::ForPerson(HookStream& stream, std::vector<std::string> person, std::string event_name)
    : m_stream(stream), m_person(std::move(person)), m_event_name(std::move(event_name)) {}

bool ForPerson::write(std::string text) {
  std::lock_guard lock(m_parts_mutex);
  if (m_taken) return false;
  m_parts.push_back(std::move(text));
  return true;
}

bool ForPerson::put(std::string_view text) { return write(std::string(text)); }

std::string ForPerson::answer() const {
  std::string person;
  for (std::size_t i = 0; i < m_person.size(); ++i) {
    if (i > 0) person += '\n';
    person += m_person[i];
  }
  std::string context;
  {
    std::lock_guard lock(m_parts_mutex);
    // Parts from _say already end in '\n', so "a\n" and "b\n" join to "a\nb" once the tail is
    // trimmed; line ends alone leave no context.
    for (const std::string& part : m_parts) context += part;
  }
  while (!context.empty() && context.back() == '\n') context.pop_back();
  base::json::Value object = base::json::Value::object();
  object.set("systemMessage", person);
  if (!context.empty()) {
    base::json::Value inner = base::json::Value::object();
    inner.set("hookEventName", m_event_name);
    inner.set("additionalContext", context);
    object.set("hookSpecificOutput", std::move(inner));
  }
  base::json::DumpOptions options;
  options.ensure_ascii = false;
  options.item_separator = ", ";
  options.key_separator = ": ";
  return base::json::dump(object, options);
}

bool ForPerson::emit() {
  {
    std::lock_guard lock(m_lock);
    // A second caller gets false at once, even while the first is still printing; wait_printed
    // tells the real outcome.
    if (m_done) return false;
    m_done = true;
  }
  {
    // What is printed is fixed here: a text written from now on answers false.
    std::lock_guard lock(m_parts_mutex);
    m_taken = true;
  }
  // Printed with neither mutex held, so a slow reader cannot block write() or stretch the time
  // limit of wait_printed.
  const bool told = _say(m_stream, {answer()});
  {
    std::lock_guard lock(m_parts_mutex);
    m_printed = told;
  }
  m_printed_set.notify_all();
  return told;
}

std::optional<bool> ForPerson::printed() const {
  std::lock_guard lock(m_parts_mutex);
  return m_printed;
}

// Empty means still unknown at the limit, false a failed print; a negative limit counts as zero.
std::optional<bool> ForPerson::wait_printed(double seconds) const {
  std::unique_lock lock(m_parts_mutex);
  const auto limit = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(std::max(seconds, 0.0)));
  m_printed_set.wait_for(lock, limit, [&] { return m_printed.has_value(); });
  return m_printed;
}

// Both "--assistant x" and "--assistant=x" give "x"; other words are joined, so "a" and "b" give
// "a b".
std::optional<std::string> _assistant(const std::vector<std::string>& argv) {
  if (argv.empty()) return std::nullopt;
  if (argv.size() == 2 && argv[0] == "--assistant") return argv[1];
  constexpr std::string_view JOINED = "--assistant=";
  if (argv.size() == 1 && argv[0].rfind(JOINED, 0) == 0) return argv[0].substr(JOINED.size());
  std::string words;
  for (std::size_t i = 0; i < argv.size(); ++i) {
    if (i > 0) words += ' ';
    words += argv[i];
  }
  return words;
}

}  // namespace core::hook
