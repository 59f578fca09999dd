// core/hook/hook_call.cpp
#include "core/hook/hook_call.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "base/json.hpp"
#include "base/text_utf8.hpp"
#include "core/config/command_text.hpp"
#include "core/hook/deadline.hpp"
#include "core/hook/hint_log.hpp"
#include "core/hook/limits.hpp"
#include "platform/clock.hpp"
#include "platform/detached.hpp"
#include "platform/fd.hpp"
#include "platform/process.hpp"

namespace core::hook {
namespace {

using base::json::Value;
using Seconds = std::chrono::duration<double>;

constexpr auto to_duration(double seconds) {
  return std::chrono::duration_cast<std::chrono::steady_clock::duration>(Seconds(seconds));
}

// Set once, waited for with a limit.
class OneShot {
 public:
  void set() {
    {
      std::lock_guard lock(m_mutex);
      m_set = true;
    }
    m_changed.notify_all();
  }
  bool wait_for(double seconds) {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, to_duration(seconds), [&] { return m_set; });
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  bool m_set = false;
};

// Runs `fire` on its own thread `seconds` after start() unless cancelled first. A timer that
// has fired runs on; join() waits for its thread either way.
class Watchdog {
 public:
  ~Watchdog() {
    cancel();
    join();
  }
  void start(double seconds, std::function<void()> fire) {
    m_thread = std::thread([this, seconds, fire = std::move(fire)] {
      {
        std::unique_lock lock(m_mutex);
        if (m_changed.wait_for(lock, to_duration(seconds), [&] { return m_cancelled; })) return;
      }
      fire();
    });
  }
  void cancel() {
    {
      std::lock_guard lock(m_mutex);
      m_cancelled = true;
    }
    m_changed.notify_all();
  }
  void join() {
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id()) m_thread.join();
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  bool m_cancelled = false;
  std::thread m_thread;
};

// What the main path and the late path share; `cfg` and `out` change while the other thread
// may read them.
class Box {
 public:
  std::shared_ptr<const config::Config> cfg() const {
    std::lock_guard lock(m_mutex);
    return m_cfg;
  }
  void set_cfg(std::shared_ptr<const config::Config> cfg) {
    std::lock_guard lock(m_mutex);
    m_cfg = std::move(cfg);
  }
  std::shared_ptr<ForPerson> out() const {
    std::lock_guard lock(m_mutex);
    return m_out;
  }
  void set_out(std::shared_ptr<ForPerson> out) {
    std::lock_guard lock(m_mutex);
    m_out = std::move(out);
  }

  std::atomic<bool> logged{false};  // the main path has taken the writing of the row
  std::atomic<bool> late{false};    // the hard deadline has fired

 private:
  mutable std::mutex m_mutex;
  std::shared_ptr<const config::Config> m_cfg;
  std::shared_ptr<ForPerson> m_out;
};

std::int64_t ms_since(std::int64_t started_ns) { return (platform::monotonic_ns() - started_ns) / 1'000'000; }

// Up to EVENT_MAX bytes of `fd`, read to its end; what lies beyond stays unread. A
// non-blocking input would answer EAGAIN before the event came and end the hook with no answer,
// so the read waits; the watchdog set before this read bounds the wait.
std::string read_event(int fd) { return platform::read_up_to_waiting(fd, EVENT_MAX, "<stdin>", std::size_t{65536}); }

Value parse_event(const std::string& bytes) {
  try {
    return base::json::parse(base::text::decode_utf8(bytes, base::text::Errors::replace));
  } catch (const base::json::Error&) {
    return Value();  // no event: the answer refuses it
  }
}

// A collector whose HookAnswer did not reach the reader leaves nothing told: the row must not
// say "spoke" for it. The other path's emit may still be printing when this path's own emit
// has returned; what is not known to have been printed within GRACE was not told.
void take_emit_into(Value& row, const ForPerson* out, const HookKind& kind) {
  if (out == nullptr || out->wait_printed(GRACE) == true) return;
  const std::string* result = row.string_at("result");
  if (result == nullptr || *result != "spoke") return;
  row.set("result", "silent");
  row.set("reason", "no-reader");
  if (kind.silenced != nullptr) kind.silenced(row);
}

// The late row is written on a thread of its own, which the process does not wait for beyond
// GRACE; what it writes is its own copy.
void write_late_row(std::shared_ptr<const config::Config> cfg, Value row, std::string_view folder) {
  auto done = std::make_shared<OneShot>();
  platform::run_detached(platform::CutShort::waited_for_grace,
                         [cfg = std::move(cfg), row = std::move(row), folder, done] {
                           write_log(cfg.get(), row, std::nullopt, folder);
                           done->set();
                         });
  (void)done->wait_for(GRACE);
}

}  // namespace

void run_hook(const HookKind& kind, const std::vector<std::string>& argv, int stdin_fd, HookStream& stdout,
              const platform::Environment& env, const Stop& stop, const Upkeep& upkeep, const HookStep& step) {
  const std::int64_t started_ns = platform::monotonic_ns();
  const double started = static_cast<double>(started_ns) / 1e9;
  const std::optional<std::string> assistant = _assistant(argv);
  LogRow row;
  row.set("stage", "event");
  row.set("assistant", assistant ? Value(*assistant) : Value());
  Box box;
  std::timed_mutex gate;
  OneShot written;
  std::string language;  // the answer's, once the event is read; only `say` reads it

  const auto late = [&] {
    try {
      const bool has_gate = gate.try_lock_for(to_duration(GRACE));
      box.late.store(true);
      if (has_gate) gate.unlock();
      const std::shared_ptr<ForPerson> out = box.out();
      if (out) (void)out->emit();
      if (box.logged.load()) {
        (void)written.wait_for(GRACE);
      } else if (std::shared_ptr<const config::Config> cfg = box.cfg()) {
        Value last = row.copy();
        const std::string* result = last.string_at("result");
        if (result == nullptr || *result != "spoke") {
          last.set("result", "silent");
          last.set("reason", "out-of-time");
          if (kind.silenced != nullptr) kind.silenced(last);
        }
        take_emit_into(last, out.get(), kind);
        if (kind.cut_off != nullptr) kind.cut_off(last);
        last.set("ms", ms_since(started_ns));
        write_late_row(std::move(cfg), std::move(last), kind.log_folder);
      }
    } catch (...) {
      // the process ends all the same
    }
    if (stop) {
      stop(0);
    } else {
      platform::end_process_now(0);
    }
  };

  const hint_features::Say say = [&](const std::vector<std::string>& lines) {
    std::lock_guard lock(gate);
    if (box.late.load()) throw OutOfTime();
    const std::shared_ptr<ForPerson> out = box.out();
    HookStream& target = out ? static_cast<HookStream&>(*out) : stdout;
    const bool told = _say(target, config::hook_lines(lines, language));
    if (told) row.set("result", "spoke");
    return told;
  };

  Watchdog guard;
  guard.start(kind.hard, late);
  struct Closing {
    Watchdog& guard;
    Box& box;
    ~Closing() {
      guard.cancel();
      // A late path that has fired ends the process itself; only a given `stop` comes back.
      guard.join();
      if (const std::shared_ptr<ForPerson> out = box.out()) (void)out->emit();
    }
  } closing{guard, box};

  std::shared_ptr<const config::Config> cfg;
  try {
    cfg = std::make_shared<const config::Config>(config::load(std::nullopt, env));
    box.set_cfg(cfg);
  } catch (const config::ConfigError&) {
    // no configuration: the input is still read to its end, then the call ends in silence
  }
  if (upkeep) {
    try {
      upkeep();
    } catch (const std::exception&) {
      // the upkeep's own trouble; the hook answers all the same
    }
  }
  const std::string bytes = read_event(stdin_fd);
  if (!cfg) return;
  const Value event = parse_event(bytes);
  cfg = std::make_shared<const config::Config>(kind.spoken(*cfg, event));
  box.set_cfg(cfg);
  language = cfg->language;

  const auto look_ns = static_cast<std::int64_t>(kind.look * 1e9);
  const Split review =
      _split(hint_features::review_hook(event, assistant.value_or(""), *cfg, env, kind.phase, started_ns + look_ns));
  // Nothing in either build opens the person's collector: review_hook always answers empty.
  if (!review.person.empty()) {
    box.set_out(std::make_shared<ForPerson>(stdout, review.person, std::string(kind.event_name)));
  }
  const std::shared_ptr<ForPerson> collector = box.out();
  HookStream& out = collector ? static_cast<HookStream&>(*collector) : stdout;
  if (!review.ai.empty()) (void)_say(out, config::hook_lines(review.ai, language));

  step(HookTurn{event, *cfg, assistant, env, out, say, started, row});

  row.set("stage", "log");
  Value last = row.copy();
  last.set("ms", ms_since(started_ns));
  last.as_object().erase("stage");
  bool mine = false;
  {
    std::lock_guard lock(gate);
    mine = !box.late.load();
    box.logged.store(mine);
  }
  if (mine) {
    // The collector prints before the row is written, so that the row can tell whether it
    // reached the reader.
    if (collector) {
      (void)collector->emit();
      take_emit_into(last, collector.get(), kind);
    }
    write_log(cfg.get(), last, std::nullopt, kind.log_folder);
    written.set();
  } else {
    guard.join();  // the late path ends the process
  }
}

}  // namespace core::hook
