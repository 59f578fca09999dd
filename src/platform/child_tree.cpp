#include "platform/child_tree.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <optional>
#include <set>
#include <utility>

#include "platform/clock.hpp"
#include "platform/files.hpp"
#include "platform/os_error.hpp"
#include "platform/spawn_setup.hpp"
#include "platform/sys.hpp"

namespace platform {

namespace {

using spawn::PIPE_CHUNK;

// Milliseconds until `until_ns` for poll, rounded up so we never wake just before it; 0 once
// it has passed.
int poll_ms_until(std::int64_t until_ns) {
  const std::int64_t left_ns = until_ns - monotonic_ns();
  if (left_ns <= 0) return 0;
  return static_cast<int>(std::min<std::int64_t>((left_ns + 999'999) / 1'000'000, INT_MAX));
}

// What /proc/<pid>/stat tells about one process.
struct ProcessFacts {
  int pid = 0;
  int parent = 0;
  int group = 0;
  char state = '?';
  unsigned long long start_ticks = 0;  // its start time since boot, to tell a reused pid
};

// The facts of `pid`, none when it is gone. The command name in parentheses may hold blanks
// and parentheses itself, so the fields are counted from the last ')'.
std::optional<ProcessFacts> process_facts(int pid) {
  std::optional<std::string> text;
  try {
    text = read_if_present("/proc/" + std::to_string(pid) + "/stat");
  } catch (const OsError&) {
    return std::nullopt;  // gone while we read it (ESRCH) or not ours to see
  }
  if (!text) return std::nullopt;
  const std::size_t paren = text->rfind(')');
  if (paren == std::string::npos) return std::nullopt;
  ProcessFacts facts;
  facts.pid = pid;
  // Fields after the name: state, ppid, pgrp, then 18 more up to starttime (field 22).
  std::size_t at = paren + 1;
  std::vector<std::string_view> fields;
  const std::string_view rest(*text);
  while (fields.size() < 20 && at < rest.size()) {
    while (at < rest.size() && rest[at] == ' ') ++at;
    const std::size_t stop = std::min(rest.find(' ', at), rest.size());
    if (stop > at) fields.push_back(rest.substr(at, stop - at));
    at = stop;
  }
  if (fields.size() < 20) return std::nullopt;
  const auto number = [](std::string_view field) {
    unsigned long long value = 0;
    for (const char c : field) {
      if (c < '0' || c > '9') return 0ULL;
      value = value * 10 + static_cast<unsigned long long>(c - '0');
    }
    return value;
  };
  facts.state = fields[0].empty() ? '?' : fields[0][0];
  facts.parent = static_cast<int>(number(fields[1]));
  facts.group = static_cast<int>(number(fields[2]));
  facts.start_ticks = number(fields[19]);
  return facts;
}

// Every process /proc shows now.
std::vector<ProcessFacts> all_processes() {
  std::vector<ProcessFacts> found;
  const DirListing listing = list_folder("/proc");
  for (const DirEntry& entry : listing.entries) {
    if (entry.name.empty() ||
        !std::all_of(entry.name.begin(), entry.name.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
        entry.name.size() > 9) {
      continue;
    }
    if (auto facts = process_facts(std::stoi(entry.name))) found.push_back(*facts);
  }
  return found;
}

// The child and everything it started: the members of its group and the descendants through
// the parent links, also those that left the group with setsid. Each one found is stopped at
// once, so that it can neither start more processes nor, by dying, hand its children to init
// and cut their link to us; /proc is read again until a pass finds nobody new.
std::vector<ProcessFacts> stop_tree(int child) {
  (void)sys::kill(-child, SIGSTOP);
  (void)sys::kill(child, SIGSTOP);
  std::set<int> members{child};
  std::vector<ProcessFacts> tree;
  if (auto facts = process_facts(child)) tree.push_back(*facts);
  const int self = process_id();
  for (;;) {
    const std::vector<ProcessFacts> processes = all_processes();
    bool has_grown = false;
    for (bool has_changed = true; has_changed;) {
      has_changed = false;
      for (const ProcessFacts& p : processes) {
        if (p.pid == self || members.count(p.pid) != 0) continue;
        if (p.group != child && members.count(p.parent) == 0) continue;
        members.insert(p.pid);
        tree.push_back(p);
        (void)sys::kill(p.pid, SIGSTOP);
        has_changed = has_grown = true;
      }
    }
    if (!has_grown) return tree;
  }
}

// Ended: gone from /proc, a zombie nobody has reaped yet, or its pid taken by a newer process.
bool has_ended(const ProcessFacts& process) {
  const auto now = process_facts(process.pid);
  return !now || now->state == 'Z' || now->state == 'X' || now->start_ticks != process.start_ticks;
}

}  // namespace

ChildTree::ChildTree(const std::vector<std::string>& argv, const Environment& env, const std::filesystem::path& cwd,
                     std::size_t output_limit_bytes)
    : m_limit_bytes(output_limit_bytes) {
  const std::optional<Environment> child_env(env);
  spawn::SpawnSetup setup(spawn::program_path(argv, child_env));
  spawn::Pipe in = spawn::make_pipe();
  spawn::Pipe out = spawn::make_pipe();
  setup.check(sys::posix_spawn_file_actions_adddup2(setup.actions(), in.read_end.get(), 0));
  setup.check(sys::posix_spawn_file_actions_adddup2(setup.actions(), out.write_end.get(), 1));
  setup.check(sys::posix_spawn_file_actions_addopen(setup.actions(), 2, "/dev/null", O_WRONLY, 0));
  setup.close_others();
  setup.set_cwd(cwd);
  // The group exists from before the exec: nothing the child starts can be born outside it
  // unless it leaves on purpose (setsid), and stop_tree finds those through /proc.
  setup.add_flags(POSIX_SPAWN_SETPGROUP);
  setup.check(sys::posix_spawnattr_setpgroup(setup.attributes(), 0));
  m_pid = setup.spawn(argv, child_env);
  // Only the child keeps its ends; with ours closed, its exit gives us end of file.
  in.read_end.reset();
  out.write_end.reset();
  m_to_child = std::move(in.write_end);
  m_from_child = std::move(out.read_end);
  try {
    spawn::set_nonblocking(m_to_child.get());
    spawn::set_nonblocking(m_from_child.get());
  } catch (const OsError&) {
    end(0, 0);
    throw;
  }
}

ChildTree::~ChildTree() {
  try {
    end(2000, 2000);
  } catch (const OsError&) {
    // best effort: the caller left without ending it and cannot hear of a failure now
  }
}

void ChildTree::write_input(std::string_view bytes, std::int64_t deadline_ns) {
  spawn::SigpipeBlock sigpipe_block;
  while (!bytes.empty()) {
    if (!m_to_child.is_open()) throw OsError("write", "<child stdin>", EPIPE);
    const ssize_t put = sys::write(m_to_child.get(), bytes.data(), std::min(bytes.size(), PIPE_CHUNK));
    if (put >= 0) {
      bytes.remove_prefix(static_cast<std::size_t>(put));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN) throw OsError("write", "<child stdin>", errno);
    const int timeout_ms = poll_ms_until(deadline_ns);
    if (timeout_ms == 0) throw OsError("write", "<child stdin>", ETIMEDOUT);
    struct pollfd entry {
      m_to_child.get(), POLLOUT, 0
    };
    if (sys::poll(&entry, 1, timeout_ms) < 0 && errno != EINTR) throw OsError("poll", errno);
  }
}

OutputLine ChildTree::read_line(std::int64_t until_ns) {
  const auto over = [this]() {
    m_is_output_over = true;
    m_pending.clear();
    m_scanned = 0;
    return OutputLine{OutputLine::Kind::end, {}};
  };
  const auto give = [this](std::size_t length) {
    OutputLine got{OutputLine::Kind::line, m_pending.substr(0, length)};
    m_pending.erase(0, length);
    m_scanned = 0;
    m_taken_bytes += length;
    return got;
  };
  if (m_is_output_over) return OutputLine{OutputLine::Kind::end, {}};
  for (;;) {
    const std::size_t feed = m_pending.find('\n', m_scanned);
    if (feed != std::string::npos) {
      if (m_taken_bytes + feed + 1 > m_limit_bytes) return over();
      return give(feed + 1);
    }
    m_scanned = m_pending.size();
    // Any line still to come would end past the limit.
    if (m_taken_bytes + m_pending.size() > m_limit_bytes) return over();
    if (!m_from_child.is_open()) {
      if (m_pending.empty()) return over();
      return give(m_pending.size());  // the last line, without a line feed
    }
    const int timeout_ms = poll_ms_until(until_ns);
    struct pollfd entry {
      m_from_child.get(), POLLIN, 0
    };
    const int ready = sys::poll(&entry, 1, timeout_ms);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return over();
    }
    if (ready == 0) {
      if (timeout_ms == 0) return OutputLine{OutputLine::Kind::time_out, {}};
      continue;
    }
    char buffer[PIPE_CHUNK];
    const ssize_t got = sys::read(m_from_child.get(), buffer, sizeof buffer);
    if (got > 0) {
      m_pending.append(buffer, static_cast<std::size_t>(got));
    } else if (got == 0) {
      m_from_child.reset();
    } else if (errno != EINTR && errno != EAGAIN) {
      return over();
    }
  }
}

void ChildTree::end(std::int64_t tree_wait_ms, std::int64_t child_wait_ms) {
  if (m_pid <= 0) return;
  const pid_t child = m_pid;
  const std::vector<ProcessFacts> tree = stop_tree(child);
  (void)sys::kill(-child, SIGKILL);
  for (const ProcessFacts& p : tree) (void)sys::kill(p.pid, SIGKILL);

  // The others first, within one budget; the child stays a zombie until we reap it below.
  const std::int64_t tree_deadline_ns = monotonic_ns() + tree_wait_ms * 1'000'000;
  for (const ProcessFacts& p : tree) {
    if (p.pid == child) continue;
    std::int64_t nap_ms = 1;
    while (!has_ended(p) && monotonic_ns() < tree_deadline_ns) {
      sleep_ms(nap_ms);
      nap_ms = std::min<std::int64_t>(nap_ms * 2, 20);
    }
  }

  bool is_reaped = false;
  const std::int64_t child_deadline_ns = monotonic_ns() + child_wait_ms * 1'000'000;
  std::int64_t nap_ms = 1;
  for (;;) {
    (void)spawn::wait_status(child, WNOHANG, is_reaped);
    if (is_reaped || monotonic_ns() >= child_deadline_ns) break;
    sleep_ms(nap_ms);
    nap_ms = std::min<std::int64_t>(nap_ms * 2, 20);
  }
  if (!is_reaped) {
    (void)sys::kill(child, SIGKILL);
    (void)spawn::wait_status(child, 0, is_reaped);
  }
  m_pid = -1;
  m_to_child.reset();
  m_from_child.reset();
}

}  // namespace platform
