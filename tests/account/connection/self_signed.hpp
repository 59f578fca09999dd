// A key and a self-signed certificate for 127.0.0.1, written as PEM files into a folder, for an
// https server that no trusted root vouches for.
#pragma once

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>

namespace account_test {

struct PemPair {
  std::filesystem::path certificate, key;
};

// The folder must already exist, as fopen creates none. Failure is reported by an exception, and
// the files stay until the caller removes them.
inline PemPair write_self_signed(const std::filesystem::path& folder) {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* cert = X509_new();
  if (!key || !cert) throw std::runtime_error("no key for the self-signed certificate");
  // X.509 versions count from zero, so 2 means version 3.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  // Valid from a minute ago, so a slightly slow clock still accepts it, until an hour from now.
  X509_gmtime_adj(X509_getm_notBefore(cert), -60);
  X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
  X509_set_pubkey(cert, key);
  // This name belongs to the certificate and must not be freed separately.
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  X509_set_issuer_name(cert, name);
  // Signing comes last because it covers the fields set above.
  X509_sign(cert, key, EVP_sha256());
  PemPair out{folder / "cert.pem", folder / "key.pem"};
  FILE* c = std::fopen(out.certificate.c_str(), "w");
  FILE* k = std::fopen(out.key.c_str(), "w");
  const bool is_written = c && k && PEM_write_X509(c, cert) == 1 &&
                          PEM_write_PrivateKey(k, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
  if (c) std::fclose(c);
  if (k) std::fclose(k);
  X509_free(cert);
  EVP_PKEY_free(key);
  if (!is_written) throw std::runtime_error("the self-signed certificate could not be written");
  return out;
}

}  // namespace account_test
