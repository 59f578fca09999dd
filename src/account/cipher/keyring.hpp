// account/cipher/keyring.hpp
//
// This computer's store of keys for the cipher, over two JSON files: the device file (its X25519
// box key and Ed25519 signing key, the device id the server gave it, the enrolment note, the
// pins and trusted devices, the keys given per project and the account keys it holds) and the
// project key file (a project's epoch keys, who gave each, the mark of the last account copy).
// The account connection builds it with the device file `pro/device.keys` and no project key
// file.
//
// Nothing is cached: every operation reads the file it needs afresh, and every change is a
// read-modify-write of the whole file under the file's one-byte lock (the file's name with
// ".lock"), written to a private temporary file that is synced and moved over the old one, so
// a reader without the lock sees the whole old file or the whole new one. Top-level members that
// no operation knows survive every rewrite. The keyring never makes folders.
//
// Damage of the device file shows as one of four errors: platform::OsError, base::ValueError
// (bad JSON, bad Base64, a key of the wrong length), MissingEntry (`box` without `sign`) and
// base::json::TypeError (an entry of the wrong JSON type).
//
// The cryptography lives beside it: cipher.hpp and the objects it makes.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "account/cipher/account_copy.hpp"
#include "account/cipher/cipher.hpp"
#include "base/json.hpp"
#include "core/store/filelock.hpp"
#include "platform/fd.hpp"

namespace account::cipher {

using core::store::filelock::Blocking;

// A non-blocking lock of a key file that another holder has.
class KeyFileBusy : public std::runtime_error {
 public:
  KeyFileBusy() : std::runtime_error("the key file is busy") {}
};

// A device file with `box` but without `sign`: the keys are not made again over it, so every
// operation that needs the signing key fails. what() is "'sign'".
class MissingEntry : public std::runtime_error {
 public:
  explicit MissingEntry(std::string_view key) : std::runtime_error(quoted(key)) {}

 private:
  // Built by appending: GCC 12 warns falsely (-Wrestrict) on "'" + text + "'" in Release builds.
  static std::string quoted(std::string_view key) {
    std::string out(1, '\'');
    out += key;
    out += '\'';
    return out;
  }
};

// The content of a key file: the JSON object it holds, or an empty object when the file is
// missing or holds another JSON value. Takes no lock. Throws platform::OsError when the file
// cannot be read and base::ValueError when it is not UTF-8 JSON; the file is not touched.
base::json::Object _load_json(const std::filesystem::path& path);

// Writes `data` as one line of ASCII JSON (keys sorted at every level, ", " and ": ") to a new
// temporary file "<name>.<random>.tmp" beside `path`, mode 0600 from its creation, syncs it,
// moves it over `path` and syncs the folder. Throws platform::OsError; a failure before the move
// leaves `path` as it was and no temporary file behind.
void _save_json(const std::filesystem::path& path, const base::json::Object& data);

// The one-byte lock of a key file, held from construction to destruction by an open of
// "<guarded>.lock" (made with mode 0600 when missing, never removed). Blocking::yes waits as
// long as another holder keeps it, trying every 0.05 s; Blocking::no throws KeyFileBusy at once.
// Throws platform::OsError when the lock file cannot be opened.
class Locked {
 public:
  explicit Locked(const std::filesystem::path& guarded, Blocking blocking = Blocking::yes);
  ~Locked();
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;

 private:
  platform::UniqueFd m_handle;
};

// Pure helpers of the keyring's operations.
// The fingerprint of a pair of public keys (Base64 texts, decoded forgivingly): the first 16
// bytes of SHA-256(box || sign) as eight groups of four lower-case hex digits, e.g.
// "e3b0 c442 98fc 1c14 9afb f4c8 996f b924" for two empty texts. Throws base::ValueError for a
// text that does not decode.
std::string fingerprint(std::string_view box_key, std::string_view sign_key);

// The public keys a device shows: standard Base64 of the 32-byte X25519 and Ed25519 keys.
struct PublicKeys {
  std::string box_key;
  std::string sign_key;
  friend bool operator==(const PublicKeys&, const PublicKeys&) = default;
};

// This device's private keys, 32 raw bytes each.
struct DeviceKeys {
  std::string box;   // X25519
  std::string sign;  // Ed25519 seed
};

// An account key the device holds.
struct HeldAccountKey {
  std::string account;
  std::int64_t version;
  std::string private_key;  // Base64
  std::string public_key;   // Base64, computed from the private key
};

class Keyring {
 public:
  // Holds the device file's lock for this thread and this keyring object, so that several
  // device operations made through this object form one step across processes; the operations
  // inside take no lock of their own. Converts to false when a non-blocking attempt found the
  // lock busy: then nothing is held. A nested trust of the same thread holds the outer's lock
  // and releases nothing.
  class Trust {
   public:
    ~Trust();
    Trust(const Trust&) = delete;
    Trust& operator=(const Trust&) = delete;
    explicit operator bool() const noexcept { return m_is_entered; }

   private:
    friend class Keyring;
    Trust(Keyring& keyring, Blocking blocking);

    Keyring& m_keyring;
    std::optional<Locked> m_lock;
    bool m_is_entered = false;
  };

  // A keyring over the project key file `path` (none: the keyring has no project key file) and
  // the device file `device_path` (empty: `path` with ".device" added). Touches no file.
  explicit Keyring(std::optional<std::filesystem::path> path, std::filesystem::path device_path = {});
  ~Keyring();
  Keyring(const Keyring&) = delete;
  Keyring& operator=(const Keyring&) = delete;

  const std::optional<std::filesystem::path>& path() const noexcept { return m_path; }
  const std::filesystem::path& device_path() const noexcept { return m_device_path; }

  // See Trust. Blocking::yes waits for the lock without a time limit.
  Trust trust(Blocking blocking = Blocking::yes);

  // The frames every change passes through. A change is given the loaded object, may change
  // it, and answers whether it must be written; it runs under the file's lock and makes no call
  // into the same keyring's device operations. A change that throws leaves the file as it was.
  // The project-key frame: under the project key file's lock (taken once per thread). Throws
  // std::logic_error on a keyring without a project key file.
  void _with_keys(const std::function<bool(base::json::Object&)>& change);
  // The device frame: under the device file's lock unless this thread holds the trust. Makes
  // both key pairs first when `box` is absent or empty (then the file is written whatever the
  // change answers). Gives the object as saved, or as read when nothing was saved.
  base::json::Object _with_device(const std::function<bool(base::json::Object&)>& change = nullptr);
  // The project key file's content (no lock). Throws std::logic_error without such a file.
  base::json::Object _load();
  void _save(const base::json::Object& data);

  // This device's identity. Each of these makes the key pairs when the file has none.
  DeviceKeys _device();
  PublicKeys public_keys();
  std::string fingerprint();
  // The signature (Base64 of 64 bytes) of a map write over commit_message(). Throws
  // std::invalid_argument for ids that are not UUIDs or a hash that is not hex.
  std::string sign_commit(std::string_view project, std::string_view device, std::string_view request_hash_hex);
  // The stored device id and enrolment note: read without a lock, making nothing. An id that
  // is no text throws base::json::TypeError.
  std::optional<std::string> device_id();
  bool enrolled();
  // Each writes only when the stored value differs.
  void remember_device_id(std::string_view device_id);
  void remember_enrolled();
  void forget_enrolled();

  // Project key epochs (project key file). The readers take no lock.
  EpochKeys epochs();
  std::optional<std::pair<std::int64_t, std::string>> current();
  // Stores the 32-byte `key` for `epoch`, replacing an earlier one; a non-empty `given_by` is
  // stored beside it. Throws std::invalid_argument("a key of the project is 32 bytes").
  void add(std::int64_t epoch, std::string_view key, const base::json::Value& given_by = nullptr);
  std::optional<base::json::Value> given_by(std::int64_t epoch);

  // Other devices (device file): pins on first use, trusted devices, epochs given per project.
  // The readers take no lock and make nothing; a section or entry of the wrong JSON type throws
  // base::json::TypeError, a given epoch that is no number base::ValueError.
  std::optional<std::string> pinned(std::string_view device_id);
  bool pin(std::string_view device_id, std::string_view sign_key);
  bool add_trusted(std::string_view device_id, std::string_view box_key, std::string_view sign_key);
  base::json::Object trusted();  // a copy
  void drop_trusted(std::string_view device_id);
  std::int64_t gave(std::string_view project, std::string_view device_id);
  void remember_gave(std::string_view project, std::string_view device_id, std::int64_t epoch);

  // Key packets (key_packet.hpp) made with and opened by this device's keys.
  std::string wrap(std::string_view key, const base::json::Value& epoch, std::string_view to_box,
                   const base::json::Value& project, const base::json::Value& to_device,
                   const base::json::Value& from_device);
  std::pair<std::int64_t, std::string> unwrap(std::string_view packet, std::string_view from_sign,
                                              const base::json::Value& project, const base::json::Value& to_device,
                                              const base::json::Value& from_device);

  // The account key. open_handoff gives the 32 raw bytes of the account private key sealed to
  // this device's box key and stores nothing. Throws Unreadable only: "not a handoff", "a
  // handoff of another version", "a handoff is asked for with an account or a version that is
  // not named right", "a handoff bytes", "a handoff is not for this key or is changed", "the
  // handoff holds no key of the account".
  std::string open_handoff(std::string_view sealed, const base::json::Value& account, const base::json::Value& version);
  // The held key of `version` (null: the highest held), read without a lock; none when that
  // version is not held or is no integer.
  std::optional<HeldAccountKey> account_key(const base::json::Value& version = nullptr);
  // Throws std::invalid_argument from the validators, then "a key of the account is 32 bytes",
  // before the file is touched.
  void remember_account_key(const base::json::Value& account, const base::json::Value& version,
                            std::string_view private_key);
  void forget_account_keys();

  // The mark of the last account copy (project key file): none when missing or not sound.
  std::optional<CopyMark> account_copy();
  // Throws the std::invalid_argument of _copy_mark before the file is touched.
  void remember_account_copy(const base::json::Value& version, const base::json::Value& epochs,
                             const base::json::Value& sha256);

 private:
  const std::filesystem::path& key_file() const;

  std::optional<std::filesystem::path> m_path;
  std::filesystem::path m_device_path;
  std::uint64_t m_id;  // names this object in the per-thread flags; never reused
};

}  // namespace account::cipher
