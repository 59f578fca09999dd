// Which cards a tool call's output showed, and the per-chat memory of the cards the assistant
// already saw, over a real index file.
#include "maps/trigrams/trigram_views.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <limits>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "maps/trigrams/trigram_index.hpp"
#include "support/env_var.hpp"
#include "support/temp_folder.hpp"

namespace maps::trigrams::trigram_views {
namespace {

using base::json::Value;
using core::talks::Record;

// Infinite deadlines keep the tests off the real clock: no reading comes after NO_DEADLINE, and
// any finite one comes after PASSED, so no test has to sleep to run out of time.
constexpr double NO_DEADLINE = std::numeric_limits<double>::infinity();
constexpr double PASSED = -std::numeric_limits<double>::infinity();

// Both tickets are 24 lower-case hex digits, so EXPIRED has the right form for a command and is
// turned down by the loader alone. TICKET contains letters, so its upper-case form is a different
// string.
const std::string TICKET = "0123456789abcdef01234567";
const std::string EXPIRED = "ffffffffffffffffffffffff";

// Appends whole copies until the size is reached, then cuts. The 94-byte sentence of LONG_DESC is
// taken four times (376 bytes) and cut to 299. An empty sentence with a size above zero would loop
// without end, and the cut counts bytes, so the sentence should be ASCII.
std::string repeat_to(std::string_view sentence, std::size_t size) {
  std::string out;
  while (out.size() < size) out += sentence;
  return out.substr(0, size);
}

// 300 characters, single spaces.
const std::string LONG_DESC =
    repeat_to("The deploy pipeline builds the image, runs all the checks and pushes each release to staging. ", 299) +
    "x";
// CACHE_DESC and FLOW_DESC have 83 characters each. That is under the 120 that the
// long-description cases turn on, yet enough for FLOW_DESC to be recognised in plain text, as the
// native cases show; the "Short." of P3 is not.
const std::string CACHE_DESC = "Warms the read cache after a restart so that the first requests never hit the disk.";
const std::string FLOW_DESC = "How a deploy flows from the merge queue through staging into production every week.";

// The revision is a digest of name, desc and detail alone, so a test can change touched or the
// open command without changing the revision. The touched time lies before the 12:00 at which the
// command table is read.
Value card(const std::string& id, const std::string& label, const std::string& name, const std::string& desc,
           const std::string& detail, const std::string& open_command, const std::string& map = "Fact") {
  Value fields = Value::object();
  fields.set("name", name);
  fields.set("desc", desc);
  fields.set("detail", detail);
  Value c = Value::object();
  c.set("id", id);
  c.set("label", label);
  c.set("name", name);
  c.set("project", "Alpha");
  c.set("map", map);
  c.set("path", name);
  c.set("open_command", open_command);
  c.set("fields", fields);
  c.set("revision", trigrams::digest(fields));
  c.set("touched", "2026-03-04 09:00");
  return c;
}

// What the index holds: three cards of project alpha's maps and four of a native atlas map, two
// of which open nothing (an empty and an unsplittable command) and one runs no script.
CardLookup the_cards() {
  CardLookup cards;
  for (Value c : {
           card("alpha-fact:F12", "F12", "Deploy pipeline", LONG_DESC, "", "talvonix fact get F12 --project alpha"),
           card("alpha-fact:F7", "F7", "Cache warmup", CACHE_DESC, "", "talvonix fact get F7 --project alpha"),
           card("alpha-plan:P3", "P3", "Release checklist", "Short.", "Also short.",
                "talvonix plan get P3 --project alpha", "Plan"),
           card("atlas:flow", "", "Deploy flow", FLOW_DESC, "",
                "/usr/bin/python3 /opt/atlas/atlas.py get 'Deploy flow'"),
           card("atlas:empty", "", "Empty opener", FLOW_DESC, "", ""),
           card("atlas:broken", "", "Broken opener", FLOW_DESC, "", "/usr/bin/python3 'atlas.py get"),
           card("atlas:bin", "", "Binary tool", FLOW_DESC, "", "/opt/atlas/atlas get 'Binary tool'"),
       }) {
    // The id is copied out before the card is moved into the lookup, since the key must not depend
    // on a value that is being moved from.
    const std::string id = c.find("id")->as_string();
    cards.set(id, std::move(c));
  }
  return cards;
}

// A group card as the ticket saved it: fields dropped, an excerpt added, and the revision the
// card had when the group was found.
Value group_card(const CardLookup& cards, const std::string& id, const std::string& excerpt) {
  // The result of find is dereferenced unchecked, so the id must be one that the_cards() holds.
  // The "saved-" revision can be no digest of the card, which lets a test tell a receipt taken
  // from the ticket from one taken from the index or from a node.
  Value g = *cards.find(id);
  g.as_object().erase("fields");
  g.set("revision", "saved-" + id);
  g.set("excerpt", excerpt);
  return g;
}

const std::string F12_EXCERPT = "…the ⟦deploy pipeline builds⟧ the image…";
const std::string F7_EXCERPT = "Warms the ⟦read cache after⟧ a restart…";

// The entry as `recall words list` prints it (these excerpts hold no description line).
std::string entry(int position, const Value& g) {
  // For F12 at position 1 the first line reads "1. Alpha · Fact · F12 Deploy pipeline". The
  // position is part of the text, so the same card under another number is a different entry.
  auto text = [&](const char* key) { return g.find(key)->as_string(); };
  return std::to_string(position) + ". " + text("project") + " · " + text("map") + " · " + text("label") + " " +
         text("name") + "\n   > " + text("excerpt") + "\n   Open: " + text("open_command");
}

// Knows TICKET in any letter case (so that only the command pattern can refuse an upper-case
// one): group 1 holds F12 and F7, group 2 P3. Refuses every other ticket.
TicketLoader loader_of(const CardLookup& cards) {
  // The lambda holds the lookup by reference, so the cards must outlive the loader. Its
  // invalid_argument is the refusal that receipts() turns into an empty answer; other exceptions
  // are not treated that way.
  return [&cards](const std::string& ticket) {
    std::string lower = ticket;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower != TICKET) throw std::invalid_argument("Notice expired or missing; search again");
    Value one = Value::object();
    // The order of the items matters: a list page numbers its entries by their place in the group,
    // so F12 is entry 1 and F7 entry 2.
    one.set("items", Value(base::json::Array{group_card(cards, "alpha-fact:F12", F12_EXCERPT),
                                             group_card(cards, "alpha-fact:F7", F7_EXCERPT)}));
    Value two = Value::object();
    two.set("items", Value(base::json::Array{group_card(cards, "alpha-plan:P3", "⟦release checklist⟧")}));
    return Value(base::json::Array{one, two});
  };
}

// The members are pasted in as raw JSON, so that cases can leave out a field or give it a null or
// a number, which a helper taking strings could not express.
std::string node_json(std::string_view members) { return std::string(R"({"node": {)") + std::string(members) + "}}"; }

// Builds the same three fields in the same order as card(), so the digest of a card's own texts
// equals its revision. A field that a node leaves out is expected as an empty string here.
std::string digest_of(const std::string& name, const std::string& desc, const std::string& detail) {
  Value fields = Value::object();
  fields.set("name", name);
  fields.set("desc", desc);
  fields.set("detail", detail);
  return trigrams::digest(fields);
}

std::string revision(const CardLookup& cards, const std::string& id) {
  return cards.find(id)->find("revision")->as_string();
}

// value() throws when the time cannot be read, so a mistyped time fails the test instead of
// passing as some number. A time without an offset is taken as local time.
double at(const char* iso) { return moment(iso).value(); }

// Runs each command with its output through receipts() and compares the (card id, revision) pairs.
// The revision shows which path found the card: a list page gives the one saved in the ticket, a
// JSON node the digest of the fields it printed, and plain text the current revision of the index
// card.
TEST(Receipts, FindTheCardsEachKindOfCommandShowed) {
  const CardLookup cards = the_cards();
  const TicketLoader loader = loader_of(cards);
  const Value f12 = group_card(cards, "alpha-fact:F12", F12_EXCERPT);
  const Value f7 = group_card(cards, "alpha-fact:F7", F7_EXCERPT);
  const std::string list = "talvonix recall words list " + TICKET + " 1";
  const std::string page = "« deploy pipeline builds » — 2 cards; saved excerpts; open reads the current card.\n" +
                           entry(1, f12) + "\n" + entry(2, f7) + "\n";
  std::string rewrapped;
  // Each space becomes two line breaks and two spaces, which must still match because entries are
  // compared with their white space folded.
  for (const char c : entry(1, f12)) rewrapped += c == ' ' ? std::string("\n\n  ") : std::string(1, c);
  std::string masked = entry(1, f12);
  // Swaps one letter for a star and keeps the length, so the entry differs from the saved one in a
  // single character of the excerpt.
  masked.replace(masked.find("image"), 5, "imag*");
  const std::string get = "talvonix fact get F12 --project alpha";
  const std::string text_f12 = "## F12 Deploy pipeline\n" + LONG_DESC + "\n";
  const std::string node_f12 = node_json(R"("id": "F12", "name": "Deploy pipeline", "desc": "Builds.", "detail": "")");
  // "Builds." is not the description in the index. The expected revision is therefore the digest
  // of what the node showed, and not the revision of the index card.
  const Receipt by_node{"alpha-fact:F12", digest_of("Deploy pipeline", "Builds.", "")};
  const Receipt by_text{"alpha-fact:F12", revision(cards, "alpha-fact:F12")};
  std::string first_120;
  // The 120 characters end with the word "builds" in the second copy of the sentence. The case
  // with 119 ends at "build" and finds nothing, which pins the boundary from both sides.
  for (const char c : LONG_DESC.substr(0, 120)) first_120 += c == ' ' ? std::string("\n\t") : std::string(1, c);
  const std::string flow_text = "Deploy flow\n" + FLOW_DESC + "\n";
  const std::string native = "cd /opt/atlas && /usr/bin/python3 /opt/atlas/atlas.py get 'Deploy flow'";
  const Receipt flow{"atlas:flow", revision(cards, "atlas:flow")};

  struct Case {
    std::string what, command, output;
    Receipts want;
  };
  // Some rows work as pairs. F7 is second in its group, so printed as number 1 it matches nothing,
  // while on a page with --offset 1 it is again number 2 and matches. P3 is found from a node,
  // which carries the fields themselves, but not from text, where "Short." is too little to go by.
  // Two commands on one line count when they name the same project; with alpha and beta together
  // it is unclear whose F12 was shown, and nothing is found.
  const Case cases[] = {
      // list pages
      {"page as printed",
       list,
       page,
       {{"alpha-fact:F12", "saved-alpha-fact:F12"}, {"alpha-fact:F7", "saved-alpha-fact:F7"}}},
      {"entry re-wrapped with blank lines",
       list,
       "head\n" + rewrapped + "\n",
       {{"alpha-fact:F12", "saved-alpha-fact:F12"}}},
      {"entry differs in one character", list, masked, {}},
      {"entry printed under another position", list, entry(1, f7), {}},
      {"later page numbers from the offset",
       list + " --offset 1",
       entry(2, f7),
       {{"alpha-fact:F7", "saved-alpha-fact:F7"}}},
      {"upper-case ticket", "talvonix recall words list 0123456789ABCDEF01234567 1", page, {}},
      {"group 0", "talvonix recall words list " + TICKET + " 0", page, {}},
      {"group beyond the ticket", "talvonix recall words list " + TICKET + " 3", page, {}},
      {"expired ticket", "talvonix recall words list " + EXPIRED + " 1", page, {}},
      // our own map command, JSON answer
      {"node of the card", get, node_f12, {by_node}},
      {"--project=", "talvonix fact get F12 --project=alpha", node_f12, {by_node}},
      {"--project in single quotes", "talvonix fact get F12 --project 'alpha'", node_f12, {by_node}},
      {"--project in double quotes", "talvonix fact get F12 --project=\"alpha\"", node_f12, {by_node}},
      {"same project twice", get + " && talvonix fact context F12 --project alpha", node_f12, {by_node}},
      {"two projects", get + " && talvonix fact get F12 --project beta", node_f12, {}},
      {"no project", "talvonix fact get F12", node_f12, {}},
      {"plan get with a fact node", "talvonix plan get F12 --project alpha", node_f12, {}},
      {"node without desc counts",
       get,
       node_json(R"("id": "F12", "name": "Deploy pipeline", "detail": "D")"),
       {{"alpha-fact:F12", digest_of("Deploy pipeline", "", "D")}}},
      {"null desc", get, node_json(R"("id": "F12", "name": "Deploy pipeline", "desc": null)"), {}},
      {"numeric desc", get, node_json(R"("id": "F12", "name": "Deploy pipeline", "desc": 5)"), {}},
      {"node without id", get, node_json(R"("name": "Deploy pipeline", "desc": "Builds.")"), {}},
      {"node of a card not in the index", get, node_json(R"("id": "F99", "name": "Gone", "desc": "x")"), {}},
      {"short description from a complete node",
       "talvonix plan get P3 --project alpha",
       node_json(R"("id": "P3", "name": "Release checklist", "desc": "Short.")"),
       {{"alpha-plan:P3", digest_of("Release checklist", "Short.", "")}}},
      {"talvonix-core.exe quoted", "'C:/x/talvonix-core.exe' fact get F12 --project alpha", node_f12, {by_node}},
      {"talvonix-vuziru", "talvonix-vuziru fact get F12 --project alpha", node_f12, {by_node}},
      {"another program's fact command", "mytalvonix fact get F12 --project alpha", node_f12, {}},
      // our own map command, text answer
      {"text with name and description", get, text_f12, {by_text}},
      {"text with the first 120 characters re-wrapped", get, "F12: Deploy pipeline\n" + first_120 + "\n", {by_text}},
      {"text with 119 characters", get, "F12: Deploy pipeline\n" + LONG_DESC.substr(0, 119) + "\n", {}},
      {"text without the name", get, "## F12 Deploy\n" + LONG_DESC + "\n", {}},
      {"text of a short description",
       "talvonix plan get P3 --project alpha",
       "P3 Release checklist\nShort.\nAlso short.\n",
       {}},
      {"text label of the other kind", "talvonix plan get F12 --project alpha", text_f12, {}},
      // native map tools
      {"native after cd &&", native, flow_text, {flow}},
      {"native node",
       native,
       node_json(R"("name": "Deploy flow", "desc": "New.")"),
       {{"atlas:flow", digest_of("Deploy flow", "New.", "")}}},
      {"native other card's output", "/usr/bin/python3 /opt/atlas/atlas.py get 'Other'", flow_text, {}},
      {"native tool without .py", "/opt/atlas/atlas get 'Binary tool'", "Binary tool\n" + FLOW_DESC + "\n", {}},
      {"empty or unsplittable open commands open nothing",
       "/usr/bin/python3 x.py get it",
       "Empty opener\nBroken opener\n" + FLOW_DESC + "\n",
       {}},
      {"unsplittable command line", "/usr/bin/python3 /opt/atlas/atlas.py get 'Deploy flow", flow_text, {}},
  };
  // Neither this time nor the touched times carry an offset, so both are local: 12:00 is three
  // hours after the cards' last change, and the text cases are not held back by their age.
  const double when = at("2026-03-04T12:00:00");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(receipts(c.command, c.output, when, cards, loader, trigrams::digest), c.want);
  }
}

// Plain text carries no revision, so the receipt has to borrow the one in the index, which is
// right only if the card has not changed since the output. A card touched at 10:00 may have
// changed as late as 10:00:59, so text counts from 10:01:00 on.
TEST(Receipts, TextCountsOnlyForACardUnchangedBeforeTheResult) {
  CardLookup cards = the_cards();
  // Changes touched and leaves the revision alone, so the two results below differ by time only.
  cards.find("alpha-fact:F12")->set("touched", "2026-03-04 10:00");
  const std::string text = "## F12 Deploy pipeline\n" + LONG_DESC + "\n";
  const auto found = [&](const char* iso) {
    return receipts("talvonix fact get F12 --project alpha", text, at(iso), cards, loader_of(cards), trigrams::digest);
  };
  EXPECT_EQ(found("2026-03-04T10:00:59"), Receipts{});
  EXPECT_EQ(found("2026-03-04T10:01:00").size(), 1u);
}

// A passed deadline ends the native comparison with a WordBudget exception, not with a shorter
// list, so the caller can tell "not finished" from "no card shown". The second call also passes 0
// as the time, long before the card was touched: a node counts all the same, because its digest
// comes from the text it printed.
TEST(Receipts, NativeCardsStopAtTheDeadline) {
  const CardLookup cards = the_cards();
  const std::string native = "/usr/bin/python3 /opt/atlas/atlas.py get 'Deploy flow'";
  EXPECT_THROW(receipts(native, "Deploy flow\n" + FLOW_DESC, at("2026-03-04T12:00:00"), cards, loader_of(cards),
                        trigrams::digest, PASSED),
               WordBudget);
  // Only native tools are compared against the clock.
  EXPECT_EQ(receipts("talvonix fact get F12 --project alpha",
                     node_json(R"("id": "F12", "name": "Deploy pipeline", "desc": "x")"), 0, cards, loader_of(cards),
                     trigrams::digest, PASSED)
                .size(),
            1u);
}

// If such an error were taken for a refusal, a locked database would look like an expired ticket
// and the result would be given up for good. The output is empty here, which shows that the ticket
// is loaded even when there is no entry to compare.
TEST(Receipts, LoaderFailuresOtherThanARefusalPassThrough) {
  const CardLookup cards = the_cards();
  const TicketLoader broken = [](const std::string&) -> Value { throw std::runtime_error("database is locked"); };
  EXPECT_THROW(receipts("recall words list " + TICKET + " 1", "", 0, cards, broken, trigrams::digest),
               std::runtime_error);
}

// Up to six # signs need a space after them, so "## F12 Deploy" gives F12 while "#F12 x" and seven
// signs give nothing. A character must also follow the label, such as a space, a colon, a bar or a
// quote: a bare "F12" at the end of the text is no label, nor is "F12.".
TEST(Label, RecognisesLabelsThatBeginALine) {
  struct Case {
    std::string_view text;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"## F12 Deploy", {"F12"}},
      {"###### P3\tx", {"P3"}},
      {"F12: x", {"F12"}},
      {"F12|x", {"F12"}},
      {"P3[done]", {"P3"}},
      {"  \"id\": \"F12\",", {"F12"}},
      {"a\n   F1 x\nF2 y", {"F1", "F2"}},
      {"F12. x", {}},
      {"(F12) x", {}},
      {"#F12 x", {}},
      {"####### F12 x", {}},
      {"F12", {}},
      {"x F12 y", {}},
      {"f12 x", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const base::regex::Subject subject(c.text);
    std::vector<std::string> got;
    for (const auto& m : LABEL.finditer(subject)) got.emplace_back(*m.group(1));
    EXPECT_EQ(got, c.want);
  }
}

// The touched time has no seconds, so "10:00" covers the span up to 10:00:59.999 and is over at
// ten + 60. The form is strict: added seconds, a T, a leading space, a one-digit month, 30
// February and hour 24 all read as "may have changed", even an hour later.
TEST(UnchangedAt, NeedsTheWholeMinuteToHaveEnded) {
  const double ten = at("2026-03-04T10:00:00");
  struct Case {
    Value touched;
    double when;
    bool want;
  };
  const Case cases[] = {
      {"2026-03-04 10:00", ten + 59, false},
      {"2026-03-04 10:00", ten + 59.999, false},
      {"2026-03-04 10:00", ten + 60, true},
      {"2026-03-04 09:59", ten, true},
      {"2026-03-04 10:01", ten + 3600, true},
      {"2026-03-04 10:00:00", ten + 3600, false},
      {"2026-03-04T10:00", ten + 3600, false},
      {"2026-3-04 10:00", ten + 3600, false},
      {" 2026-03-04 10:00", ten + 3600, false},
      {"2026-02-30 10:00", ten + 3600, false},
      {"2026-03-04 24:00", ten + 3600, false},
      {nullptr, ten + 3600, false},
      {5, ten + 3600, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(base::json::dump(c.touched) + " at +" + std::to_string(c.when - ten));
    Value card = Value::object();
    card.set("touched", c.touched);
    EXPECT_EQ(unchanged_at(card, c.when), c.want);
  }
  // A card without a touched time gets the same cautious answer as one whose time cannot be read.
  EXPECT_FALSE(unchanged_at(Value::object(), ten + 3600));
}

// The no-break space U+00A0 and the line separator U+2028 count as white space too, so a check for
// ASCII spaces would not do. Text of white space alone becomes empty.
TEST(Normalized, OneSpaceBetweenWordsNoneAtTheEnds) {
  EXPECT_EQ(normalized("  a\n\n b\t\u00a0c\u2028d  "), "a b c d");
  EXPECT_EQ(normalized(" \n "), "");
  EXPECT_EQ(normalized("a\u200bb"), "a\u200bb");  // not white space in Python
}

TEST(Moment, ReadsIsoTimesAsPythonDoes) {
  // Expected column from python3: datetime.fromisoformat(t.replace("Z", "+00:00")).timestamp()
  // with TZ=ABC-2 for the time without an offset.
  support::EnvVar tz("TZ");
  // In a POSIX TZ value the sign is reversed, so ABC-2 lies two hours east of UTC. The time
  // without an offset, 10:00, is thus 08:00 UTC: 1772618400 - 7200 = 1772611200.
  tz.set("ABC-2");
  struct Case {
    Value text;
    std::optional<double> want;
  };
  const Case cases[] = {
      {"2026-03-04T10:00:00Z", 1772618400.0},
      {"2026-03-04T13:00:00+03:00", 1772618400.0},
      {"2026-03-04 10:00:00-01:30", 1772623800.0},
      {"2026-03-04T10:00:00.250Z", 1772618400.25},
      {"20260304T100000Z", 1772618400.0},
      {"2026-03-04T10:00:00", 1772611200.0},
      {"2026-02-30T10:00:00Z", std::nullopt},
      {"yesterday", std::nullopt},
      {"", std::nullopt},
      {5, std::nullopt},
      {nullptr, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(base::json::dump(c.text));
    EXPECT_EQ(moment(c.text), c.want);
  }
}

// ---- The chat's memory over a real index file ----

const std::string GET = "talvonix fact get F12 --project alpha";

// The description goes into the JSON unescaped, so it must hold no quotes or backslashes. A
// different description gives a different digest and so a new revision of the same card F12.
std::string node_output(std::string_view desc) {
  return node_json(R"("id": "F12", "name": "Deploy pipeline", "desc": ")" + std::string(desc) + R"(", "detail": "")");
}

Record call(const std::string& id, const std::string& command) {
  Record r;
  r.kind = "command";
  r.call_id = id;
  r.text = command;
  r.ts = "2026-03-04T11:00:00Z";
  return r;
}

// The shared call id ties a result to its call. The defaults describe a successful run that ended
// one second after the time call() sets; tests override the time or the exit code to make a result
// that is too old, unreadable or failed.
Record result(const std::string& id, const std::string& output, const std::string& ts = "2026-03-04T11:00:01Z",
              std::optional<std::int64_t> exit_code = 0) {
  Record r;
  r.kind = "result";
  r.call_id = id;
  r.text = output;
  r.ts = ts;
  r.exit_code = exit_code;
  return r;
}

// Each test gets a fresh index file that holds the_cards() and no chat state. Tests feed records
// through sync() as chat "s1" and then look at the tables themselves, because what is stored
// decides what the next sync reads.
class SyncRecords : public ::testing::Test {
 protected:
  // The order of these members matters: con is opened on a path inside folder, and members are
  // destroyed in reverse, so the connection goes before the folder does.
  platform_test::TempFolder folder;
  core::store::sqlite::Connection con;
  CardLookup cards = the_cards();

  SyncRecords() : con(trigrams::connect((folder.path() / "cache" / "map-words.sqlite3").string())) {
    for (const auto& c : cards) {
      con.execute("INSERT INTO cards VALUES(?,?,?)", {c.key, "src", base::json::dump(c.value)});
    }
    // Commits the cards so that they do not hang on an open transaction that a later rollback
    // would undo.
    con.commit();
  }

  // Without a since, the call reports no compaction and the stored one stays in force. The default
  // session must stay "s1", because observed() and seed_other_state() name that chat in their SQL.
  Value sync(const std::vector<Record>& records, std::optional<double> since = std::nullopt,
             double deadline = NO_DEADLINE, const std::string& session = "s1") {
    return sync_records(con, session, records, since, loader_of(cards), trigrams::digest, deadline);
  }
  // Reads the first cell of the first row as an integer and throws if there is no row or another
  // type, so it suits count(*) queries but not the REAL columns.
  std::int64_t count(const std::string& sql) { return std::get<std::int64_t>(con.query(sql).at(0).at(0)); }
  // Sorted by call, so the tests do not depend on the order in which results were marked.
  std::vector<std::string> observed() {
    std::vector<std::string> out;
    for (const auto& row : con.query("SELECT call FROM observed_tools WHERE session='s1' ORDER BY call")) {
      out.push_back(std::get<std::string>(row.at(0)));
    }
    return out;
  }
  // Puts a row for s1 into each of the five state tables, so a test can tell which ones a reset
  // empties and which it keeps. The row for s2 shows whether a reset stays within its own chat.
  void seed_other_state(const std::string& version, double since) {
    con.execute("INSERT INTO view_parser VALUES('s1', ?)", {version});
    con.execute("INSERT INTO viewed VALUES('s1', 'alpha-fact:F7', 'r', 1)");
    con.execute("INSERT INTO observed_tools VALUES('s1', 'v3:old', 1)");
    con.execute("INSERT INTO seen VALUES('s1', 'sig', 1)");
    con.execute("INSERT INTO view_epoch VALUES('s1', ?, '')", {since});
    con.execute("INSERT INTO viewed VALUES('s2', 'alpha-fact:F7', 'r', 1)");
  }
};

// "new" counts the (card, revision) rows that were added, not the results that were read;
// "partial" says that the deadline stopped the reading.
Value result_of(std::int64_t added, bool is_partial) {
  Value v = Value::object();
  v.set("new", added);
  v.set("partial", is_partial);
  return v;
}

// The second sync of the same records adds nothing because the first left a mark, the reader
// version plus the call id: "v3:c1". The stored time is that of the result, not of the call or of
// the clock.
TEST_F(SyncRecords, ReadsEachResultOnce) {
  const std::vector<Record> records = {call("c1", GET), result("c1", node_output("Builds."))};
  EXPECT_EQ(sync(records), result_of(1, false));
  const auto rows = con.query("SELECT id, revision, at FROM viewed WHERE session='s1'");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(std::get<std::string>(rows[0][0]), "alpha-fact:F12");
  EXPECT_EQ(std::get<std::string>(rows[0][1]), digest_of("Deploy pipeline", "Builds.", ""));
  EXPECT_EQ(std::get<double>(rows[0][2]), at("2026-03-04T11:00:01Z"));
  EXPECT_EQ(observed(), std::vector<std::string>{"v3:c1"});
  EXPECT_EQ(sync(records), result_of(0, false));
  EXPECT_EQ(count("SELECT count(*) FROM view_parser WHERE session='s1' AND version='v3'"), 1);
}

// A failed call and a command that opens no card are marked, since looking at them again would
// change nothing. Results with no known call, an empty call id or an unreadable time stay
// unmarked, so a later sync can still read them once the records say more.
TEST_F(SyncRecords, MarksWhatItNeedNotReadAndLeavesWhatItCannotPlace) {
  const std::vector<Record> records = {
      call("failed", GET),
      result("failed", node_output("Builds."), "2026-03-04T11:00:01Z", 1),
      call("ls", "ls -la"),
      result("ls", node_output("Builds.")),
      result("no-call", node_output("Builds.")),
      result("", node_output("Builds.")),
      call("bad-ts", GET),
      result("bad-ts", node_output("Builds."), "soon"),
      call("no-ts", GET),
      result("no-ts", node_output("Builds."), ""),
  };
  EXPECT_EQ(sync(records), result_of(0, false));
  EXPECT_EQ(observed(), (std::vector<std::string>{"v3:failed", "v3:ls"}));
  EXPECT_EQ(count("SELECT count(*) FROM viewed"), 0);

  // Once its call is among the records, the result is read.
  EXPECT_EQ(sync({call("no-call", GET), result("no-call", node_output("Builds."))}), result_of(1, false));
}

TEST_F(SyncRecords, ResultsAtOrBeforeTheCompactionAreNeverRead) {
  // This is exactly the time of the first result, so the test covers the equal case: c1 counts as
  // before the compaction and c2, one second later, as after it.
  const double compaction = at("2026-03-04T11:00:01Z");
  const std::vector<Record> records = {
      call("c1", GET),
      result("c1", node_output("Old."), "2026-03-04T11:00:01Z"),
      call("c2", GET),
      result("c2", node_output("New."), "2026-03-04T11:00:02Z"),
  };
  EXPECT_EQ(sync(records, compaction), result_of(1, false));
  // The skipped c1 gets no mark. It is held back by the stored compaction time, which is why that
  // time must also apply when a later sync passes none.
  EXPECT_EQ(observed(), std::vector<std::string>{"v3:c2"});
  // Without a since the stored one still holds.
  EXPECT_EQ(sync(records), result_of(0, false));
  EXPECT_EQ(observed(), std::vector<std::string>{"v3:c2"});
}

// The stored time is 100. Passing 100 again or nothing must keep the chat's memory, or each
// repeated sync would wipe it; 200 is newer, so it empties the three tables and becomes the stored
// time.
TEST_F(SyncRecords, ACompactionResetsOnlyWhenItIsNewer) {
  seed_other_state("v3", 100);
  EXPECT_EQ(sync({}, 100), result_of(0, false));
  EXPECT_EQ(count("SELECT count(*) FROM viewed WHERE session='s1'"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM seen WHERE session='s1'"), 1);
  EXPECT_EQ(sync({}, std::nullopt), result_of(0, false));
  EXPECT_EQ(count("SELECT count(*) FROM viewed WHERE session='s1'"), 1);

  EXPECT_EQ(sync({}, 200), result_of(0, false));
  EXPECT_EQ(count("SELECT count(*) FROM viewed WHERE session='s1'"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM observed_tools WHERE session='s1'"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM seen WHERE session='s1'"), 0);
  EXPECT_EQ(std::get<double>(con.query("SELECT since FROM view_epoch WHERE session='s1'").at(0).at(0)), 200.0);
  EXPECT_EQ(count("SELECT count(*) FROM viewed WHERE session='s2'"), 1);  // another chat's rows stay
}

// Rows found by an older reader may differ from what the present one would find, so viewed and
// observed_tools are emptied and the results can be read again. The seen and view_epoch rows do
// not depend on the reader and stay, unlike after a compaction, which empties seen too.
TEST_F(SyncRecords, AnOlderReaderVersionEmptiesWhatItRead) {
  seed_other_state("v2", 100);
  EXPECT_EQ(sync({}), result_of(0, false));
  EXPECT_EQ(count("SELECT count(*) FROM viewed WHERE session='s1'"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM observed_tools WHERE session='s1'"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM seen WHERE session='s1'"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM view_epoch WHERE session='s1' AND since=100"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM view_parser WHERE session='s1' AND version='v3'"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM viewed WHERE session='s2'"), 1);
}

// The version check and the reset come before the first look at the deadline, so a late sync does
// not leave outdated rows behind. The empty seen table proves that the compaction was applied,
// since a version change alone keeps it.
TEST_F(SyncRecords, APassedDeadlineStillChecksTheVersionAndResets) {
  seed_other_state("v1", 100);
  const std::vector<Record> records = {call("c1", GET), result("c1", node_output("Builds."))};
  EXPECT_EQ(sync(records, 200, PASSED), result_of(0, true));
  EXPECT_EQ(count("SELECT count(*) FROM view_parser WHERE session='s1' AND version='v3'"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM seen WHERE session='s1'"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM view_epoch WHERE session='s1' AND since=200"), 1);
  // Nothing was marked when time ran out. A mark on an unread result would make the next sync skip
  // it and lose the card.
  EXPECT_EQ(observed(), std::vector<std::string>{});
  // The next call in time reads what was left.
  EXPECT_EQ(sync(records, 200), result_of(1, false));
}

// c1 and c2 show the same text and so the same digest: one row is kept, with the earlier time
// 11:00:01. c3 shows a changed description, which is another revision, so a second row joins the
// first instead of replacing it.
TEST_F(SyncRecords, OneRowPerCardRevision) {
  EXPECT_EQ(sync({call("c1", GET), result("c1", node_output("Builds."), "2026-03-04T11:00:01Z"), call("c2", GET),
                  result("c2", node_output("Builds."), "2026-03-04T11:00:05Z")}),
            result_of(1, false));
  EXPECT_EQ(std::get<double>(con.query("SELECT at FROM viewed").at(0).at(0)), at("2026-03-04T11:00:01Z"));
  EXPECT_EQ(sync({call("c3", GET), result("c3", node_output("Changed."), "2026-03-04T11:00:09Z")}),
            result_of(1, false));
  EXPECT_EQ(count("SELECT count(*) FROM viewed WHERE session='s1' AND id='alpha-fact:F12'"), 2);
}

// Three results add two rows: the list page and the native tool each show a card, while the ticket
// of x is refused.
TEST_F(SyncRecords, ReadsListPagesAndNativeTools) {
  const Value f12 = group_card(cards, "alpha-fact:F12", F12_EXCERPT);
  const std::string native = "cd /opt/atlas && /usr/bin/python3 /opt/atlas/atlas.py get 'Deploy flow'";
  EXPECT_EQ(sync({call("l", "talvonix recall words list " + TICKET + " 1"), result("l", entry(1, f12)),
                  call("n", native), result("n", "Deploy flow\n" + FLOW_DESC),
                  call("x", "talvonix recall words list " + EXPIRED + " 1"), result("x", entry(1, f12))}),
            result_of(2, false));
  EXPECT_EQ(count("SELECT count(*) FROM viewed WHERE id='alpha-fact:F12' AND revision='saved-alpha-fact:F12'"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM viewed WHERE id='atlas:flow'"), 1);
  // The refused x is marked as well, so its ticket is not loaded again on the next sync.
  EXPECT_EQ(observed(), (std::vector<std::string>{"v3:l", "v3:n", "v3:x"}));
}

}  // namespace
}  // namespace maps::trigrams::trigram_views
