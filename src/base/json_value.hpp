// base/json_value.hpp
//
// The one in-memory form of a JSON document, shaped so that what Python's json module reads
// and writes survives a round trip through us: objects keep insertion order, integers of any
// size stay exact, booleans are never numbers, and strings are WTF-8 bytes so that a lone
// surrogate escape such as "\ud800" is kept (as the generalized UTF-8 bytes ED A0 80).
// A value is 16 bytes whatever its kind: texts, arrays and objects live on the heap (the empty
// ones nowhere), so that a document of many tiny values costs a small multiple of its size.
// Reading text lives in base/json_reader.hpp, writing it in base/json_writer.hpp.
#pragma once
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace base::json {

// Base of every error this module throws.
class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A typed accessor (as_string(), set(), ...) met a value of another type, or as_int64() met an
// integer outside the int64 range. The JSON counterpart of Python's TypeError on a bad subscript.
class TypeError : public Error {
 public:
  using Error::Error;
};

enum class Kind : std::uint8_t { null, boolean, integer, floating, string, array, object };

class Value;
struct Member;
using Array = std::vector<Value>;

// An object: members in insertion order. Lookups scan while the object is small and use a hash
// index once it has more than a handful of keys, so a hostile document with 10^6 keys costs
// linear time, not quadratic. The hash is seeded per process against crafted collisions.
class Object {
 public:
  Object() noexcept;
  Object(const Object& other);
  Object(Object&& other) noexcept;
  Object& operator=(const Object& other);
  Object& operator=(Object&& other) noexcept;
  ~Object();
  // Takes `members` in their order; a repeated key keeps its first place and the last value,
  // as if each were set() in turn.
  explicit Object(std::vector<Member> members);

  std::size_t size() const noexcept;
  bool empty() const noexcept;
  void reserve(std::size_t count);

  // The value stored under `key`, or nullptr.
  const Value* find(std::string_view key) const noexcept;
  Value* find(std::string_view key) noexcept;
  bool contains(std::string_view key) const noexcept;

  // Stores `value` under `key`. A key already present keeps its place and takes the new value
  // (Python's dict assignment). Returns the stored value.
  Value& set(std::string key, Value value);
  // Removes the member under `key`, keeping the others in order (Python's dict.pop); gives
  // whether there was one.
  bool erase(std::string_view key);

  // Members in insertion order. Keys are read-only (they are what the index is built on);
  // reach a value mutably through value_at() or find().
  const Member* begin() const noexcept;
  const Member* end() const noexcept;
  const std::string& key_at(std::size_t i) const;  // std::out_of_range past the end
  const Value& value_at(std::size_t i) const;
  Value& value_at(std::size_t i);

  // Python dict equality: the same keys with equal values, in any order.
  friend bool operator==(const Object& a, const Object& b) noexcept;

 private:
  struct Index;
  std::size_t find_slot(std::string_view key) const noexcept;  // index into m_members or npos
  void index_member(std::size_t i);
  bool has_distinct_keys();  // and builds the index when the object is large

  std::vector<Member> m_members;
  std::unique_ptr<Index> m_index;  // present once the object has grown past the scan limit
};

// One JSON value. Copies are deep; moves are cheap (no allocation) and leave null behind. A
// text, array or object is held through a pointer that stays null while it is empty; its
// accessors hide that (a const one gives a shared empty value, a mutable one makes it).
class Value {
 public:
  Value() noexcept : m_int(0), m_tag(Tag::null) {}
  Value(std::nullptr_t) noexcept : m_int(0), m_tag(Tag::null) {}
  Value(bool b) noexcept : m_int(0), m_tag(Tag::boolean) { m_bool = b; }
  // Any integer type but bool and char; an unsigned value above INT64_MAX is kept as digit text.
  template <std::integral T>
  requires(!std::same_as<T, bool> && !std::same_as<T, char>) Value(T n) {
    if constexpr (std::is_signed_v<T>) {
      init_int(static_cast<std::int64_t>(n));
    } else {
      init_uint(static_cast<std::uint64_t>(n));
    }
  }
  Value(double d) noexcept : m_float(d), m_tag(Tag::floating) {}
  Value(std::string s) : m_string(s.empty() ? nullptr : new std::string(std::move(s))), m_tag(Tag::string) {}
  Value(std::string_view s) : m_string(s.empty() ? nullptr : new std::string(s)), m_tag(Tag::string) {}
  Value(const char* s) : Value(std::string_view(s)) {}
  Value(Array a);
  Value(Object o);

  Value(const Value& other);
  Value(Value&& other) noexcept { construct_from(std::move(other)); }
  Value& operator=(const Value& other);
  Value& operator=(Value&& other) noexcept {
    // Nothing owned here, so `other` cannot live inside this value: the common, cheap case.
    if (m_tag < Tag::big_int && this != &other) {
      construct_from(std::move(other));
      return *this;
    }
    return move_assign_owning(std::move(other));
  }
  ~Value() {
    if (m_tag >= Tag::big_int) destroy();
  }

  static Value object() { return Value(Object()); }
  static Value array() { return Value(Array()); }
  // An integer from decimal text ("-123", "1" followed by 40 zeros): optional '-', then digits
  // without leading zeros (a lone "0" is fine). Throws Error on any other text.
  static Value integer(std::string_view decimal_text);

  Kind kind() const noexcept;
  bool is_null() const noexcept { return m_tag == Tag::null; }
  bool is_bool() const noexcept { return m_tag == Tag::boolean; }
  bool is_int() const noexcept { return m_tag == Tag::int64 || m_tag == Tag::big_int; }
  bool is_float() const noexcept { return m_tag == Tag::floating; }
  bool is_number() const noexcept { return is_int() || is_float(); }  // never a boolean
  bool is_string() const noexcept { return m_tag == Tag::string; }
  bool is_array() const noexcept { return m_tag == Tag::array; }
  bool is_object() const noexcept { return m_tag == Tag::object; }
  // An integer whose value fits std::int64_t.
  bool fits_int64() const noexcept { return m_tag == Tag::int64; }

  // Each throws TypeError when the value is of another kind.
  bool as_bool() const;
  std::int64_t as_int64() const;  // also TypeError for an integer outside int64
  std::string int_text() const;   // an integer's decimal text, any size ("-0" is never produced)
  double as_float() const;        // floating only
  double as_number() const;       // integer or floating; a huge integer rounds as float(int)
                                  // would, but gives inf where Python raises OverflowError
  const std::string& as_string() const;
  std::string& as_string();
  const Array& as_array() const;
  Array& as_array();
  const Object& as_object() const;
  Object& as_object();

  // Lookups on an object that answer nullptr / nullopt when this is not an object, the key is
  // missing, or the member has another type.
  const Value* find(std::string_view key) const noexcept;
  Value* find(std::string_view key) noexcept;
  const std::string* string_at(std::string_view key) const noexcept;
  const Array* array_at(std::string_view key) const noexcept;
  const Value* object_at(std::string_view key) const noexcept;              // the member, being an object
  std::optional<std::int64_t> int_at(std::string_view key) const noexcept;  // fits int64
  std::optional<bool> bool_at(std::string_view key) const noexcept;

  // Builders; TypeError when this is not an object / array.
  Value& set(std::string key, Value value);  // see Object::set
  Value& push_back(Value value);
  std::size_t size() const;  // members of an object or elements of an array

  // Structural and type-strict, unlike Python: 1 != 1.0 and true != 1 (Python says equal).
  // Objects compare as Python dicts (order ignored), arrays element by element, floats by
  // value except that NaN equals NaN, so that a value always equals its copy; 0.0 == -0.0.
  friend bool operator==(const Value& a, const Value& b) noexcept;

 private:
  // Tags at or above big_int own memory; the destructor tests that with one compare.
  enum class Tag : std::uint8_t { null, boolean, int64, floating, big_int, string, array, object };

  void init_int(std::int64_t n) noexcept {
    m_int = n;
    m_tag = Tag::int64;
  }
  void init_uint(std::uint64_t n);
  void destroy() noexcept;
  Value& move_assign_owning(Value&& other) noexcept;
  // Moves `other` into storage that holds no live member and leaves `other` null, so that
  // the many moved-from values a parse leaves behind cost nothing to destroy.
  void construct_from(Value&& other) noexcept;
  [[noreturn]] void type_error(const char* wanted) const;

  union {
    bool m_bool;
    std::int64_t m_int;
    double m_float;
    std::string* m_string;  // Tag::string (null: ""), or Tag::big_int holding canonical decimal text
    Array* m_array;         // null: []
    Object* m_object;       // null: {}
  };
  Tag m_tag;
};
static_assert(sizeof(Value) == 16);

// Python's bool() of the value it parses into: null, false, 0, 0.0 and empty strings, arrays
// and objects are false, everything else true.
bool truthy(const Value& value) noexcept;
// The same for a value that may be missing, as find() gives it: false for nullptr.
bool truthy(const Value* value) noexcept;

// The text of the member `key` when it is a string; "" when it is missing or of another type.
std::string string_or_empty(const Object& object, std::string_view key);
// The same on a value, also "" when the value is no object.
std::string string_or_empty(const Value& value, std::string_view key);
// The text of `value` when it is a string; "" for nullptr and for any other type.
std::string string_or_empty(const Value* value);

struct Member {
  std::string key;
  Value value;
};

inline void Value::construct_from(Value&& other) noexcept {
  // Every member of the union is at most the 8 bytes of m_int: taking them all moves any kind,
  // owned pointers included.
  std::memcpy(static_cast<void*>(&m_int), static_cast<const void*>(&other.m_int), sizeof m_int);
  m_tag = other.m_tag;
  other.m_tag = Tag::null;
}

inline std::size_t Object::size() const noexcept { return m_members.size(); }
inline bool Object::empty() const noexcept { return m_members.empty(); }
inline const Member* Object::begin() const noexcept { return m_members.data(); }
inline const Member* Object::end() const noexcept { return m_members.data() + m_members.size(); }

}  // namespace base::json
