#include "core/release/signed_list.hpp"

#include <cerrno>
#include <vector>

#include "base/digest.hpp"
#include "base/errors.hpp"
#include "core/net/signatures.hpp"
#include "core/release/program_walk.hpp"
#include "core/release/release_keys.hpp"
#include "platform/entry_status.hpp"
#include "platform/fd.hpp"
#include "platform/os_error.hpp"

namespace core::release {
namespace {

// Files are hashed in blocks of this size, so memory stays bounded whatever their size.
constexpr std::size_t HASH_BLOCK_BYTES = 1'048'576;

constexpr std::string_view LINK_PREFIX = "link:";
// The value of an entry that is neither a file, a folder nor a link. It can never equal a
// digest or a link's value, so a check reports such an entry instead of trying to read it.
constexpr std::string_view SPECIAL = "special";
// The value of a file we may not open. Like SPECIAL it equals no digest, so verify counts the
// file as changed and repair puts the official one in its place, instead of the whole check
// failing on one file's permissions.
constexpr std::string_view UNREADABLE = "unreadable";

std::string sha256_of_file(int fd, const std::filesystem::path& path) {
  base::digest::Hasher hasher(base::digest::Algorithm::sha256);
  std::vector<char> block(HASH_BLOCK_BYTES);
  for (;;) {
    const std::size_t got = platform::read_some(fd, block.data(), block.size(), path);
    if (got == 0) break;
    hasher.update(std::string_view(block.data(), got));
  }
  return hasher.hex_digest();
}

// The map value of the entry at `path`: its digest, its link form, or SPECIAL.
std::string value_of_entry(const std::filesystem::path& path) {
  const platform::EntryStatus status = platform::entry_status(path);
  if (status.type == platform::EntryType::link) {
    return std::string(LINK_PREFIX) + platform::link_target(path);
  }
  if (status.type != platform::EntryType::regular) return std::string(SPECIAL);
  // The entry may have been swapped since it was looked at: the open refuses a link, cannot
  // wait on a FIFO, and the descriptor's own status decides whether its bytes are read.
  platform::UniqueFd fd;
  try {
    fd = platform::open_entry(path);
  } catch (const platform::OsError& e) {
    if (e.errnum() != EACCES && e.errnum() != EPERM) throw;
    return std::string(UNREADABLE);
  }
  if (platform::entry_status(fd.get(), path).type != platform::EntryType::regular) {
    return std::string(SPECIAL);
  }
  return sha256_of_file(fd.get(), path);
}

// Python's `v == 1`: the integer 1 or the float 1.0, never true.
bool is_version_one(const base::json::Value* v) {
  if (v == nullptr) return false;
  if (v->fits_int64()) return v->as_int64() == VERSION;
  return v->is_float() && v->as_float() == static_cast<double>(VERSION);
}

std::string_view as_text(const net::signatures::Bytes& bytes) {
  return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

}  // namespace

base::json::Object files(const std::string& folder) {
  base::json::Object map;
  walk_program(folder, Unlistable::skip,
               [&](const std::string& relative, const std::filesystem::path& path, platform::FileKind kind) {
                 if (kind == platform::FileKind::folder) return;
                 if (relative == NAME) return;  // only the top-level list; one deeper is a file
                 map.set(relative, value_of_entry(path));
               });
  return map;
}

bool _link(const std::string& path) {
  try {
    return platform::entry_status(path).type == platform::EntryType::link;
  } catch (const platform::OsError&) {
    return false;  // missing or not examinable: not a link
  }
}

base::json::Value make(const std::string& folder, std::string_view release, std::string_view commit,
                       const std::array<std::uint8_t, 32>& private_key, std::string_view key_id) {
  base::json::Value doc = base::json::Value::object();
  doc.set("v", VERSION);
  doc.set("key_id", key_id);
  doc.set("release", release);
  doc.set("commit", commit);
  doc.set("files", files(folder));
  const std::array<std::uint8_t, 64> signature =
      net::signatures::ed25519_sign(private_key, net::signatures::canonical(doc));
  doc.set("sig",
          net::signatures::b64(std::string_view(reinterpret_cast<const char*>(signature.data()), signature.size())));
  return doc;
}

std::optional<std::string> _signed(const base::json::Value& doc) {
  // There is no "no-library" answer: OpenSSL's Ed25519 is linked into the program.
  if (!doc.is_object() || !is_version_one(doc.find("v")) || doc.object_at("files") == nullptr ||
      doc.string_at("sig") == nullptr) {
    return "shape";
  }
  const std::string* key_id = doc.string_at("key_id");
  if (key_id == nullptr) return "key";
  const auto keys = _keys();
  const auto key = keys.find(*key_id);
  if (key == keys.end()) return "key";
  try {
    const net::signatures::Bytes public_key = net::signatures::unb64(key->second);
    const net::signatures::Bytes signature = net::signatures::unb64(*doc.string_at("sig"));
    if (public_key.size() != 32) return "signature";
    if (!net::signatures::ed25519_verify(as_text(public_key), as_text(signature), net::signatures::canonical(doc))) {
      return "signature";
    }
  } catch (const base::ValueError&) {
    return "signature";  // the key or the signature is not strict Base64
  }
  return std::nullopt;
}

}  // namespace core::release
