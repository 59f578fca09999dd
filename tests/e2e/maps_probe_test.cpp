// The map component's reading side run through the test-only executable maps_probe over real
// files in a sandbox: the card index and the review check of a maps file written with CR LF
// line ends and non-ASCII names, whose stamps' sha values were made by python3.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>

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

}  // namespace
