// Both hooks on a hostile or loaded machine, in one table: a parent that leaves a standard
// descriptor closed or hands over a non-blocking input with the event written late, a FIFO or
// a link to /dev/zero at a file read before the watchdog, a question that fills the event with
// marks that never close or with plain words after a reply of thousands of names, a secrets.txt
// of thousands of words. Every case runs through `talvonix-core recall` and `start`, each for
// Claude Code and Codex, and each call ends within its hard deadline plus HOOK_SLACK_S with
// exit 0 and exactly one row that tells the truth: where the machine takes nothing from the
// call, the answer and row of a clean home that is asked the same at a size that costs nothing.
// The narrower tests of each fault (hook_reads, hint_load, recall and start) check more of the
// answers; this one holds every fault to the same deadline.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "core/hint/question_terms.hpp"
#include "core/hook/limits.hpp"
#include "support/chat_journals.hpp"
#include "support/heavy_input.hpp"
#include "support/hook_calls.hpp"
#include "support/json_lines.hpp"
#include "support/outside_files.hpp"
#include "support/project_config.hpp"
#include "support/sandbox.hpp"
#include "support/shipped_timing.hpp"

namespace {

namespace fs = std::filesystem;
using base::json::Value;
using support::HookLimits;
using support::RunOutput;
using support::Sandbox;
using support::Stand;
using support::steady;

// Whatever hangs is killed by the sandbox at this limit, far past any deadline.
constexpr std::int64_t HANG_LIMIT_MS = 15'000;
const std::string ASKED = "what happened with billing-worker.py?";
// A word of secrets.txt that an earlier chat and the current chat's reply hold bare.
const std::string LISTED = "papaya-key-77";
constexpr int REPLY_NAMES = 5'000;
constexpr int LISTED_WORDS = 5'000;
constexpr std::chrono::milliseconds LATE{200};

void set_mtime(const fs::path& path, std::int64_t seconds) {
  const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// `text` as it stands inside a JSON string, for the journal lines, which take texts as given.
std::string json_text(const std::string& text) {
  const std::string quoted = base::json::dump(Value(text));
  return quoted.substr(1, quoted.size() - 2);
}

// What the current chat holds. Its question is what the person asks now: the recall event's
// prompt, and in the start thread the latest chat's last request, after the reply.
struct Chat {
  // The head of the question, given the bytes an event has left for it.
  std::function<std::string(std::size_t room)> fill = [](std::size_t) { return std::string(); };
  std::string asked = ASKED;  // the question's end
  std::string reply = "Here is what I found: `shelf_1` and `shelf_2`.";
  std::string secrets;       // secrets.txt; none when empty
  bool fills_event = false;  // the recall event comes within a line of EVENT_MAX
};

std::string recall_event(const std::string& question, const fs::path& transcript) {
  Value e = Value::object();
  e.set("session_id", "cur-1");
  e.set("transcript_path", transcript.string());
  e.set("prompt", question);
  return base::json::dump(e);
}

// A home with a project "shop" whose earlier chats of both assistants (a breakage of
// billing-worker.py and its fix) are indexed, both assistants connected so that every file of
// support::READ_BEFORE_WATCHDOG is read, and the current chat of `assistant` in the project:
// the recall hook's transcript, or for the start hook the latest chat of the project, whose
// tail the thread tells.
struct Home {
  Sandbox box;
  const HookLimits& hook;
  std::string assistant;
  fs::path journal;
  std::string event;

  Home(const HookLimits& limits, const std::string& caller, const Chat& chat) : hook(limits), assistant(caller) {
    box.set_time_limit_ms(HANG_LIMIT_MS);
    fs::create_directories(shop());
    box.write(data() / "config.json", support::one_project_config("shop", "Shop", shop()));
    const std::string root = shop().string();
    set_mtime(box.write(box.home() / ".claude/projects/-w-shop/old-1.jsonl",
                        journal_lines::claude_user("old-1", root,
                                                   "the billing-worker.py deploy broke on friday with " + LISTED,
                                                   "2026-01-10T09:00:00Z") +
                            journal_lines::claude_reply("old-1", root,
                                                        "I fixed billing-worker.py: the deploy works again after "
                                                        "the rollback.",
                                                        "2026-01-10T09:01:00Z")),
              1000);
    set_mtime(
        box.write(box.home() / ".codex/sessions/2026/01/12/rollout-2026-01-12T10-00-00-old-2.jsonl",
                  journal_lines::codex_meta("old-2", root) +
                      journal_lines::codex_user("billing-worker.py broke again with a timeout error",
                                                "2026-01-12T10:00:01Z") +
                      journal_lines::codex_reply("The shelf_4321 job was stuck behind it.", "2026-01-12T10:00:02Z")),
        2000);
    const RunOutput indexed = box.run_core({"index"});
    EXPECT_EQ(indexed.exit_code, 0) << indexed.err;
    support::read_outside_files(box);
    if (!chat.secrets.empty()) box.write(data() / "secrets.txt", chat.secrets);

    // The question a recall event of EVENT_MAX bytes carries; the start thread meets it as a
    // request in the journal.
    journal = assistant == "codex" ? box.home() / ".codex/sessions/2026/02/03/rollout-2026-02-03T04-05-00-cur-1.jsonl"
                                   : box.home() / ".claude/projects/-w-shop/cur-1.jsonl";
    const std::size_t room = core::hook::EVENT_MAX - recall_event(chat.asked, journal).size();
    const std::string question = chat.fill(room) + chat.asked;
    const bool is_start = hook.word == "start";
    std::string lines;
    if (assistant == "codex") {
      lines = journal_lines::codex_meta("cur-1", root) + journal_lines::codex_user("can you look at the attic") +
              journal_lines::codex_reply(json_text(chat.reply));
      if (is_start) lines += journal_lines::codex_user(json_text(question), "2026-01-25T10:32:03Z");
    } else {
      lines = journal_lines::claude_user("cur-1", root, "can you look at the attic") +
              journal_lines::claude_reply("cur-1", root, json_text(chat.reply));
      if (is_start) lines += journal_lines::claude_user("cur-1", root, json_text(question), "2026-02-03T04:05:03Z");
    }
    box.write(journal, lines);
    // Record ids come from an id registry, so that they are the same in every home.
    box.write(box.home() / ".talvonix-archive-ids.json",
              R"({"files": {)" + base::json::dump(Value(fs::relative(journal, box.home()).string())) +
                  R"(: "aaaaaa1111111111111111111111111111111111"}})");
    if (is_start) {
      Value e = Value::object();
      e.set("session_id", "new-1");
      e.set("transcript_path", Value());
      e.set("cwd", root);
      e.set("hook_event_name", "SessionStart");
      e.set("source", "startup");
      event = base::json::dump(e);
    } else {
      event = recall_event(question, journal);
      EXPECT_LE(event.size(), core::hook::EVENT_MAX);
      if (chat.fills_event) {
        EXPECT_GT(event.size(), core::hook::EVENT_MAX - 256);
      }
    }
  }

  fs::path data() const { return box.home() / ".talvonix"; }
  fs::path shop() const { return box.cwd() / "shop"; }
  std::vector<Value> rows() const {
    const fs::path log = data() / hook.log;
    if (!fs::exists(log)) return {};
    return support::json_lines(box.read(log));
  }
  std::vector<std::string> words() const { return {hook.word, "--assistant", assistant}; }
};

// How the parent hands the event over.
enum class Handed { piped, closed_in, closed_out, closed_err, late_non_blocking };

// What the one call must answer and log.
enum class Truth {
  as_control,  // what the clean home answers and logs
  no_event,    // nothing came: silent, reason "error", error "not-an-event"
  no_reader,   // the answer reached nobody: silent, reason "no-reader"
  no_row,      // no configuration to answer by: silent, and no row
};

struct Case {
  std::string name;
  Chat chat;
  Chat control;  // the clean home asked the same at a size that costs nothing
  Handed handed = Handed::piped;
  const support::OutsideFile* file = nullptr;  // put in place, as `stand`
  Stand stand = Stand::fifo;
  Truth truth = Truth::as_control;
};

std::vector<Case> hostile_cases() {
  std::vector<Case> cases;
  cases.push_back({.name = "closed standard input", .handed = Handed::closed_in, .truth = Truth::no_event});
  cases.push_back({.name = "closed standard output", .handed = Handed::closed_out, .truth = Truth::no_reader});
  cases.push_back({.name = "closed standard error", .handed = Handed::closed_err});
  for (const support::OutsideFile& file : support::READ_BEFORE_WATCHDOG) {
    for (const Stand stand : {Stand::fifo, Stand::zero_link}) {
      cases.push_back({.name = file.name + (stand == Stand::fifo ? " as a FIFO" : " as a link to /dev/zero"),
                       .file = &file,
                       .stand = stand,
                       .truth = file.is_config ? Truth::no_row : Truth::as_control});
    }
  }
  cases.push_back({.name = "a non-blocking input written 0.2 s late", .handed = Handed::late_non_blocking});
  for (const std::string mark : {"[Image:", "[Request interrupted"}) {
    Chat marks;
    marks.fill = [mark](std::size_t room) { return support::unclosed_marks(mark, room); };
    marks.fills_event = true;
    cases.push_back({.name = "unclosed " + mark + " marks filling the event", .chat = marks});
  }
  Chat words;
  words.fill = [](std::size_t room) { return support::question_without_terms(room); };
  words.asked = "";
  words.fills_event = true;
  words.reply = support::naming_reply(REPLY_NAMES);
  Chat few_words = words;
  // Its name still lies past the head the question's own terms are read from.
  few_words.fill = [](std::size_t) { return support::question_without_terms(2 * core::hint::PROMPT_MAX); };
  few_words.fills_event = false;
  few_words.reply = support::naming_reply(60) + " `" + std::string(support::NAME_AT_THE_END) + "`.";
  cases.push_back(
      {.name = "a question of 4 MiB without terms after a reply of 5,000 names", .chat = words, .control = few_words});
  Chat listed;
  listed.reply = "Here is what I found: `shelf_1` and " + LISTED + ".";
  listed.secrets = support::listed_secrets(LISTED, LISTED_WORDS);
  Chat one_listed = listed;
  one_listed.secrets = support::listed_secrets(LISTED, 0);
  cases.push_back({.name = "a secrets.txt of 5,000 words", .chat = listed, .control = one_listed});
  return cases;
}

struct Answer {
  std::string out;
  Value row;
};

RunOutput hand_over(const Home& home, Handed handed) {
  switch (handed) {
    case Handed::closed_in: return home.box.run_with_closed(TALVONIX_CORE_EXE, home.words(), 0, home.event);
    case Handed::closed_out: return home.box.run_with_closed(TALVONIX_CORE_EXE, home.words(), 1, home.event);
    case Handed::closed_err: return home.box.run_with_closed(TALVONIX_CORE_EXE, home.words(), 2, home.event);
    case Handed::late_non_blocking: return support::run_with_late_input(home.box, home.words(), home.event, LATE);
    case Handed::piped: break;
  }
  return home.box.run_core(home.words(), home.event);
}

TEST(HooksHostile, EveryCallEndsInTimeWithOneTrueRow) {
  SKIP_DEADLINE_TEST_UNDER_SANITIZERS();
  // The clean home's answers, one per hook, assistant and control chat.
  std::map<std::string, Answer> controls;
  const auto control_of = [&](const HookLimits& hook, const std::string& assistant, const Chat& chat) -> const Answer& {
    const std::string key =
        hook.word + "\n" + assistant + "\n" + chat.fill(0) + chat.asked + "\n" + chat.reply + "\n" + chat.secrets;
    auto it = controls.find(key);
    if (it != controls.end()) return it->second;
    const Home home(hook, assistant, chat);
    const RunOutput run = home.box.run_core(home.words(), home.event);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.err, "");
    const std::vector<Value> rows = home.rows();
    EXPECT_EQ(rows.size(), 1u);
    Answer answer{run.out, rows.empty() ? Value() : steady(rows[0])};
    // A silent clean home would make every answer alike: the table asks the hooks to speak.
    EXPECT_EQ(rows.empty() ? "" : *rows[0].string_at("result"), "spoke") << base::json::dump(answer.row);
    return controls.emplace(key, std::move(answer)).first->second;
  };

  std::vector<std::pair<std::string, double>> slowest;
  for (const Case& c : hostile_cases()) {
    SCOPED_TRACE(c.name);
    double slowest_s = 0;
    for (const HookLimits& hook : support::HOOKS) {
      for (const std::string assistant : {"claude", "codex"}) {
        SCOPED_TRACE(hook.word + " --assistant " + assistant);
        const Answer& control = control_of(hook, assistant, c.control);
        const Home home(hook, assistant, c.chat);
        const fs::path file = c.file != nullptr ? home.box.home() / c.file->below_home : fs::path();
        if (c.file != nullptr) support::put_in_place(file, c.stand);
        const std::size_t rows_before = home.rows().size();

        const support::TimedRun call = support::timed([&] { return hand_over(home, c.handed); });
        slowest_s = std::max(slowest_s, call.seconds);
        EXPECT_EQ(call.run.exit_code, 0);
        EXPECT_LT(call.seconds, hook.hard_s + support::HOOK_SLACK_S);
        EXPECT_EQ(call.run.err, c.file != nullptr && c.file->is_settings
                                    ? "talvonix: not done: " + file.string() + " cannot be read: Invalid argument\n"
                                    : "");
        if (!c.chat.secrets.empty()) {
          EXPECT_EQ(call.run.out.find(LISTED), std::string::npos) << call.run.out;
        }
        const std::vector<Value> rows = home.rows();
        if (c.truth == Truth::no_row) {
          EXPECT_EQ(call.run.out, "");
          EXPECT_EQ(rows.size(), rows_before);
          continue;
        }
        ASSERT_EQ(rows.size(), rows_before + 1);
        const Value& row = rows.back();
        const std::string shown = base::json::dump(row);
        // A late row would say the call ran out of its time.
        EXPECT_FALSE(row.as_object().contains("stage")) << shown;
        switch (c.truth) {
          case Truth::as_control:
            EXPECT_EQ(call.run.out, control.out);
            EXPECT_EQ(base::json::dump(steady(row)), base::json::dump(control.row));
            break;
          case Truth::no_event:
            EXPECT_EQ(call.run.out, "");
            EXPECT_EQ(*row.string_at("result"), "silent") << shown;
            EXPECT_EQ(*row.string_at("reason"), "error") << shown;
            EXPECT_EQ(*row.string_at("error"), "not-an-event") << shown;
            break;
          case Truth::no_reader:
            EXPECT_EQ(*row.string_at("result"), "silent") << shown;
            EXPECT_EQ(*row.string_at("reason"), "no-reader") << shown;
            // Nothing counts as told (the start row keeps no list of what it showed).
            if (const Value* told = row.find("shown")) {
              EXPECT_TRUE(told->as_array().empty()) << shown;
            }
            break;
          case Truth::no_row: break;
        }
      }
    }
    slowest.emplace_back(c.name, slowest_s);
  }
  // The slowest call of each case, for a look at how near the deadline a loaded machine runs.
  for (const auto& [name, seconds] : slowest) std::cout << "  slowest call " << seconds << " s: " << name << "\n";
}

}  // namespace
