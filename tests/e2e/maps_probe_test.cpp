// The map component's reading side run through the test-only executable maps_probe over real
// files in a sandbox: the card index and the review check of a maps file written with CR LF
// line ends and non-ASCII names, whose stamps' sha values were made by python3.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "support/sandbox.hpp"

namespace {

namespace fs = std::filesystem;
using support::Sandbox;

const std::string PROBE = TALVONIX_MAPS_PROBE;
const fs::path DATA = fs::path(TALVONIX_SOURCE_DIR) / "tests" / "e2e" / "data";

TEST(MapsProbe, CardsAndStampsOfAMapsFile) {
  Sandbox box;
  const fs::path maps = box.write("project/maps/maps.html", box.read(DATA / "maps_stamps.html"));

  auto r = box.run_program(PROBE, {"stamps", maps.string()});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, R"({"status": "ok", "states": [{"id": "F1", "state": "reviewed"}, {"id": "F2", "state": "stale"}, )"
                   R"({"id": "F3", "state": "invalid"}, {"id": "F4", "state": "unreviewed"}]})"
                   "\n");

  r = box.run_program(PROBE, {"cards", maps.string(), "deploy.sh", "nothing"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, R"({"status": "ok", "found": {"deploy.sh": [{"id": "F1", "name": "deploy script deploy.sh", )"
                   R"("review": "reviewed", "work": 2, "open": 1, "undone": [{"id": "P1", "name": "ship it", )"
                   R"("status": "doing"}]}]}})"
                   "\n");

  // A lone surrogate from a JSON escape has no UTF-8 form: it is written as its escape.
  const fs::path odd =
      box.write("odd/maps.html",
                "/*FACT-MAP-DATA-START*/{\"id\":\"F1\",\"name\":\"deploy \\ud800 \u00e9\"}/*FACT-MAP-DATA-END*/");
  r = box.run_program(PROBE, {"cards", odd.string(), "deploy"});
  EXPECT_EQ(r.out,
            "{\"status\": \"ok\", \"found\": {\"deploy\": [{\"id\": \"F1\", \"name\": \"deploy \\ud800 \u00e9\", "
            "\"work\": null, \"open\": null, \"undone\": null}]}}\n");

  r = box.run_program(PROBE, {"cards", (box.root() / "missing.html").string(), "x"});
  EXPECT_EQ(r.out, "{\"status\": \"bad\", \"found\": {}}\n");
  EXPECT_EQ(box.run_program(PROBE, {"frobnicate"}).exit_code, 2);
}

// The map hint sources of a configuration with a project and two native maps, one of them a
// FIFO: the FIFO is "bad" at once and the others still answer (the plans come in through the
// fact they touch); asked again with what the first answer told, the same question says nothing.
TEST(MapsProbe, LookupAcrossProjectsAndNativeMaps) {
  Sandbox box;
  const fs::path maps = box.write("data/projects/web/maps.html", box.read(DATA / "maps_stamps.html"));
  box.write("atlas.html", "/*ATLAS-DATA-START*/{\"children\": [{\"name\": \"deploy guide\"}]}/*ATLAS-DATA-END*/");
  const fs::path fifo = box.root() / "pipe.html";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  box.write("config.json", R"({"version": 1, "data_dir": ")" + (box.root() / "data").string() +
                               R"(", "projects": [{"id": "web"}], "map_sources": [)"
                               R"({"id": "pipe", "name": "Pipe", "path": ")" +
                               fifo.string() +
                               R"(", "format": "works", "command": ["/bin/true"]},)"
                               R"({"id": "atlas", "name": "Atlas", "path": ")" +
                               (box.root() / "atlas.html").string() +
                               R"(", "format": "atlas", "command": ["/usr/bin/atlas"]}]})");
  box.set_env("TALVONIX_CONFIG", (box.root() / "config.json").string());

  auto r = box.run_program(PROBE, {"lookup", "--time", "5", "deploy"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const base::json::Value first = base::json::parse(r.out);
  EXPECT_EQ(
      base::json::dump(*first.find("lines")),
      R"(["\ud83e\udde0 Talvonix \u00b7 Fact Map \u00b7 facts \u00b7 web:", )"
      R"("   web:F1 \"deploy script deploy.sh\" \u00b7 status: ? \u00b7 python3 -m talvonix fact get F1 --project web", )"
      R"("   web:F2 \"deploy target\" \u00b7 status: ? \u00b7 python3 -m talvonix fact get F2 --project web", )"
      R"("   web:F3 \"deploy notes\" \u00b7 status: ? \u00b7 python3 -m talvonix fact get F3 --project web", )"
      R"("\ud83e\udde0 Talvonix \u00b7 Plan Map \u00b7 plans and work \u00b7 web:", )"
      R"("   web:P1 \"ship it\" \u00b7 status: doing \u00b7 python3 -m talvonix plan get P1 --project web", )"
      R"("   web:P2 \"done\" \u00b7 status: verified \u00b7 python3 -m talvonix plan get P2 --project web", )"
      R"("\ud83e\udde0 Talvonix \u00b7 Fact Map \u00b7 facts \u00b7 Atlas:", )"
      R"("   atlas \u00b7 deploy guide \u00b7 /usr/bin/atlas get 'deploy guide'"])");
  EXPECT_EQ(base::json::dump(*first.find("sources")->find("plan")->find("projects")),
            R"({"web": "ok", "pipe": "bad"})");
  EXPECT_EQ(
      base::json::dump(*first.find("names")),
      R"(["deploy guide", "deploy notes", "deploy script deploy.sh", "deploy target", "done", "ship it", "unstamped"])");

  box.write("told.json", base::json::dump(*first.find("receipts")));
  r = box.run_program(PROBE, {"lookup", "--time", "5", "--told", (box.root() / "told.json").string(), "deploy"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(base::json::dump(*base::json::parse(r.out).find("lines")), "[]");
}

}  // namespace

namespace {

// The review pages of a Claude Code journal with a 17 MiB message: a Bash call whose error
// result lies on a later page, a compaction, and a last line still being written, which fails
// the chain until the span ends before it.
TEST(MapsProbe, PageChainOverAJournal) {
  Sandbox box;
  std::string journal =
      R"({"type":"user","message":{"content":"please deploy"}})"
      "\n"
      R"({"type":"assistant","message":{"content":[{"type":"text","text":"on it"},{"type":"tool_use","name":"Bash","id":"t1","input":{"command":"make deploy"}}]}})"
      "\n"
      R"({"type":"system","subtype":"compact_boundary"})"
      "\n"
      R"({"type":"user","message":{"content":")" +
      std::string(17 * 1024 * 1024, 'z') +
      R"("}})"
      "\n"
      R"({"type":"user","message":{"content":[{"type":"tool_result","tool_use_id":"t1","is_error":true}]}})"
      "\n";
  const std::size_t full = journal.size();
  journal += R"({"type":"assistant")";
  const fs::path path = box.write("journal.jsonl", journal);

  auto r = box.run_program(PROBE, {"page", path.string(), "--client", "claude", "--items", "2"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "maps_probe: source changed inside request\n");

  r = box.run_program(PROBE,
                      {"page", path.string(), "--client", "claude", "--items", "2", "--end", std::to_string(full)});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  std::vector<base::json::Value> rows;
  for (std::size_t pos = 0; pos < r.out.size();) {
    const std::size_t end = r.out.find('\n', pos);
    rows.push_back(base::json::parse(r.out.substr(pos, end - pos)));
    pos = end + 1;
  }
  ASSERT_EQ(rows.size(), 5u);  // four pages and the figures
  std::string pages;
  for (std::size_t i = 0; i + 1 < rows.size(); ++i) {
    for (const base::json::Value& item : rows[i].find("items")->as_array()) {
      pages += *item.string_at("kind") + "@" + item.find("at")->int_text();
      if (const std::string* outcome = item.string_at("outcome")) pages += "=" + *outcome;
      if (const std::string* note = item.string_at("note")) pages += "(" + note->substr(0, 14) + ")";
      pages += " ";
    }
    pages += "| ";
  }
  EXPECT_EQ(pages,
            "human@0 | command@54=error assistant@54(turn-continues) | compact@208 "
            "oversized@255(a message too ) | | ");
  EXPECT_EQ(base::json::dump(*rows[3].find("skipped")), R"({"tool-output": 1})");
  EXPECT_TRUE(rows[3].find("next_offset")->is_null());
  // The outcomes and the pages read the span once each.
  EXPECT_EQ(rows.back().int_at("span"), static_cast<std::int64_t>(full));
  EXPECT_LE(*rows.back().int_at("bytes_read"), static_cast<std::int64_t>(2 * journal.size() + (2 << 20)));
}

}  // namespace
