#include "base/digest.hpp"

#include <openssl/evp.h>

#include <utility>

namespace base::digest {
namespace {

// OpenSSL 3 looks an algorithm up again on every EVP_sha256() init, which costs more than
// hashing a short text; each is fetched once. A fetched EVP_MD may be shared by threads.
const EVP_MD* method(Algorithm algorithm) {
  static const EVP_MD* const SHA1 = EVP_MD_fetch(nullptr, "SHA1", nullptr);
  static const EVP_MD* const SHA256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  const EVP_MD* md = algorithm == Algorithm::sha1 ? SHA1 : SHA256;
  if (md == nullptr)
    throw DigestError(algorithm == Algorithm::sha1 ? "SHA-1 is not available" : "SHA-256 is not available");
  return md;
}

EVP_MD_CTX* new_context(Algorithm algorithm) {
  const EVP_MD* md = method(algorithm);
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  if (context == nullptr || EVP_DigestInit_ex(context, md, nullptr) != 1) {
    EVP_MD_CTX_free(context);
    throw DigestError("the digest cannot be started");
  }
  return context;
}

EVP_MD_CTX* copy_context(const EVP_MD_CTX* from) {
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  if (context == nullptr || EVP_MD_CTX_copy_ex(context, from) != 1) {
    EVP_MD_CTX_free(context);
    throw DigestError("the digest cannot be copied");
  }
  return context;
}

// Ends `context` and gives its digest.
std::string final_bytes(EVP_MD_CTX* context) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_DigestFinal_ex(context, md, &size) != 1) throw DigestError("the digest failed");
  return std::string(reinterpret_cast<const char*>(md), size);
}

}  // namespace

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
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), md, &size, method(algorithm), nullptr) != 1) {
    throw DigestError("the digest failed");
  }
  return std::string(reinterpret_cast<const char*>(md), size);
}

std::string hex_digest(Algorithm algorithm, std::string_view bytes) { return to_hex(digest(algorithm, bytes)); }

void Hasher::ContextFree::operator()(EVP_MD_CTX* context) const noexcept { EVP_MD_CTX_free(context); }

Hasher::Hasher(Algorithm algorithm) : m_algorithm(algorithm), m_context(new_context(algorithm)) {}

Hasher::Hasher(const Hasher& other)
    : m_algorithm(other.m_algorithm),
      m_context(other.m_context ? copy_context(other.m_context.get()) : new_context(other.m_algorithm)) {}

Hasher& Hasher::operator=(const Hasher& other) {
  if (this != &other) *this = Hasher(other);
  return *this;
}

Hasher::Hasher(Hasher&& other) noexcept = default;

Hasher& Hasher::operator=(Hasher&& other) noexcept = default;

Hasher::~Hasher() = default;

void Hasher::update(std::string_view bytes) {
  if (!m_context) m_context.reset(new_context(m_algorithm));  // moved from or finished: start again
  if (EVP_DigestUpdate(m_context.get(), bytes.data(), bytes.size()) != 1) throw DigestError("the digest failed");
}

std::string Hasher::digest() const {
  // Finishing ends a context, so finish a copy and leave this one running.
  const Context finished(m_context ? copy_context(m_context.get()) : new_context(m_algorithm));
  return final_bytes(finished.get());
}

std::string Hasher::hex_digest() const { return to_hex(digest()); }

std::string Hasher::finish() {
  if (!m_context) m_context.reset(new_context(m_algorithm));
  std::string bytes = final_bytes(m_context.get());
  m_context.reset();  // a finished context takes no more bytes: the next use starts a new one
  return bytes;
}

}  // namespace base::digest
