// core/release/signed_list.hpp
//
// The signed list of files, RELEASE.json, at the top of an official program folder: for each
// file its SHA-256, for each link its target, the whole signed with Ed25519 under a key id.
// Here: the map of files of a folder, the making of a list, and the verdict whether a loaded
// list is signed by a trusted key (core/release/release_keys.hpp). Comparing a folder with its
// list lives in core/release/integrity.hpp.
//
// The list file is one JSON object: "v" (1), "key_id", "release", "commit", "files" (relative
// path joined by "/" to 64 lower-case hex digits, or "link:" and the link's stored target),
// "sig" (standard Base64 of the 64-byte signature over the canonical form of every other
// member, core/net/signatures.hpp). Its layout on disk does not matter: the canonical form is
// rebuilt from the parsed object.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"

namespace core::release {

inline constexpr std::string_view NAME = "RELEASE.json";
inline constexpr int VERSION = 1;
// A built program must carry a signed list; the installer refuses a source without one.
inline constexpr bool REQUIRED = true;

// The map of files of `folder`, in walk order (top down, each folder's entries by name, then
// its subfolders by name): a regular file gives its SHA-256 in lower-case hex, a link (to a
// file or folder, dangling or not) "link:" and its stored target, never entered; anything
// else (a FIFO, a socket, a device) "special", which no digest equals, and is never opened; a
// file whose opening is refused (EACCES, EPERM) "unreadable", which no digest equals either.
// Left out: the top-level RELEASE.json, every folder named "__pycache__" with all it holds,
// and folders as such. A folder that cannot be listed (a missing `folder` included) gives no
// entries. Nothing is opened through a link. Throws platform::OsError when an entry cannot be
// examined, opened for another reason or read, or a link's target cannot be read.
base::json::Object files(const std::string& folder);

// Whether the entry at `path` is itself a symbolic link (to anything, dangling included).
// False for any other entry and for a missing one; never throws.
bool _link(const std::string& path);

// The signed list of `folder`: "v", "key_id", "release", "commit", "files" (files(folder)) and
// "sig", in that order, signed with the Ed25519 seed `private_key`. Writing it is the caller's.
// Throws what files() throws, and std::runtime_error when OpenSSL refuses to sign.
base::json::Value make(const std::string& folder, std::string_view release, std::string_view commit,
                       const std::array<std::uint8_t, 32>& private_key, std::string_view key_id);

// Nothing when `doc` (whatever the list file parsed to) is a list signed by a key of _keys();
// else why not: "shape" (not an object, "v" not 1, "files" not an object or "sig" not a text),
// "key" ("key_id" missing, not a text, or unknown), "signature" (the key or "sig" not strict
// Base64, the key not 32 bytes, or the signature not holding). Never throws for a parsed value.
std::optional<std::string> _signed(const base::json::Value& doc);

}  // namespace core::release
