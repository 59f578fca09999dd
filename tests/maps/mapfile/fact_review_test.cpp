/*
 * Checks the review stamp that a map record carries in fact_review: its fingerprint, its state and
 * the messages about its faults. A context built from the whole map gives the records by number
 * and their storage neighbours, and the fingerprint and state of a record are judged against it.
 * The helpers write stamps with a placeholder sha and then replace it by the current fingerprint,
 * so a case can be up to date without a hard-coded hash. A context has to be built after the map
 * was changed, as it describes the map it was given.
 */
#include "maps/mapfile/fact_review.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "maps/mapfile/mapdata.hpp"

namespace {

using base::json::Value;
namespace fr = maps::mapfile::fact_review;

// An event must have this form to pass; the shape test below shows "ABC" being refused.
constexpr const char* EVENT = "0123456789abcdef0123456789abcdef";

// The record `id` of `map`, found by walking.
Value* record_of(Value& map, std::string_view id) {
  maps::mapfile::mapdata::Walk walk(map);
  while (const Value* node = walk.next()) {
    const std::string* have = node->string_at("id");
    // The cast is sound because the caller's map is not const and the walk hands out its own
    // nodes. For a duplicated number this returns the first record, while the context keeps the
    // last, so the cases given to freshened() use unique ids.
    if (have && *have == id) return const_cast<Value*>(node);
  }
  return nullptr;
}

// `map` with the stamp of `id` given the record's current fingerprint where its sha says
// "FRESH".
Value freshened(std::string_view json, std::string_view id) {
  Value map = base::json::parse(json);
  Value* record = record_of(map, id);
  Value* stamp = record ? record->find(fr::FIELD) : nullptr;
  // Only the placeholder is replaced. A missing or null stamp, or one with a sha of its own such
  // as 64 zeros, stays as the case wrote it.
  if (stamp && stamp->is_object() && stamp->string_at("sha") && *stamp->string_at("sha") == "FRESH") {
    // Hashing while the stamp still says "FRESH" is fine, since the stamp does not enter the
    // fingerprint.
    const std::string sha = fr::fingerprint(*record, fr::context(map));
    stamp->set("sha", sha);
  }
  return map;
}

std::string stamp(std::string_view deps, std::string_view sha = "FRESH") {
  // deps goes in as raw JSON and must be a complete value such as {}, while sha is put between
  // quotes here.
  return std::string(R"({"event":")") + EVENT + R"(","sha":")" + std::string(sha) +
         R"(","source":"log","why":"read it","dependencies":)" + std::string(deps) + "}";
}

TEST(FactReview, FingerprintMatchesPythonAndIgnoresSkippedMembers) {
  // Expected values from python3: sha256 of json.dumps({"record": ..., "neighbours": ...},
  // sort_keys=True, separators=(",", ":")).
  const Value map = base::json::parse(R"({"children":[
      {"id":"F1","name":"store db","type":"storage","writers":["F2"],"readers":[],"date_touched":"x","children":[]},
      {"id":"F2","name":"writer","note":"\u00e9"},
      {"id":"F3","name":"alone","open":true,"fact_review":{}}]})");
  const fr::Context ctx = fr::context(map);
  // F2 names no other record, yet F1 lists it as a writer, so the content of F1 is part of this
  // hash too.
  EXPECT_EQ(fr::fingerprint(*ctx.records.at("F2"), ctx),
            "2825088b9a5d5c657d404cac7fde405e44dce0f06448e818a4a21a17a7e6f556");
  EXPECT_EQ(fr::fingerprint(*ctx.records.at("F1"), ctx),
            "5a3e90b83c7da811c6a20f9e453f6bdc87190acf4f8f8b40362dacf94eb8cf1d");
  EXPECT_EQ(fr::fingerprint(*ctx.records.at("F3"), ctx),
            "df97932bc1bbdfcae965b77fecee8a56f22b0bcfbc06b1de78faec77616b8966");

  // A storage neighbour's content counts; a skipped member of the record does not.
  Value changed = map;
  // F1 is the storage side of the link, so its new name must alter the fingerprint of F2. F3 has
  // no link to either record and must keep its value.
  record_of(changed, "F1")->set("name", "store");
  record_of(changed, "F2")->set("date_touched", "later");
  const fr::Context after = fr::context(changed);
  EXPECT_NE(fr::fingerprint(*after.records.at("F2"), after), fr::fingerprint(*ctx.records.at("F2"), ctx));
  EXPECT_EQ(fr::fingerprint(*after.records.at("F3"), after), fr::fingerprint(*ctx.records.at("F3"), ctx));
}

TEST(FactReview, StatesOfStamps) {
  struct Case {
    const char* name;
    std::string map;
    const char* id;
    const char* want;
  };
  // Both prefixes are unfinished JSON: a case adds the stamp and closes the record, the list and
  // the root with "}]}". The storage prefix also brings the record F2 that writers can point to.
  const std::string ordinary = R"({"children":[{"id":"F1","name":"a","fact_review":)";
  const std::string storage = R"({"children":[{"id":"F2","name":"w"},{"id":"F1","name":"db","type":"storage",)";
  // For a storage record the stamp must agree with the lists: "none" needs an empty list,
  // "checked" a filled one whose records exist, and "unknown" gives "partial". An old sha is
  // judged before the dependencies of an ordinary record, so the same wrong dependencies give
  // "invalid" when fresh and "stale" when not. The sixth member is inserted at position 1, right
  // behind the opening brace.
  const Case cases[] = {
      {"no stamp", R"({"children":[{"id":"F1"}]})", "F1", "unreviewed"},
      {"null stamp", ordinary + "null}]}", "F1", "invalid"},
      {"fresh", ordinary + stamp("{}") + "}]}", "F1", "reviewed"},
      {"stale", ordinary + stamp("{}", std::string(64, '0')) + "}]}", "F1", "stale"},
      {"not a fact number", R"({"children":[{"id":"F012","name":"a","fact_review":)" + stamp("{}") + "}]}", "F012",
       "invalid"},
      {"task number", R"({"children":[{"id":"P3","fact_review":)" + stamp("{}") + "}]}", "P3", "invalid"},
      {"sixth member", ordinary + stamp("{}").insert(1, R"("x":1,)") + "}]}", "F1", "invalid"},
      {"ordinary with storage deps, fresh", ordinary + stamp(R"({"writers":"none","readers":"none"})") + "}]}", "F1",
       "invalid"},
      {"ordinary with storage deps, stale",
       ordinary + stamp(R"({"writers":"none","readers":"none"})", std::string(64, 'a')) + "}]}", "F1", "stale"},
      {"storage none but a writer",
       storage + R"("writers":["F2"],"fact_review":)" + stamp(R"({"writers":"none","readers":"none"})") + "}]}", "F1",
       "invalid"},
      {"storage checked but empty",
       storage + R"("writers":[],"fact_review":)" + stamp(R"({"writers":"checked","readers":"none"})") + "}]}", "F1",
       "invalid"},
      {"storage unknown",
       storage + R"("writers":["F2"],"fact_review":)" + stamp(R"({"writers":"unknown","readers":"none"})") + "}]}",
       "F1", "partial"},
      {"storage checked",
       storage + R"("writers":["F2"],"fact_review":)" + stamp(R"({"writers":"checked","readers":"none"})") + "}]}",
       "F1", "reviewed"},
      {"storage names a missing record",
       storage + R"("writers":["F99"],"fact_review":)" + stamp(R"({"writers":"checked","readers":"none"})") + "}]}",
       "F1", "invalid"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Value map = freshened(c.map, c.id);
    const fr::Context ctx = fr::context(map);
    // record_of() needs a map it may change, so the record comes from a copy while the context
    // stays that of the const original.
    Value copy = map;
    EXPECT_EQ(fr::state(*record_of(copy, c.id), ctx), c.want);
  }
}

TEST(FactReview, ShapeAndBindingMessages) {
  const Value lacking = base::json::parse(R"({"id":"F1","fact_review":{"event":"ABC","sha":"x","source":" \t",
      "dependencies":{"writers":"maybe","readers":"none"}}})");
  // All faults are collected instead of stopping at the first, and comparing vectors fixes their
  // order. A source of only a space and a tab counts as empty, like the why that is absent.
  EXPECT_EQ(
      fr::shape_errors(lacking, fr::Binding::loose),
      (std::vector<std::string>{
          "F1: fact_review needs event, sha, source, why, dependencies only",
          "F1: fact_review source must name evidence / explain the review",
          "F1: fact_review why must name evidence / explain the review", "F1: fact_review sha has an invalid format",
          "F1: fact_review event has an invalid format", "F1: fact_review writers must be checked, none or unknown"}));
  // A record without an id is named "?" in its messages.
  EXPECT_EQ(fr::shape_errors(base::json::parse(R"({"fact_review":[]})")),
            (std::vector<std::string>{"?: fact_review must be an object"}));
  // This stamp has other faults as well, whose messages come earlier, so only the last one is
  // compared.
  EXPECT_EQ(
      fr::shape_errors(base::json::parse(R"({"id":"F1","fact_review":{"dependencies":{"writers":"none"}}})")).back(),
      "F1: fact_review dependencies must describe writers/readers for a storage, {} otherwise");

  const Value map = base::json::parse(R"({"children":[
      {"id":"F1","type":"storage","writers":["F2","F99",7],"readers":"F2"},
      {"id":"F2","readers":["F1"],"children":[{"id":"F3","writers":[1]}]}]})");
  const fr::Context ctx = fr::context(map);
  // Each bad entry of writers gets a message of its own, with strings quoted and numbers bare; F2
  // exists and gets none. A readers value that is not a list gives one message for the whole
  // member.
  EXPECT_EQ(fr::binding_errors(*ctx.records.at("F1"), ctx),
            (std::vector<std::string>{"F1: writers refers to a missing/invalid record: 'F99'",
                                      "F1: writers refers to a missing/invalid record: 7",
                                      "F1: readers must be a list of existing record IDs"}));
  EXPECT_EQ(fr::binding_errors(*ctx.records.at("F2"), ctx),
            (std::vector<std::string>{"F2: writers/readers belong only to storage records; clear them explicitly or "
                                      "keep type=storage"}));
  EXPECT_EQ(fr::arrow_errors(map).size(), 2u);  // F2 and its child F3
  // Links count in both directions: F1 names F2, so each is a neighbour of the other. The missing
  // F99 stays in the set, while the number 7 is left out.
  EXPECT_EQ(ctx.neighbours.at("F2"), (std::set<std::string>{"F1"}));
  EXPECT_EQ(ctx.neighbours.at("F1"), (std::set<std::string>{"F2", "F99"}));
}

TEST(FactReview, LaterDuplicateNumberIsTheOneTheContextKnows) {
  const Value map = base::json::parse(R"({"children":[{"id":"F1","name":"first"},{"id":"F1","name":"second"}]})");
  EXPECT_EQ(*fr::context(map).records.at("F1")->string_at("name"), "second");
}

}  // namespace
