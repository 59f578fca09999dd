/*
 * Keeps this device's private keys, pins and trust records in one JSON file and the project's
 * epoch keys in another, and lends the device's keys to the packet and handoff functions. A change
 * goes through _with_device or _with_keys, which take the file's lock, load the whole object, let
 * a callback edit it and save when the callback returns true. Plain reads load the file without
 * the lock. A Trust holds the device lock over several calls of one thread, and the thread-local
 * sets tell nested calls that their thread already has the lock.
 */
#include "account/cipher/keyring.hpp"

#include <atomic>
#include <unordered_set>

#include "account/cipher/account_key.hpp"
#include "account/cipher/key_packet.hpp"
#include "account/cipher/sealed_box.hpp"
#include "base/digest.hpp"
#include "base/errors.hpp"
#include "base/text_utf8.hpp"
#include "platform/file_lock.hpp"
#include "platform/files.hpp"
#include "platform/replace_file.hpp"
#include "platform/temp_beside.hpp"

namespace account::cipher {
namespace {

using base::json::Object;
using base::json::Value;

// Each keyring gets its own number, so the sets below cannot mistake a new keyring for a destroyed
// one, as they could with addresses that are used again.
std::atomic<std::uint64_t> g_next_keyring_id{1};
// The keyrings whose device file's lock this thread holds through a Trust, and those whose
// project-key frame it is inside. Per thread, so they need no lock of their own.
thread_local std::unordered_set<std::uint64_t> t_trusted;
thread_local std::unordered_set<std::uint64_t> t_in_keys_frame;

// The object under `key`, made empty when missing or null. Throws base::json::TypeError when
// another value is there.
Object& section(Object& data, std::string_view key) {
  Value* existing = data.find(key);
  if (!existing || existing->is_null()) return data.set(std::string(key), Value::object()).as_object();
  return existing->as_object();
}

// The object under `key` for reading: none when missing, null or empty (false-like), else the
// object (base::json::TypeError for another value).
const Object* read_section(const Object& data, std::string_view key) {
  const Value* existing = data.find(key);
  if (!existing || !base::json::truthy(*existing)) return nullptr;
  return &existing->as_object();
}

// Missing and null both read as none, so callers need not tell them apart.
std::optional<std::string> text_or_none(const Value* value) {
  if (!value || value->is_null()) return std::nullopt;
  return value->as_string();
}

// `what` begins the error text, as in "An X25519 private key is 32 bytes long". The length is
// tested after the forgiving decoding, before the bytes reach a primitive.
std::string private_key(const Value& value, const char* what) {
  std::string raw = _unb64_lenient(value);
  if (raw.size() != 32) throw base::ValueError(std::string(what) + " private key is 32 bytes long");
  return raw;
}

}  // namespace

// A missing file and JSON that is no object both read as an empty object. Text that is not UTF-8
// or not JSON throws base::ValueError instead, which stops a change before it can replace that
// file.
Object _load_json(const std::filesystem::path& path) {
  const std::optional<std::string> bytes = platform::read_regular_if_present(path);
  if (!bytes) return {};
  std::string_view text = *bytes;
  // Python reads JSON bytes with a leading BOM as UTF-8 without it.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  if (!base::text::is_valid_utf8(text)) throw base::ValueError("the key file is not UTF-8 text: " + path.string());
  Value value;
  try {
    value = base::json::parse(text);
  } catch (const base::json::Error& e) {
    throw base::ValueError(e.what());
  }
  return value.is_object() ? std::move(value.as_object()) : Object();
}

void _save_json(const std::filesystem::path& path, const Object& data) {
  base::json::DumpOptions options;
  options.sort_keys = true;  // ensure_ascii and ", " / ": " are the defaults
  const std::string text = base::json::dump(Value(data), options);
  // A bare file name has an empty parent_path(); the absolute form gives the folder that the
  // temporary file and the sync below need.
  const std::filesystem::path target = platform::absolute_path(path);
  // The temporary file is private from its creation and synced before the move: a device file
  // lost to a crash, or left empty, would leave this computer without its keys for good.
  platform::TempBeside temp(target.parent_path(), target.filename().native());
  temp.write_synced(text);
  temp.move_over(target);
  // The move is an entry in the folder, so the folder is synced as well; otherwise a crash could
  // undo the move although the new file's bytes were on disk.
  platform::sync_folder(target.parent_path());
}

// The lock sits on a file beside the guarded one, "keys.json.lock" for "keys.json". Saving
// replaces the guarded file by a move, and a lock on that file itself would stay with the replaced
// one.
Locked::Locked(const std::filesystem::path& guarded, Blocking blocking)
    : m_handle(platform::open_lock_file(guarded.native() + ".lock", platform::Access::owner_only)) {
  // A busy lock leaves the constructor by the exception, and m_handle closes the lock file.
  if (!core::store::filelock::acquire(m_handle.get(), blocking)) throw KeyFileBusy();
}

// This body runs before the members are destroyed, so the lock is released while m_handle is still
// open.
Locked::~Locked() { core::store::filelock::release(m_handle.get()); }

// Hashes the box key's bytes followed by the signing key's, so swapping the two arguments gives
// another fingerprint. Of the 64 hex digits the first 32 are shown: i runs 0, 4, ... 28, giving
// eight groups of four with seven spaces, 39 characters in all.
std::string fingerprint(std::string_view box_key, std::string_view sign_key) {
  const std::string keys = _unb64_lenient(Value(box_key)) + _unb64_lenient(Value(sign_key));
  const std::string hex = base::digest::hex_digest(base::digest::Algorithm::sha256, keys);
  std::string out;
  for (size_t i = 0; i < 32; i += 4) {
    if (i > 0) out += ' ';
    out += hex.substr(i, 4);
  }
  return out;
}

// Ends in one of three states: entered without a lock of its own (nested), entered with the lock,
// or not entered because another holder has it. The first case matters because the thread must not
// try to take the lock a second time.
Keyring::Trust::Trust(Keyring& keyring, Blocking blocking) : m_keyring(keyring) {
  if (t_trusted.contains(keyring.m_id)) {
    m_is_entered = true;  // the outer trust of this thread holds the lock
    return;
  }
  try {
    m_lock.emplace(keyring.m_device_path, blocking);
  } catch (const KeyFileBusy&) {
    return;  // nothing held; the caller tests the guard
  }
  // The mark is set only after the lock is taken; a failed attempt must not leave the thread
  // believing that it holds the lock.
  t_trusted.insert(keyring.m_id);
  m_is_entered = true;
}

// Only the outermost trust has m_lock, so a nested one ends without effect. The mark is per
// thread, so a trust has to end on the thread that made it. It is erased before the lock goes, so
// it never claims a lock that is no longer held.
Keyring::Trust::~Trust() {
  if (!m_lock) return;
  t_trusted.erase(m_keyring.m_id);
  m_lock.reset();
}

// With only a project key file "keys.json", the device file becomes "keys.json.device". With only
// a device file, the members that need project keys throw std::logic_error from key_file().
Keyring::Keyring(std::optional<std::filesystem::path> path, std::filesystem::path device_path)
    : m_path(std::move(path)), m_device_path(std::move(device_path)), m_id(g_next_keyring_id++) {
  if (m_device_path.empty()) {
    if (!m_path) throw std::invalid_argument("a keyring needs a device file or a project key file");
    m_device_path = m_path->native() + ".device";
  }
}

Keyring::~Keyring() = default;

Keyring::Trust Keyring::trust(Blocking blocking) { return Trust(*this, blocking); }

const std::filesystem::path& Keyring::key_file() const {
  if (!m_path) throw std::logic_error("this keyring has no project key file");
  return *m_path;
}

Object Keyring::_load() { return _load_json(key_file()); }

void Keyring::_save(const Object& data) { _save_json(key_file(), data); }

// Loading happens inside the lock, so the change works on the latest saved object and no other
// holder's save falls between the load and this one. A call nested in the same thread skips the
// lock that the outer frame holds.
void Keyring::_with_keys(const std::function<bool(Object&)>& change) {
  const std::filesystem::path& file = key_file();
  const bool is_held = t_in_keys_frame.contains(m_id);
  std::optional<Locked> lock;
  if (!is_held) lock.emplace(file);
  // Declared after the lock, so the flag is put back before the lock goes.
  struct Restore {
    // `is_held` records whether the mark was there on entry: a nested call leaves it for the outer
    // frame, and the outermost removes it, also when the change throws.
    std::uint64_t id;
    bool is_held;
    ~Restore() {
      if (!is_held) t_in_keys_frame.erase(id);
    }
  } restore{m_id, is_held};
  t_in_keys_frame.insert(m_id);
  Object data = _load();
  if (change(data)) _save(data);
}

// Loads the device file under its lock, makes the device's keys if there are none, then applies
// `change`. New keys and the change go out in one save, and the returned object contains both.
// Inside a Trust of this thread the lock is already held and is not taken again.
Object Keyring::_with_device(const std::function<bool(Object&)>& change) {
  std::optional<Locked> lock;
  if (!t_trusted.contains(m_id)) lock.emplace(m_device_path);
  Object data = _load_json(m_device_path);
  bool is_dirty = false;
  // Only `box` is tested: a file with `box` and no `sign` gets no new keys (and keeps failing).
  const Value* box = data.find("box");
  if (!box || !base::json::truthy(*box)) {
    const std::string box_key = _x25519_new();
    // An Ed25519 private key is a plain 32-byte seed, so random bytes serve as they are, while the
    // X25519 key comes clamped from _x25519_new.
    const std::string sign_key = random_bytes(32);
    data.set("box", _b64(box_key));
    data.set("sign", _b64(sign_key));
    is_dirty = true;
  }
  // `change` may be empty, as when _device only wants the keys. A false answer does not stop the
  // save when new keys were just made.
  if (change && change(data)) is_dirty = true;
  if (is_dirty) _save_json(m_device_path, data);
  return data;
}

// Asking for the keys can write the device file, since the first call makes them. `box` is
// followed without a test because _with_device leaves it present.
DeviceKeys Keyring::_device() {
  const Object data = _with_device();
  const Value* sign = data.find("sign");
  if (!sign) throw MissingEntry("sign");
  return {private_key(*data.find("box"), "An X25519"), private_key(*sign, "An Ed25519")};
}

// The public halves are computed from the private ones on each call, so they cannot drift from
// what is stored.
PublicKeys Keyring::public_keys() {
  const DeviceKeys keys = _device();
  return {_b64(_x25519_public(keys.box)), _b64(_ed25519_public(keys.sign))};
}

std::string Keyring::fingerprint() {
  const PublicKeys keys = public_keys();
  return cipher::fingerprint(keys.box_key, keys.sign_key);
}

std::string Keyring::sign_commit(std::string_view project, std::string_view device, std::string_view request_hash_hex) {
  const DeviceKeys keys = _device();
  return _b64(_ed25519_sign(keys.sign, commit_message(project, device, request_hash_hex)));
}

// Reads without the lock: writers finish a temporary file and move it into place, so no
// half-written text is read. Unlike _device, this makes no keys on a new file.
std::optional<std::string> Keyring::device_id() { return text_or_none(_load_json(m_device_path).find("id")); }

bool Keyring::enrolled() {
  const Object data = _load_json(m_device_path);
  const Value* note = data.find("enrolled");
  return note && base::json::truthy(*note);
}

void Keyring::remember_device_id(std::string_view device_id) {
  _with_device([&](Object& data) {
    const Value* stored = data.find("id");
    // An unchanged id returns false, which spares a rewrite of the file that holds the private
    // keys.
    if (stored && *stored == Value(device_id)) return false;
    data.set("id", device_id);
    return true;
  });
}

void Keyring::remember_enrolled() {
  _with_device([](Object& data) {
    const Value* note = data.find("enrolled");
    if (note && base::json::truthy(*note)) return false;
    data.set("enrolled", true);
    return true;
  });
}

void Keyring::forget_enrolled() {
  _with_device([](Object& data) {
    const Value* note = data.find("enrolled");
    if (!note || !base::json::truthy(*note)) return false;
    // The note is set to false and not removed; enrolled() reads false and a missing note alike.
    data.set("enrolled", false);
    return true;
  });
}

// Names become numbers here, so the map orders them by value: 2 comes before 10, where the file's
// sorted text puts "10" before "2". Two names that spell one number, such as "1" and "01", share
// an entry and the later one wins.
EpochKeys Keyring::epochs() {
  const Object data = _load();
  EpochKeys out;
  const Object* stored = read_section(data, "epochs");
  if (!stored) return out;
  for (const auto& [name, key] : *stored) out[_int_of(Value(name))] = _unb64_lenient(key);
  return out;
}

std::optional<std::pair<std::int64_t, std::string>> Keyring::current() {
  const EpochKeys keys = epochs();
  if (keys.empty()) return std::nullopt;
  // The map ascends, so its last entry is the highest epoch; with epochs 1, 2 and 10 that is 10.
  return *keys.rbegin();
}

// The key and the note of its giver are written in one save, so a crash cannot keep one without
// the other. A key already stored for the epoch is replaced.
void Keyring::add(std::int64_t epoch, std::string_view key, const Value& given_by) {
  if (key.size() != 32) throw std::invalid_argument("a key of the project is 32 bytes");
  const std::string name = std::to_string(epoch);
  _with_keys([&](Object& data) {
    section(data, "epochs").set(name, _b64(key));
    if (base::json::truthy(given_by)) section(data, "given_by").set(name, given_by);
    return true;
  });
}

std::optional<Value> Keyring::given_by(std::int64_t epoch) {
  const Object data = _load();
  const Value* stored = data.find("given_by");
  if (!stored || stored->is_null()) return std::nullopt;
  const Value* who = stored->as_object().find(std::to_string(epoch));
  if (!who || who->is_null()) return std::nullopt;
  return *who;
}

std::optional<std::string> Keyring::pinned(std::string_view device_id) {
  const Object data = _load_json(m_device_path);
  const Object* pins = read_section(data, "devices");
  return pins ? text_or_none(pins->find(device_id)) : std::nullopt;
}

// The first signing key seen for a device is kept. With nothing stored, K1 is pinned and the
// answer is true; K1 again is true without a save; K2 is false and K1 stays. Keys are compared as
// text, not as decoded bytes.
bool Keyring::pin(std::string_view device_id, std::string_view sign_key) {
  bool is_pinned = false;
  _with_device([&](Object& data) {
    Object& pins = section(data, "devices");
    const Value* stored = pins.find(device_id);
    if (!stored || stored->is_null()) {
      pins.set(std::string(device_id), sign_key);
      is_pinned = true;
      return true;
    }
    // The first key stays whatever the outcome; a conflict shows only in the answer.
    is_pinned = *stored == Value(sign_key);
    return false;
  });
  return is_pinned;
}

// A device whose pin names another signing key is refused and nothing of it is stored. With a
// matching pin the record is replaced, so a trusted device can come back with a new box key. Pin
// and record are set in the same change, so each trusted device stored here is also pinned.
bool Keyring::add_trusted(std::string_view device_id, std::string_view box_key, std::string_view sign_key) {
  bool is_trusted = false;
  _with_device([&](Object& data) {
    Object& pins = section(data, "devices");
    const Value* stored = pins.find(device_id);
    if (stored && !stored->is_null() && *stored != Value(sign_key)) return false;
    pins.set(std::string(device_id), sign_key);
    Value record = Value::object();
    record.set("box_key", box_key);
    record.set("sign_key", sign_key);
    section(data, "trusted").set(std::string(device_id), std::move(record));
    is_trusted = true;
    return true;
  });
  return is_trusted;
}

Object Keyring::trusted() {
  const Object data = _load_json(m_device_path);
  const Object* stored = read_section(data, "trusted");
  return stored ? *stored : Object();
}

void Keyring::drop_trusted(std::string_view device_id) {
  _with_device([&](Object& data) {
    Value* trusted = data.find("trusted");
    if (!trusted || !trusted->is_object() || !trusted->as_object().erase(device_id)) return false;
    // The pin stays: a device dropped and trusted again must come with the same signing key.
    if (Value* gave = data.find("gave"); gave && base::json::truthy(*gave)) {
      for (size_t i = 0; i < gave->as_object().size(); ++i) {
        Value& project = gave->as_object().value_at(i);
        if (base::json::truthy(project)) project.as_object().erase(device_id);
      }
    }
    return true;
  });
}

// Answers 0 when nothing is recorded at some level of project and device. Envelopes and packets
// accept epochs only from 1, so 0 cannot be confused with one of theirs.
std::int64_t Keyring::gave(std::string_view project, std::string_view device_id) {
  const Object data = _load_json(m_device_path);
  const Object* projects = read_section(data, "gave");
  const Object* devices = projects ? read_section(*projects, project) : nullptr;
  const Value* epoch = devices ? devices->find(device_id) : nullptr;
  return epoch && base::json::truthy(*epoch) ? _int_of(*epoch) : 0;
}

void Keyring::remember_gave(std::string_view project, std::string_view device_id, std::int64_t epoch) {
  _with_device([&](Object& data) {
    Object& devices = section(section(data, "gave"), project);
    const Value* stored = devices.find(device_id);
    const std::int64_t known = stored && base::json::truthy(*stored) ? _int_of(*stored) : 0;
    // With 3 recorded, epoch 2 or 3 changes nothing and 4 is stored, so calls arriving out of
    // order keep the highest.
    if (known >= epoch) return false;  // the recorded epoch never goes down
    devices.set(std::string(device_id), epoch);
    return true;
  });
}

std::string Keyring::wrap(std::string_view key, const Value& epoch, std::string_view to_box, const Value& project,
                          const Value& to_device, const Value& from_device) {
  const DeviceKeys keys = _device();
  return _wrap(keys.sign, key, epoch, to_box, project, to_device, from_device);
}

std::pair<std::int64_t, std::string> Keyring::unwrap(std::string_view packet, std::string_view from_sign,
                                                     const Value& project, const Value& to_device,
                                                     const Value& from_device) {
  // This device's keys are read (and made, on a new file) only once the packet's signature holds.
  return _unwrap([this] { return _device().box; }, packet, from_sign, project, to_device, from_device);
}

// The context is built from the caller's account and version and this device's own public box key,
// not from names in the handoff, so one sealed with other values does not open. The body's form is
// checked first, before the device's keys are read or made.
std::string Keyring::open_handoff(std::string_view sealed, const Value& account, const Value& version) {
  const Value body = _packet_body(sealed, HANDOFF_FIELDS, "a handoff");
  const DeviceKeys keys = _device();
  std::string context;
  try {
    context = _handoff_context(account, version, _b64(_x25519_public(keys.box)));
  } catch (const std::invalid_argument&) {
    throw Unreadable("a handoff is asked for with an account or a version that is not named right");
  }
  std::string plain = _open_sealed(keys.box, body, context, "a handoff");
  if (plain.size() != 32) throw Unreadable("the handoff holds no key of the account");
  return plain;
}

std::optional<HeldAccountKey> Keyring::account_key(const Value& version) {
  const auto held = _account_keys(_load_json(m_device_path));
  auto found = held.end();
  if (version.is_null()) {
    // A null version asks for the last entry of the held keys. For an integer the exact version is
    // looked up; a version of another kind, or one beyond 64 bits, leaves `found` at the end and
    // gives none.
    if (!held.empty()) found = std::prev(held.end());
  } else if (_is_int(version) && version.fits_int64()) {
    found = held.find(version.as_int64());
  }
  if (found == held.end()) return std::nullopt;
  const auto& [account, key] = found->second;
  return HeldAccountKey{account, found->first, _b64(key), account_public(key)};
}

void Keyring::remember_account_key(const Value& account, const Value& version, std::string_view private_key) {
  // Account, version and key length are checked before the lock is taken, so a bad argument leaves
  // the device file untouched.
  const std::string id = _account_id(account);
  const std::int64_t number = _account_version(version);
  if (private_key.size() != 32) throw std::invalid_argument("a key of the account is 32 bytes");
  Value entry = Value::object();
  entry.set("account", id);
  entry.set("private", _b64(private_key));
  _with_device([&](Object& data) {
    Value* keys = data.find("account");
    // Another value under `account`, null included, is replaced by an empty object, whereas
    // section() throws for one that is neither null nor an object.
    if (!keys || !keys->is_object()) keys = &data.set("account", Value::object());
    const std::string name = std::to_string(number);
    if (const Value* stored = keys->find(name); stored && *stored == entry) return false;
    keys->set(name, entry);
    return true;
  });
}

void Keyring::forget_account_keys() {
  _with_device([](Object& data) {
    const Value* keys = data.find("account");
    if (!keys) return false;
    // A null entry counts as nothing to forget, so it does not cause a save.
    const bool was_null = keys->is_null();
    data.erase("account");
    return !was_null;
  });
}

std::optional<CopyMark> Keyring::account_copy() {
  const Object data = _load();
  const Value* mark = data.find("account_copy");
  if (!mark || !mark->is_object()) return std::nullopt;
  const Value* version = mark->find("version");
  const Value* epochs = mark->find("epochs");
  const Value* sha256 = mark->find("sha256");
  if (!version || !epochs || !sha256) return std::nullopt;
  // The stored mark passes through the same _copy_mark as on writing, and one that it refuses as
  // an invalid argument reads like no mark at all.
  try {
    return _copy_mark(*version, *epochs, *sha256);
  } catch (const std::invalid_argument&) {
    return std::nullopt;
  }
}

void Keyring::remember_account_copy(const Value& version, const Value& epochs, const Value& sha256) {
  // The mark is brought to its stored form before the lock is taken, so the comparison below sets
  // like against like and an equal mark costs no write.
  const Value mark = copy_mark_json(_copy_mark(version, epochs, sha256));
  _with_keys([&](Object& data) {
    if (const Value* stored = data.find("account_copy"); stored && *stored == mark) return false;
    data.set("account_copy", mark);
    return true;
  });
}

}  // namespace account::cipher
