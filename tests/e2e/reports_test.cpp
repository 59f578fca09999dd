// The hybrid build's usage reports end to end: what the launcher counts after each command,
// the report command, and the sender's one request to a stub on 127.0.0.1.
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

#include "base/json.hpp"
#include "platform/faults.hpp"
#include "support/sandbox.hpp"

namespace {

namespace fs = std::filesystem;
using base::json::Value;

// Counts, errors, times and the switch for the reports are kept in this one file. The tests write
// it by hand to set a starting point and read it back to see what a command booked.
fs::path state_file(const support::Sandbox& box) { return box.home() / ".talvonix" / "vuziru" / "reports.json"; }

// Reads the file anew at each call, so a test that compares two moments must keep the earlier
// value.
Value state_of(const support::Sandbox& box) { return base::json::parse(box.read(state_file(box))); }

// The account server's report endpoint on 127.0.0.1: notes each POST with the headers that
// matter, may wait before it answers, answers with the status the test sets, and may act while
// the request is open (as another command would).
class ReportStub {
 public:
  // A header that did not come is kept as an empty string. Authorization is kept only as present
  // or not.
  struct Got {
    std::string body;
    std::string content_type;
    bool has_authorization = false;
    std::string expect;
  };

  ReportStub() {
    // Runs on a thread of the server while the test's own thread calls answer() and got(), so all
    // shared members are touched under the mutex.
    m_server.Post("/client/report", [this](const httplib::Request& request, httplib::Response& response) {
      std::function<void()> during;
      int delay_ms = 0;
      {
        std::lock_guard lock(m_mutex);
        m_got.push_back({request.body, request.get_header_value("Content-Type"), request.has_header("Authorization"),
                         request.get_header_value("Expect")});
        // The action and the delay are copied out and used after the lock is released. Held
        // through a wait of 5 s, the lock would stop got() and answered() in the test for as long.
        during = m_during;
        delay_ms = m_delay_ms;
        // The status is fixed when the request comes in; a later answer() changes only the
        // requests after it.
        response.status = m_status;
      }
      // The action runs before the wait and before the answer, so what it writes is on disk while
      // the sender is still waiting.
      if (during) during();
      std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
      std::lock_guard lock(m_mutex);
      // Counted before the handler returns, so the client may still be reading its answer when
      // answered() turns true. A test that looks at what the sender books afterwards has to give
      // it more time.
      ++m_answered;
    });
    m_port = m_server.bind_to_any_port("127.0.0.1");
    // Thrown before the thread is started, so no running thread is left behind by a constructor
    // that fails.
    if (m_port <= 0) throw std::runtime_error("the report stub could not bind to 127.0.0.1");
    // The port is bound already, so address() is known. The loop below holds the constructor until
    // the server runs, and the first command cannot come too early.
    m_thread = std::thread([this] { m_server.listen_after_bind(); });
    while (!m_server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ~ReportStub() {
    // stop() makes the listening call return, and only then can the join end. A std::thread
    // destroyed without its join would end the whole test program.
    m_server.stop();
    m_thread.join();
  }
  // The handler and the thread hold `this`, so a copy would not be the object they work on.
  ReportStub(const ReportStub&) = delete;
  ReportStub& operator=(const ReportStub&) = delete;

  std::string address() const { return "http://127.0.0.1:" + std::to_string(m_port); }
  // Sets all three together, so a request cannot see the new status with the old delay. Arguments
  // left out clear what was set before: answer(500) has no delay and no action.
  void answer(int status, int delay_ms = 0, std::function<void()> during = {}) {
    std::lock_guard lock(m_mutex);
    m_status = status;
    m_delay_ms = delay_ms;
    m_during = std::move(during);
  }
  // Returns a copy, which the test can read without the lock while more requests come in.
  std::vector<Got> got() const {
    std::lock_guard lock(m_mutex);
    return m_got;
  }
  // Waits up to `limit` until `count` requests have been answered.
  bool answered(std::size_t count, std::chrono::seconds limit = std::chrono::seconds(30)) const {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      {
        // The lock is held for the look alone and not through the sleep below, since the handler
        // needs it to count.
        std::lock_guard lock(m_mutex);
        if (m_answered >= count) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

 private:
  httplib::Server m_server;
  int m_port = 0;
  std::thread m_thread;
  // Mutable, because got() and answered() are const and still have to lock.
  mutable std::mutex m_mutex;
  std::vector<Got> m_got;
  std::size_t m_answered = 0;
  int m_status = 200;
  int m_delay_ms = 0;
  std::function<void()> m_during;
};

// A hybrid program folder of its own, with the release record a report carries.
fs::path hybrid_program(const support::Sandbox& box) {
  // Make it once for each sandbox: copy_file throws when the program is there already.
  const fs::path folder = box.root() / "package" / "talvonix.dist";
  fs::create_directories(folder);
  fs::copy_file(TALVONIX_VUZIRU_EXE, folder / "talvonix-vuziru");
  // The edition and release written here must come back in the body of the report. The release
  // macro has to be a string literal, since it is joined to its neighbours by the compiler.
  box.write(
      folder / "CANDIDATE.json",
      R"({"architecture": "vuziru", "platform": "linux-x86_64", "edition": "pro", "release": ")" TALVONIX_HYBRID_RELEASE
      R"("})");
  return folder / "talvonix-vuziru";
}

// The counting starts now and the notice has been given, so time alone makes no report due; an
// error does.
std::string told_state() {
  return R"({"install": "0f8fad5b-d9cb-469f-a165-70867728950e", "auto": true, "first": )" +
         std::to_string(static_cast<long long>(std::time(nullptr))) + R"(, "uses": {}, "errors": [], "told": true})";
}

// Each counted command adds one under its name, and one that fails adds another under the name
// with "-fail". Two runs of `where`, the second with a broken configuration, give where 2 and
// where-fail 1.
TEST(UsageCounts, OrdinaryFailedAndHiddenCommandsAreCountedByTheirOutcome) {
  // The escaping failure is an injected write error.
  if (!platform::faults::IS_BUILT_IN) GTEST_SKIP() << "no fault points in this build";
  support::Sandbox box;
  EXPECT_EQ(box.run({"--version"}).exit_code, 0);
  // Counted as help without "help-fail", although the exit code is 2.
  EXPECT_EQ(box.run({}).exit_code, 2) << "a start without words prints the usage";
  EXPECT_EQ(box.run({"where"}).exit_code, 0);
  // An unknown word is booked as "other" and "other-fail"; what the person typed is not kept.
  EXPECT_EQ(box.run({"frobnicate"}).exit_code, 2);
  box.write("config.json", "{broken");
  box.set_env("TALVONIX_CONFIG", (box.root() / "config.json").string());
  EXPECT_EQ(box.run({"where"}).exit_code, 2);
  box.unset_env("TALVONIX_CONFIG");
  // Hidden and background words are never counted.
  box.run({"_prepare"});
  box.run({"__report_send", "x"});
  box.run({"update", "automatic"});
  // A failure that escapes the command: its kind and place are kept, never its message.
  box.set_env("TALVONIX_FAULT", "fsync:1:EIO");
  // The server's address is there to be looked for: it is a word of the person's, and the state
  // file must not hold it after the failure.
  const auto failed = box.run({"update", "configure", "--server", "http://127.0.0.1:9", "--free"});
  box.unset_env("TALVONIX_FAULT");
  EXPECT_EQ(failed.exit_code, 1);
  // The person is still shown the message in full; the state keeps only the kind and the place of
  // the failure.
  EXPECT_NE(failed.err.find("Input/output error"), std::string::npos) << failed.err;

  const Value kept = state_of(box);
  // The hidden calls above leave no trace. `update automatic` is one of them, so update stands at
  // 1 from `update configure` alone.
  EXPECT_EQ(*kept.find("uses"), base::json::parse(R"({"version": 1, "help": 1, "where": 2, "other": 1,
      "other-fail": 1, "where-fail": 1, "update": 1, "update-fail": 1})"));
  const auto& errors = kept.find("errors")->as_array();
  // One entry for several failed commands: the unknown word and the broken configuration ended by
  // their exit code, and only an error that escapes a command is kept here.
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(*errors[0].find("command"), Value("update"));
  EXPECT_EQ(*errors[0].find("kind"), Value("OSError"));
  EXPECT_TRUE(errors[0].find("where")->as_string().starts_with("talvonix.platform.")) << base::json::dump(errors[0]);
  EXPECT_EQ(*errors[0].find("n"), Value(1));
  EXPECT_EQ(box.read(state_file(box)).find("127.0.0.1"), std::string::npos) << "no word of the person's";
}

TEST(UsageCounts, NotingChangesNoOutputAndAHandDamagedStateIsRepaired) {
  support::Sandbox box;
  // The outputs of this run are the measure for the later ones: whatever the state file holds,
  // `where` must print the same.
  const auto counted = box.run({"where"});
  // Valid JSON with a count that is no number. Only that count is lost: the reports stay on, and
  // the run of `where` that finds it starts again from 1.
  box.write(state_file(box), "{\"auto\": true, \"uses\": {\"where\": \"many\"}}");
  EXPECT_EQ(box.run({"where"}).out, counted.out);
  EXPECT_EQ(*state_of(box).find("uses"), base::json::parse(R"({"where": 1})")) << "a count that is no number restarts";

  // Text that cannot be read at all is the harder case. It is not known whether the person had
  // turned the reports off, so the repaired state has them off.
  box.write(state_file(box), "not json at all");
  const auto repaired = box.run({"where"});
  EXPECT_EQ(repaired.exit_code, counted.exit_code);
  EXPECT_EQ(repaired.out, counted.out);
  EXPECT_EQ(repaired.err, counted.err);
  const Value kept = state_of(box);
  EXPECT_EQ(*kept.find("auto"), Value(false)) << "a damaged state turns the reports off";
  // The run that repairs the state is not counted itself, since the reports are off from then on.
  EXPECT_EQ(*kept.find("uses"), Value::object());
  EXPECT_EQ(box.run({"where"}).out, counted.out);
  EXPECT_EQ(*state_of(box).find("uses"), Value::object()) << "nothing is counted while off";
}

TEST(ReportCommand, AutoShowsAndSwitchesTheReportsInEitherLanguage) {
  support::Sandbox box;
  const std::string program = hybrid_program(box).string();
  auto status = box.run_program(program, {"report", "auto"});
  EXPECT_EQ(status.exit_code, 0);
  const std::string head = "The automatic reports: on. Last sent: never. Waiting to be sent:\n";
  // ASSERT, because the lines below cut the output at the length of this head.
  ASSERT_TRUE(status.out.starts_with(head)) << status.out;
  const Value waiting = base::json::parse(status.out.substr(head.size()));
  EXPECT_EQ(*waiting.find("manual"), Value(false));
  // Nine characters: the brace, the line end, one blank and the six of "v": 1.
  EXPECT_EQ(status.out.substr(head.size(), 9), "{\n \"v\": 1") << "indented by one blank";

  const auto off = box.run_program(program, {"report", "auto", "off"});
  EXPECT_EQ(off.out, "The automatic reports are off: the program counts nothing and sends nothing.\n");
  // `status` asks the same as `auto` without a word. After `off` the waiting report is still
  // shown, with no uses and no errors in it.
  status = box.run_program(program, {"report", "auto", "status"});
  EXPECT_TRUE(status.out.starts_with("The automatic reports: off. Last sent: never.")) << status.out;
  const Value empty = base::json::parse(status.out.substr(status.out.find('\n') + 1));
  EXPECT_EQ(*empty.find("uses"), Value::object());
  EXPECT_EQ(*empty.find("errors"), Value::array());
  EXPECT_EQ(box.run_program(program, {"report", "auto", "on"}).out, "The automatic reports are on.\n");

  // Taken after `on`, so the reports are on in the state that is written back and the next screen
  // says so.
  Value kept = state_of(box);
  // 1700000000 is 2023-11-14 22:13:20 in UTC; the screen tells it to the minute, as 22:13.
  kept.set("sent", 1700000000);
  box.write(state_file(box), base::json::dump(kept));
  box.write("ru.json", R"({"version": 1, "language": "ru"})");
  box.set_env("TALVONIX_CONFIG", (box.root() / "ru.json").string());
  status = box.run_program(program, {"report", "auto"});
  EXPECT_TRUE(
      status.out.starts_with("Автоматические отчёты: включены. Последняя отправка: 2023-11-14 22:13. Ждёт отправки:\n"))
      << status.out;
  EXPECT_EQ(box.run_program(program, {"report", "auto", "off"}).out,
            "Автоматические отчёты выключены: программа ничего не считает и не отправляет.\n");
  // The configuration still asks for Russian here, and the other answers follow it, but the help
  // does not.
  EXPECT_NE(box.run_program(program, {"report", "help"}).out.find("report --send                prints the screen"),
            std::string::npos)
      << "the help is English";
  // A word too many is refused after each form of the command, with one usage line for all of
  // them, in the language of the configuration.
  for (const std::vector<std::string>& words : std::vector<std::vector<std::string>>{{"report", "auto", "x"},
                                                                                     {"report", "auto", "on", "x"},
                                                                                     {"report", "--send", "x"},
                                                                                     {"report", "help", "x"}}) {
    SCOPED_TRACE(words.back());
    const auto refused = box.run_program(program, words);
    EXPECT_EQ(refused.exit_code, 2);
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err,
              "talvonix report: без слов — экран; --send — отправить его; auto [status|on|off] — автоматические "
              "отчёты\n");
  }
}

TEST(ReportCommand, SendPostsThePrintedScreenAndNothingOfThePersons) {
  support::Sandbox box;
  const std::string program = hybrid_program(box).string();
  ReportStub stub;
  box.set_env("TALVONIX_REPORT_URL", stub.address());
  // The canary word stands in a chat, a project's name and folder, the data folder's path and
  // the person's list of secrets.
  const std::string canary = "quokkacanary";
  // The canary is in the folder's name, so it also reaches the chat's working folder and the
  // project's root below.
  const fs::path project = box.home() / ("src-" + canary);
  fs::create_directories(project);
  box.write(box.home() / ".claude" / "projects" / ("-home-" + canary) / "chat.jsonl",
            R"({"type": "user", "sessionId": "s1", "cwd": ")" + project.string() +
                R"(", "timestamp": "2026-01-01T00:00:00Z", "message": {"role": "user", "content": "the )" + canary +
                R"( plan"}})"
                "\n");
  // Named in the configuration as the data folder, so its path is one more place the canary could
  // leak from.
  const fs::path data = box.home() / ("data-" + canary);
  box.write(data / "secrets.txt", canary + "-secret\n");
  box.write("config.json", R"({"version": 1, "data_dir": ")" + data.string() + R"(", "projects": [{"name": ")" +
                               canary + R"(", "root": ")" + project.string() + R"("}]})");
  box.set_env("TALVONIX_CONFIG", (box.root() / "config.json").string());

  const auto sent = box.run_program(program, {"report", "--send"});
  EXPECT_EQ(sent.exit_code, 0) << sent.err;
  // The notice goes to standard error, so standard output is the screen alone and can be compared
  // with the body's "report" below.
  EXPECT_EQ(sent.err, "The report is sent to the developers of Talvonix.\n");
  const auto got = stub.got();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].content_type, "application/json");
  EXPECT_FALSE(got[0].has_authorization);
  // Empty when there is no such header: the sender does not hold its body back to wait for a "100
  // Continue".
  EXPECT_EQ(got[0].expect, "");
  const Value said = base::json::parse(got[0].body);
  EXPECT_TRUE(got[0].body.starts_with(R"({"v": 1, "install": ")")) << got[0].body.substr(0, 80);
  EXPECT_EQ(*said.find("edition"), Value("pro"));
  EXPECT_EQ(*said.find("release"), Value(TALVONIX_HYBRID_RELEASE));
  EXPECT_EQ(*said.find("manual"), Value(true));
  EXPECT_EQ(*said.find("uses"), Value::object());
  // What is posted is the printed screen to the byte, so the person has seen all of that text.
  EXPECT_EQ(said.find("report")->as_string(), sent.out);
  EXPECT_EQ(got[0].body.find(canary), std::string::npos) << got[0].body;
  EXPECT_EQ(sent.out.find(canary), std::string::npos) << sent.out;

  // Kept from before the refused send, to show that the install id stays the same from one send to
  // the next.
  const Value before = state_of(box);
  stub.answer(500);
  const auto refused = box.run_program(program, {"report", "--send"});
  EXPECT_EQ(refused.exit_code, 1);
  // The screen is printed all the same when the server refuses; only the notice and the exit code
  // differ.
  EXPECT_EQ(refused.out, sent.out);
  EXPECT_TRUE(refused.err.starts_with("The report is not sent: the server did not answer.")) << refused.err;
  // Holds after both sends, the one that was taken and the one that was refused.
  EXPECT_EQ(state_of(box).find("sent"), nullptr) << "a manual send books nothing";
  EXPECT_EQ(*state_of(box).find("install"), *before.find("install"));
}

// Only the status tells whether the report was taken: a 200 whose body is long, or comes a
// byte at a time, is a report sent, told at once.
TEST(ReportCommand, A200IsSentWhateverItsBody) {
  support::Sandbox box;
  const std::string program = hybrid_program(box).string();
  struct Case {
    const char* name;
    std::size_t bytes;  // of a body sent at once, or 0 for one that drips
  };
  // 70 KB is 71680 bytes and 100 MB is 104857600. The third case has no length told beforehand.
  for (const Case& c : {Case{"70 KB", 70u << 10}, Case{"100 MB", 100u << 20}, Case{"a byte each 0.1 s", 0}}) {
    SCOPED_TRACE(c.name);
    httplib::Server server;
    // Takes `c` by reference, so the server has to be stopped and its thread joined before the
    // round ends, as is done below.
    server.Post("/client/report", [&](const httplib::Request&, httplib::Response& response) {
      if (c.bytes > 0) {
        response.set_content_provider(c.bytes, "application/json",
                                      [](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                        // The server asks again until all bytes are given, and
                                        // `length` is what is left. At most 65536 go at once, so
                                        // 71680 bytes take two calls, of 65536 and 6144.
                                        const std::string block(std::min<std::size_t>(length, 1u << 16), ' ');
                                        (void)offset;
                                        // A false from write, as when the client has gone, ends
                                        // the sending.
                                        return sink.write(block.data(), block.size());
                                      });
        return;
      }
      response.set_chunked_content_provider("application/json", [](std::size_t sent, httplib::DataSink& sink) {
        // 150 bytes at 0.1 s each take 15 s, three times the limit below. A sender that read the
        // body to its end could not pass.
        if (sent >= 150) {
          sink.done();
          return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return sink.write(" ", 1);
      });
    });
    const int port = server.bind_to_any_port("127.0.0.1");
    // Checked before the thread exists: an ASSERT returns from the test, and a running thread must
    // not be destroyed without its join.
    ASSERT_GT(port, 0);
    std::thread thread([&] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    box.set_env("TALVONIX_REPORT_URL", "http://127.0.0.1:" + std::to_string(port));
    const auto started = std::chrono::steady_clock::now();
    const auto sent = box.run_program(program, {"report", "--send"});
    const auto took = std::chrono::steady_clock::now() - started;
    // Stopped and joined before the checks, so the server is gone whatever they find.
    server.stop();
    thread.join();
    EXPECT_EQ(sent.exit_code, 0) << sent.err;
    EXPECT_EQ(sent.err, "The report is sent to the developers of Talvonix.\n");
    EXPECT_LT(took, std::chrono::seconds(5));
  }
}

TEST(ReportSender, ASlowOrFailingServerLeavesTheCommandAloneAndKeepsTheCounts) {
  // The escaping failure is an injected write error.
  if (!platform::faults::IS_BUILT_IN) GTEST_SKIP() << "no fault points in this build";
  support::Sandbox box;
  const std::string program = hybrid_program(box).string();
  ReportStub stub;
  box.set_env("TALVONIX_REPORT_URL", stub.address());
  // The notice is given and the counting has just begun, so the error is what makes the report
  // due.
  box.write(state_file(box), told_state());
  // The 5 s are longer than the limit set for the command below, so a command that waited for its
  // sender would be noticed.
  stub.answer(500, 5000);

  // An error makes a report due at once; the command does not wait for the sender.
  box.set_env("TALVONIX_FAULT", "fsync:1:EIO");
  const auto started = std::chrono::steady_clock::now();
  const auto failed = box.run_program(program, {"update", "configure", "--server", "http://127.0.0.1:9", "--free"});
  const auto took = std::chrono::steady_clock::now() - started;
  box.unset_env("TALVONIX_FAULT");
  EXPECT_EQ(failed.exit_code, 1);
  EXPECT_LT(took, std::chrono::milliseconds(4500)) << "the command waited for the server";
  ASSERT_TRUE(stub.answered(1)) << "the sender never posted";
  const Value said = base::json::parse(stub.got().at(0).body);
  EXPECT_EQ(*said.find("manual"), Value(false));
  // The failed command is in its own report: it is booked before the sender reads the state.
  EXPECT_EQ(*said.find("uses"), base::json::parse(R"({"update": 1, "update-fail": 1})"));
  ASSERT_EQ(said.find("errors")->size(), 1u);
  // An automatic report carries the counts and errors and no screen, unlike `report --send`.
  EXPECT_EQ(said.find("report"), nullptr);

  // The sender books nothing of a refused report: only `tried` moved. Give it the time to end.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  Value kept = state_of(box);
  EXPECT_EQ(*kept.find("uses"), base::json::parse(R"({"update": 1, "update-fail": 1})"));
  EXPECT_EQ(kept.find("sent"), nullptr);
  EXPECT_NE(kept.find("tried"), nullptr);

  // Taken: what was sent goes, what was counted meanwhile stays, and a count edited by hand
  // into something else meanwhile goes instead of being sent again and again.
  kept.set("tried", 0);
  box.write(state_file(box), base::json::dump(kept));
  // Stands for another command that writes the state while the request is open: update goes from
  // the 1 that was sent to 6, and update-fail becomes a word. The action uses the sandbox, which
  // is declared before the stub and so outlives it.
  stub.answer(200, 0, [&] {
    Value now = state_of(box);
    now.find("uses")->set("update", 6);
    now.find("uses")->set("update-fail", "x");
    box.write(state_file(box), base::json::dump(now));
  });
  // Run directly and not started by another command, so its end is known and no sleep is needed
  // before the state is read.
  const auto sender = box.run_program(program, {"__report_send"});
  EXPECT_EQ(sender.exit_code, 0);
  EXPECT_EQ(sender.out + sender.err, "");
  ASSERT_EQ(stub.got().size(), 2u);
  kept = state_of(box);
  // What was sent is taken off what is there now: 6 - 1 = 5 uses of update remain. Nothing can be
  // taken off "x", so that entry goes.
  EXPECT_EQ(*kept.find("uses"), base::json::parse(R"({"update": 5})"));
  EXPECT_EQ(*kept.find("errors"), Value::array());
  EXPECT_NE(kept.find("sent"), nullptr);
}

TEST(ReportSender, StartsOnlyWhenTheNoticeWasGivenAndAReportIsDue) {
  support::Sandbox box;
  const std::string program = hybrid_program(box).string();
  ReportStub stub;
  box.set_env("TALVONIX_REPORT_URL", stub.address());
  const auto now = static_cast<long long>(std::time(nullptr));
  // `told` is put in as raw JSON, so a test can give the number 1 as well as true. Each call
  // replaces the whole file, and the counts of the case before are gone.
  const auto state_with = [&](const std::string& told, long long first, long long tried) {
    box.write(state_file(box), R"({"install": "0f8fad5b-d9cb-469f-a165-70867728950e", "auto": true, "first": )" +
                                   std::to_string(first) + R"(, "tried": )" + std::to_string(tried) +
                                   R"(, "uses": {"cmd": 2}, "errors": [], "told": )" + told + "}");
  };
  // A credential too short to be one fails the command in every build; where fault points are
  // built in, the failed sync of its answer makes it an error too.
  const auto fail_with_error = [&] {
    box.set_env("TALVONIX_FAULT", "fsync:1:EIO");
    box.run_program(program, {"update", "configure", "--server", "http://127.0.0.1:9", "--token-stdin"}, "TVX-short\n");
    box.unset_env("TALVONIX_FAULT");
  };
  // Looks at all requests since the stub was made, so it can be used only until the first report
  // arrives. The cases where nothing may be sent therefore come first.
  const auto still_nothing = [&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    return stub.got().empty();
  };

  // Not due: a day has not passed, and a failure by its exit code alone brings nothing forward.
  state_with("true", now - 60, 0);
  EXPECT_EQ(box.run_program(program, {"frobnicate"}).exit_code, 2);
  EXPECT_TRUE(still_nothing());
  // Told by another value than true: counted, never sent.
  state_with("1", now - 80000, 0);
  fail_with_error();
  EXPECT_TRUE(still_nothing());
  // The counting does not depend on the notice, only the sending does.
  EXPECT_EQ(*state_of(box).find("uses")->find("update-fail"), Value(1));
  // An error within an hour of the last attempt waits for the next hour.
  state_with("true", now - 60, now - 600);
  fail_with_error();
  EXPECT_TRUE(still_nothing());

  // A day after the counting began, an ordinary run starts the sender.
  state_with("true", now - 72001, 0);
  EXPECT_EQ(box.run_program(program, {"where"}).exit_code, 0);
  ASSERT_TRUE(stub.answered(1));
  // The run that started the sender is in the report: the 2 uses written by hand and the one of
  // `where`.
  EXPECT_EQ(*base::json::parse(stub.got().at(0).body).find("uses"), base::json::parse(R"({"cmd": 2, "where": 1})"));
}

}  // namespace
