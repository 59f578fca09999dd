// base/digest.hpp
//
// SHA-1 and SHA-256 over OpenSSL's plain hash functions, at once or fed piece by piece, as raw
// bytes or as the lower-case hex that Python's hexdigest() gives. Every OpenSSL failure is one
// DigestError. Signatures and keys live with their users (core/net/signatures.hpp).
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace base::digest {

enum class Algorithm { sha1, sha256 };

// OpenSSL could not give the digest.
class DigestError : public std::runtime_error {
 public:
  explicit DigestError(const std::string& message) : std::runtime_error(message) {}
};

// The digest of `bytes`: 20 bytes for SHA-1, 32 for SHA-256. Throws DigestError.
std::string digest(Algorithm algorithm, std::string_view bytes);

// The same digest as lower-case hex (40 or 64 digits). Throws DigestError.
std::string hex_digest(Algorithm algorithm, std::string_view bytes);

// Any bytes as lower-case hex, two digits each.
std::string to_hex(std::string_view bytes);

// A running digest, fed with update() and read with digest() or hex_digest(), which leave it
// running (as Python's hashlib objects do), so a caller can read the digest of a prefix and go
// on; or ended with finish(), which saves the copy those two make. Copies are independent; a
// moved-from one starts again from no bytes.
class Hasher {
 public:
  // The state of no bytes. Throws DigestError.
  explicit Hasher(Algorithm algorithm);
  Hasher(const Hasher& other);
  Hasher& operator=(const Hasher& other);
  Hasher(Hasher&& other) noexcept;
  Hasher& operator=(Hasher&& other) noexcept;
  ~Hasher();

  // Adds `bytes`. Throws DigestError.
  void update(std::string_view bytes);
  // The digest of every byte added so far, raw or as lower-case hex. Throws DigestError.
  std::string digest() const;
  std::string hex_digest() const;
  // The raw digest of every byte added so far; the hasher starts again from no bytes.
  // Throws DigestError.
  std::string finish();

 private:
  struct State;  // the hash's own running state, a plain value

  Algorithm m_algorithm;
  std::unique_ptr<State> m_state;  // null after a move or finish()
};

}  // namespace base::digest
