// core/hook/hook_output.hpp
//
// How both free hooks and the recall commands speak: `_say` writes a list of lines in one go
// to the process's standard output or to the collector, and survives a reader that has gone;
// `_split` divides the map component's review items into lines for the assistant and for the
// person; `ForPerson` collects a hook's output when there is a line for the person and prints
// it once as one HookAnswer, the JSON object the assistants read; `_assistant` reads the
// assistant's name from a hook's words. The pieces write what they are given: putting the
// program's command into the lines (config::hook_lines) is the callers' work.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.hpp"

namespace core::hook {

// Where `_say` writes: the process's standard output (an FdStream) or the collector.
class HookStream {
 public:
  virtual ~HookStream() = default;
  // Takes the text of one `_say` call, UTF-8 with no lone surrogate left; gives whether it
  // was handed to the reader.
  virtual bool put(std::string_view text) = 0;
};

// A descriptor of ours (standard output, as a rule) as a byte stream. Once a write has failed
// the stream stays broken: every later `put` answers false without writing, so a hook never
// counts lines as told after its reader has gone. When the descriptor is still open it is
// pointed at /dev/null at that first failure, so that nothing else of the process that writes
// there (our own exit path included) trips over the dead pipe.
class FdStream final : public HookStream {
 public:
  // A standard output that was closed when the process started is broken from the outset:
  // /dev/null stands in it (platform::fill_closed_standard_fds), and nobody reads that.
  explicit FdStream(int fd) noexcept;
  FdStream(const FdStream&) = delete;
  FdStream& operator=(const FdStream&) = delete;

  // One write of all of `text`; false when the reader has gone, the descriptor is closed or
  // any other write error, and from then on.
  bool put(std::string_view text) override;
  int fd() const noexcept { return m_fd; }
  bool is_broken() const noexcept { return m_broken.load(); }

 private:
  int m_fd;
  std::atomic<bool> m_broken{false};
};

// Writes `lines`, each followed by a line feed (no lines: one line feed), to `stream` in one
// write: UTF-8 with each lone surrogate written as "?", the same for both kinds of stream.
// Gives true when the lines were handed over, false when the reader has gone or the stream is
// closed (FdStream above). Writes no message anywhere.
bool _say(HookStream& stream, const std::vector<std::string>& lines);

// The review items of the map component divided by kind.
struct Split {
  std::vector<std::string> ai;      // the items that are texts, in order
  std::vector<std::string> person;  // the "human" member of each item that is an object
};

// Items of any other kind are dropped. Throws std::invalid_argument for an object without a
// "human" text.
Split _split(const std::vector<base::json::Value>& items);

// Stands in for a hook's standard output while there is a line for the person: collects
// every text written to it and prints, once, one HookAnswer on one line to `stream`:
//   {"systemMessage": <person lines joined by LF>,
//    "hookSpecificOutput": {"hookEventName": <event_name>, "additionalContext": <the texts>}}
// with ", " and ": " as the only blanks, non-ASCII characters as themselves, and
// "hookSpecificOutput" only when the texts written, joined and stripped of their trailing
// line feeds, are not empty. `write` and `emit` may run on two threads at once.
class ForPerson final : public HookStream {
 public:
  // `stream` must outlive the object; `person` is not empty.
  ForPerson(HookStream& stream, std::vector<std::string> person, std::string event_name);
  ForPerson(const ForPerson&) = delete;
  ForPerson& operator=(const ForPerson&) = delete;

  // Appends `text`, and gives whether it will be in the HookAnswer: a text written once the
  // first emit() has taken the texts is not printed, and false says so.
  bool write(std::string text);
  // Does nothing: the object prints only through emit().
  void flush() {}
  // `_say`'s side of the collector: write(text), so a line counts as told only when it is
  // part of what is printed.
  bool put(std::string_view text) override;
  // Prints the HookAnswer, once: false when it has printed before, else `_say`'s answer for it.
  bool emit();
  // Whether the printed HookAnswer reached the reader; none until an emit() has finished
  // printing.
  std::optional<bool> printed() const;
  // printed(), waiting up to `seconds` for an emit() under way on another thread to finish: the
  // second of two emits returns at once, and its caller must not take "still printing" for
  // "printed".
  std::optional<bool> wait_printed(double seconds) const;

  // The HookAnswer of the texts written so far, without the line feed.
  std::string answer() const;

 private:
  HookStream& m_stream;
  const std::vector<std::string> m_person;
  const std::string m_event_name;
  mutable std::mutex m_parts_mutex;  // guards m_parts, m_taken and m_printed
  mutable std::condition_variable m_printed_set;
  std::vector<std::string> m_parts;
  bool m_taken = false;  // an emit() has taken the texts to print
  std::optional<bool> m_printed;
  std::mutex m_lock;  // guards m_done
  bool m_done = false;
};

// The assistant's name as the words after the hook's command word give it: none for no words;
// the second of exactly "--assistant" and a name; what follows the first "=" of one word
// "--assistant=..." (maybe ""); else all the words joined by single blanks. Not checked here.
std::optional<std::string> _assistant(const std::vector<std::string>& argv);

}  // namespace core::hook
