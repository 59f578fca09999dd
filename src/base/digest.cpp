#include "base/digest.hpp"

// The plain SHA functions are marked deprecated in OpenSSL 3 in favour of EVP, yet they are
// the same code EVP ends in. EVP's first fetch of an algorithm starts the whole library: it
// reads openssl.cnf, loads every error text and builds the name table of every algorithm of
// every provider, which cost a hook ~2 ms of its start (and its teardown at exit) for hashing
// a few paths. These functions hash the bytes and touch nothing else.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/sha.h>

#include <utility>

namespace base::digest {

namespace {

// The running state of either hash: a plain value, copied by assignment.
struct Running {
  union {
    SHA_CTX sha1;
    SHA256_CTX sha256;
  };
};

void start(Algorithm algorithm, Running& state) {
  const int ok = algorithm == Algorithm::sha1 ? SHA1_Init(&state.sha1) : SHA256_Init(&state.sha256);
  if (ok != 1) throw DigestError("the digest cannot be started");
}

void add(Algorithm algorithm, Running& state, std::string_view bytes) {
  const int ok = algorithm == Algorithm::sha1 ? SHA1_Update(&state.sha1, bytes.data(), bytes.size())
                                              : SHA256_Update(&state.sha256, bytes.data(), bytes.size());
  if (ok != 1) throw DigestError("the digest failed");
}

// Ends `state` and gives its digest.
std::string final_bytes(Algorithm algorithm, Running& state) {
  unsigned char md[SHA256_DIGEST_LENGTH];
  const bool is_sha1 = algorithm == Algorithm::sha1;
  const int ok = is_sha1 ? SHA1_Final(md, &state.sha1) : SHA256_Final(md, &state.sha256);
  if (ok != 1) throw DigestError("the digest failed");
  return std::string(reinterpret_cast<const char*>(md), is_sha1 ? SHA_DIGEST_LENGTH : SHA256_DIGEST_LENGTH);
}

}  // namespace

struct Hasher::State : Running {
  // The state of no bytes.
  static std::unique_ptr<State> started(Algorithm algorithm) {
    auto state = std::make_unique<State>();
    start(algorithm, *state);
    return state;
  }
};

std::string to_hex(std::string_view bytes) {
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    out.push_back(HEX[byte >> 4]);
    out.push_back(HEX[byte & 0x0f]);
  }
  return out;
}

std::string digest(Algorithm algorithm, std::string_view bytes) {
  Running state;
  start(algorithm, state);
  add(algorithm, state, bytes);
  return final_bytes(algorithm, state);
}

std::string hex_digest(Algorithm algorithm, std::string_view bytes) { return to_hex(digest(algorithm, bytes)); }

Hasher::Hasher(Algorithm algorithm) : m_algorithm(algorithm), m_state(State::started(algorithm)) {}

Hasher::Hasher(const Hasher& other)
    : m_algorithm(other.m_algorithm),
      m_state(other.m_state ? std::make_unique<State>(*other.m_state) : State::started(other.m_algorithm)) {}

Hasher& Hasher::operator=(const Hasher& other) {
  if (this != &other) *this = Hasher(other);
  return *this;
}

Hasher::Hasher(Hasher&& other) noexcept = default;

Hasher& Hasher::operator=(Hasher&& other) noexcept = default;

Hasher::~Hasher() = default;

void Hasher::update(std::string_view bytes) {
  if (!m_state) m_state = State::started(m_algorithm);  // moved from or finished: start again
  add(m_algorithm, *m_state, bytes);
}

std::string Hasher::digest() const {
  // Finishing ends a state, so finish a copy and leave this one running.
  State finished = m_state ? *m_state : *State::started(m_algorithm);
  return final_bytes(m_algorithm, finished);
}

std::string Hasher::hex_digest() const { return to_hex(digest()); }

std::string Hasher::finish() {
  if (!m_state) m_state = State::started(m_algorithm);
  std::string bytes = final_bytes(m_algorithm, *m_state);
  m_state.reset();  // a finished state takes no more bytes: the next use starts a new one
  return bytes;
}

}  // namespace base::digest
