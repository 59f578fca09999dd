#include "account/connection/rules.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "account/cipher/cipher.hpp"
#include "account/connection/fake_account.hpp"
#include "account/connection/pro_files.hpp"
#include "account/connection/rules_key.hpp"
#include "base/errors.hpp"
#include "base/json.hpp"
#include "core/config/lang.hpp"
#include "platform/clock.hpp"
#include "platform/files.hpp"
#include "platform/sys.hpp"
#include "support/failing_call.hpp"
#include "support/temp_folder.hpp"

namespace {

namespace rules = account::connection::rules;
namespace cipher = account::cipher;
using account_test::FakeAccount;
using base::json::Object;
using base::json::Value;

Value parse(std::string_view text) { return base::json::parse(text); }

// A `sig` already present is replaced, so a changed document can be passed in again.
Value signed_doc(Value doc) { return account_test::signed_rules(std::move(doc)); }

// The texts cover a string, a list and an object, and `extra` adds a fraction and an escaped
// surrogate pair, so the signed bytes have to handle all of them. Ed25519 signatures are
// deterministic: two calls with the same arguments give equal documents, which the fetch tests use
// when they compare the stored pack with a newly built one.
Value good_doc(std::string version = "2026.12-a", std::string issued = "2026-12-01T10:00:00Z") {
  Value doc = parse(R"({"v": 1, "kind": "rules", "key_id": "test-rules-1", "texts": {"plan.manifest": "План",
                       "plan.manifest.en": "Plan", "write_routes.en": ["a", "b"], "unknown": {"k": "v"}},
                       "extra": [1, 2.5, "\ud83d\ude00"]})");
  // Both members must be set before signing, since the signature covers them.
  doc.set("rules_version", Value(version));
  doc.set("issued_at", Value(issued));
  return signed_doc(std::move(doc));
}

// Gives the word of the failed check, or an empty text when verify accepts the document. Another
// type of exception is not caught and fails the test.
std::string reason(const Value& doc) {
  try {
    rules::verify(doc);
  } catch (const rules::Invalid& e) {
    return e.what();
  }
  return "";
}

// `doc` with member `name` set to `value` (removed when `value` is none), signed again when
// `resign` says so.
Value changed(Value doc, const std::string& name, std::optional<Value> value, bool resign) {
  if (value) {
    doc.set(name, *value);
  } else {
    doc.as_object().erase(name);
  }
  // Without a new signature the old one stays in place and no longer fits the content. With one,
  // the document gets past the signature and shows what the other checks say.
  return resign ? signed_doc(std::move(doc)) : doc;
}

TEST(RulesVerify, GivesTheReasonOfTheFirstFailingCheck) {
  const Value good = good_doc();
  struct Case {
    std::string label;
    Value doc;
    std::string want;
  };
  const std::string long80(80, 'x');
  // Each of these letters takes two bytes in UTF-8, so the text has 80 letters but 160 bytes. That
  // it passes shows that the limit of 80 counts characters.
  std::string cyrillic80;
  for (int i = 0; i < 80; ++i) cyrillic80 += "ж";
  // The cases fix the order of the checks: object with a text `sig`, then `v`, `kind`, `key_id`,
  // the signature, and last the shape of the remaining members. So a numeric `sig` gives "shape"
  // although `v` and `kind` are wrong too, while an over-long version under a wrong signature
  // gives "signature". A signature of 64 bytes is 88 base64 characters ending in two padding
  // signs, so cutting it to 86 removes just the padding.
  const Case cases[] = {
      {"good", good, ""},
      {"not an object", parse("[1]"), "shape"},
      {"sig a number, all else wrong too", parse(R"({"sig": 5, "v": 2, "kind": "x", "key_id": []})"), "shape"},
      {"no v", changed(good, "v", std::nullopt, true), "version"},
      {"v 2", changed(good, "v", Value(2), true), "version"},
      {"v true", changed(good, "v", Value(true), true), "version"},
      {"kind other", changed(good, "kind", Value("rule"), true), "kind"},
      {"no key_id", changed(good, "key_id", std::nullopt, true), "key"},
      {"key_id a list", changed(good, "key_id", parse(R"(["test-rules-1"])"), true), "key"},
      {"key_id unknown", changed(good, "key_id", Value("other-1"), true), "key"},
      {"member changed", changed(good, "rules_version", Value("2026.12-b"), false), "signature"},
      {"member added", changed(good, "new", Value(0), false), "signature"},
      {"unknown member removed", changed(good, "extra", std::nullopt, false), "signature"},
      {"padding removed", changed(good, "sig", Value(good.find("sig")->as_string().substr(0, 86)), false), "signature"},
      {"sig outside the alphabet", changed(good, "sig", Value("*" + good.find("sig")->as_string().substr(1)), false),
       "signature"},
      {"wrong sig and over-long version",
       changed(changed(good, "rules_version", Value(long80 + "x"), false), "sig",
               Value(cipher::_b64(std::string(64, 'a'))), false),
       "signature"},
      {"version of 80", changed(good, "rules_version", Value(long80), true), ""},
      {"version of 80 letters outside ASCII", changed(good, "rules_version", Value(cyrillic80), true), ""},
      {"version of 81", changed(good, "rules_version", Value(long80 + "x"), true), "shape"},
      {"version of blanks", changed(good, "rules_version", Value("   "), true), "shape"},
      {"version a number", changed(good, "rules_version", Value(3), true), "shape"},
      {"issued with an offset", changed(good, "issued_at", Value("2026-12-01T13:00:00+03:00"), true), ""},
      {"issued without offset", changed(good, "issued_at", Value("2026-12-01T10:00:00"), true), "shape"},
      {"issued a date alone", changed(good, "issued_at", Value("2026-12-01"), true), "shape"},
      {"no issued_at", changed(good, "issued_at", std::nullopt, true), "shape"},
      {"texts empty", changed(good, "texts", Value::object(), true), "shape"},
      {"texts a list", changed(good, "texts", parse(R"(["a"])"), true), "shape"},
      {"text list with a number", changed(good, "texts", parse(R"({"a": ["x", 1]})"), true), "shape"},
      {"text object holding a list", changed(good, "texts", parse(R"({"a": {"k": ["x"]}})"), true), "shape"},
      {"text a number", changed(good, "texts", parse(R"({"a": 1})"), true), "shape"},
      {"empty text, list and object", changed(good, "texts", parse(R"({"a": "", "b": [], "c": {}})"), true), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(reason(c.doc), c.want);
  }
}

TEST(RulesVerify, OrderAndWhiteSpaceOfAStoredCopyDoNotMatter) {
  const Value good = good_doc();
  // Indenting and sorting change the bytes of the file but not the canonical bytes that were
  // signed, so a copy read back from disk must still verify.
  base::json::DumpOptions indented;
  indented.indent = 3;
  indented.sort_keys = true;
  const Value reread = parse(base::json::dump(good, indented));
  EXPECT_EQ(reason(reread), "");
  // The same members, written in reverse order.
  Object reversed;
  // The index is unsigned, so it is compared before it is lowered: with three members the body
  // sees 2, 1 and 0, and the loop ends without using a wrapped value.
  for (std::size_t i = good.as_object().size(); i-- > 0;) {
    reversed.set(good.as_object().key_at(i), good.as_object().value_at(i));
  }
  EXPECT_EQ(reason(Value(reversed)), "");
  // Since verify hands back a reference to its argument, the caller has to keep the document alive
  // while using the result.
  EXPECT_EQ(&rules::verify(good), &good);  // the same value, not a copy
}

TEST(RulesTime, ZuluAndAnOffsetNameTheSameInstant) {
  // 13:00 at three hours ahead of UTC is 10:00 UTC. The next line shows that fractions of a second
  // count in the comparison.
  EXPECT_EQ(rules::parse_time(Value("2026-12-01T10:00:00Z")), rules::parse_time(Value("2026-12-01T13:00:00+03:00")));
  EXPECT_LT(rules::parse_time(Value("2026-12-01T09:59:59.5Z")), rules::parse_time(Value("2026-12-01T10:00:00Z")));
  // A time must carry both a clock time and an offset; a missing offset is an error and is not
  // read as UTC or local time.
  for (const Value& bad : {Value(""), Value(5), Value("2026-12-01"), Value("2026-12-01T10:00"), Value("soon")}) {
    EXPECT_THROW(rules::parse_time(bad), base::ValueError) << base::json::dump(bad);
  }
}

TEST(RulesNames, FullNamesPairsAndBuiltinTexts) {
  EXPECT_EQ(rules::NAMES[0], "plan.manifest");
  EXPECT_EQ(rules::NAMES[1], "plan.manifest.en");
  EXPECT_EQ(rules::NAMES[7], "rebuild_rules.en");
  // Russian uses the bare name and English adds ".en". Without a language argument the one last
  // given to lang::set decides.
  EXPECT_EQ(rules::named("write_routes", "ru"), "write_routes");
  EXPECT_EQ(rules::named("write_routes", "en"), "write_routes.en");
  core::config::lang::set("ru");
  EXPECT_EQ(rules::named("write_routes"), "write_routes");
  core::config::lang::set("en");
  EXPECT_EQ(rules::named("write_routes"), "write_routes.en");

  // A pair is an object with exactly the members "en" and "ru", in either order; one missing or
  // one more makes it an ordinary value.
  EXPECT_TRUE(rules::is_pair(parse(R"({"ru": "a", "en": "b"})")));
  EXPECT_FALSE(rules::is_pair(parse(R"({"en": "b"})")));
  EXPECT_FALSE(rules::is_pair(parse(R"({"en": "b", "ru": "a", "de": "c"})")));
  EXPECT_FALSE(rules::is_pair(parse(R"(["en", "ru"])")));

  rules::set_provider({});
  EXPECT_THROW(rules::builtin(), rules::ProviderMissing);
  // Four constants become eight names. A pair is split, its "ru" side under the bare name and its
  // "en" side under the ".en" name; a constant that is no pair, like the list here, is entered
  // under both names.
  rules::set_provider([] {
    return rules::BuiltinConstants{parse(R"({"en": "Plan", "ru": "План"})"), parse(R"(["one"])"), Value("routes"),
                                   parse(R"({"en": ["e"], "ru": ["р"]})")};
  });
  auto table = rules::builtin();
  ASSERT_EQ(table.size(), 8u);
  EXPECT_EQ(table["plan.manifest"], Value("План"));
  EXPECT_EQ(table["plan.manifest.en"], Value("Plan"));
  EXPECT_EQ(table["fact.manifest"], parse(R"(["one"])"));
  EXPECT_EQ(table["fact.manifest.en"], parse(R"(["one"])"));
  EXPECT_EQ(table["rebuild_rules"], parse(R"(["р"])"));
  table["fact.manifest"].push_back(Value("changed"));  // a copy: the other name and the next call keep theirs
  EXPECT_EQ(table["fact.manifest.en"], parse(R"(["one"])"));
  EXPECT_EQ(rules::builtin()["fact.manifest"], parse(R"(["one"])"));
  // The provider outlives the test, so it is taken out again for tests that expect none.
  rules::set_provider({});
}

TEST(RulesChoice, ThePacksTextCountsOnlyInTheBuiltinKind) {
  rules::State cur;
  cur.source = "server";
  cur.version = "v7";
  // "d" has a text for each language and "c" only a bare one, so the cases can tell a lookup by
  // language from a lookup by plain name.
  cur.texts = parse(R"({"a": ["list"], "b": null, "c": "pack c", "d.en": "pack d en", "d": "pack d ru",
                        "e": {"k": "v"}})");
  struct Case {
    std::string name;
    Value fallback;
    std::string language;
    Value want;
    std::string source;
  };
  // The kind of the fallback decides. For a plain fallback the name is looked up as it stands, so
  // "c" is found in English without "c.en". For a pair the language picks the name in the pack as
  // well as the side of the fallback: "d" in English reads "d.en", and "z", absent from the pack,
  // gives the "ru" side. Two objects are of one kind even when their members differ.
  const Case cases[] = {
      {"a", Value("built a"), "en", Value("built a"), "built-in"},  // a list never stands for a text
      {"b", Value("built b"), "en", Value("built b"), "built-in"},  // null is no text
      {"c", Value("built c"), "en", Value("pack c"), "server"},
      {"e", parse(R"({"x": "y"})"), "en", parse(R"({"k": "v"})"), "server"},
      {"missing", Value("m"), "en", Value("m"), "built-in"},
      {"d", parse(R"({"en": "built en", "ru": "built ru"})"), "en", Value("pack d en"), "server"},
      {"d", parse(R"({"en": "built en", "ru": "built ru"})"), "ru", Value("pack d ru"), "server"},
      {"z", parse(R"({"en": "built en", "ru": "built ru"})"), "ru", Value("built ru"), "built-in"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + " " + c.language);
    core::config::lang::set(c.language);
    const auto [value, source] = rules::chosen(cur, c.name, c.fallback);
    EXPECT_EQ(value, c.want);
    EXPECT_EQ(source, c.source);
  }
  // The last case leaves Russian set, and the language would carry over into later tests.
  core::config::lang::set("en");
  EXPECT_EQ(rules::version_of(cur, "server"), "v7");
  // The version follows the source of the text: a built-in text is not labelled v7 although a pack
  // with that version is present.
  EXPECT_EQ(rules::version_of(cur, "built-in"), "built-in");
}

// A data folder with the account server stand-in and the session of this computer.
class RulesFetch : public testing::Test {
 protected:
  RulesFetch() {
    cfg.data_dir = (home.path() / "data").string();
    cfg.language = "en";
    // The time of the last request survives from test to test; without this reset an unforced
    // fetch could be refused because of an earlier test.
    rules::_reset_asked_at();
    // The handler reads the members on each request, so a test can change `status` and `answer`
    // between fetches without registering a route again. A set `on_rules` takes over the whole
    // answer.
    site.get("/v1/rules", [this](const httplib::Request& request, httplib::Response& response) {
      if (on_rules) return on_rules(request, response);
      response.status = status;
      response.set_content(answer, "application/json");
    });
    site.start();
  }
  ~RulesFetch() override { rules::set_provider({}); }

  // An empty token writes a well-formed session that still does not count as signed in.
  void sign_in(std::string token = "tok") {
    Object session;
    session.set("server", Value(site.address()));
    session.set("token", Value(std::move(token)));
    session.set("account_id", Value("acc"));
    session.set("device_id", Value("dev"));
    account::connection::pro::_write(cfg, "session.json", Value(session));
  }
  // Puts a pack in place without fetch and therefore without its checks. Its age is the file's
  // modification time, which has to be set after the write because writing renews it.
  void keep(const Value& doc, double age_seconds = 60) {
    account::connection::pro::_write(cfg, rules::PACK, doc);
    // The file clock counts nanoseconds: the default age of 60 s becomes 60,000,000,000 taken off
    // the present time.
    const auto at = platform::wall_ns() - static_cast<std::int64_t>(age_seconds * 1e9);
    platform::set_times(rules::_path(cfg), at, at);
  }
  std::int64_t mtime() const { return platform::file_info(rules::_path(cfg)).mtime_ns; }
  std::string kept_text() const { return platform_test::read_text(rules::_path(cfg)); }
  std::size_t asked() const { return site.seen().size(); }
  // Goes past both the rate limit and the freshness of the kept pack, so calls in quick succession
  // each reach the server if the session allows it.
  bool forced() { return rules::fetch(cfg, {}, rules::EVERY, rules::Force::yes); }

  platform_test::TempFolder home;
  core::config::Config cfg;
  FakeAccount site;
  int status = 200;
  std::string answer = "{}";
  httplib::Server::Handler on_rules;
};

TEST_F(RulesFetch, StoresAGoodPackAndSendsTheKeptVersion) {
  sign_in();
  answer = base::json::dump(good_doc("v 1/2"));
  EXPECT_TRUE(forced());
  ASSERT_TRUE(rules::kept(cfg));
  // The whole document is kept, members unknown to the program included, because the signature
  // covers them too.
  EXPECT_EQ(*rules::kept(cfg), good_doc("v 1/2"));
  // The pack is readable and writable by its owner only.
  EXPECT_EQ(platform::file_info(rules::_path(cfg)).mode, 0600u);
  ASSERT_EQ(asked(), 1u);
  EXPECT_EQ(site.seen()[0].header("Authorization"), "Bearer tok");
  EXPECT_EQ(site.seen()[0].header("Talvonix-Protocol"), "1");

  answer = base::json::dump(good_doc("v2", "2026-12-02T10:00:00Z"));
  EXPECT_TRUE(forced());
  ASSERT_EQ(asked(), 2u);
  // The kept label goes out percent-encoded, the blank and the slash included.
  const auto raw = site.seen()[1];
  EXPECT_EQ(raw.query, "have=v 1/2");  // as the server decodes it
  EXPECT_EQ(rules::kept(cfg)->find("rules_version")->as_string(), "v2");
}

TEST_F(RulesFetch, TheKeptVersionIsEncodedInThePath) {
  std::string target;
  // This handler runs ahead of the routes and sees the target before it is decoded. Returning
  // Unhandled lets the request go on to the normal route.
  site.server().set_pre_routing_handler([&target](const httplib::Request& request, httplib::Response&) {
    target = request.target;
    return httplib::Server::HandlerResponse::Unhandled;
  });
  sign_in();
  keep(good_doc("a b/c~ж"), rules::FRESH + 1);
  answer = R"({"unchanged": true})";
  EXPECT_FALSE(forced());
  // The blank and the slash are escaped, the tilde stays since it is an unreserved character, and
  // the Cyrillic letter goes out as its two UTF-8 bytes.
  EXPECT_EQ(target, "/v1/rules?have=a%20b%2Fc~%D0%B6");
}

TEST_F(RulesFetch, RefusedAnswersLeaveTheKeptFileAsItWas) {
  struct Case {
    std::string label;
    int status;
    std::function<std::string()> answer;
    // True when the answer renews the modification time, which makes the kept pack fresh again
    // without a change to its text.
    bool is_touched;
  };
  const Value kept_doc = good_doc("kept", "2026-12-01T10:00:00Z");
  Value bad_sig = good_doc("new", "2026-12-03T10:00:00Z");
  // Changed after signing, so the signature no longer fits.
  bad_sig.set("rules_version", Value("newer"));
  // None of these answers is stored, and they differ in whether they renew the file's time. The
  // older pack is well signed but issued one second before the kept one. The pack sent with status
  // 500 is good and newer, yet its body does not count. The last one is correctly signed and fails
  // on its kind.
  const Case cases[] = {
      {"bad signature", 200, [&] { return base::json::dump(bad_sig); }, false},
      {"older", 200, [] { return base::json::dump(good_doc("older", "2026-12-01T09:59:59Z")); }, false},
      {"error status", 500, [] { return base::json::dump(good_doc("new", "2026-12-09T10:00:00Z")); }, false},
      {"a list", 200, [] { return std::string("[1]"); }, true},
      {"unchanged", 200, [] { return std::string(R"({"unchanged": true})"); }, true},
      {"the same pack", 200, [&] { return base::json::dump(kept_doc); }, true},
      {"another kind", 200, [] { return base::json::dump(changed(good_doc(), "kind", Value("x"), true)); }, false},
  };
  sign_in();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Written anew for each case, since a touched file from the case before would hide a missing
    // or an unwanted touch.
    keep(kept_doc, 3600);
    const std::string before_text = kept_text();
    const auto before = mtime();
    status = c.status;
    answer = c.answer();
    EXPECT_FALSE(forced());
    EXPECT_EQ(kept_text(), before_text);
    if (c.is_touched) {
      // A touch moves the time from an hour ago to now, about 3600 s ahead. The bound of 3000 s
      // leaves room for clock differences and is far beyond what the unchanged file could show.
      EXPECT_GT(mtime(), before + 3000'000'000'000LL);
    } else {
      EXPECT_EQ(mtime(), before);
    }
  }
}

TEST_F(RulesFetch, AnEqualInstantWithAnotherSignatureIsStored) {
  sign_in();
  keep(good_doc("kept", "2026-12-01T10:00:00Z"));
  // 13:00+03:00 is the same instant as the kept pack's 10:00 UTC. Only an earlier instant is
  // refused, and the differing signature tells this pack from the kept one.
  answer = base::json::dump(good_doc("same time", "2026-12-01T13:00:00+03:00"));
  EXPECT_TRUE(forced());
  EXPECT_EQ(rules::kept(cfg)->find("rules_version")->as_string(), "same time");
}

TEST_F(RulesFetch, UnchangedWithoutAKeptPackChangesNothing) {
  sign_in();
  answer = R"({"unchanged": true})";
  EXPECT_FALSE(forced());
  // There is nothing to touch, and the answer must not leave an empty file behind.
  EXPECT_FALSE(std::filesystem::exists(rules::_path(cfg)));
}

TEST_F(RulesFetch, NoUsableSessionAsksNothing) {
  // The server would hand out a good pack, so each false below comes from the session: none at
  // all, a JSON text in place of an object, and an empty token.
  answer = base::json::dump(good_doc());
  EXPECT_FALSE(forced());  // no session.json
  account::connection::pro::_write(cfg, "session.json", Value("text"));
  EXPECT_FALSE(forced());
  sign_in("");
  EXPECT_FALSE(forced());
  EXPECT_EQ(asked(), 0u);
}

TEST_F(RulesFetch, UnforcedFetchesAreRateLimitedAndSkipAFreshPack) {
  answer = base::json::dump(good_doc());
  // The first unforced call passes the limit even without a session; the second does not.
  EXPECT_FALSE(rules::fetch(cfg, {}));
  sign_in();
  // Signing in does not help yet: the call above has already used up the interval, although it
  // sent nothing.
  EXPECT_FALSE(rules::fetch(cfg, {}));
  EXPECT_EQ(asked(), 0u);
  EXPECT_TRUE(forced());  // a forced one goes on
  EXPECT_EQ(asked(), 1u);
  // Clears the limit so that the next call can be stopped by nothing but the fresh pack.
  rules::_reset_asked_at();
  EXPECT_FALSE(rules::fetch(cfg, {}, 0));  // no limit, but the pack just stored is fresh
  EXPECT_EQ(asked(), 1u);

  // The 30 s keep the pack under the limit even if the test runs slowly.
  keep(good_doc(), rules::FRESH - 30);
  EXPECT_TRUE(rules::fresh(cfg));
  EXPECT_FALSE(rules::fetch(cfg, {}, 0));
  EXPECT_EQ(asked(), 1u);
  // An age of exactly FRESH is already too old, so this fetch does reach the server.
  keep(good_doc(), rules::FRESH);
  EXPECT_FALSE(rules::fresh(cfg));
  answer = R"({"unchanged": true})";
  EXPECT_FALSE(rules::fetch(cfg, {}, 0));
  EXPECT_EQ(asked(), 2u);
  EXPECT_TRUE(rules::fresh(cfg));  // confirmed: touched
}

TEST_F(RulesFetch, FreshnessBoundsAndTheFuture) {
  keep(good_doc(), 0);
  // The time is passed in as seconds, so the bounds can be tested around the file's own time
  // without waiting. Age 0 up to just under FRESH is fresh.
  const double written = static_cast<double>(mtime()) / 1e9;
  EXPECT_TRUE(rules::fresh(cfg, written + rules::FRESH - 1));
  EXPECT_FALSE(rules::fresh(cfg, written + rules::FRESH));
  EXPECT_FALSE(rules::fresh(cfg, written - 10));  // a modification time in the future
  platform_test::write_text(rules::_path(cfg), "{");
  EXPECT_FALSE(rules::fresh(cfg, written));
}

TEST_F(RulesFetch, AFailedWriteKeepsTheOldPackAndLeavesNoTemporaryFile) {
  sign_in();
  keep(good_doc("kept"), 3600);
  const std::string before = kept_text();
  answer = base::json::dump(good_doc("new", "2026-12-05T10:00:00Z"));
  for (const auto errnum : {ENOSPC, EIO}) {
    {
      // Each fault lasts as long as its object, hence the separate blocks: the first spoils
      // writing the new content, the second the rename that would put it in place.
      const support::FailingCall<platform::sys::write> fault(1, errnum);
      EXPECT_FALSE(forced());
    }
    {
      const support::FailingCall<platform::sys::rename> fault(1, errnum);
      EXPECT_FALSE(forced());
    }
  }
  EXPECT_EQ(kept_text(), before);
  // A failed rename comes after the temporary file was written, so fetch has to remove that file
  // itself.
  for (const auto& entry : std::filesystem::directory_iterator(account::connection::pro::folder(cfg))) {
    EXPECT_EQ(entry.path().string().find(".tmp"), std::string::npos) << entry.path();
  }
}

TEST_F(RulesFetch, AFetchThatRunsMakesASecondOneGiveFalseAtOnce) {
  sign_in();
  // Atomic because the server's thread and this one both use them. `is_inside` tells that the
  // first fetch has reached the server, and `may_answer` holds it there.
  std::atomic<bool> is_inside{false};
  std::atomic<bool> may_answer{false};
  on_rules = [&](const httplib::Request&, httplib::Response& response) {
    is_inside = true;
    while (!may_answer) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    response.set_content(base::json::dump(good_doc()), "application/json");
  };
  std::thread first([&] { EXPECT_TRUE(forced()); });
  while (!is_inside) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  // The answer is released only after this call, so a second fetch that waited for the first would
  // hang here.
  EXPECT_FALSE(forced());
  may_answer = true;
  // Must be joined before the flags and the handler's references to them go out of scope.
  first.join();
}

// The names of this process's threads, as tools that list them show them.
std::vector<std::string> thread_names() {
  std::vector<std::string> names;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    // On Linux `comm` holds the thread's name followed by a line feed and cuts names to 15
    // characters; "talvonix-rules" has 14 and appears whole.
    std::string name = platform_test::read_text(task.path() / "comm");
    if (!name.empty() && name.back() == '\n') name.pop_back();
    names.push_back(name);
  }
  return names;
}

TEST_F(RulesFetch, BehindFetchesOnANamedThreadAndReturnsAtOnce) {
  sign_in();
  std::atomic<bool> is_inside{false};
  std::atomic<bool> may_answer{false};
  std::vector<std::string> names;
  on_rules = [&](const httplib::Request&, httplib::Response& response) {
    is_inside = true;
    while (!may_answer) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    response.set_content(base::json::dump(good_doc()), "application/json");
  };
  rules::behind(cfg, {});
  while (!is_inside) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  // Taken while the server holds the answer back, so the fetching thread is certain to be alive.
  names = thread_names();
  EXPECT_NE(std::find(names.begin(), names.end(), "talvonix-rules"), names.end());
  EXPECT_FALSE(forced());  // one fetch at a time
  may_answer = true;
  // behind gives back nothing to join, so the result is awaited by looking for the stored pack, at
  // most 500 times 10 ms, that is about five seconds.
  for (int i = 0; i < 500 && !rules::kept(cfg); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(rules::kept(cfg));
}

TEST_F(RulesFetch, CurrentAndStatusFollowTheConnection) {
  rules::set_provider([] {
    return rules::BuiltinConstants{parse(R"({"en": "Plan", "ru": "План"})"), Value("fact"), parse(R"(["r"])"),
                                   Value("rules")};
  });
  keep(good_doc());
  EXPECT_EQ(rules::current(cfg).source, "built-in");  // a kept pack counts only while signed in
  sign_in("");
  EXPECT_EQ(rules::current(cfg).source, "built-in");
  sign_in();
  const auto cur = rules::current(cfg);
  EXPECT_EQ(cur.source, "server");
  EXPECT_EQ(cur.version, "2026.12-a");

  // Ask::no reports from the files alone, as the count of requests confirms.
  const Object answer_without_fetch = rules::status(cfg, {}, rules::Ask::no);
  EXPECT_EQ(asked(), 0u);
  // The pack brings "write_routes.en" but no "write_routes", so the two names come from different
  // sources. Its text "unknown" is not among the known names and is not listed.
  EXPECT_EQ(base::json::dump(Value(answer_without_fetch)),
            R"({"rules": "server", "rules_version": "2026.12-a", "issued_at": "2026-12-01T10:00:00Z", )"
            R"("connected": true, "renewed_now": false, "names": {"server": ["plan.manifest", "plan.manifest.en", )"
            R"("write_routes.en"], "built-in": ["fact.manifest", "fact.manifest.en", "rebuild_rules", )"
            R"("rebuild_rules.en", "write_routes"]}})");

  answer = base::json::dump(good_doc("v9", "2026-12-09T10:00:00Z"));
  // By default status asks the server, here although the kept pack is only about a minute old.
  const Object renewed = rules::status(cfg, {});
  EXPECT_EQ(asked(), 1u);
  EXPECT_EQ(*renewed.find("renewed_now"), Value(true));
  EXPECT_EQ(*renewed.find("rules_version"), Value("v9"));
}

TEST_F(RulesFetch, StatusFailsAfterItsFetchWhileNoBuiltinTextsAreInstalled) {
  sign_in();
  answer = base::json::dump(good_doc());
  // The fixture installs no provider, so the list of names cannot be built. The exception comes
  // after the new pack was stored and does not undo that.
  EXPECT_THROW(rules::status(cfg, {}), rules::ProviderMissing);
  EXPECT_TRUE(rules::kept(cfg));  // the fetch ran first
}

}  // namespace
