// The map review's road through maps_probe over a fixture project and chat journals of both
// assistants: the observation at hooks opens a compaction request, `review open` claims it,
// `read` serves every page at the offsets it issued, `ack` records the project only after
// that, and every state any command leaves (also after a kill at each observation step)
// loads again. The tool's points (notes, the long-records line, the map check) are faked.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "base/json_writer.hpp"
#include "base/text.hpp"
#include "platform/faults.hpp"
#include "support/chat_journals.hpp"
#include "support/sandbox.hpp"
#include "support/stopped_run.hpp"

namespace {

namespace fs = std::filesystem;
using base::json::Value;
using support::Sandbox;

const std::string PROBE = TALVONIX_MAPS_PROBE;

struct Review {
  Sandbox box;
  fs::path claude_journal, codex_journal, maps;
  explicit Review(const std::string& language = "en") {
    maps = box.write("project/maps/maps.html", "<html></html>\n");
    const fs::path claude = box.home() / ".claude" / "projects" / "p";
    const fs::path codex = box.home() / ".codex" / "sessions" / "2026" / "01" / "25";
    fs::create_directories(claude);
    fs::create_directories(codex);
    box.write("config.json",
              R"({"version": 1, "language": ")" + language + R"(", "data_dir": ")" + (box.root() / "data").string() +
                  R"(", "projects": [{"id": "web", "root": ")" + (box.root() / "project").string() + R"(", "maps": ")" +
                  (box.root() / "project" / "maps").string() + R"("}], "map_review": {"projects": ["web"]}})");
    box.set_env("TALVONIX_CONFIG", (box.root() / "config.json").string());
    box.write("points.json",
              R"({"notes": ["old note"], "reference": "long records: ask for them by id",)"
              R"( "check": {"sha256": "f00d", "notes": ["a", "b", "c", "d", "e", "f"], "known": false}})");
    box.set_env("MAPS_PROBE_POINTS", (box.root() / "points.json").string());
    claude_journal = fs::canonical(claude) / "c1.jsonl";
    codex_journal = fs::canonical(codex) / "rollout-2026-01-25T10-32-00-0198c6a4-1111-7222-8333-944455556666.jsonl";
  }
  support::RunOutput observe(const fs::path& journal, const std::string& session, const std::string& client,
                             const std::string& phase = "recall") {
    const std::string event = R"({"session_id": ")" + session + R"(", "transcript_path": ")" + journal.string() +
                              R"(", "cwd": ")" + (box.root() / "project").string() + "\"}";
    return box.run_program(PROBE, {"observe", "--client", client, "--phase", phase}, event);
  }
  support::RunOutput review(const std::vector<std::string>& words) {
    std::vector<std::string> all{"review"};
    all.insert(all.end(), words.begin(), words.end());
    return box.run_program(PROBE, all);
  }
  // Acknowledges project web of the request that `opened` claimed, without a change.
  support::RunOutput acknowledge(const base::json::Value& opened) {
    const std::string* id = opened.string_at("request");
    const std::string* token = opened.string_at("token");
    return review({"ack", "--request", id ? *id : "", "--token", token ? *token : "", "--project", "web", "--no-change",
                   "nothing new"});
  }
  fs::path state_file() const { return box.root() / "data" / "map_review" / "state2.json"; }
  void loads() {
    const auto r = box.run_program(PROBE, {"review-state", "load"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
  }
};

// A Claude chat of `messages` questions and replies, compacted at its end.
std::string compacted_chat(int messages, const std::string& session = "c1") {
  std::string text;
  for (int i = 0; i < messages; ++i) {
    text += journal_lines::claude_user(session, "/w", "we decided step " + std::to_string(i));
    text += journal_lines::claude_reply(session, "/w", "noted step " + std::to_string(i));
  }
  text += R"({"type":"system","subtype":"compact_boundary","timestamp":"2026-02-03T04:05:09Z"})"
          "\n";
  return text + journal_lines::claude_user(session, "/w", "after the compaction");
}

Value json(const std::string& text) { return base::json::parse(text); }

std::string text_of(const Value& v, std::string_view key) {
  const Value* found = v.find(key);
  return found != nullptr && found->is_string() ? found->as_string() : "";
}

// The words of a command that an answer gives, after the program's own command.
std::vector<std::string> words_of(const std::string& command) {
  std::vector<std::string> words;
  std::string word;
  for (const char c : command) {
    if (c == ' ') {
      words.push_back(word);
      word.clear();
    } else {
      word += c;
    }
  }
  words.push_back(word);
  EXPECT_EQ(words[0], PROBE);
  EXPECT_EQ(words[1], "review");
  return std::vector<std::string>(words.begin() + 2, words.end());
}

TEST(MapReviewRoad, OpenReadEveryPageThenAcknowledge) {
  Review r;
  r.box.write(r.claude_journal, compacted_chat(70));  // more than one page of items
  auto seen = r.observe(r.claude_journal, "c1", "claude");
  ASSERT_EQ(seen.exit_code, 0) << seen.err;
  EXPECT_EQ(seen.out,
            "[\"Talvonix · This chat was compacted: decisions from its earlier part may be missing from the "
            "maps. Bring the maps in step with it: " +
                PROBE + " review open\"]\n");
  r.loads();
  // A second hook on the same compaction says nothing more.
  EXPECT_EQ(r.observe(r.claude_journal, "c1", "claude").out, "[]\n");

  auto opened = r.review({"open"});
  ASSERT_EQ(opened.exit_code, 0) << opened.err;
  const Value open = json(opened.out);
  const std::string id = text_of(open, "request"), token = text_of(open, "token");
  EXPECT_EQ(text_of(open, "kind"), "compact");
  ASSERT_EQ(open.find("spans")->size(), 1u);
  EXPECT_EQ(open.find("spans")->as_array()[0].int_at("users"), 70);
  r.loads();

  const std::string saved = r.box.write("saved.json", R"([{"map": "fact", "id": "F1", "fields": {"name": "x"}}])");
  const std::vector<std::string> ack = {"ack", "--request", id, "--token", token, "--project", "web", "--saved", saved};
  // Before every page was read: refused, and the state file keeps its bytes.
  const std::string before = r.box.read(r.state_file());
  auto early = r.review(ack);
  EXPECT_EQ(early.exit_code, 2);
  EXPECT_EQ(early.out, "");
  EXPECT_EQ(text_of(json(early.err), "error"),
            "read every page of the review before acknowledging it; nothing was stored");
  EXPECT_EQ(r.box.read(r.state_file()), before);

  std::string next = text_of(open, "next");
  int pages = 0;
  std::vector<std::string> first_page;
  while (!next.empty()) {
    const auto page = r.review(words_of(next));
    ASSERT_EQ(page.exit_code, 0) << page.err;
    if (pages == 0) first_page = words_of(next);
    const Value answer = json(page.out);
    ++pages;
    next = text_of(answer, "next");
    if (next.empty()) {
      EXPECT_EQ(text_of(answer, "reference"), "long records: ask for them by id");
    } else {
      EXPECT_EQ(answer.find("reference"), nullptr);
    }
    r.loads();
  }
  EXPECT_GE(pages, 2);
  // An offset the request did not issue (here: the first page again) is refused.
  auto again = r.review(first_page);
  EXPECT_EQ(again.exit_code, 2);
  EXPECT_NE(text_of(json(again.err), "error").find("was not issued"), std::string::npos);

  auto acked = r.review(ack);
  ASSERT_EQ(acked.exit_code, 0) << acked.err;
  const Value answer = json(acked.out);
  EXPECT_EQ(text_of(answer, "outcome"), "saved");
  EXPECT_EQ(text_of(answer, "map_sha256"), "f00d");
  EXPECT_EQ(answer.find("map_notes")->size(), 5u);
  EXPECT_EQ(answer.int_at("map_notes_count"), 6);
  EXPECT_EQ(text_of(answer, "meaning"),
            "declared fields checked; the map as a whole is not declared valid, 6 old menu notes about its "
            "arrangement remain and none of them was recorded when this review opened; no_change is the "
            "assistant's report, not proof of completeness");
  r.loads();
  // The same acknowledgement again: the same answer; another one for the same project: refused.
  const auto repeated = r.review(ack);
  EXPECT_EQ(repeated.exit_code, 0);
  EXPECT_EQ(repeated.out, acked.out);
  auto other = r.review({"ack", "--request", id, "--token", token, "--project", "web", "--no-change", "none"});
  EXPECT_EQ(other.exit_code, 2);
  // The reviewed part is gone from the counts; the question after the compaction stays.
  const Value state = *json(r.box.run_program(PROBE, {"review-state", "load"}).out).find("state");
  EXPECT_EQ(state.find("requests")->size(), 0u);
  EXPECT_EQ(state.find("last")->size(), 1u);
  const Value& source = state.find("sources")->as_object().value_at(0);
  EXPECT_EQ(source.int_at("users"), 1);
  EXPECT_TRUE(source.find("cut")->is_null()) << base::json::dump(source);
  // What came after the compaction is the next review, from where this one ended.
  const Value rest = json(r.review({"open"}).out);
  EXPECT_EQ(text_of(rest, "kind"), "open");
  EXPECT_EQ(rest.find("spans")->as_array()[0].int_at("start"), source.int_at("boundary"));
  EXPECT_EQ(rest.find("spans")->as_array()[0].int_at("users"), 1);
  r.loads();
}

// The same command with --raw after it.
std::vector<std::string> raw(std::vector<std::string> words) {
  words.push_back("--raw");
  return words;
}

// The bytes of an item's one-line JSON text, as a raw page counts them.
std::size_t weight_of(const Value& item) {
  base::json::DumpOptions options;
  options.ensure_ascii = false;
  return base::json::dump(item, options).size();
}

// What a chain of raw pages gave: every item, and the number of items and the next command of
// each page.
struct RawRead {
  std::vector<Value> items;
  std::vector<std::size_t> counts;
  std::vector<std::string> nexts;
};

// Every raw page from `first` (the words of its first read) on, each answer checked for its
// shape: at most `items` items, more than one only within 512 KiB.
RawRead raw_pages(Review& r, std::vector<std::string> first, std::size_t items) {
  RawRead out;
  std::vector<std::string> words = std::move(first);
  for (int page = 0; page < 1000; ++page) {
    const auto read = r.review(words);
    EXPECT_EQ(read.exit_code, 0) << read.err;
    if (read.exit_code != 0) return out;
    const Value answer = json(read.out);
    EXPECT_TRUE(answer.find("raw")->as_bool());
    EXPECT_EQ(answer.find("skipped"), nullptr);
    const auto& got = answer.find("items")->as_array();
    EXPECT_GE(got.size(), 1u);
    EXPECT_LE(got.size(), items);
    std::size_t bytes = 0;
    for (const Value& item : got) bytes += weight_of(item);
    EXPECT_TRUE(got.size() == 1 || bytes <= 524288) << bytes;
    out.items.insert(out.items.end(), got.begin(), got.end());
    out.counts.push_back(got.size());
    const std::string next = text_of(answer, "next");
    out.nexts.push_back(next);
    if (next.empty()) return out;
    EXPECT_EQ(next.substr(next.size() - 6), " --raw");
    words = words_of(next);
  }
  ADD_FAILURE() << "the raw pages do not end";
  return out;
}

// The journal lines that raw items give back, each text part joined to its line, with the
// line feeds; an oversized row as "<oversized N>". Checks that the parts come in order.
std::string lines_of(const std::vector<Value>& items) {
  std::string out;
  std::int64_t last = -1;
  for (const Value& item : items) {
    const std::int64_t offset = item.int_at("offset").value_or(-1);
    const std::string* part = item.string_at("part");
    const bool goes_on = part != nullptr && part->substr(0, 2) != "1/";
    EXPECT_EQ(goes_on, offset == last) << base::json::dump(item).substr(0, 200);
    if (!goes_on && last >= 0) out += "\n";
    if (const Value* size = item.find("oversized")) {
      out += "<oversized " + std::to_string(size->as_int64()) + ">";
    } else {
      out += text_of(item, "text");
    }
    last = offset;
  }
  return items.empty() ? out : out + "\n";
}

TEST(MapReviewRoad, RawPagesGiveEveryLineOfTheSpanOnceThenAcknowledge) {
  Review r;
  const std::string journal = compacted_chat(70);
  r.box.write(r.claude_journal, journal);
  ASSERT_EQ(r.observe(r.claude_journal, "c1", "claude").exit_code, 0);
  const Value open = json(r.review({"open"}).out);
  const Value& span = open.find("spans")->as_array()[0];
  const std::size_t start = static_cast<std::size_t>(*span.int_at("start"));
  const std::size_t end = static_cast<std::size_t>(*span.int_at("end"));
  const RawRead read = raw_pages(r, raw(words_of(text_of(open, "next"))), 20);
  const std::vector<Value>& items = read.items;
  // The span's lines as they are (nothing in them to mask), each at its own offset.
  EXPECT_EQ(lines_of(items), journal.substr(start, end - start));
  for (const Value& item : items) {
    const std::size_t offset = static_cast<std::size_t>(*item.int_at("offset"));
    EXPECT_TRUE(offset == start || journal[offset - 1] == '\n') << offset;
    EXPECT_EQ(item.find("outcome"), nullptr);
  }
  const auto lines = static_cast<int>(std::count(journal.begin() + start, journal.begin() + end, '\n'));
  EXPECT_EQ(read.counts.size(), static_cast<std::size_t>((lines + 19) / 20));
  r.loads();
  auto acked = r.acknowledge(open);
  ASSERT_EQ(acked.exit_code, 0) << acked.err;
  r.loads();
}

TEST(MapReviewRoad, RawPagesSplitALongLineIntoPartsAndShowAnOverLongOneBySize) {
  Review r;
  std::string talk;
  while (talk.size() < 600000) talk += "plain words of a long talk ";
  std::string huge;
  while (huge.size() < 17u << 20) huge += "plain words of a huge talk ";
  const std::string first = journal_lines::claude_user("c1", "/w", "short one");
  const std::string long_line = journal_lines::claude_user("c1", "/w", talk);
  const std::string huge_line = journal_lines::claude_user("c1", "/w", huge);
  const std::string journal = first + long_line + huge_line + compacted_chat(1);
  r.box.write(r.claude_journal, journal);
  ASSERT_EQ(r.observe(r.claude_journal, "c1", "claude").exit_code, 0);
  const Value open = json(r.review({"open"}).out);
  ASSERT_FALSE(text_of(open, "request").empty()) << base::json::dump(open);
  const RawRead read = raw_pages(r, raw(words_of(text_of(open, "next"))), 20);
  const std::vector<Value>& items = read.items;
  const std::size_t end = static_cast<std::size_t>(*open.find("spans")->as_array()[0].int_at("end"));
  std::string want = journal.substr(0, end);
  want.replace(first.size() + long_line.size(), huge_line.size() - 1,
               "<oversized " + std::to_string(huge_line.size()) + ">");
  EXPECT_EQ(lines_of(items), want);
  // The long line in ten parts of 65536 characters (the last shorter), under their own numbers.
  std::vector<std::string> numbers;
  for (const Value& item : items) {
    if (item.int_at("offset") != static_cast<std::int64_t>(first.size())) continue;
    numbers.push_back(text_of(item, "part"));
    EXPECT_EQ(text_of(item, "text").size(), numbers.size() < 10 ? 65536u : long_line.size() - 1 - 9 * 65536u);
  }
  EXPECT_EQ(numbers, (std::vector<std::string>{"1/10", "2/10", "3/10", "4/10", "5/10", "6/10", "7/10", "8/10", "9/10",
                                               "10/10"}));
  // The first page holds the short line and seven parts, the most under 512 KiB: the second
  // goes on inside the long line, and stops after the over-long one, past 1 MiB of journal.
  ASSERT_GE(read.counts.size(), 3u);
  EXPECT_EQ(read.counts[0], 8u);
  EXPECT_NE(read.nexts[0].find(" --offset " + std::to_string(first.size()) + " --part 7 --raw"), std::string::npos)
      << read.nexts[0];
  EXPECT_EQ(read.counts[1], 4u);
  r.loads();
}

TEST(MapReviewRoad, RawPagesMaskSecretsOfBothAssistants) {
  struct Case {
    const char* client;
    std::string secret;
  };
  const Case cases[] = {{"claude", "sk-abcdefghijklmnopqrst"}, {"codex", "AKIAIOSFODNN7EXAMPLE"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.client);
    Review r;
    const bool is_claude = std::string_view(c.client) == "claude";
    const fs::path journal = is_claude ? r.claude_journal : r.codex_journal;
    r.box.write(journal, is_claude ? journal_lines::claude_user("c1", "/w", "use " + c.secret + " now") +
                                         journal_lines::claude_reply("c1", "/w", "set " + c.secret + ".")
                                   : journal_lines::codex_meta("x1", "/w") +
                                         journal_lines::codex_user("use " + c.secret + " now") +
                                         journal_lines::codex_reply("set " + c.secret + "."));
    ASSERT_EQ(r.observe(journal, is_claude ? "c1" : "x1", c.client).exit_code, 0);
    const Value open = json(r.review({"open"}).out);
    const auto page = r.review(raw(words_of(text_of(open, "next"))));
    ASSERT_EQ(page.exit_code, 0) << page.err;
    EXPECT_EQ(page.out.find(c.secret), std::string::npos) << page.out;
    const Value answer = json(page.out);
    const auto& items = answer.find("items")->as_array();
    ASSERT_EQ(items.size(), is_claude ? 2u : 3u);
    EXPECT_NE(text_of(items[items.size() - 2], "text").find("use *** now"), std::string::npos);
    EXPECT_NE(text_of(items.back(), "text").find("set ***."), std::string::npos);
  }
}

TEST(MapReviewRoad, ALineNoLongerEndingAtTheSpansEndIsAChangedSourceInEitherMode) {
  for (const bool is_raw : {false, true}) {
    SCOPED_TRACE(is_raw ? "raw" : "usual");
    Review r;
    r.box.write(r.claude_journal, compacted_chat(3));
    ASSERT_EQ(r.observe(r.claude_journal, "c1", "claude").exit_code, 0);
    const Value open = json(r.review({"open"}).out);
    const std::size_t end = static_cast<std::size_t>(*open.find("spans")->as_array()[0].int_at("end"));
    // The journal grows on and the review follows it; then the line feed that ended the span is
    // gone, as when the chat's file is written over in place.
    r.box.append(r.claude_journal, compacted_chat(4));
    ASSERT_EQ(r.observe(r.claude_journal, "c1", "claude").exit_code, 0);
    std::string bytes = r.box.read(r.claude_journal);
    ASSERT_EQ(bytes[end - 1], '\n');
    bytes[end - 1] = ' ';
    r.box.write(r.claude_journal, bytes);
    // No page is made of the changed bytes: the part is given up and its review closed.
    const std::vector<std::string> first = words_of(text_of(open, "next"));
    const auto read = r.review(is_raw ? raw(first) : first);
    EXPECT_EQ(read.exit_code, 2);
    EXPECT_EQ(read.out, "");
    const Value err = json(read.err);
    EXPECT_EQ(text_of(err, "error"), "journal truncated/replaced at byte " + std::to_string(end));
    EXPECT_EQ(text_of(err, "hint"),
              "the chat's journal can no longer be read as it was recorded: its unreviewed part is given up and "
              "counted as lost; review " +
                  text_of(open, "request") + " is closed: run " + PROBE + " review open for the next one");
    r.loads();
    // What the journal holds now is reviewed from its start, up to the line that the lost line
    // feed broke.
    const Value again = json(r.review({"open"}).out);
    ASSERT_FALSE(text_of(again, "request").empty()) << base::json::dump(again);
    EXPECT_NE(text_of(again, "request"), text_of(open, "request"));
    EXPECT_EQ(again.find("spans")->as_array()[0].int_at("start"), 0);
    EXPECT_EQ(again.find("spans")->as_array()[0].int_at("end"),
              static_cast<std::int64_t>(bytes.rfind('\n', end - 2) + 1));
  }
}

// The real compacted Claude chat of the shared fixtures, or none when they are not here.
std::optional<std::string> real_compacted_chat() {
  const fs::path file = fs::path(TALVONIX_SHARED_DIR) /
                        "fixtures/real/claude/projects/-Users-dev-studio/0e26ec2f-937e-482c-b889-bc126f996913.jsonl";
  if (!fs::exists(file)) return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Reads every page of the request that `opened` claimed, then acknowledges it; gives the
// acknowledgement's exit code.
int read_and_acknowledge(Review& r, const Value& opened) {
  std::string next = text_of(opened, "next");
  for (int page = 0; !next.empty() && page < 100; ++page) {
    const auto read = r.review(words_of(next));
    EXPECT_EQ(read.exit_code, 0) << read.err;
    if (read.exit_code != 0) return read.exit_code;
    next = text_of(json(read.out), "next");
  }
  const auto acked = r.acknowledge(opened);
  EXPECT_EQ(acked.exit_code, 0) << acked.err;
  return acked.exit_code;
}

TEST(MapReviewRoad, ADeletedOrRewrittenJournalClosesItsReviewAndOpenServesTheNext) {
  const std::optional<std::string> real = real_compacted_chat();
  // What happens to the journal of chat c1 after its compaction review was claimed: given the
  // journal and its bytes, the reason the review gives, and whether the journal is gone.
  struct Damage {
    std::string reason;
    bool is_gone;
  };
  using Change = std::function<Damage(Review&, const fs::path&, const std::string&)>;
  const Change deleted = [](Review&, const fs::path& journal, const std::string&) {
    fs::remove(journal);
    return Damage{"[Errno 2] No such file or directory: '" + journal.string() + "'", true};
  };
  const Change cut_short = [](Review& r, const fs::path& journal, const std::string& bytes) {
    const std::size_t half = bytes.find('\n', bytes.size() / 2) + 1;
    r.box.write(journal, bytes.substr(0, half));
    return Damage{"journal truncated/replaced at byte " + std::to_string(bytes.size()), false};
  };
  const Change first_line = [](Review& r, const fs::path& journal, const std::string& bytes) {
    std::string changed = bytes;
    changed[changed.find("step 0")] = 'S';  // same size, the cursor's bytes untouched
    r.box.write(journal, changed);
    return Damage{"journal header changed", false};
  };
  const Change replaced = [](Review& r, const fs::path& journal, const std::string& bytes) {
    r.box.write(journal, compacted_chat(9) + journal_lines::claude_user("c1", "/w", "another chat's words"));
    return Damage{"journal truncated/replaced at byte " + std::to_string(bytes.size()), false};
  };
  struct Case {
    std::string name;
    bool is_real;
    std::string then;  // what runs after the change: "read" (the issued page), "here" or "open"
    Change change;
  };
  const std::vector<Case> cases = {
      {"deleted, read", false, "read", deleted},
      {"deleted, here", false, "here", deleted},
      {"deleted, open", false, "open", deleted},
      {"cut short, open", false, "open", cut_short},
      {"first line rewritten, read", false, "read", first_line},
      {"replaced by another chat, here", false, "here", replaced},
      {"real chat deleted, open", true, "open", deleted},
      {"real chat cut short, read", true, "read", cut_short},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.is_real && !real) continue;  // no real journals here
    Review r;
    const std::string bytes = c.is_real ? *real : compacted_chat(3);
    r.box.write(r.claude_journal, bytes);
    const fs::path other = r.claude_journal.parent_path() / "c2.jsonl";
    r.box.write(other, compacted_chat(2, "c2"));
    ASSERT_NE(r.observe(r.claude_journal, "c1", "claude").out, "[]\n");
    ASSERT_NE(r.observe(other, "c2", "claude").out, "[]\n");
    r.box.set_env("CLAUDE_CODE_SESSION_ID", "c1");
    const Value first = json(r.review({"open"}).out);
    const std::string id = text_of(first, "request");
    ASSERT_EQ(first.find("spans")->as_array()[0].find("session")->as_string(), "c1") << base::json::dump(first);
    const std::int64_t users = *first.find("spans")->as_array()[0].int_at("users");
    const Damage damage = c.change(r, r.claude_journal, bytes);

    support::RunOutput opened;
    if (c.then == "open") {
      // Another chat's open gives up the part, says so, and serves the review it can.
      r.box.set_env("CLAUDE_CODE_SESSION_ID", "c2");
      opened = r.review({"open"});
      ASSERT_EQ(opened.exit_code, 0) << opened.err;
      const Value answer = json(opened.out);
      const Value& lost = *answer.find("lost");
      ASSERT_EQ(lost.size(), 1u) << opened.out;
      EXPECT_EQ(text_of(lost.as_array()[0], "request"), id);
      EXPECT_EQ(text_of(lost.as_array()[0], "session"), "c1");
      EXPECT_EQ(text_of(lost.as_array()[0], "reason"), damage.reason);
      EXPECT_GE(lost.as_array()[0].int_at("users"), users);
    } else {
      // The reading chat is told why, and what to do now.
      const auto refused = c.then == "read" ? r.review(words_of(text_of(first, "next"))) : r.review({"here"});
      EXPECT_EQ(refused.exit_code, 2);
      EXPECT_EQ(refused.out, "");
      const Value err = json(refused.err);
      EXPECT_EQ(text_of(err, "error"), damage.reason);
      EXPECT_EQ(text_of(err, "hint"),
                "the chat's journal can no longer be read as it was recorded: its unreviewed part is given up and "
                "counted as lost; " +
                    (c.then == "read" ? "review " + id + " is closed: run " + PROBE + " review open for the next one"
                                      : "run " + PROBE + " review here again"));
      r.loads();
      opened = r.review({"open"});
      ASSERT_EQ(opened.exit_code, 0) << opened.err;
      EXPECT_EQ(json(opened.out).find("lost"), nullptr) << opened.out;
    }
    const Value next = json(opened.out);
    EXPECT_NE(text_of(next, "request"), id);
    ASSERT_NE(next.find("spans"), nullptr) << opened.out;
    EXPECT_EQ(next.find("spans")->as_array()[0].find("session")->as_string(), "c2");
    r.loads();
    ASSERT_EQ(read_and_acknowledge(r, next), 0);
    const Value state = *json(r.box.run_program(PROBE, {"review-state", "load"}).out).find("state");
    EXPECT_EQ(state.int_at("lost"), 1);
    // The closed review is gone, a repeated acknowledgement of it is refused as unknown.
    const auto late = r.acknowledge(first);
    EXPECT_EQ(late.exit_code, 2);
    EXPECT_EQ(text_of(json(late.err), "error"), "unknown review request " + id);
    // Then the rest of c2 (its question after the compaction), with nothing more of a deleted
    // chat, and what a rewritten one holds now, from its start.
    const Value last = json(r.review({"open"}).out);
    ASSERT_NE(last.find("spans"), nullptr) << base::json::dump(last);
    std::vector<std::string> sessions;
    for (const Value& span : last.find("spans")->as_array()) {
      sessions.push_back(text_of(span, "session"));
      if (sessions.back() != "c1") continue;
      EXPECT_EQ(span.int_at("start"), 0);
      EXPECT_EQ(span.int_at("end"), static_cast<std::int64_t>(r.box.read(r.claude_journal).size()));
    }
    std::sort(sessions.begin(), sessions.end());
    const std::vector<std::string> want =
        damage.is_gone ? std::vector<std::string>{"c2"} : std::vector<std::string>{"c1", "c2"};
    EXPECT_EQ(sessions, want);
    EXPECT_EQ(read_and_acknowledge(r, last), 0);
    r.loads();
  }
}

TEST(MapReviewRoad, APartReadToItsEndIsAcknowledgedAfterItsJournalIsDeleted) {
  Review r;
  r.box.write(r.claude_journal, compacted_chat(3));
  ASSERT_NE(r.observe(r.claude_journal, "c1", "claude").out, "[]\n");
  r.box.set_env("CLAUDE_CODE_SESSION_ID", "c1");
  const Value open = json(r.review({"open"}).out);
  const auto page = r.review(words_of(text_of(open, "next")));
  ASSERT_TRUE(json(page.out).find("next")->is_null()) << page.out;
  fs::remove(r.claude_journal);
  // Another chat's open leaves the part alone while its reader may still acknowledge it: it is
  // told that the review is being read, and nothing is given up.
  r.box.set_env("CLAUDE_CODE_SESSION_ID", "c2");
  const auto other = r.review({"open"});
  EXPECT_EQ(other.exit_code, 2);
  EXPECT_NE(text_of(json(other.err), "error").find("is being read by another chat until"), std::string::npos)
      << other.err;
  EXPECT_EQ(json(r.box.run_program(PROBE, {"review-state", "load"}).out).find("state")->int_at("lost").value_or(0), 0);
  r.box.set_env("CLAUDE_CODE_SESSION_ID", "c1");
  const auto acked = r.acknowledge(open);
  ASSERT_EQ(acked.exit_code, 0) << acked.err;
  // What the chat said after its compaction is gone with the journal: given up at the next open.
  const Value after = json(r.review({"open"}).out);
  EXPECT_TRUE(after.find("request")->is_null()) << base::json::dump(after);
  ASSERT_NE(after.find("lost"), nullptr) << base::json::dump(after);
  const Value& lost = after.find("lost")->as_array()[0];
  EXPECT_EQ(lost.find("request"), nullptr);
  EXPECT_EQ(text_of(lost, "session"), "c1");
  EXPECT_EQ(lost.int_at("start"), open.find("spans")->as_array()[0].int_at("end"));
  EXPECT_EQ(lost.int_at("users"), 1);
  EXPECT_EQ(text_of(lost, "reason"), "[Errno 2] No such file or directory: '" + r.claude_journal.string() + "'");
  const Value state = *json(r.box.run_program(PROBE, {"review-state", "load"}).out).find("state");
  EXPECT_EQ(state.int_at("lost"), 1);
  EXPECT_EQ(state.find("sources")->size(), 0u);
  EXPECT_EQ(state.find("last")->size(), 1u);
}

TEST(MapReviewRoad, ARepeatedReadGivesTheSamePageAgain) {
  Review r;
  r.box.write(r.claude_journal, compacted_chat(130));  // three pages
  ASSERT_EQ(r.observe(r.claude_journal, "c1", "claude").exit_code, 0);
  const Value open = json(r.review({"open"}).out);
  std::vector<std::string> words = words_of(text_of(open, "next"));
  std::vector<std::string> before;
  for (int page = 0;; ++page) {
    SCOPED_TRACE(page);
    ASSERT_LT(page, 10);
    const auto read = r.review(words);
    ASSERT_EQ(read.exit_code, 0) << read.err;
    const std::string state = r.box.read(r.state_file());
    // Its answer may never have reached the reader: the same words give the same page, and
    // change nothing; the page before it is no longer issued.
    for (const auto& words_again : {words, raw(words)}) {
      const auto again = r.review(words_again);
      ASSERT_EQ(again.exit_code, 0) << again.err;
      if (words_again == words) {
        EXPECT_EQ(again.out, read.out);
        EXPECT_EQ(r.box.read(r.state_file()), state);
      }
    }
    EXPECT_EQ(r.review(words).out, read.out);  // the usual page again after the raw one
    if (!before.empty()) {
      const auto refused = r.review(before);
      EXPECT_EQ(refused.exit_code, 2);
      EXPECT_NE(text_of(json(refused.err), "error").find("was not issued"), std::string::npos);
    }
    const std::string next = text_of(json(read.out), "next");
    if (next.empty()) {
      EXPECT_EQ(text_of(json(read.out), "reference"), "long records: ask for them by id");
      break;
    }
    before = words;
    words = words_of(next);
  }
  const auto acked = r.acknowledge(open);
  ASSERT_EQ(acked.exit_code, 0) << acked.err;
  r.loads();
}

TEST(MapReviewRoad, AReaderKilledWhileThePipeIsFullGetsThePageAgain) {
  Review r;
  std::string talk;
  while (talk.size() < 19000) talk += "a long thought on the plan ";
  std::string journal;
  for (int i = 0; i < 12; ++i) journal += journal_lines::claude_user("c1", "/w", talk + std::to_string(i));
  r.box.write(r.claude_journal, journal + compacted_chat(1));
  ASSERT_EQ(r.observe(r.claude_journal, "c1", "claude").exit_code, 0);
  const Value open = json(r.review({"open"}).out);
  std::vector<std::string> words{"review"};
  const std::vector<std::string> read = words_of(text_of(open, "next"));
  words.insert(words.end(), read.begin(), read.end());
  // The page goes to a pipe that nobody reads: once the pipe is full, the reader waits to
  // write the rest, and is killed there.
  int pipe_fds[2];
  ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
  (void)::fcntl(pipe_fds[0], F_SETPIPE_SZ, 4096);  // the smallest, far below the page's size
  const int capacity = ::fcntl(pipe_fds[0], F_GETPIPE_SZ);
  const int pid = r.box.start_program_on(PROBE, words, pipe_fds[1]);
  ::close(pipe_fds[1]);
  int held = 0;
  int status = 0;
  bool has_ended = false;
  for (int waited_ms = 0; held < capacity && !has_ended && waited_ms < 60000; waited_ms += 10) {
    ASSERT_EQ(::ioctl(pipe_fds[0], FIONREAD, &held), 0);
    has_ended = ::waitpid(pid, &status, WNOHANG) == pid;
    if (held < capacity) ::usleep(10000);
  }
  EXPECT_FALSE(has_ended) << "the reader ended with " << status;
  EXPECT_EQ(held, capacity);
  if (!has_ended) {
    ::kill(pid, SIGKILL);
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  }
  EXPECT_TRUE(WIFSIGNALED(status));
  std::string partial(static_cast<std::size_t>(held), '\0');
  EXPECT_EQ(::read(pipe_fds[0], partial.data(), partial.size()), held);
  ::close(pipe_fds[0]);
  // The same read again gives the whole page, and the review goes on from it.
  const auto again = r.review(read);
  ASSERT_EQ(again.exit_code, 0) << again.err;
  EXPECT_GT(again.out.size(), partial.size());
  EXPECT_EQ(again.out.substr(0, partial.size()), partial);
  ASSERT_EQ(read_and_acknowledge(r, open), 0);  // from the page read again
  r.loads();
}

TEST(MapReviewRoad, EitherKindOfPageGoesOnFromTheOffsetTheOtherIssued) {
  Review r;
  std::string talk;
  while (talk.size() < 45000) talk += "we talked about the plan ";
  const std::string first = journal_lines::claude_user("c1", "/w", talk);
  r.box.write(r.claude_journal, first + compacted_chat(2));
  ASSERT_EQ(r.observe(r.claude_journal, "c1", "claude").exit_code, 0);
  const Value open = json(r.review({"open"}).out);
  // A usual page of two items holds two of the message's three parts.
  std::vector<std::string> words = words_of(text_of(open, "next"));
  words.insert(words.end(), {"--limit", "2"});
  const Value usual = json(r.review(words).out);
  EXPECT_EQ(usual.find("items")->size(), 2u);
  const std::string next = text_of(usual, "next");
  EXPECT_NE(next.find(" --offset 0 --part 2"), std::string::npos) << next;
  EXPECT_EQ(next.find("--raw"), std::string::npos);
  // An offset never issued is refused, and the refusal's command keeps to raw pages.
  std::vector<std::string> unissued = words_of(next);
  unissued.back() = "1";
  auto again = r.review(raw(unissued));
  EXPECT_EQ(again.exit_code, 2);
  EXPECT_NE(text_of(json(again.err), "error").find("was not issued"), std::string::npos);
  EXPECT_EQ(text_of(json(again.err), "hint"), "read on with: " + next + " --raw");
  // A raw read at the issued offset is taken; the raw line has one part only, so the page
  // begins with the next line.
  const RawRead read = raw_pages(r, raw(words_of(next)), 20);
  ASSERT_FALSE(read.items.empty());
  EXPECT_EQ(read.items[0].int_at("offset"), static_cast<std::int64_t>(first.size()));
  const std::size_t end = static_cast<std::size_t>(*open.find("spans")->as_array()[0].int_at("end"));
  for (const Value& item : read.items) EXPECT_LT(*item.int_at("offset"), static_cast<std::int64_t>(end));
  auto acked = r.acknowledge(open);
  EXPECT_EQ(acked.exit_code, 0) << acked.err;
  r.loads();
}

TEST(MapReviewRoad, ACodexChatAcknowledgedWithoutChangeAndTheCheckSeesNoRecords) {
  Review r;
  r.box.write(r.codex_journal, journal_lines::codex_meta("x1", "/w") + journal_lines::codex_user("use sqlite") +
                                   journal_lines::codex_reply("done"));
  ASSERT_EQ(r.observe(r.codex_journal, "x1", "codex").exit_code, 0);
  const Value open = json(r.review({"open"}).out);
  ASSERT_FALSE(text_of(open, "request").empty()) << base::json::dump(open);
  const std::string next = text_of(open, "next");
  const Value page = json(r.review(words_of(next)).out);
  EXPECT_EQ(page.find("items")->size(), 2u);
  // The check refuses: nothing is recorded, the state keeps its bytes.
  r.box.write("points.json", R"({"check_error": "the server refused"})");
  const std::string before = r.box.read(r.state_file());
  const std::vector<std::string> ack = {
      "ack",         "--request",  text_of(open, "request"), "--token", text_of(open, "token"), "--project", "web",
      "--no-change", "nothing new"};
  auto refused = r.review(ack);
  EXPECT_EQ(refused.exit_code, 2);
  EXPECT_EQ(refused.err, "{\n  \"error\": \"the server refused\"\n}\n");
  EXPECT_EQ(r.box.read(r.state_file()), before);
  r.box.write("points.json", R"({"check": {"sha256": "ab", "notes": [], "known": true}})");
  auto acked = r.review(ack);
  ASSERT_EQ(acked.exit_code, 0) << acked.err;
  EXPECT_EQ(text_of(json(acked.out), "outcome"), "no_change");
  EXPECT_EQ(text_of(json(acked.out), "meaning"),
            "declared fields checked; the map as a whole is not declared valid, 0 old menu notes about its "
            "arrangement remain; no_change is the assistant's report, not proof of completeness");
  r.loads();
}

TEST(MapReviewRoad, RussianLinesAndErrorsAsJsonOnStandardError) {
  Review r("ru");
  r.box.write(r.claude_journal, compacted_chat(1));
  EXPECT_EQ(r.observe(r.claude_journal, "c1", "claude").out,
            "[\"Talvonix · Этот чат был сжат: решения из его начала могут не попасть в карты. Сверьте карты с "
            "чатом: " +
                PROBE + " review open\"]\n");
  const Value open = json(r.review({"open"}).out);
  EXPECT_EQ(text_of(open, "rules").find("Прочитайте все страницы"), 0u);
  struct Case {
    std::vector<std::string> words;
    std::string err;
  };
  const Case cases[] = {
      {{"frob"},
       "{\n  \"error\": \"unknown review command: frob\",\n  \"hint\": \"" + PROBE +
           " review open|here|read|ack\"\n}\n"},
      {{"read", "R0", "--token", "t", "--source", "k", "--offset", "0"},
       "{\n  \"error\": \"unknown review request R0\",\n  \"hint\": \"run " + PROBE + " review open\"\n}\n"},
      {{"read", "R0", "--token", "t", "--source", "k", "--offset", "0", "--part", "0", "--limit", "x"},
       "{\n  \"error\": \"--limit: a whole number of 0 or more required\"\n}\n"},
      {{"read", "R0", "--raw", "--token", "t", "--raw"},
       "{\n  \"error\": \"unexpected words: --raw\",\n  \"hint\": \"usage: " + PROBE +
           " review read REQUEST --token TOKEN --source KEY --offset OFFSET [--part N] [--limit ITEMS] [--raw]\"\n}\n"},
      {{"read", "--offset", "x"},
       "{\n  \"error\": \"missing REQUEST\",\n  \"hint\": \"usage: " + PROBE +
           " review read REQUEST --token TOKEN --source KEY --offset OFFSET [--part N] [--limit ITEMS] [--raw]\"\n}\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.words[0]);
    const auto out = r.review(c.words);
    EXPECT_EQ(out.exit_code, 2);
    EXPECT_EQ(out.out, "");
    EXPECT_EQ(out.err, c.err);
  }
}

TEST(MapReviewRoad, HereReviewsTheAskingChatItself) {
  Review r;
  r.box.write(r.claude_journal,
              journal_lines::claude_user("c1", "/w", "keep redis") + journal_lines::claude_reply("c1", "/w", "kept"));
  auto here = r.review({"here"});
  EXPECT_EQ(here.exit_code, 2);
  EXPECT_EQ(text_of(json(here.err), "error"),
            "no chat to review here: neither CODEX_THREAD_ID nor CLAUDE_CODE_SESSION_ID is set");
  r.box.set_env("CLAUDE_CODE_SESSION_ID", "c1");
  here = r.review({"here"});
  EXPECT_EQ(here.exit_code, 2);
  EXPECT_EQ(text_of(json(here.err), "error"), "this chat is not followed by the map review yet");
  ASSERT_EQ(r.observe(r.claude_journal, "c1", "claude").out, "[]\n");  // no compaction: no line
  here = r.review({"here"});
  ASSERT_EQ(here.exit_code, 0) << here.err;
  const Value answer = json(here.out);
  EXPECT_EQ(text_of(answer, "kind"), "here");
  const Value page = json(r.review(words_of(text_of(answer, "next"))).out);
  EXPECT_EQ(page.find("items")->size(), 2u);
  EXPECT_TRUE(page.find("next")->is_null());
  const Value state = *json(r.box.run_program(PROBE, {"review-state", "load"}).out).find("state");
  const Value& request = state.find("requests")->as_array()[0];
  EXPECT_EQ(text_of(*request.find("reader"), "chat"), "c1");
  EXPECT_EQ(text_of(*request.find("reader"), "tool"), "claude");
  EXPECT_EQ(request.find("notes")->find("web")->as_array()[0].as_string(), "old note");
  r.loads();
  // Another chat may not take over a live claim; the reading chat may claim it again.
  r.box.set_env("CLAUDE_CODE_SESSION_ID", "other");
  r.box.write(fs::canonical(r.claude_journal.parent_path()) / "other.jsonl",
              journal_lines::claude_user("other", "/w", "hi"));
  ASSERT_EQ(r.observe(r.claude_journal.parent_path() / "other.jsonl", "other", "claude").exit_code, 0);
  const Value theirs = json(r.review({"open"}).out);
  EXPECT_NE(text_of(theirs, "request"), text_of(answer, "request"));
  EXPECT_EQ(theirs.find("spans")->as_array()[0].find("session")->as_string(), "other");
  r.box.set_env("CLAUDE_CODE_SESSION_ID", "c1");
  const Value again = json(r.review({"here"}).out);
  EXPECT_EQ(text_of(again, "request"), text_of(answer, "request"));
  EXPECT_NE(text_of(again, "token"), text_of(answer, "token"));
  r.loads();
}

// `until` of the claim on request `id` in the state.
std::int64_t claim_until(Review& r, const std::string& id) {
  const Value state = *json(r.box.run_program(PROBE, {"review-state", "load"}).out).find("state");
  for (const Value& request : state.find("requests")->as_array()) {
    if (text_of(request, "id") == id) return *request.find("claim")->int_at("until");
  }
  ADD_FAILURE() << "no request " << id;
  return 0;
}

// That moment on a UTC clock, as the refusals show it.
std::string claim_end(Review& r, const std::string& id) {
  const auto until = static_cast<std::time_t>(claim_until(r, id));
  std::tm parts{};
  gmtime_r(&until, &parts);
  char text[16];
  std::strftime(text, sizeof text, "%H:%M:%S", &parts);
  return std::string(text) + " UTC";
}

TEST(MapReviewRoad, AReviewThatOtherChatsReadIsToldWithTheEndOfItsClaimNotAsNothingToReview) {
  Review r;
  r.box.set_env("TZ", "UTC");
  r.box.write(r.claude_journal, compacted_chat(2));
  ASSERT_EQ(r.observe(r.claude_journal, "c1", "claude").exit_code, 0);
  // Another chat takes the review of c1.
  r.box.set_env("CLAUDE_CODE_SESSION_ID", "reader1");
  const Value first = json(r.review({"open"}).out);
  const std::string id = text_of(first, "request");
  ASSERT_FALSE(id.empty()) << base::json::dump(first);
  const std::string hint = "retry once its claim has ended, 30 minutes at most";
  struct Case {
    std::string chat;
    std::vector<std::string> words;
    std::string error;
  };
  const Case one[] = {
      {"c1", {"here"}, "review " + id + " of this chat is being read by another chat until " + claim_end(r, id)},
      {"third", {"open"}, "review " + id + " is being read by another chat until " + claim_end(r, id)},
  };
  for (const auto& c : one) {
    SCOPED_TRACE(c.chat);
    r.box.set_env("CLAUDE_CODE_SESSION_ID", c.chat);
    const auto refused = r.review(c.words);
    EXPECT_EQ(refused.exit_code, 2);
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(text_of(json(refused.err), "error"), c.error);
    EXPECT_EQ(text_of(json(refused.err), "hint"), hint);
    r.loads();
  }
  // The reading chat still gets its own review back.
  r.box.set_env("CLAUDE_CODE_SESSION_ID", "reader1");
  EXPECT_EQ(text_of(json(r.review({"open"}).out), "request"), id);
  // A second chat's review, read by a second reader: the refusal names the claim that ends first.
  const fs::path second = r.claude_journal.parent_path() / "c2.jsonl";
  r.box.write(second, journal_lines::claude_user("c2", "/w", "use sqlite"));
  ASSERT_EQ(r.observe(second, "c2", "claude").exit_code, 0);
  r.box.set_env("CLAUDE_CODE_SESSION_ID", "reader2");
  const std::string other = text_of(json(r.review({"open"}).out), "request");
  ASSERT_FALSE(other.empty());
  ASSERT_NE(other, id);
  r.box.set_env("CLAUDE_CODE_SESSION_ID", "third");
  const auto refused = r.review({"open"});
  EXPECT_EQ(refused.exit_code, 2);
  // Claims that end in the same second: the one listed first.
  const std::string soonest = claim_until(r, id) <= claim_until(r, other) ? id : other;
  EXPECT_EQ(text_of(json(refused.err), "error"),
            "the 2 open reviews are being read by other chats; the first claim to end, on review " + soonest +
                ", lasts until " + claim_end(r, soonest));
  r.loads();
}

TEST(MapReviewRoad, AShellWithoutAChatGetsItsOwnClaimBackAndHoldsItAgainstChats) {
  Review r;
  r.box.write(r.claude_journal, compacted_chat(2));
  ASSERT_EQ(r.observe(r.claude_journal, "c1", "claude").exit_code, 0);
  const fs::path second = r.claude_journal.parent_path() / "c2.jsonl";
  r.box.write(second, journal_lines::claude_user("c2", "/w", "use sqlite"));
  ASSERT_EQ(r.observe(second, "c2", "claude").exit_code, 0);
  // No chat variable: the first open claims a review, and asking again gives the same one
  // back under a new token, the earlier token no longer reading it.
  const Value first = json(r.review({"open"}).out);
  const std::string id = text_of(first, "request");
  ASSERT_FALSE(id.empty()) << base::json::dump(first);
  const auto again = r.review({"open"});
  ASSERT_EQ(again.exit_code, 0) << again.err;
  EXPECT_EQ(text_of(json(again.out), "request"), id);
  EXPECT_NE(text_of(json(again.out), "token"), text_of(first, "token"));
  const auto old_token = r.review(words_of(text_of(first, "next")));
  EXPECT_EQ(old_token.exit_code, 2);
  EXPECT_EQ(text_of(json(old_token.err), "error"), "the claim on review " + id + " has ended or is another reader's");
  ASSERT_EQ(r.review(words_of(text_of(json(again.out), "next"))).exit_code, 0);
  // A chat may not take it over; the shell still gets it back.
  r.box.set_env("CLAUDE_CODE_SESSION_ID", "reader1");
  const Value other = json(r.review({"open"}).out);
  const std::string other_id = text_of(other, "request");
  ASSERT_FALSE(other_id.empty());
  EXPECT_NE(other_id, id);
  const auto own = r.review({"open"});
  ASSERT_EQ(own.exit_code, 0) << own.err;  // the chat's own claim
  EXPECT_EQ(text_of(json(own.out), "request"), other_id);
  r.box.unset_env("CLAUDE_CODE_SESSION_ID");
  EXPECT_EQ(text_of(json(r.review({"open"}).out), "request"), id);
  r.loads();
  // The shell finishes its review. The chat's claim ends and the shell claims that review: the
  // chat's name goes with its old claim, so the chat is refused while the shell reads it.
  const Value mine = json(r.review({"open"}).out);
  ASSERT_EQ(r.review(words_of(text_of(mine, "next"))).exit_code, 0);
  ASSERT_EQ(r.acknowledge(mine).exit_code, 0);
  Value state = *json(r.box.run_program(PROBE, {"review-state", "load"}).out).find("state");
  ASSERT_EQ(state.find("requests")->size(), 1u);
  state.find("requests")->as_array()[0].find("claim")->set("until", 1);
  r.box.write(r.state_file(), base::json::dump(state));
  r.loads();
  ASSERT_EQ(text_of(json(r.review({"open"}).out), "request"), other_id);
  r.box.set_env("CLAUDE_CODE_SESSION_ID", "reader1");
  // (What c1 said after its compaction is still unreviewed: the chat gets a review of that.)
  const auto taken = r.review({"open"});
  ASSERT_EQ(taken.exit_code, 0) << taken.err;
  EXPECT_NE(text_of(json(taken.out), "request"), other_id);
  r.box.unset_env("CLAUDE_CODE_SESSION_ID");
  EXPECT_EQ(text_of(json(r.review({"open"}).out), "request"), other_id);
  const Value after = *json(r.box.run_program(PROBE, {"review-state", "load"}).out).find("state");
  for (const Value& request : after.find("requests")->as_array()) {
    if (text_of(request, "id") == other_id) EXPECT_EQ(request.find("reader"), nullptr);
  }
  r.loads();
}

TEST(MapReviewRoad, AFullTableOfFollowedChatsIsToldAtTheHookAndByOpenUntilAReviewMakesRoom) {
  Review r;
  // The review follows 128 chats, none of them read yet, as right after their first hooks.
  const fs::path folder = r.claude_journal.parent_path();
  Value sources = Value::object();
  for (int i = 0; i < 128; ++i) {
    const std::string chat = "c" + std::to_string(i);
    const fs::path journal = r.box.write(folder / (chat + ".jsonl"), journal_lines::claude_user(chat, "/w", "keep it"));
    char key[13];
    std::snprintf(key, sizeof key, "%012x", i + 1);
    Value source = json(R"({"client": "claude", "project": "@all", "pos": 0, "boundary": 0, "line": 0,)"
                        R"( "mark": "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"})");
    source.set("session", chat);
    source.set("path", journal.string());
    source.set("seen", i + 1);
    sources.set(key, std::move(source));
  }
  Value state = json(R"({"version": 2, "retired": {}, "requests": [], "last": []})");
  state.set("sources", std::move(sources));
  r.box.write(r.state_file(), base::json::dump(state));
  r.loads();

  const fs::path late = r.box.write(folder / "late.jsonl", journal_lines::claude_user("late", "/w", "use redis"));
  const auto refused = r.observe(late, "late", "claude");
  ASSERT_EQ(refused.exit_code, 0) << refused.err;
  EXPECT_EQ(refused.out,
            "[\"Talvonix · The map review follows as many chats as it can (128) and cannot follow this one yet. To "
            "make room, review the chats it follows: " +
                PROBE +
                " review open, read every page, then acknowledge each project with review ack. This chat is "
                "followed once there is room.\"]\n");
  // Told once: the chat's next hook says nothing more, also when another refused chat's hooks
  // come between its own.
  EXPECT_EQ(r.observe(late, "late", "claude").out, "[]\n");
  const fs::path later = r.box.write(folder / "later.jsonl", journal_lines::claude_user("later", "/w", "use kafka"));
  EXPECT_EQ(r.observe(later, "later", "claude").out, refused.out);
  for (int turn = 0; turn < 2; ++turn) {
    SCOPED_TRACE(turn);
    EXPECT_EQ(r.observe(late, "late", "claude").out, "[]\n");
    EXPECT_EQ(r.observe(later, "later", "claude").out, "[]\n");
  }
  r.loads();

  // Nor can it be reviewed here.
  r.box.set_env("CLAUDE_CODE_SESSION_ID", "late");
  const auto not_here = r.review({"here"});
  EXPECT_EQ(not_here.exit_code, 2);
  EXPECT_EQ(not_here.err,
            "{\n  \"error\": \"this chat is not followed by the map review: it follows as many chats as "
            "it can (128)\",\n  \"hint\": \"review the chats it follows to make room: " +
                PROBE + " review open\"\n}\n");
  // A reviewed chat is one the table can let go.
  r.box.set_env("CLAUDE_CODE_SESSION_ID", "c0");
  const Value here = json(r.review({"here"}).out);
  ASSERT_EQ(here.find("spans")->size(), 1u) << base::json::dump(here);
  ASSERT_EQ(r.review(words_of(text_of(here, "next"))).exit_code, 0);
  ASSERT_EQ(r.acknowledge(here).exit_code, 0);
  // Until a refused chat is followed, review open tells the latest refusal.
  r.box.unset_env("CLAUDE_CODE_SESSION_ID");
  const auto opened = r.review({"open"});
  ASSERT_EQ(opened.exit_code, 0) << opened.err;
  EXPECT_EQ(base::json::dump(*json(opened.out).find("crowded")),
            R"({"client": "claude", "note": "no room for one more journal: finish the open reviews with review )"
            R"(ack, then run review open", "session": "later", "sources": 128})");
  // Its next hook follows it, the reviewed chat gone from the table.
  EXPECT_EQ(r.observe(late, "late", "claude").out, "[]\n");
  const Value after = *json(r.box.run_program(PROBE, {"review-state", "load"}).out).find("state");
  EXPECT_TRUE(after.find("crowded")->is_null());
  std::set<std::string> followed;
  for (const auto& member : after.find("sources")->as_object()) followed.insert(text_of(member.value, "session"));
  EXPECT_TRUE(followed.contains("late"));
  EXPECT_FALSE(followed.contains("c0"));
  EXPECT_EQ(after.find("retired")->find("claude:c0")->int_at("pos"),
            *after.find("retired")->find("claude:c0")->int_at("boundary"));
  EXPECT_EQ(json(r.review({"open"}).out).find("crowded"), nullptr);
  r.loads();
}

TEST(MapReviewRoad, TheHelpOfTheReviewCommandsInBothLanguages) {
  for (const std::string language : {"en", "ru"}) {
    SCOPED_TRACE(language);
    Review r(language);
    const auto help = r.review({"--help"});
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_EQ(help.err, "");
    EXPECT_EQ(r.review({"-h"}).out, help.out);
    // Each command word takes the help option too, wherever it stands among its words.
    const std::vector<std::string> asks[] = {{"open", "--help"},
                                             {"here", "-h"},
                                             {"read", "REQUEST", "--token", "T", "--help"},
                                             {"ack", "--request", "R", "-h", "--no-change", "why"}};
    for (const auto& words : asks) {
      SCOPED_TRACE(words[0]);
      const auto asked = r.review(words);
      EXPECT_EQ(asked.exit_code, 0);
      EXPECT_EQ(asked.err, "");
      EXPECT_EQ(asked.out, help.out);
    }
    EXPECT_FALSE(fs::exists(r.state_file()));
    // Behind a command word the bare word is no option: it may be what the command is told.
    EXPECT_EQ(text_of(json(r.review({"open", "help"}).err), "error"), "unexpected words: help");
    const std::string heading =
        (language == "en" ? "The command talvonix in this text is called here by its full path:\n  "
                          : "Команда talvonix в этом тексте здесь вызывается полным путём:\n  ") +
        PROBE + "\n\n";
    ASSERT_EQ(help.out.substr(0, heading.size()), heading);
    const std::string title = language == "en" ? "The map review of Talvonix: " : "Сверка карт Talvonix: ";
    EXPECT_EQ(help.out.substr(heading.size(), title.size()), title);
    // Every command that exists has its row; descriptions stand in one column.
    for (const std::string row :
         {"talvonix review open     ", "talvonix review here     ",
          "talvonix review read REQUEST --token TOKEN --source KEY --offset OFFSET",
          "talvonix review ack --request ID --token TOKEN --project PROJECT", "talvonix review          "}) {
      EXPECT_NE(help.out.find("\n" + row), std::string::npos) << row;
    }
    for (const auto line : base::text::split(help.out, "\n")) {
      if (line.empty() || line[0] != ' ' || line.find(PROBE) != std::string_view::npos) continue;
      EXPECT_EQ(line.find_first_not_of(' '), 25u) << line;
    }
    EXPECT_EQ(help.out.find("python3 -m"), std::string::npos);
    EXPECT_NE(
        help.out.find(language == "en" ? "review settings under \"settings\"" : "настройки сверки в поле \"settings\""),
        std::string::npos);
  }
}

TEST(MapReviewRoad, TheCommandListAndTheEmptyReviewInBothLanguages) {
  for (const std::string language : {"en", "ru"}) {
    SCOPED_TRACE(language);
    Review r(language);
    const auto list = r.review({});
    EXPECT_EQ(list.exit_code, 0);
    const std::string open =
        language == "en" ? "claim a review of the chats against the maps" : "взять в работу сверку карт с чатами";
    const std::string here = language == "en" ? "review this chat against the maps" : "сверить с картами этот чат";
    EXPECT_EQ(list.out,
              "{\n  \"commands\": [\n    \"" + PROBE + " review open   " + open + "\",\n    \"" + PROBE +
                  " review here   " + here + "\",\n    \"" + PROBE +
                  " review read REQUEST --token TOKEN --source KEY --offset OFFSET [--part N] [--limit ITEMS] "
                  "[--raw]\",\n    \"" +
                  PROBE +
                  " review ack --request ID --token TOKEN --project PROJECT (--saved FILE | --no-change "
                  "REASON)\"\n  ]\n}\n");
    const auto nothing = r.review({"open"});
    EXPECT_EQ(nothing.exit_code, 0);
    const std::string note = language == "en" ? "nothing to review: every chat is in step with the maps"
                                              : "нечего сверять: все чаты сверены с картами";
    EXPECT_EQ(nothing.out,
              "{\n  \"request\": null,\n  \"note\": \"" + note +
                  "\",\n  \"users\": 0,\n  \"chars\": 0,\n  \"behind\": 0,\n  \"state_used\": 63,\n  "
                  "\"state_bytes\": 1048576,\n  \"settings\": {\n    \"projects\": [\n      \"web\"\n    ],\n"
                  "    \"messages\": 10,\n    \"chars\": 24000,\n    \"min_messages\": 1,\n"
                  "    \"repeat_messages\": 10,\n    \"idle_minutes\": 30,\n    \"scope\": \"all\"\n  }\n}\n");
    r.loads();
  }
}

TEST(MapReviewRoad, SavedFileIsAPlainBoundedUtf8JsonFile) {
  Review r;
  r.box.write(r.claude_journal, compacted_chat(1));
  ASSERT_EQ(r.observe(r.claude_journal, "c1", "claude").exit_code, 0);
  const Value open = json(r.review({"open"}).out);
  ASSERT_EQ(r.review(words_of(text_of(open, "next"))).exit_code, 0);
  const fs::path fifo = r.box.root() / "saved.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    std::string name;
    fs::path file;
    std::string error;
  };
  const Case cases[] = {
      {"a FIFO", fifo, "--saved file is not a regular file"},
      {"not UTF-8", r.box.write("latin.json", "[\"caf\xe9\"]"), "--saved file is not UTF-8 text"},
      {"too large", r.box.write("big.json", "[" + std::string(1 << 20, ' ') + "]"),
       "--saved file is larger than 1048576 bytes"},
      {"bad JSON", r.box.write("bad.json", "[\n  {\"map\": }\n]"),
       "invalid JSON at line 2, column 11: Expecting value"},
      {"wrong shape", r.box.write("shape.json", "[]"), ""},
  };
  const std::string before = r.box.read(r.state_file());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto out = r.review({"ack", "--request", text_of(open, "request"), "--token", text_of(open, "token"),
                               "--project", "web", "--saved", c.file.string()});
    EXPECT_EQ(out.exit_code, 2);
    const Value err = json(out.err);
    if (!c.error.empty()) {
      EXPECT_EQ(text_of(err, "error"), c.error);
    }
    if (c.name == "bad JSON") {
      EXPECT_EQ(text_of(err, "hint"), "Fix the JSON syntax in the --saved file; no acknowledgement was stored.");
    }
    EXPECT_EQ(r.box.read(r.state_file()), before);
  }
}

TEST(MapReviewRoad, ALoneSurrogateOfTheJournalIsWrittenAsItsEscape) {
  Review r;
  r.box.write(r.claude_journal, R"({"type":"user","message":{"content":"odd \ud800 text"}})"
                                "\n" +
                                    compacted_chat(1));
  ASSERT_EQ(r.observe(r.claude_journal, "c1", "claude").exit_code, 0);
  const Value open = json(r.review({"open"}).out);
  const auto page = r.review(words_of(text_of(open, "next")));
  ASSERT_EQ(page.exit_code, 0) << page.err;
  EXPECT_NE(page.out.find("odd \\ud800 text"), std::string::npos) << page.out;
}

TEST(MapReviewRoad, AnAckHoldingTheLockMakesOthersBusyAtOnce) {
  if (!platform::faults::IS_BUILT_IN) GTEST_SKIP() << "no fault points in this build";
  Review r;
  r.box.write(r.claude_journal, compacted_chat(1));
  ASSERT_EQ(r.observe(r.claude_journal, "c1", "claude").exit_code, 0);
  const Value open = json(r.review({"open"}).out);
  ASSERT_EQ(r.review(words_of(text_of(open, "next"))).exit_code, 0);
  r.box.set_env("TALVONIX_FAULT", "review.ack.check:1:STOP");
  support::StoppedRun held(
      r.box.start_program(PROBE, {"review", "ack", "--request", text_of(open, "request"), "--token",
                                  text_of(open, "token"), "--project", "web", "--no-change", "nothing"}));
  ASSERT_TRUE(held.wait_stopped());
  r.box.unset_env("TALVONIX_FAULT");
  r.box.set_env("CLAUDE_CODE_SESSION_ID", "c1");
  for (const std::vector<std::string>& words : {std::vector<std::string>{"open"}, std::vector<std::string>{"here"}}) {
    const auto busy = r.review(words);
    EXPECT_EQ(busy.exit_code, 2);
    EXPECT_EQ(text_of(json(busy.err), "error"),
              "busy: " + (r.box.root() / "data" / "map_review" / ".lock").string() + "; retry later");
  }
  EXPECT_EQ(r.observe(r.claude_journal, "c1", "claude").exit_code, 1);  // the hook gives up, the probe says so
  EXPECT_EQ(held.finish(), 0);
  r.loads();
}

// (The observation saves without a sync, so its writes end at the temporary file's write and
// its rename.)
TEST(MapReviewRoad, AKillAtEachObservationStepLeavesALoadableState) {
  if (!platform::faults::IS_BUILT_IN) GTEST_SKIP() << "no fault points in this build";
  for (const std::string point : {"review.observe.registered:1", "review.observe.scanned:1",
                                  "review.observe.requested:1", "write:1", "rename:1"}) {
    SCOPED_TRACE(point);
    Review r;
    r.box.write(r.claude_journal,
                journal_lines::claude_user("c1", "/w", "one") + journal_lines::claude_user("c1", "/w", "two"));
    ASSERT_EQ(r.observe(r.claude_journal, "c1", "claude", "start").exit_code, 0);  // a state to keep
    r.box.append(r.claude_journal, compacted_chat(1));
    r.box.set_env("TALVONIX_FAULT", point);
    const auto killed = r.observe(r.claude_journal, "c1", "claude", "start");
    r.box.unset_env("TALVONIX_FAULT");
    EXPECT_EQ(killed.exit_code, -9) << killed.err;
    r.loads();
    // And the next hook goes on from there.
    EXPECT_EQ(r.observe(r.claude_journal, "c1", "claude").exit_code, 0);
    r.loads();
  }
}

}  // namespace
