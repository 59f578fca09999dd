// The map component's reading side run through the test-only executable maps_probe over real
// files in a sandbox: the card index and the review check of a maps file written with CR LF
// line ends and non-ASCII names, whose stamps' sha values were made by python3.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>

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
  box.write("config.json",
            R"({"version": 1, "data_dir": ")" + (box.root() / "data").string() + R"(", "projects": [{"id": "web"}], "map_sources": [)"
            R"({"id": "pipe", "name": "Pipe", "path": ")" + fifo.string() + R"(", "format": "works", "command": ["/bin/true"]},)"
            R"({"id": "atlas", "name": "Atlas", "path": ")" + (box.root() / "atlas.html").string() +
                R"(", "format": "atlas", "command": ["/usr/bin/atlas"]}]})");
  box.set_env("TALVONIX_CONFIG", (box.root() / "config.json").string());

  auto r = box.run_program(PROBE, {"lookup", "--time", "5", "deploy"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const base::json::Value first = base::json::parse(r.out);
  EXPECT_EQ(base::json::dump(*first.find("lines")),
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
  EXPECT_EQ(base::json::dump(*first.find("names")),
            R"(["deploy guide", "deploy notes", "deploy script deploy.sh", "deploy target", "done", "ship it", "unstamped"])");

  box.write("told.json", base::json::dump(*first.find("receipts")));
  r = box.run_program(PROBE, {"lookup", "--time", "5", "--told", (box.root() / "told.json").string(), "deploy"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(base::json::dump(*base::json::parse(r.out).find("lines")), "[]");
}

}  // namespace
