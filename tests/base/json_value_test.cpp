/*
 * Pins down how a JSON Value behaves: exact integers of any size, typed access, member order in
 * objects, equality, truthiness, and copies that do not share state. Values are built by
 * constructors, by Value::integer() from text, or by parse(), so some checks also depend on the
 * reader, and one compares the text that dump() writes. Each test makes its own values and shares
 * nothing with the others. The set and erase tests repeat with three sizes, so that small and
 * indexed objects must give the same answers.
 */
#include "base/json_value.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "base/json_reader.hpp"
#include "base/json_writer.hpp"

namespace base::json {
namespace {

// "k<i>"; built by appending, as GCC 12 gives a false -Wrestrict for "k" + std::string at -O3.
std::string numbered_key(int i) {
  std::string key = "k";
  key += std::to_string(i);
  return key;
}

TEST(JsonValue, IntegersStayExactAtAnySize) {
  struct Case {
    Value value;
    bool fits;
    std::string_view text;
  };
  // fits marks the int64 range, not the type: 9223372036854775808 is one above the int64 maximum,
  // so it is still an integer whose digits int_text() must give, while as_int64() must throw. The
  // text "-0" comes back as "0", since an integer has no negative zero.
  const Case cases[] = {
      {Value(std::numeric_limits<std::int64_t>::min()), true, "-9223372036854775808"},
      {Value(std::numeric_limits<std::int64_t>::max()), true, "9223372036854775807"},
      {Value(std::numeric_limits<std::uint64_t>::max()), false, "18446744073709551615"},
      {Value(static_cast<unsigned char>(200)), true, "200"},
      {Value::integer("-0"), true, "0"},
      {Value::integer("-9223372036854775808"), true, "-9223372036854775808"},
      {Value::integer("9223372036854775808"), false, "9223372036854775808"},
      {Value::integer("-123456789012345678901234567890"), false, "-123456789012345678901234567890"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_TRUE(c.value.is_int());
    EXPECT_EQ(c.value.fits_int64(), c.fits);
    EXPECT_EQ(c.value.int_text(), c.text);
    if (c.fits) {
      EXPECT_EQ(std::to_string(c.value.as_int64()), c.text);
    } else {
      EXPECT_THROW(c.value.as_int64(), TypeError);
    }
  }
  EXPECT_EQ(Value::integer("18446744073709551615"), Value(std::numeric_limits<std::uint64_t>::max()));
  // Only JSON's own integer spelling is accepted: no empty digits, leading zero, plus sign, space,
  // fraction, exponent or hex prefix. Each of these must throw instead of being read up to the
  // first odd character.
  for (std::string_view bad : {"", "-", "007", "-01", "1.0", "1e3", "+1", " 1", "0x10"}) {
    EXPECT_THROW(Value::integer(bad), Error) << bad;
  }
  EXPECT_EQ(Value::integer("-123456789012345678901234567890").as_number(), -1.2345678901234568e29);
  // A one and 400 zeros is beyond the largest double, about 1.8e308, so the conversion gives
  // infinity and does not throw.
  EXPECT_EQ(Value::integer("1" + std::string(400, '0')).as_number(), std::numeric_limits<double>::infinity());
}

TEST(JsonValue, TypedAccessorsAnswerMissingForAnotherType) {
  const Value v = parse(R"({"s": "x", "n": 7, "big": 99999999999999999999, "f": 7.0,
                            "b": true, "a": [1], "o": {"k": "v"}, "z": null})");
  EXPECT_EQ(*v.string_at("s"), "x");
  EXPECT_EQ(v.string_at("n"), nullptr);
  EXPECT_EQ(v.string_at("missing"), nullptr);
  EXPECT_EQ(v.int_at("n"), 7);
  EXPECT_EQ(v.int_at("big"), std::nullopt);  // exact, but not an int64
  EXPECT_EQ(v.int_at("f"), std::nullopt);    // 7.0 is a float
  EXPECT_EQ(v.int_at("b"), std::nullopt);    // booleans are never numbers
  EXPECT_EQ(v.bool_at("b"), true);
  EXPECT_EQ(v.bool_at("n"), std::nullopt);
  EXPECT_EQ(v.array_at("a")->size(), 1u);
  EXPECT_EQ(v.array_at("o"), nullptr);
  EXPECT_EQ(*v.object_at("o")->string_at("k"), "v");
  EXPECT_EQ(v.object_at("a"), nullptr);
  // A null member is present, unlike a missing one. The ASSERT stops the test here because the
  // next line follows the pointer.
  ASSERT_NE(v.find("z"), nullptr);
  EXPECT_TRUE(v.find("z")->is_null());
  EXPECT_EQ(v.find("s")->find("s"), nullptr);  // not an object

  const Value& b = *v.find("b");
  EXPECT_FALSE(b.is_number());
  EXPECT_FALSE(b.is_int());
  EXPECT_THROW(b.as_int64(), TypeError);
  EXPECT_THROW(b.as_number(), TypeError);
  // as_float() wants a float and refuses the integer 7, while as_number() takes both kinds and
  // gives 7.0.
  EXPECT_THROW(v.find("n")->as_float(), TypeError);
  EXPECT_EQ(v.find("n")->as_number(), 7.0);
  EXPECT_THROW(v.find("s")->as_array(), TypeError);
  EXPECT_THROW(v.find("a")->as_object(), TypeError);
  EXPECT_THROW(v.find("o")->as_string(), TypeError);
  EXPECT_THROW(v.find("z")->size(), TypeError);
  Value text("x");
  EXPECT_THROW(text.set("k", 1), TypeError);
  EXPECT_THROW(text.push_back(1), TypeError);
}

TEST(JsonValue, SetKeepsTheFirstPlaceAtEverySize) {
  // Below and above the size at which an object starts indexing its keys.
  for (int count : {3, 9, 1000}) {
    SCOPED_TRACE(count);
    Value v = Value::object();
    for (int i = 0; i < count; ++i) v.set(numbered_key(i), i);
    // Setting an existing key replaces the value where it stands; a new key goes to the end. With
    // count 3 the keys become k0, k1, k2, new, so the size is 4 and k1 is still at position 1.
    v.set("k1", "again");
    v.set("new", true);
    const Object& o = v.as_object();
    ASSERT_EQ(o.size(), static_cast<std::size_t>(count) + 1);
    EXPECT_EQ(o.key_at(1), "k1");
    EXPECT_EQ(o.value_at(1), Value("again"));
    EXPECT_EQ(o.key_at(o.size() - 1), "new");
    for (int i = 0; i < count; ++i) EXPECT_TRUE(o.contains(numbered_key(i)));
    EXPECT_FALSE(o.contains(numbered_key(count)));

    Value copy = v;  // lookups must work on the copy and not reach into the original
    copy.set("k0", "changed");
    *copy.find("k2") = "also";
    EXPECT_EQ(*copy.string_at("k0"), "changed");
    EXPECT_EQ(*copy.string_at("k2"), "also");
    EXPECT_EQ(v.int_at("k0"), 0);
    EXPECT_EQ(v.int_at("k2"), 2);
    // copy has changed since it was made, so the move must carry over both the new values and a
    // working key lookup.
    Value moved = std::move(copy);
    EXPECT_EQ(*moved.string_at("k2"), "also");
    EXPECT_EQ(moved.as_object().key_at(moved.size() - 1), "new");
  }
}

TEST(JsonValue, EraseKeepsTheOthersInOrderAtEverySize) {
  for (int count : {3, 9, 1000}) {
    SCOPED_TRACE(count);
    Value v = Value::object();
    for (int i = 0; i < count; ++i) v.set(numbered_key(i), i);
    // A reference into v: the later v.set() must be seen through it, so v is not reassigned in
    // between.
    Object& o = v.as_object();
    EXPECT_TRUE(o.erase("k1"));
    EXPECT_FALSE(o.erase("k1"));
    EXPECT_FALSE(o.erase("absent"));
    ASSERT_EQ(o.size(), static_cast<std::size_t>(count) - 1);
    EXPECT_EQ(o.key_at(0), "k0");
    EXPECT_EQ(o.key_at(1), "k2");
    EXPECT_FALSE(o.contains("k1"));
    // The keys after the removed one have moved down a place, k2 from 2 to 1, so an index that
    // kept old positions would answer with a neighbour's value.
    for (int i = 2; i < count; ++i) EXPECT_EQ(v.int_at(numbered_key(i)), i);
    v.set("k1", "back");  // a removed key comes back last
    EXPECT_EQ(o.key_at(o.size() - 1), "k1");
    EXPECT_EQ(*v.string_at("k1"), "back");
  }
}

TEST(JsonValue, EqualityIsStructuralAndTypeStrict) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    Value a, b;
    bool equal;
  };
  const Case cases[] = {
      {Value(1), Value(1.0), false},  // Python says equal; we keep the types apart
      {Value(true), Value(1), false},
      {Value(false), Value(0), false},
      {Value(nullptr), Value(false), false},
      {Value(0.0), Value(-0.0), true},
      {Value(nan), Value(nan), true},  // so that a value equals its copy
      {Value("1"), Value(1), false},
      {parse(R"({"a": 1, "b": [2]})"), parse(R"({"b": [2], "a": 1})"), true},  // like dicts
      {parse(R"({"a": 1})"), parse(R"({"a": 1, "b": 2})"), false},
      {parse(R"({"a": 1})"), parse(R"({"b": 1})"), false},
      {parse("[1, 2]"), parse("[2, 1]"), false},
      {parse("[[]]"), parse("[{}]"), false},
      {parse("123456789012345678901234567890"), Value::integer("123456789012345678901234567890"), true},
      {parse("123456789012345678901234567890"), parse("123456789012345678901234567891"), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.a == c.b, c.equal);
    // Asked both ways round, since a comparison that walks only one side's members could miss the
    // extra "b" in one direction.
    EXPECT_EQ(c.b == c.a, c.equal);
  }
}

TEST(JsonValue, AssignFromAPartOfItself) {
  Value v = parse(R"([{"inner": ["keep", "this"]}, 2])");
  // The source lives inside the array that v gives up here, so its content must be taken out
  // before the old array is freed; otherwise the assignment would read freed memory.
  v = std::move(v.as_array()[0]);
  EXPECT_EQ(v, parse(R"({"inner": ["keep", "this"]})"));
  v = *v.find("inner");  // a copy out of itself
  EXPECT_EQ(v, parse(R"(["keep", "this"])"));
}

// Empty texts, arrays and objects hold no storage: each way of reading, growing, copying and
// comparing one must still see an ordinary empty value.
TEST(JsonValue, EmptyTextsArraysAndObjectsActAsAnyOther) {
  Value doc = parse(R"({"s": "", "a": [], "o": {}})");
  EXPECT_EQ(*doc.string_at("s"), "");
  EXPECT_TRUE(doc.array_at("a")->empty());
  EXPECT_EQ(doc.object_at("o")->size(), 0U);
  EXPECT_EQ(doc.find("o")->find("x"), nullptr);
  EXPECT_EQ(doc, parse(R"({"o": {}, "a": [], "s": ""})"));
  EXPECT_NE(doc, parse(R"({"s": "", "a": [0], "o": {}})"));

  Value copy = doc;
  // These write through pointers into doc, so an empty value must get storage of its own when it
  // first grows, and copy must not notice.
  doc.find("s")->as_string() += "grown";
  doc.find("a")->push_back(1);
  doc.find("o")->set("k", true);
  EXPECT_EQ(doc, parse(R"({"s": "grown", "a": [1], "o": {"k": true}})"));
  EXPECT_EQ(copy, parse(R"({"s": "", "a": [], "o": {}})"));  // the copy kept its own empties
  EXPECT_EQ(dump(copy), R"({"s": "", "a": [], "o": {}})");

  Value moved = std::move(copy);
  // The moved-from Value must be null, a firmer promise than the unspecified state a standard
  // string leaves.
  EXPECT_TRUE(copy.is_null());
  EXPECT_EQ(moved.find("a")->size(), 0U);
  EXPECT_EQ(Value(std::string()), Value(""));
  EXPECT_EQ(Value(Array()).size(), 0U);
}

}  // namespace
}  // namespace base::json

namespace {

TEST(JsonTruthy, AsPythonsBool) {
  struct Case {
    const char* json;
    bool want;
  };
  const Case cases[] = {{"null", false}, {"false", false},       {"true", true},   {"0", false},
                        {"-0", false},   {"0.0", false},         {"1e-300", true}, {"123456789012345678901234", true},
                        {"\"\"", false}, {"\" \"", true},        {"[]", false},    {"[0]", true},
                        {"{}", false},   {"{\"a\":0}", true},    {"2", true},      {"-0.5", true},
                        {"\"0\"", true}, {"{\"a\": null}", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    const base::json::Value value = base::json::parse(c.json);
    EXPECT_EQ(base::json::truthy(value), c.want);
    // The pointer form must agree with the reference form whenever there is a value to look at.
    EXPECT_EQ(base::json::truthy(&value), c.want);
  }
  // A member that is not there, as find() answers it.
  EXPECT_FALSE(base::json::truthy(static_cast<const base::json::Value*>(nullptr)));
}

}  // namespace
