/*
 * Drives the bridge between a browser page and the account server through its get and post calls,
 * while World plays the server, the clock and the refresh. A test scripts answers per op, has a
 * page served to obtain its key, posts bodies that carry the key, and then checks both the
 * browser's answer and what was sent on. World records each body before it answers, so a count
 * that stays the same shows that a request was refused or answered from the journal. The bridge
 * has to be made before a page is fetched or a body posted, and the revision in the server's
 * answers carries over into the next write.
 */
#include "vuziru/linked/editor_bridge.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <map>

#include "base/json.hpp"
#include "support/temp_folder.hpp"
#include "vuziru/client_vectors.hpp"
#include "vuziru/state/client_errors.hpp"
#include "vuziru/state/state.hpp"

namespace {

namespace bridge = vuziru::linked::editor_bridge;
using base::json::Object;
using base::json::Value;

// The bridge replaces the null between the markers with the quoted key. The Cyrillic tail shows
// that text outside ASCII comes through unchanged.
constexpr std::string_view PAGE = "<script>const KEY = /*PAGE-KEY-START*/null/*PAGE-KEY-END*/;</script>ёж";
constexpr std::string_view ONLY_TEXT =
    R"({"error": "Этот эксперимент пока поддерживает в браузере чтение и изменение текста; создание доступно через CLI."})";
// The answer with status 503 when a post gets no reply from the server, and also when its body
// cannot be read as an object or lacks a field the write needs.
constexpr std::string_view NOT_CONFIRMED =
    R"({"error": "Сервер не подтвердил операцию. Повтор отправит прежний ID запроса."})";

Object object_of(std::string_view json) { return base::json::parse(json).as_object(); }

// The account server as the bridge sees it: scripted answers per op (status 200 gives the
// object, another status an ApiError, 0 a failure without an answer), every body it was sent.
class World {
 public:
  World() {
    cfg = object_of(R"({"url": "http://127.0.0.1:9", "account_id": "acct-1"})");
    cfg.set("project", Value(std::string(vuziru_test::PROJECT)));
    cfg.set("device_id", Value(std::string(vuziru_test::DEVICE)));
    cfg.set("cache_dir", Value((folder.path() / "cache").string()));
    // Revision 4 of this page is the base_revision that the first write after it must carry. The
    // page is HTML inside a JSON text, hence the escaping.
    script("page", {{200, R"({"code": 0, "revision": 4, "stdout": ")" + escaped(PAGE) + "\"}"}});
  }
  // Replaces whatever was left of the op's earlier script, so a test can change the server's
  // behaviour midway.
  void script(const std::string& op, std::deque<std::pair<int, std::string>> answers) {
    m_scripts[op] = std::move(answers);
  }
  // The callbacks hold this World's address, so it must stay in place as long as the bridge is
  // used. Another call would destroy the bridge that earlier references point to.
  bridge::Bridge& make() {
    m_bridge = std::make_unique<bridge::Bridge>(
        cfg,
        bridge::Remote{[this](const Object&, const Object& body) { return answer(body); },
                       [this](const Object&) {
                         // Counted before the failure is thrown, so a refresh that breaks is
                         // counted too.
                         ++refreshes;
                         if (is_refresh_broken) throw std::runtime_error("offline");
                       }},
        [this] { return now; });
    return *m_bridge;
  }
  // A head that passes the checks as it stands: the expected host, no origin, X-Talvonix "1" and
  // the same user. The length is left out, since a GET needs none; post fills it in.
  static bridge::Head head(std::string target) {
    return {std::move(target), std::string(bridge::HOST), std::nullopt, std::string("1"), std::nullopt, true};
  }
  bridge::Answer post(const std::string& target, const std::string& body) {
    bridge::Head h = head(target);
    // The length is in bytes, not characters, which differ as soon as a body holds Cyrillic text.
    h.content_length = std::to_string(body.size());
    return m_bridge->post(h, [&](std::size_t n) { return body.substr(0, n); });
  }
  // Serves the page and gives its key.
  std::string page_key() {
    const auto a = m_bridge->get(head("/"));
    EXPECT_EQ(a.status, 200) << a.body;
    // The marker has 18 characters and the opening quote is one more, so the key begins 19 past
    // the find; it is 64 characters long.
    const auto start = a.body.find("/*PAGE-KEY-START*/\"") + 19;
    return a.body.substr(start, 64);
  }
  std::vector<Object> sent(const std::string& op) const {
    std::vector<Object> out;
    for (const auto& b : bodies) {
      // The copies keep the order of sending, so front is the oldest request of the op and back
      // the latest.
      if (b.find("op")->as_string() == op) out.push_back(b);
    }
    return out;
  }

  platform_test::TempFolder folder;
  Object cfg;
  std::vector<Object> bodies;
  int refreshes = 0;
  bool is_refresh_broken = false;
  double now = 1000.0;

 private:
  static std::string escaped(std::string_view text) {
    const std::string json = base::json::dump(Value(text));
    // Drops the quotes that dump puts around a text, so the rest can be set into a larger JSON
    // literal: a"b is dumped as "a\"b" and leaves a\"b.
    return json.substr(1, json.size() - 2);
  }
  Object answer(const Object& body) {
    bodies.push_back(body);
    // An op that no test has scripted gets an empty queue here and fails like a server that gave
    // no answer.
    auto& script = m_scripts[body.find("op")->as_string()];
    if (script.empty()) throw std::runtime_error("no script");
    // The pair is copied, because pop_front below would destroy what a reference points to.
    const auto [status, text] = script.front();
    // The last answer stays and serves all later requests; the ones before it are used once. With
    // a 502, a 0 and a 200 scripted, a fourth request would get the 200 again.
    if (script.size() > 1) script.pop_front();
    if (status == 0) throw std::runtime_error("timed out");
    if (status != 200) throw vuziru::state::ApiError(status, base::json::parse(text));
    return object_of(text);
  }
  std::map<std::string, std::deque<std::pair<int, std::string>>> m_scripts;
  std::unique_ptr<bridge::Bridge> m_bridge;
};

TEST(EditorBridge, RefusesForeignRequestsBeforeAnyWork) {
  World w;
  auto& b = w.make();
  const std::string key = w.page_key();
  // The key is a valid one, so a refusal below can only come from the head.
  const std::string body = R"({"key": ")" + key + "\"}";
  struct Case {
    const char* what;
    std::optional<std::string> host, origin, x_talvonix;
    bool is_same_user;
    int want;
  };
  const std::string host(bridge::HOST), own(bridge::ADDRESS);
  const Case cases[] = {
      {"localhost", "localhost:18887", std::nullopt, "1", true, 403},
      {"no host", std::nullopt, std::nullopt, "1", true, 403},
      {"origin null", host, "null", "1", true, 403},
      {"foreign origin", host, "http://evil.example", "1", true, 403},
      {"another user", host, own, "1", false, 403},
      {"no X-Talvonix", host, own, std::nullopt, true, 403},
      {"X-Talvonix 2", host, own, "2", true, 403},
      {"own origin", host, own, "1", true, 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case changes the head in one respect from what is accepted, and the last row, with the
    // bridge's own origin, shows that the rest of the head is good.
    bridge::Head h{"/talvonix/cloud", c.host, c.origin, c.x_talvonix, std::to_string(body.size()), c.is_same_user};
    bool was_read = false;
    const auto a = b.post(h, [&](std::size_t n) {
      was_read = true;
      return body.substr(0, n);
    });
    EXPECT_EQ(a.status, c.want);
    EXPECT_EQ(was_read, c.want == 200);  // a refused POST's body is never read
    EXPECT_EQ(a.body, c.want == 200 ? R"({"linked": false})" : R"({"error": "origin"})");
    // The two cases that differ in X-Talvonix are left out of the GET check.
    if (c.x_talvonix == "1") {
      h.content_length.reset();
      EXPECT_EQ(b.get(h).status, c.want == 200 ? 404 : 403);  // a GET of that path is not found
    }
  }
  // The one page request is that of page_key; none of the cases led to another.
  EXPECT_EQ(w.sent("page").size(), 1u);
}

TEST(EditorBridge, HoldsBodiesToTheirSizeAndShape) {
  World w;
  auto& b = w.make();
  const std::string key = w.page_key();
  const std::string small = R"({"key": ")" + key + "\"}";
  struct Case {
    const char* what;
    std::optional<std::string> length;
    std::string body;
    int want;
    std::string answer;
  };
  // JSON allows blanks at its end, so the padded bodies differ in size alone: 299999 bytes pass
  // and 300000 do not. The length " 1_0 " counts as 10, which gets past the size check and reads
  // only the first ten bytes; the JSON broken off there gives the 503. In "cut short" the reader
  // returns five bytes fewer than announced, yet the object is whole and is accepted.
  const Case cases[] = {
      {"no length", std::nullopt, small, 400, R"({"error": "size"})"},
      {"zero", "0", small, 400, R"({"error": "size"})"},
      {"negative", "-5", small, 400, R"({"error": "size"})"},
      {"at the limit", "300000", small + std::string(300000 - small.size(), ' '), 400, R"({"error": "size"})"},
      {"one below", "299999", small + std::string(299999 - small.size(), ' '), 200, R"({"linked": false})"},
      {"as int() reads it", " 1_0 ", small.substr(0, 10), 503, std::string(NOT_CONFIRMED)},
      {"no number", "ten", small, 503, std::string(NOT_CONFIRMED)},
      {"a list", "2", "[]", 503, std::string(NOT_CONFIRMED)},
      {"cut short", std::to_string(small.size() + 5), small, 200, R"({"linked": false})"},
      {"not UTF-8", "12", "{\"key\": \"\xff\"}", 503, std::string(NOT_CONFIRMED)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    bridge::Head h = World::head("/talvonix/sync");
    h.content_length = c.length;
    const auto a = b.post(h, [&](std::size_t n) { return c.body.substr(0, n); });
    EXPECT_EQ(a.status, c.want);
    EXPECT_EQ(a.body, c.answer);
    EXPECT_EQ(a.content_type, "application/json");
  }
}

TEST(EditorBridge, ServesThePageWithANewKeyBetweenItsMarkers) {
  World w;
  auto& b = w.make();
  const auto a = b.get(World::head("/maps.html"));
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.content_type, "text/html; charset=utf-8");
  // Seven characters of the marker's end and the opening quote make the 8.
  const std::string key = a.body.substr(a.body.find("START*/") + 8, 64);
  EXPECT_EQ(a.body, "<script>const KEY = /*PAGE-KEY-START*/\"" + key + "\"/*PAGE-KEY-END*/;</script>ёж");
  EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos);
  // Serving the page again gives a key of its own; the two pages do not share one.
  EXPECT_NE(w.page_key(), key);
  const auto page = w.sent("page")[0];
  // The order of members is checked as well as their values, so a reordering of the request fails
  // here.
  EXPECT_EQ(page.key_at(0), "op");
  EXPECT_EQ(page.key_at(1), "assistant");
  EXPECT_EQ(*page.find("assistant"), Value("codex"));
  EXPECT_EQ(*page.find("session"), Value(b.session()));
  EXPECT_EQ(b.session().size(), 8u + 32u);
  EXPECT_EQ(b.session().rfind("browser-", 0), 0u);

  struct Case {
    const char* target;
    int want;
    std::string answer;
  };
  // The server's code is not passed on: the answer keeps write and gains talvonix and experiment.
  w.script("capabilities", {{200, R"({"write": true, "code": 0})"}});
  // A query is not stripped from the target, so "/?x=1" is not the page.
  const Case cases[] = {
      {"/?x=1", 404, R"({"error": "not-found"})"},
      {"/maps", 404, R"({"error": "not-found"})"},
      {"/talvonix", 200, R"({"talvonix": 1, "write": true, "experiment": true})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    const auto got = b.get(World::head(c.target));
    EXPECT_EQ(got.status, c.want);
    EXPECT_EQ(got.body, c.answer);
  }

  // The server's failures, each turned into the page's own answer.
  const std::pair<std::pair<int, std::string>, std::pair<int, std::string>> failures[] = {
      {{200, R"({"revision": 5, "stdout": "/*PAGE-KEY-START*/ no end"})"},
       {503, R"({"error": "server-unavailable", "write": false})"}},
      {{200, R"({"revision": 5})"}, {503, R"({"error": "server-unavailable", "write": false})"}},
      {{0, ""}, {503, R"({"error": "server-unavailable", "write": false})"}},
      {{401, R"({"error": "login_required"})"},
       {401, R"({"error": "HTTP 401: login_required", "code": "login_required", "write": false})"}},
      {{500, R"({})"}, {500, R"({"error": "HTTP 500: unknown", "code": null, "write": false})"}},
  };
  // A page without its end marker or without stdout counts as no page at all and gives the same
  // 503 as a lost answer. An error the server did state keeps its status, with its code copied, or
  // null where it named none.
  for (const auto& [server, want] : failures) {
    SCOPED_TRACE(server.second);
    w.script("page", {server});
    const auto got = b.get(World::head("/"));
    EXPECT_EQ(got.status, want.first);
    EXPECT_EQ(got.body, want.second);
  }
}

TEST(EditorBridge, KeepsAtMostAHundredPagesAndSweepsOldOnesWhenAPageIsServed) {
  World w;
  auto& b = w.make();
  // Tells whether a key is still known: 200 if it is, 403 if it was dropped.
  const auto cloud = [&](const std::string& key) {
    return w.post("/talvonix/cloud", R"({"key": ")" + key + "\"}").status;
  };
  const std::string first = w.page_key();
  // Makes the first page older than the rest, so it is plainly the one to go when the limit is
  // reached.
  w.now += 10;
  std::vector<std::string> keys;
  // With the first page these 99 make exactly a hundred, and the first key still works.
  for (int i = 0; i < 99; ++i) keys.push_back(w.page_key());
  EXPECT_EQ(cloud(first), 200);
  keys.push_back(w.page_key());  // the 101st pushes the oldest out
  EXPECT_EQ(cloud(first), 403);
  EXPECT_EQ(w.post("/talvonix/cloud", R"({"key": ")" + first + "\"}").body, R"({"error": "unknown-page"})");
  EXPECT_EQ(cloud(keys[0]), 200);

  // Past the hour a key still works until the next page is served.
  w.now += 3601;
  EXPECT_EQ(cloud(keys[0]), 200);
  const std::string fresh = w.page_key();
  // These pages were served at 1010 and the clock now stands at 4611, which is 3601 s later. The
  // post made with keys[0] just before did not renew it.
  EXPECT_EQ(cloud(keys[0]), 403);
  EXPECT_EQ(cloud(keys.back()), 403);
  EXPECT_EQ(cloud(fresh), 200);

  // The key is looked up before the path.
  EXPECT_EQ(w.post("/talvonix/create", R"({"key": "nope"})").status, 403);
  // A known key on a path the bridge does not offer gets past the lookup and is refused for the
  // path, with 400 instead of 403.
  const auto other = w.post("/talvonix/create", R"({"key": ")" + fresh + "\"}");
  EXPECT_EQ(other.status, 400);
  EXPECT_EQ(other.body, ONLY_TEXT);
  EXPECT_EQ(w.post("/talvonix/activity", R"({"key": ")" + fresh + "\"}").body, R"({"changes": []})");
  (void)b;
}

TEST(EditorBridge, ReadsARecordsHistory) {
  World w;
  w.make();
  const std::string key = w.page_key();
  // The server's stdout is itself JSON in a text, which the bridge has to parse. This single
  // answer serves all the cases.
  w.script("map", {{200, R"({"code": 0, "stdout": "{\"entry\": {\"at\": 12}, \"items\": [1]}"})"}});
  struct Case {
    std::string line;
    Value args;
    std::string answer;
  };
  const Case cases[] = {
      {"", base::json::parse(R"(["history", "F1"])"), R"({"history": {"entry": {"at": 12}, "items": [1]}})"},
      {R"(, "line": 0)", base::json::parse(R"(["history", "F1"])"),
       R"({"history": {"entry": {"at": 12}, "items": [1]}})"},
      {R"(, "line": 12)", base::json::parse(R"(["history", "F1", "12"])"), R"({"entry": {"at": 12}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const auto a = w.post("/talvonix/history", R"({"key": ")" + key + R"(", "map": "fact", "id": "F1")" + c.line + "}");
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.body, c.answer);
    const auto sent = w.sent("map").back();
    EXPECT_EQ(*sent.find("args"), c.args);
    EXPECT_EQ(*sent.find("map"), Value("fact"));
  }
  EXPECT_EQ(w.refreshes, 0);  // a read refreshes nothing
}

TEST(EditorBridge, JournalsEachWriteOnceAndAnswersARepeatFromTheJournal) {
  World w;
  w.make();
  const std::string key = w.page_key();
  w.script("edit", {{200, R"({"code": 0, "revision": 5, "stdout": "{\"ok\": \"ёж\"}"})"}});
  const std::string edit =
      R"({"key": ")" + key + R"(", "map": "fact", "id": "F1", "before": "a", "text": "b", "file": "x"})";
  const std::string reordered =
      R"({"text": "b", "file": "x", "id": "F1", "before": "a", "map": "fact", "key": ")" + key + "\"}";
  auto a = w.post("/talvonix/edit", edit);
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, R"({"ok": "ёж"})");
  ASSERT_EQ(w.sent("edit").size(), 1u);
  const Object sent = w.sent("edit")[0];
  // The list is complete and in order: the page's key and the extra "file" are not sent on, and
  // "text" travels inside "changes".
  std::vector<std::string> names;
  for (const auto& [name, value] : sent) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"op", "assistant", "session", "request_id", "changes", "before", "map",
                                             "id", "base_revision"}));
  EXPECT_EQ(*sent.find("changes"), base::json::parse(R"({"text": "b"})"));
  // The revision the page was served with.
  EXPECT_EQ(*sent.find("base_revision"), Value(4));
  EXPECT_EQ(w.refreshes, 1);
  // The same body in another order: the same request, answered from the journal.
  a = w.post("/talvonix/edit", reordered);
  // The count of one edit below shows that the order of members plays no part in recognising a
  // repeat.
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(w.sent("edit").size(), 1u);

  // The page's revision follows the answers: the next write starts from 5.
  w.script("add-record", {{409, R"({"error": "conflict"})"}});
  const std::string add =
      R"({"key": ")" + key + R"(", "map": "plan", "id": "P1", "where": "after", "name": "n", "desc": "d"})";
  a = w.post("/talvonix/add", add);
  EXPECT_EQ(a.status, 409);
  EXPECT_EQ(a.body, R"({"error": "HTTP 409: conflict", "code": "conflict"})");
  const Object added = w.sent("add-record")[0];
  EXPECT_EQ(*added.find("base_revision"), Value(5));
  EXPECT_EQ(*added.find("where"), Value("after"));
  a = w.post("/talvonix/add", add);
  EXPECT_EQ(a.status, 400);
  EXPECT_EQ(a.body, R"({"error": "HTTP 409: conflict"})");
  EXPECT_EQ(w.sent("add-record").size(), 1u);

  // A server error or no answer leaves the entry open: the repeat sends the same request id.
  w.script("remove-record",
           {{502, R"({"error": "bad-gateway"})"}, {0, ""}, {200, R"({"code": 0, "revision": 6, "stdout": "{}"})"}});
  const std::string remove = R"({"key": ")" + key + R"(", "map": "plan", "id": "P1"})";
  // Three identical posts use up the three answers in turn, each reaching the server because the
  // one before it settled nothing.
  a = w.post("/talvonix/remove", remove);
  EXPECT_EQ(a.status, 502);
  EXPECT_EQ(a.body, R"({"error": "HTTP 502: bad-gateway", "code": "bad-gateway"})");
  a = w.post("/talvonix/remove", remove);
  EXPECT_EQ(a.status, 503);
  EXPECT_EQ(a.body, NOT_CONFIRMED);
  w.is_refresh_broken = true;
  a = w.post("/talvonix/remove", remove);
  EXPECT_EQ(a.status, 200);  // a refresh that fails changes nothing for the browser
  EXPECT_EQ(a.body, "{}");
  const auto removes = w.sent("remove-record");
  ASSERT_EQ(removes.size(), 3u);
  // The first and the last attempt carry one id, although a 502 and a lost answer lie between
  // them.
  EXPECT_EQ(*removes[0].find("request_id"), *removes[2].find("request_id"));
  EXPECT_EQ(*removes[0].find("op"), Value("remove-record"));

  // A write missing a field it needs is not sent.
  a = w.post("/talvonix/edit", R"({"key": ")" + key + R"(", "map": "fact", "id": "F2", "text": "b"})");
  EXPECT_EQ(a.status, 503);
  EXPECT_EQ(w.sent("edit").size(), 1u);
}

// A lone surrogate has no UTF-8, over which a write is signed: such a text is refused before
// anything is journalled or sent, wherever it stands in the body.
TEST(EditorBridge, ATextThatIsNoUnicodeIsRefusedBeforeAnythingIsSent) {
  World w;
  w.make();
  const std::string key = w.page_key();
  w.script("edit", {{200, R"({"code": 0, "revision": 5, "stdout": "{}"})"}});
  // The raw literals keep the backslashes, so the surrogates reach the bridge as JSON escapes: a
  // high one inside a text, a low one alone, and a high one in a member's name.
  for (const std::string& odd : {std::string(R"("text": "a\ud800b")"), std::string(R"("text": "\udfff")"),
                                 std::string(R"("\ud83d": "x", "text": "b")")}) {
    SCOPED_TRACE(odd);
    const auto a =
        w.post("/talvonix/edit", R"({"key": ")" + key + R"(", "map": "fact", "id": "F1", "before": "a", )" + odd + "}");
    // The status is 400 and not the 503 of an unconfirmed write, as nothing went out that could be
    // confirmed.
    EXPECT_EQ(a.status, 400);
    EXPECT_NE(a.body.find("Unicode"), std::string::npos) << a.body;
  }
  EXPECT_TRUE(w.sent("edit").empty());
  // A pair of surrogates is one character, and goes out.
  const auto a =
      w.post("/talvonix/edit",
             R"({"key": ")" + key + R"(", "map": "fact", "id": "F1", "before": "a", "text": "\ud83d\ude00"})");
  EXPECT_EQ(a.status, 200) << a.body;
  ASSERT_EQ(w.sent("edit").size(), 1u);
  // The pair d83d and de00 stands for U+1F600: 0x10000 + 0x3d * 0x400 + 0x200.
  EXPECT_EQ(*w.sent("edit")[0].find("changes"), base::json::parse(R"({"text": "😀"})"));
}

// An edit whose answer was lost, a second edit of the same record answered, then the first edit
// sent again through the same page: the page's earlier request must not go out again (the server
// would give its stored answer, a value since replaced). Held back while it is open; once it is
// answered, the same body is a change of its own, sent under a new request id.
TEST(EditorBridge, AnEditSentAgainAfterALaterWriteIsNeverAnsweredWithTheEarlierAnswer) {
  World w;
  w.make();
  const std::string key = w.page_key();
  // Only the text varies, so two calls with "30" post the very same body.
  const auto edit = [&](const std::string& text) {
    return w.post("/talvonix/edit",
                  R"({"key": ")" + key + R"(", "map": "fact", "id": "F1", "before": "a", "text": ")" + text + "\"}");
  };
  w.script("edit", {{0, ""},
                    {200, R"({"code": 0, "revision": 6, "stdout": "{\"saved\": 45}"})"},
                    {200, R"({"code": 0, "revision": 7, "stdout": "{\"saved\": 30}"})"}});
  EXPECT_EQ(edit("30").status, 503);
  // World recorded the request although its answer was lost, which is how the test learns its id.
  const std::string lost = w.sent("edit")[0].find("request_id")->as_string();
  auto a = edit("45");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, R"({"saved": 45})");

  a = edit("30");
  EXPECT_EQ(a.status, 409);
  EXPECT_EQ(a.body, R"({"error": "Прежний запрос )" + lost +
                        R"( с тем же изменением не завершён, а после него отправлялись другие изменения карт. )"
                        R"(Завершите его: talvonix --retry )" +
                        lost + R"(, затем повторите изменение."})");
  // The count is still two, so the 409 came from the bridge itself and the held-back edit was not
  // sent.
  EXPECT_EQ(w.sent("edit").size(), 2u);

  // Settled (here as --retry would: its answer stored), the same body is a new write.
  vuziru::state::finish(w.cfg, w.sent("edit")[0], object_of(R"({"code": 0, "revision": 5, "stdout": "{}"})"));
  a = edit("30");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, R"({"saved": 30})");
  const auto edits = w.sent("edit");
  ASSERT_EQ(edits.size(), 3u);
  EXPECT_NE(*edits[2].find("request_id"), Value(lost));
  EXPECT_NE(*edits[2].find("request_id"), *edits[1].find("request_id"));
  // The base is 6, from the answer to "45"; the revision 5 stored by finish does not take the page
  // back.
  EXPECT_EQ(*edits[2].find("base_revision"), Value(6));
  // A plain repeat with nothing written since is still the same request, from the journal.
  a = edit("30");
  EXPECT_EQ(a.status, 200);
  // The count stays at three because the last write through this page was this same body.
  EXPECT_EQ(w.sent("edit").size(), 3u);
}

}  // namespace
