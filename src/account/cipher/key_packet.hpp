// account/cipher/key_packet.hpp
//
// Key packets: one project key of one epoch carried from one device of the account to another,
// sealed to the receiver's box key and signed with the sender's signing key, both bound to the
// project, the epoch and the two devices by a context that is never stored. The sealing is the
// sealed box's (sealed_box.hpp) with the canonical context as HKDF info and associated data; the
// signature covers the packet's other members and that context. The keyring (keyring.hpp) gives
// the devices' own keys to these functions.
//
// A packet is the canonical JSON of {"alg": PACKET_ALG, "ct", "epk", "epoch", "from_sign",
// "nonce", "sig", "v": 1}.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "base/json.hpp"

namespace account::cipher {

// {"v": 1, "project", "epoch", "to", "from"}, each value as the caller gives it; nothing is
// checked, so both sides must give identical values.
base::json::Value packet_context(const base::json::Value& project, const base::json::Value& epoch,
                                 const base::json::Value& to_device, const base::json::Value& from_device);

// Makes a packet with the sender's Ed25519 seed. Draws the one-time key, then the nonce, from
// random_bytes. `key` and `epoch` go in as given. Throws std::invalid_argument (from the
// forgiving decoding as base::ValueError, or from the key agreement) when `to_box` gives no
// usable 32-byte X25519 key.
std::string _wrap(std::string_view sign_seed, std::string_view key, const base::json::Value& epoch,
                  std::string_view to_box, const base::json::Value& project, const base::json::Value& to_device,
                  const base::json::Value& from_device);

// Checks and opens a packet; `box_private` gives the receiver's X25519 private key and is
// called only once the signature holds. Gives the epoch and the 32-byte key. Throws
// Unreadable: "not a packet", "packet of another version", "packet epoch", "the packet is
// signed by another key than the one of its sender", "packet bytes", "sender key", "the
// signature of the packet does not hold", "the packet is not for this device or is changed",
// "the packet holds no key of the project"; and std::invalid_argument when a soundly signed
// packet's `epk` is not a usable X25519 key.
std::pair<std::int64_t, std::string> _unwrap(const std::function<std::string()>& box_private, std::string_view packet,
                                             std::string_view from_sign, const base::json::Value& project,
                                             const base::json::Value& to_device, const base::json::Value& from_device);

}  // namespace account::cipher
