// The word-match index's readers while a background refresh is stopped in the middle of its
// writing (a fault point, so no timing decides): the hint and `recall words status` answer
// from the tables as they were, and the refresh then ends as usual.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "platform/faults.hpp"
#include "support/sandbox.hpp"
#include "support/stopped_run.hpp"
#include "word_hint.hpp"

namespace {

namespace fs = std::filesystem;
using base::json::Value;
using support::Sandbox;

const std::string PROBE = TALVONIX_MAPS_PROBE;
const std::string QUESTION =
    R"({"session_id": "chat-1", "prompt": "Please check the deploy script runner and the release bundle builder"})";

// A maps file of `count` Fact Map cards whose texts come from `seed`: enough of them that the
// refresh's rows take many steps and megabytes of pages.
std::string docs_page(int count, unsigned seed) {
  static const char* const words[] = {"alpha",  "bravo",  "cobalt", "delta", "ember",  "fjord",  "garnet", "harbor",
                                      "indigo", "jasper", "kelp",   "lumen", "marble", "nectar", "onyx",   "pewter"};
  std::mt19937 random(seed);
  const auto text = [&](int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += std::string(i ? " " : "") + words[random() % 16];
    return out;
  };
  Value children = Value::array();
  for (int i = 1; i <= count; ++i) {
    Value card = Value::object();
    card.set("id", "F" + std::to_string(i));
    card.set("name", text(4));
    card.set("desc", text(40));
    children.push_back(std::move(card));
  }
  Value root = Value::object();
  root.set("name", "Docs");
  root.set("children", std::move(children));
  return "/*FACT-MAP-DATA-START*/" + base::json::dump(root) +
         "/*FACT-MAP-DATA-END*//*PLAN-MAP-DATA-START*/{\"name\": \"plans\"}/*PLAN-MAP-DATA-END*/";
}

class WordsRefreshReaders : public ::testing::Test {
 protected:
  Sandbox box;
  fs::path data = box.root() / "data";

  WordsRefreshReaders() {
    box.write("data/projects/web/maps.html",
              "/*FACT-MAP-DATA-START*/{\"name\": \"Root\", \"children\": ["
              "{\"id\": \"F1\", \"name\": \"deploy script runner\"}, "
              "{\"id\": \"F2\", \"name\": \"release bundle builder\"}]}/*FACT-MAP-DATA-END*/"
              "/*PLAN-MAP-DATA-START*/{\"id\": \"P1\", \"name\": \"ship it\"}/*PLAN-MAP-DATA-END*/");
    box.write("data/projects/docs/maps.html", docs_page(1500, 1));
    box.write("config.json", R"({"version": 1, "language": "en", "data_dir": ")" + data.string() +
                                 R"(", "projects": [{"id": "web", "name": "Web"}, {"id": "docs", "name": "Docs"}]})");
    box.set_env("TALVONIX_CONFIG", (box.root() / "config.json").string());
  }
  support::RunOutput words(std::vector<std::string> args) const {
    args.insert(args.begin(), {"recall", "words"});
    return box.run_program(PROBE, args);
  }
  // A refresh of the changed docs map, stopped at the fault point `point`.
  int start_stopped_refresh(const std::string& point) {
    box.write("data/projects/docs/maps.html", docs_page(1200, 2));
    box.set_env("TALVONIX_FAULT", point + ":1:STOP");
    const int pid = box.start_program(PROBE, {"recall", "words", "refresh"});
    box.unset_env("TALVONIX_FAULT");
    return pid;
  }
};

const std::string STATUS_BEFORE = R"({"sources": 4, "pending": [], "unavailable": [], "cards": 1503})"
                                  "\n";
const std::string STATUS_DURING = R"({"sources": 2, "pending": ["docs-fact", "docs-plan"], "unavailable": [], )"
                                  R"("cards": 1503})"
                                  "\n";
const std::string STATUS_AFTER = R"({"sources": 4, "pending": [], "unavailable": [], "cards": 1203})"
                                 "\n";

// Stopped while it writes the changed map's new rows aside (and has read where its old rows
// are): the hint shows the unchanged project's cards, storing its ticket and what it showed,
// and status counts the old cards. Without the write-ahead log that read alone would keep the
// hint from committing its ticket.
TEST_F(WordsRefreshReaders, ReadersAnswerFromTheOldTablesWhileARefreshWritesItsRows) {
  if (!platform::faults::IS_BUILT_IN) GTEST_SKIP() << "built without TALVONIX_FAULTS";
  ASSERT_EQ(words({"refresh"}).out, "{\"sources_refreshed\": 4}\n");
  ASSERT_EQ(words({"status"}).out, STATUS_BEFORE);

  support::StoppedRun refresh(start_stopped_refresh("trigrams.aside"));
  ASSERT_TRUE(refresh.wait_stopped());
  EXPECT_EQ(words({"status"}).out, STATUS_DURING);
  // The hint's own waits as the hook has them: a locked index would fail it at once.
  const Value answer = word_hint::ask(box, {"words", "hook", "--index-wait", "0.02"}, QUESTION);
  EXPECT_EQ(*answer.find("diag")->string_at("state"), "shown") << base::json::dump(answer);
  EXPECT_EQ(answer.find("lines")->size(), 4U) << base::json::dump(answer);

  EXPECT_EQ(refresh.finish(), 0);
  EXPECT_EQ(words({"status"}).out, STATUS_AFTER);
}

// Stopped in the first step that puts the rows in place, holding the index's write lock: status
// and a page of the ticket stored before are read as they were.
TEST_F(WordsRefreshReaders, ReadersAnswerFromTheOldTablesWhileARefreshPutsItsRowsInPlace) {
  if (!platform::faults::IS_BUILT_IN) GTEST_SKIP() << "built without TALVONIX_FAULTS";
  ASSERT_EQ(words({"refresh"}).out, "{\"sources_refreshed\": 4}\n");
  const Value answer = word_hint::ask(box, {"words", "hook"}, QUESTION);
  ASSERT_EQ(*answer.find("diag")->string_at("state"), "shown") << base::json::dump(answer);
  const std::string& line = answer.find("lines")->as_array().at(1).as_string();
  const std::string ticket = line.substr(line.find("recall words list ") + 18, 24);
  const support::RunOutput page_before = words({"list", ticket, "1"});
  ASSERT_EQ(page_before.exit_code, 0) << page_before.err;

  support::StoppedRun refresh(start_stopped_refresh("trigrams.swap"));
  ASSERT_TRUE(refresh.wait_stopped());
  const support::RunOutput status = words({"status"});
  EXPECT_EQ(status.err, "");
  EXPECT_EQ(status.out, STATUS_DURING);
  const support::RunOutput page = words({"list", ticket, "1"});
  EXPECT_EQ(page.err, "");
  EXPECT_EQ(page.out, page_before.out);

  EXPECT_EQ(refresh.finish(), 0);
  EXPECT_EQ(words({"status"}).out, STATUS_AFTER);
}

}  // namespace
