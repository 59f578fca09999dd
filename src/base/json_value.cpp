/*
 * Implements the in-memory JSON tree: a tagged value that owns its text, array or object through a
 * raw pointer, and an object kept as a member vector in insertion order. Small objects are
 * searched by scanning that vector; larger ones also carry a hash index of positions into it,
 * which must change in step with the vector. Lookups by key go through one slot search, and the
 * value-level helpers sit on top of it. Typed accessors test the tag before touching the union,
 * because the tag alone tells which union member is live. A null pointer under an owning tag
 * stands for the empty text, array or object, so code here goes through the accessors or tests for
 * null before following it.
 */
#include "base/json_value.hpp"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <random>

namespace base::json {

namespace {

// Objects up to this many members are searched by a scan; past it they get a hash index.
// Journal records have about five to fifteen keys, where comparing lengths first is cheaper
// than hashing.
constexpr std::size_t SCAN_LIMIT = 16;
// No member can sit at this position, so it can share the return type of a real position in
// find_slot().
constexpr std::size_t NOT_FOUND = static_cast<std::size_t>(-1);

// Multiplies to the full 128 bits and folds the upper half onto the lower, so high input bits also
// reach the low bits that pick a slot.
std::uint64_t mix(std::uint64_t a, std::uint64_t b) noexcept {
  const unsigned __int128 product = static_cast<unsigned __int128>(a) * b;
  return static_cast<std::uint64_t>(product) ^ static_cast<std::uint64_t>(product >> 64);
}

// A fixed hash function lets a crafted document put every key in one chain; a seed drawn once
// per process takes that away.
std::uint64_t hash_seed() noexcept {
  // A function-local static is initialised once even when several threads arrive together. The
  // seed must not change afterwards, since stored slots are compared with hashes computed later.
  static const std::uint64_t seed = [] {
    std::random_device device;
    return (static_cast<std::uint64_t>(device()) << 32) ^ device() ^ 0x9E3779B97F4A7C15ULL;
  }();
  return seed;
}

// Takes the key 16 bytes at a time, then a tail of 0 to 15 bytes. A 20-byte key goes through the
// loop once and leaves 4 bytes for the tail. Results depend on the process seed, so they must not
// be stored or compared across runs.
std::uint64_t hash_key(std::string_view key) noexcept {
  constexpr std::uint64_t K1 = 0xA0761D6478BD642FULL;
  constexpr std::uint64_t K2 = 0xE7037ED1A0B428DBULL;
  const char* p = key.data();
  std::size_t n = key.size();
  // The length goes into the starting state because the tail is padded with zero bytes: without
  // it, a key and the same key followed by a NUL byte would read the same words.
  std::uint64_t h = hash_seed() ^ (n * K1);
  while (n >= 16) {
    std::uint64_t a;
    std::uint64_t b;
    // memcpy reads the word without requiring the key's bytes to be aligned.
    std::memcpy(&a, p, 8);
    std::memcpy(&b, p + 8, 8);
    h = mix(a ^ K1 ^ h, b ^ K2);
    p += 16;
    n -= 16;
  }
  std::uint64_t a = 0;
  std::uint64_t b = 0;
  if (n > 8) {
    std::memcpy(&a, p, 8);
    std::memcpy(&b, p + 8, n - 8);
  } else {
    std::memcpy(&a, p, n);
  }
  return mix(mix(a ^ K1 ^ h, b ^ K2), K1 ^ h);
}

// Accepts "0", "-12" and also "-0"; refuses "", "-", "+1" and "007". Refusing leading zeros gives
// a number one spelling, which equality of big integers relies on.
bool is_canonical_integer(std::string_view text) noexcept {
  std::string_view digits = text;
  if (!digits.empty() && digits.front() == '-') digits.remove_prefix(1);
  if (digits.empty()) return false;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
  }
  return digits.size() == 1 || digits.front() != '0';
}

const char* kind_name(Kind kind) noexcept {
  switch (kind) {
    case Kind::null: return "null";
    case Kind::boolean: return "boolean";
    case Kind::integer: return "integer";
    case Kind::floating: return "float";
    case Kind::string: return "string";
    case Kind::array: return "array";
    case Kind::object: return "object";
  }
  return "?";
}

// What an empty text, array or object reads as: they hold no storage of their own.
const std::string& empty_string() noexcept {
  static const std::string empty;
  return empty;
}
const Array& empty_array() noexcept {
  static const Array empty;
  return empty;
}
const Object& empty_object() noexcept {
  static const Object empty;
  return empty;
}

}  // namespace

// ---- Object ---------------------------------------------------------------------------------

// Open addressing with linear probing. A slot holds the member's position + 1 in its low half
// (0 = empty) and the upper half of the key's hash, so most probes that miss never touch a key.
struct Object::Index {
  // The size is a power of two and mask is that size minus one, so `& mask` wraps a probe round
  // the table.
  std::vector<std::uint64_t> slots;
  std::size_t mask = 0;

  // Member 4 with hash 0xABCD123400000025 gives the slot 0xABCD123400000005. The + 1 keeps member
  // 0 distinct from an empty slot.
  static std::uint64_t slot_for(std::size_t member, std::uint64_t hash) noexcept {
    return (hash & 0xFFFFFFFF00000000ULL) | (static_cast<std::uint64_t>(member) + 1);
  }
  // Compares no keys, so the caller must know that the key is new. It also needs a free slot, or
  // the probe would never end.
  void place(std::size_t member, std::uint64_t hash) noexcept {
    std::size_t i = static_cast<std::size_t>(hash) & mask;
    while (slots[i] != 0) i = (i + 1) & mask;
    slots[i] = slot_for(member, hash);
  }
};

// These are defaulted here rather than in the header because destroying the unique_ptr needs the
// complete Index type.
Object::Object() noexcept = default;
Object::Object(Object&& other) noexcept = default;
Object& Object::operator=(Object&& other) noexcept = default;
Object::~Object() = default;

// The index holds positions, not pointers, so a plain copy of it fits the copied members without
// rehashing.
Object::Object(const Object& other)
    : m_members(other.m_members), m_index(other.m_index ? std::make_unique<Index>(*other.m_index) : nullptr) {}

// The usual case costs one pass that both checks the keys and builds the index. With twins, a:1,
// b:2, a:3 ends as a:3, b:2.
Object::Object(std::vector<Member> members) : m_members(std::move(members)) {
  if (has_distinct_keys()) return;
  // Twins are rare (a reader's last-wins rule); rebuild the slow way to place them right.
  std::vector<Member> given = std::move(m_members);
  // A moved-from vector is only promised to be valid, so it is emptied explicitly before set()
  // refills it.
  m_members.clear();
  m_index.reset();
  for (Member& m : given) set(std::move(m.key), std::move(m.value));
}

// Returns false at the first repeated key and leaves m_index as it was. On true, an object above
// the scan limit has its index installed, so the caller has nothing left to build.
bool Object::has_distinct_keys() {
  const std::size_t n = m_members.size();
  if (n <= SCAN_LIMIT) {
    // With at most 16 members this is at most 120 key comparisons, and nothing is allocated.
    for (std::size_t i = 1; i < n; ++i) {
      for (std::size_t j = 0; j < i; ++j) {
        if (m_members[i].key == m_members[j].key) return false;
      }
    }
    return true;
  }
  if (n > 0xFFFFFFFEULL) throw Error("JSON object has too many members");
  // Doubling until at least twice the member count keeps the table at most half full: 17 members
  // need 34 slots and get 64.
  std::size_t capacity = 16;
  while (capacity < n * 2) capacity *= 2;
  auto index = std::make_unique<Index>();
  index->slots.assign(capacity, 0);
  index->mask = capacity - 1;
  for (std::size_t m = 0; m < n; ++m) {
    const std::uint64_t hash = hash_key(m_members[m].key);
    const std::uint64_t tag = hash & 0xFFFFFFFF00000000ULL;
    std::size_t i = static_cast<std::size_t>(hash) & index->mask;
    for (; index->slots[i] != 0; i = (i + 1) & index->mask) {
      const std::uint64_t slot = index->slots[i];
      // Equal upper hash halves only suggest a match; different keys can share them, so the key
      // itself decides.
      if ((slot & 0xFFFFFFFF00000000ULL) == tag &&
          m_members[static_cast<std::size_t>(slot & 0xFFFFFFFFULL) - 1].key == m_members[m].key) {
        return false;
      }
    }
    index->slots[i] = Index::slot_for(m, hash);
  }
  m_index = std::move(index);
  return true;
}

Object& Object::operator=(const Object& other) {
  // The copy is complete before anything here is replaced, so a failed allocation leaves this
  // object unchanged.
  if (this != &other) *this = Object(other);
  return *this;
}

// Makes room for members only; the index still grows as members are added.
void Object::reserve(std::size_t count) { m_members.reserve(count); }

std::size_t Object::find_slot(std::string_view key) const noexcept {
  if (!m_index) {
    for (std::size_t i = 0; i < m_members.size(); ++i) {
      if (m_members[i].key == key) return i;
    }
    return NOT_FOUND;
  }
  const std::uint64_t hash = hash_key(key);
  const std::uint64_t tag = hash & 0xFFFFFFFF00000000ULL;
  // The loop has no bound of its own: it ends because the index is at most half full, so a probe
  // always reaches an empty slot.
  for (std::size_t i = static_cast<std::size_t>(hash) & m_index->mask;; i = (i + 1) & m_index->mask) {
    const std::uint64_t slot = m_index->slots[i];
    if (slot == 0) return NOT_FOUND;
    if ((slot & 0xFFFFFFFF00000000ULL) == tag) {
      const std::size_t member = static_cast<std::size_t>(slot & 0xFFFFFFFFULL) - 1;
      if (m_members[member].key == key) return member;
    }
  }
}

// Adds member `i` (just appended) to the index, creating or doubling the index as needed so
// that it stays at most half full.
void Object::index_member(std::size_t i) {
  // A position + 1 must fit the low 32 bits of a slot. The check comes before any change to the
  // index.
  if (m_members.size() > 0xFFFFFFFEULL) throw Error("JSON object has too many members");
  if (!m_index) {
    if (m_members.size() <= SCAN_LIMIT) return;
  } else if (m_members.size() * 2 <= m_index->slots.size()) {
    // The existing table still has room: one of 64 slots serves up to 32 members, and the 33rd
    // leads to a rebuild with 128.
    m_index->place(i, hash_key(m_members[i].key));
    return;
  }
  std::size_t capacity = 16;
  while (capacity < m_members.size() * 2) capacity *= 2;
  auto index = std::make_unique<Index>();
  index->slots.assign(capacity, 0);
  index->mask = capacity - 1;
  // The rebuild covers all members, the new one included, so `i` needs no separate step. The old
  // index stays in place until the new one is finished.
  for (std::size_t m = 0; m < m_members.size(); ++m) index->place(m, hash_key(m_members[m].key));
  m_index = std::move(index);
}

// The pointer leads into the member vector, so adding or erasing members can invalidate it.
const Value* Object::find(std::string_view key) const noexcept {
  const std::size_t i = find_slot(key);
  return i == NOT_FOUND ? nullptr : &m_members[i].value;
}

Value* Object::find(std::string_view key) noexcept {
  const std::size_t i = find_slot(key);
  return i == NOT_FOUND ? nullptr : &m_members[i].value;
}

bool Object::contains(std::string_view key) const noexcept { return find_slot(key) != NOT_FOUND; }

// When the key exists, only the value is replaced: position, stored key and index stay as they
// are. The returned reference lasts until the member vector next reallocates or shifts.
Value& Object::set(std::string key, Value value) {
  const std::size_t i = find_slot(key);
  if (i != NOT_FOUND) {
    m_members[i].value = std::move(value);
    return m_members[i].value;
  }
  m_members.push_back(Member{std::move(key), std::move(value)});
  try {
    index_member(m_members.size() - 1);
  } catch (...) {
    m_members.pop_back();  // keep members and index in step
    throw;
  }
  return m_members.back().value;
}

bool Object::erase(std::string_view key) {
  const std::size_t i = find_slot(key);
  if (i == NOT_FOUND) return false;
  m_members.erase(m_members.begin() + static_cast<std::ptrdiff_t>(i));
  if (m_index) {
    // Positions after `i` moved: index the members afresh (none while few enough to scan).
    m_index.reset();
    // With the index gone, this call rebuilds it for all members, so each erase from a large
    // object takes linear time. Going from 17 members to 16 leaves no index, and lookups scan
    // again.
    if (!m_members.empty()) index_member(m_members.size() - 1);
  }
  return true;
}

const std::string& Object::key_at(std::size_t i) const { return m_members.at(i).key; }
const Value& Object::value_at(std::size_t i) const { return m_members.at(i).value; }
Value& Object::value_at(std::size_t i) { return m_members.at(i).value; }

bool operator==(const Object& a, const Object& b) noexcept {
  if (a.size() != b.size()) return false;
  // Keys are distinct within an object, so equal sizes plus each key of `a` found in `b` means the
  // key sets are the same; no pass over `b` is needed.
  for (const Member& m : a) {
    const Value* other = b.find(m.key);
    if (other == nullptr || !(*other == m.value)) return false;
  }
  return true;
}

// ---- Value ----------------------------------------------------------------------------------

Value::Value(Array a) : m_array(a.empty() ? nullptr : new Array(std::move(a))), m_tag(Tag::array) {}
Value::Value(Object o) : m_object(o.empty() ? nullptr : new Object(std::move(o))), m_tag(Tag::object) {}

void Value::init_uint(std::uint64_t n) {
  // 9223372036854775807 is still stored as int64; 9223372036854775808 becomes digit text. Keeping
  // big_int for values outside int64 gives each integer a single representation, so operator== may
  // compare tags first.
  if (n <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    init_int(static_cast<std::int64_t>(n));
    return;
  }
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
  m_string = new std::string(digits, end);
  m_tag = Tag::big_int;
}

Value Value::integer(std::string_view decimal_text) {
  if (decimal_text == "-0") return Value(0);  // Python's int("-0")
  if (!is_canonical_integer(decimal_text)) {
    throw Error("not a decimal integer: " + std::string(decimal_text));
  }
  std::int64_t n = 0;
  // The text is already known to be well formed, so a failure here means the number is outside
  // int64, and its text is kept instead.
  const auto [end, ec] = std::from_chars(decimal_text.data(), decimal_text.data() + decimal_text.size(), n);
  if (ec == std::errc() && end == decimal_text.data() + decimal_text.size()) return Value(n);
  Value v;
  v.m_string = new std::string(decimal_text);
  v.m_tag = Tag::big_int;
  return v;
}

// Deleting a null pointer does nothing, so empty values need no test. Resetting the tag keeps a
// later destructor from freeing the same pointer again.
void Value::destroy() noexcept {
  switch (m_tag) {
    case Tag::big_int:
    case Tag::string: delete m_string; break;
    case Tag::array: delete m_array; break;
    case Tag::object: delete m_object; break;
    default: break;
  }
  m_tag = Tag::null;
}

// Copies the whole tree, since copying an Array or Object copies its Values in turn. The tag is
// set last, once the pointer it describes is in place.
Value::Value(const Value& other) : m_int(0), m_tag(Tag::null) {
  switch (other.m_tag) {
    case Tag::big_int:
    case Tag::string: m_string = other.m_string ? new std::string(*other.m_string) : nullptr; break;
    case Tag::array: m_array = other.m_array ? new Array(*other.m_array) : nullptr; break;
    case Tag::object: m_object = other.m_object ? new Object(*other.m_object) : nullptr; break;
    case Tag::boolean: m_bool = other.m_bool; break;
    case Tag::int64: m_int = other.m_int; break;
    case Tag::floating: m_float = other.m_float; break;
    case Tag::null: break;
  }
  m_tag = other.m_tag;
}

Value& Value::move_assign_owning(Value&& other) noexcept {
  if (this == &other) return *this;
  // `other` may live inside this value (v = std::move(v.as_array()[0])): move it out first.
  Value moved(std::move(other));
  // Must come before construct_from(), which overwrites the union without freeing what it pointed
  // to.
  destroy();
  construct_from(std::move(moved));
  return *this;
}

Value& Value::operator=(const Value& other) {
  // Copying first also covers `other` being a part of this value, which would otherwise be freed
  // before it was read.
  if (this != &other) *this = Value(other);
  return *this;
}

Kind Value::kind() const noexcept {
  switch (m_tag) {
    case Tag::null: return Kind::null;
    case Tag::boolean: return Kind::boolean;
    case Tag::int64:
    case Tag::big_int: return Kind::integer;
    case Tag::floating: return Kind::floating;
    case Tag::string: return Kind::string;
    case Tag::array: return Kind::array;
    case Tag::object: return Kind::object;
  }
  return Kind::null;
}

void Value::type_error(const char* wanted) const {
  throw TypeError(std::string("JSON value is ") + kind_name(kind()) + ", not " + wanted);
}

bool Value::as_bool() const {
  if (m_tag != Tag::boolean) type_error("boolean");
  return m_bool;
}

std::int64_t Value::as_int64() const {
  // Handled apart from the general type error because the kind is integer here, and "integer, not
  // integer" would tell the caller nothing.
  if (m_tag == Tag::big_int) throw TypeError("JSON integer " + *m_string + " is outside int64");
  if (m_tag != Tag::int64) type_error("integer");
  return m_int;
}

std::string Value::int_text() const {
  if (m_tag == Tag::big_int) return *m_string;
  if (m_tag != Tag::int64) type_error("integer");
  char digits[24];
  return std::string(digits, std::to_chars(digits, digits + sizeof digits, m_int).ptr);
}

double Value::as_float() const {
  if (m_tag != Tag::floating) type_error("float");
  return m_float;
}

double Value::as_number() const {
  switch (m_tag) {
    case Tag::floating: return m_float;
    case Tag::int64: return static_cast<double>(m_int);
    case Tag::big_int: {
      double d = 0;
      const char* first = m_string->data();
      const auto [end, ec] = std::from_chars(first, first + m_string->size(), d);
      (void)end;
      // A big_int lies outside int64, so it cannot be too small for a double: out of range here
      // means too large. A 1 followed by 400 zeros gives infinity, and the same with a minus sign
      // gives -infinity.
      if (ec == std::errc::result_out_of_range) {
        return first[0] == '-' ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
      }
      return d;
    }
    default: type_error("number");
  }
}

const std::string& Value::as_string() const {
  if (m_tag != Tag::string) type_error("string");
  return m_string ? *m_string : empty_string();
}

std::string& Value::as_string() {
  if (m_tag != Tag::string) type_error("string");
  // The caller may write through the reference, so it needs a string of its own; the shared empty
  // one must stay empty.
  if (!m_string) m_string = new std::string();
  return *m_string;
}

const Array& Value::as_array() const {
  if (m_tag != Tag::array) type_error("array");
  return m_array ? *m_array : empty_array();
}

Array& Value::as_array() {
  if (m_tag != Tag::array) type_error("array");
  if (!m_array) m_array = new Array();
  return *m_array;
}

const Object& Value::as_object() const {
  if (m_tag != Tag::object) type_error("object");
  return m_object ? *m_object : empty_object();
}

Object& Value::as_object() {
  if (m_tag != Tag::object) type_error("object");
  if (!m_object) m_object = new Object();
  return *m_object;
}

const Value* Value::find(std::string_view key) const noexcept {
  return m_tag == Tag::object && m_object ? m_object->find(key) : nullptr;
}

Value* Value::find(std::string_view key) noexcept {
  return m_tag == Tag::object && m_object ? m_object->find(key) : nullptr;
}

const std::string* Value::string_at(std::string_view key) const noexcept {
  const Value* v = find(key);
  // An empty string member gives a pointer to the shared empty string, so nullptr never means
  // "present but empty". The tag test comes first, so as_string() cannot throw out of this
  // noexcept function.
  return v != nullptr && v->m_tag == Tag::string ? &v->as_string() : nullptr;
}

const Array* Value::array_at(std::string_view key) const noexcept {
  const Value* v = find(key);
  return v != nullptr && v->m_tag == Tag::array ? &v->as_array() : nullptr;
}

const Value* Value::object_at(std::string_view key) const noexcept {
  const Value* v = find(key);
  return v != nullptr && v->m_tag == Tag::object ? v : nullptr;
}

std::optional<std::int64_t> Value::int_at(std::string_view key) const noexcept {
  const Value* v = find(key);
  // An integer kept as digit text also gives nullopt, so a caller that must tell "too big" from
  // "missing" has to use find().
  if (v == nullptr || v->m_tag != Tag::int64) return std::nullopt;
  return v->m_int;
}

std::optional<bool> Value::bool_at(std::string_view key) const noexcept {
  const Value* v = find(key);
  if (v == nullptr || v->m_tag != Tag::boolean) return std::nullopt;
  return v->m_bool;
}

// A null value is not turned into an object: as_object() throws TypeError unless the tag is
// already object.
Value& Value::set(std::string key, Value value) { return as_object().set(std::move(key), std::move(value)); }

Value& Value::push_back(Value value) {
  Array& array = as_array();
  array.push_back(std::move(value));
  // The reference is good only until the array next reallocates.
  return array.back();
}

std::size_t Value::size() const {
  if (m_tag == Tag::array) return as_array().size();
  if (m_tag == Tag::object) return as_object().size();
  type_error("array or object");
}

bool operator==(const Value& a, const Value& b) noexcept {
  // An int64 and a big_int can never be equal, since their ranges do not overlap, so differing
  // tags settle it.
  if (a.m_tag != b.m_tag) return false;
  switch (a.m_tag) {
    case Value::Tag::null: return true;
    case Value::Tag::boolean: return a.m_bool == b.m_bool;
    case Value::Tag::int64: return a.m_int == b.m_int;
    case Value::Tag::floating: return a.m_float == b.m_float || (std::isnan(a.m_float) && std::isnan(b.m_float));
    case Value::Tag::big_int: return *a.m_string == *b.m_string;  // canonical text, so equal values have equal text
    // Going through the accessors makes a null pointer equal to allocated but empty storage, which
    // a mutable accessor may have left behind. The same holds for arrays and objects below.
    case Value::Tag::string: return a.as_string() == b.as_string();
    case Value::Tag::array: return a.as_array() == b.as_array();
    case Value::Tag::object: return a.as_object() == b.as_object();
  }
  return false;
}

bool truthy(const Value& value) noexcept {
  switch (value.kind()) {
    case Kind::null: return false;
    case Kind::boolean: return value.as_bool();
    case Kind::integer: return !value.fits_int64() || value.as_int64() != 0;  // big ones are never 0
    // NaN compares unequal to 0.0 and so counts as true, as in Python; -0.0 counts as false.
    case Kind::floating: return value.as_float() != 0.0;
    case Kind::string: return !value.as_string().empty();
    case Kind::array: return !value.as_array().empty();
    case Kind::object: return !value.as_object().empty();
  }
  return true;
}

bool truthy(const Value* value) noexcept { return value != nullptr && truthy(*value); }

std::string string_or_empty(const Object& object, std::string_view key) { return string_or_empty(object.find(key)); }

std::string string_or_empty(const Value& value, std::string_view key) { return string_or_empty(value.find(key)); }

std::string string_or_empty(const Value* value) {
  // Returns a copy, so the result stays valid after the document is gone. A caller cannot tell an
  // empty string from a missing one here; string_at() can.
  return value != nullptr && value->is_string() ? value->as_string() : std::string();
}

}  // namespace base::json
