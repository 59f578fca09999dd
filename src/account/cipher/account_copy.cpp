/*
 * Packs a project's epoch keys and name into a sealed packet for one account key, opens it again,
 * signs it and records what it held. Sealing and opening meet in _copy_context: both sides build
 * it from project, account and version, but the packet carries just the version, so the opener
 * must supply the other two. Sealing reports bad arguments as std::invalid_argument, while opening
 * turns the faults it checks into Unreadable. A signature covers the packet's exact bytes, so
 * sealing comes first and the packet must then stay unchanged.
 */
#include "account/cipher/account_copy.hpp"

#include <algorithm>
#include <stdexcept>

#include "account/cipher/account_key.hpp"
#include "account/cipher/sealed_box.hpp"
#include "base/digest.hpp"
#include "base/uuid.hpp"

namespace account::cipher {
namespace {

const std::string WHAT = "an account copy";

// The inside of a copy, or none when it has not the shape of one (every fault there is told
// with one text, so which one it was does not matter).
std::optional<std::pair<EpochKeys, std::string>> read_inside(std::string_view plain) {
  const std::optional<base::json::Value> inside = _read_json(plain);
  // An extra member is refused like a missing one, and this check is what lets the two find()
  // results below be dereferenced.
  if (!inside || !_has_exactly(*inside, std::array<std::string_view, 2>{"epochs", "name"})) return std::nullopt;
  const base::json::Value& name = *inside->find("name");
  const base::json::Value& epochs = *inside->find("epochs");
  if (!name.is_string() || !epochs.is_object()) return std::nullopt;
  EpochKeys keys;
  for (const auto& [text, value] : epochs.as_object()) {
    std::int64_t epoch = 0;
    try {
      epoch = _int_of(base::json::Value(text));
    } catch (const std::exception&) {
      return std::nullopt;
    }
    // _int_of reads as loosely as Python's int(), so the number is written back and compared: "01"
    // gives 1, whose text is "1", and is refused. Without this, "1" and "01" could both claim
    // epoch 1.
    if (epoch < 1 || text != std::to_string(epoch)) return std::nullopt;
    std::optional<std::string> key;
    try {
      key = _unb64(value, "not a key");
    } catch (const Unreadable&) {
      return std::nullopt;
    }
    // A value that is not text comes back as none, while bad Base64 throws; both end as the same
    // refusal. The length of a key is left to open_account_copy.
    if (!key) return std::nullopt;
    keys[epoch] = *key;
  }
  return std::make_pair(std::move(keys), name.as_string());
}

}  // namespace

std::string _copy_context(std::string_view project, const base::json::Value& account,
                          const base::json::Value& version) {
  base::json::Value ctx = base::json::Value::object();
  ctx.set("v", VERSION);
  ctx.set("kind", "account-copy");
  // Reading the UUID and writing it out again makes two spellings of one project give the same
  // context bytes.
  ctx.set("project", base::uuid::read(project).text());
  ctx.set("account", _account_id(account));
  ctx.set("version", _account_version(version));
  return _canonical(ctx);
}

std::string seal_account_copy(std::string_view account_public, const EpochKeys& epochs, const base::json::Value& name,
                              std::string_view project, const base::json::Value& account,
                              const base::json::Value& version) {
  const std::string context = _copy_context(project, account, version);
  if (!name.is_string()) throw std::invalid_argument("the name of a project is text");
  const bool is_sound = !epochs.empty() && std::all_of(epochs.begin(), epochs.end(), [](const auto& entry) {
    return entry.first >= 1 && entry.second.size() == 32;
  });
  if (!is_sound) throw std::invalid_argument("a copy holds the keys of epochs from 1, 32 bytes each");
  base::json::Value keys = base::json::Value::object();
  // std::to_string gives the one spelling of an epoch that read_inside accepts.
  for (const auto& [epoch, key] : epochs) keys.set(std::to_string(epoch), _b64(key));
  base::json::Value inside = base::json::Value::object();
  inside.set("epochs", std::move(keys));
  inside.set("name", name);
  const SealedBox box = _seal_to(account_public, context, _canonical(inside));
  base::json::Value copy = base::json::Value::object();
  copy.set("v", VERSION);
  copy.set("alg", HANDOFF_ALG);
  copy.set("account_version", _account_version(version));
  copy.set("epk", box.epk);
  copy.set("nonce", box.nonce);
  copy.set("ct", box.ct);
  return _canonical(copy);
}

std::pair<EpochKeys, std::string> open_account_copy(std::string_view account_private, std::string_view packet,
                                                    std::string_view project, const base::json::Value& account) {
  const base::json::Value body = _packet_body(packet, ACCOUNT_COPY_FIELDS, WHAT);
  const base::json::Value& version = *body.find("account_version");
  // Checked before the context is built, because _account_version would refuse the same values
  // with std::invalid_argument, and the handler below would then blame the project or the account.
  if (!_is_int(version) || !version.fits_int64() || version.as_int64() < 1) {
    throw Unreadable("the version of the account key of a copy");
  }
  std::string context;
  try {
    context = _copy_context(project, account, version);
  } catch (const std::invalid_argument&) {
    throw Unreadable("a copy is asked for with a project or an account that is not named right");
  }
  if (account_private.size() != 32) throw Unreadable("the account key is 32 bytes");
  const std::string plain = _open_sealed(account_private, body, context, WHAT);
  auto inside = read_inside(plain);
  // read_inside lets through an empty set of epochs and keys of any length, so both are refused
  // here, with the same text as a wrong shape.
  if (!inside || inside->first.empty() ||
      std::any_of(inside->first.begin(), inside->first.end(), [](const auto& e) { return e.second.size() != 32; })) {
    throw Unreadable("the account copy holds no keys");
  }
  return std::move(*inside);
}

std::string account_copy_message(std::string_view packet, std::string_view project) {
  std::string out(ACCOUNT_COPY_PREFIX);
  out += base::uuid::read(project).raw();
  // The packet is hashed as it stands, not parsed, so the same JSON with other spacing would need
  // another signature.
  out += base::digest::digest(base::digest::Algorithm::sha256, packet);
  return out;
}

CopySignature sign_account_copy(const EpochKeys& epochs, std::string_view packet, std::string_view project) {
  // The writer key comes from the key of epoch 1, so copies made after later epochs are added are
  // still signed by the same writer.
  const std::string writer = _recovery_writer(epochs, project);
  return {_b64(_ed25519_public(writer)), _b64(_ed25519_sign(writer, account_copy_message(packet, project)))};
}

CopyMark _copy_mark(const base::json::Value& version, const base::json::Value& epochs,
                    const base::json::Value& sha256) {
  CopyMark mark{_account_version(version), {}, {}};
  const auto bad_epochs = [] { throw std::invalid_argument("the epochs of a copy are a list of numbers from 1"); };
  if (!epochs.is_array() || epochs.as_array().empty()) bad_epochs();
  for (const base::json::Value& epoch : epochs.as_array()) {
    if (!_is_int(epoch) || !epoch.fits_int64() || epoch.as_int64() < 1) bad_epochs();
    mark.epochs.push_back(epoch.as_int64());
  }
  // std::unique drops only neighbouring repeats, so the sort must come first: 3, 1, 3 becomes 1,
  // 3, 3 and then 1, 3. The fixed order also lets operator== compare marks whose epochs were
  // listed differently.
  std::sort(mark.epochs.begin(), mark.epochs.end());
  mark.epochs.erase(std::unique(mark.epochs.begin(), mark.epochs.end()), mark.epochs.end());
  const bool is_hex = sha256.is_string() && sha256.as_string().size() == 64 &&
                      sha256.as_string().find_first_not_of("0123456789abcdef") == std::string::npos;
  if (!is_hex) {
    throw std::invalid_argument("the fingerprint of a copy is the sha256 of its packet, 64 lower-case hex digits");
  }
  mark.sha256 = sha256.as_string();
  return mark;
}

// Writes the three values under the names version, epochs and sha256; passing them back through
// _copy_mark gives an equal mark, provided this one already kept its rules.
base::json::Value copy_mark_json(const CopyMark& mark) {
  base::json::Value epochs = base::json::Value::array();
  for (std::int64_t epoch : mark.epochs) epochs.push_back(epoch);
  base::json::Value out = base::json::Value::object();
  out.set("version", mark.version);
  out.set("epochs", std::move(epochs));
  out.set("sha256", mark.sha256);
  return out;
}

}  // namespace account::cipher
