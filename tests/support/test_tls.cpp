/*
 * Builds a test certificate authority and its server certificates with OpenSSL at run time. The CA
 * constructor generates an EC key, makes a self-signed certificate marked as a CA, and writes it
 * to ca.pem in its own TempDir. Each issue() call creates a new key and leaf certificate, signs it
 * with the CA key kept in Keys, and writes serverN.pem and serverN.key beside ca.pem. OpenSSL
 * objects are held in unique_ptrs with custom deleters, and the checked OpenSSL steps throw
 * std::runtime_error through check.
 */
#include "tests/support/test_tls.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>

namespace skw::testing {

namespace {

// The deleters free keys and certificates on every exit, including the throws from check.
struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct X509Free {
  void operator()(X509* cert) const { X509_free(cert); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;
using X509Ptr = std::unique_ptr<X509, X509Free>;

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test TLS: ") + what);
}

PkeyPtr new_key() {
  PkeyPtr key(EVP_EC_gen("P-256"));
  check(key != nullptr, "key generation");
  return key;
}

// `issuer` provides the values derived from the issuing certificate, such as the "keyid" of the
// authority key identifier; for the self-signed CA it is the certificate itself. X509_add_ext
// stores a copy, so the local extension is freed.
void add_extension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
  check(extension != nullptr, "extension");
  X509_add_ext(cert, extension, -1);
  X509_EXTENSION_free(extension);
}

// Version value 2 means X.509 v3, which extensions require. Validity starts an hour in the past so
// small clock differences cannot make the certificate not yet valid. Only the subject CN is set
// here; callers set the issuer.
X509Ptr new_cert(const std::string& common_name, EVP_PKEY* key, long serial) {
  X509Ptr cert(X509_new());
  check(cert != nullptr, "certificate");
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(common_name.c_str()), -1, -1, 0);
  return cert;
}

// Exactly one of cert and key is expected: the certificate is written when cert is non-null,
// otherwise the unencrypted private key. The BIO is freed before the check so the file is closed
// even when writing failed.
void write_pem(const std::filesystem::path& path, X509* cert, EVP_PKEY* key) {
  BIO* bio = BIO_new_file(path.c_str(), "w");
  check(bio != nullptr, "open PEM file");
  bool ok = cert ? PEM_write_bio_X509(bio, cert) == 1
                 : PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
  BIO_free(bio);
  check(ok, "write PEM file");
}

}  // namespace

// Keeps the OpenSSL types out of the header. The CA key here signs every issued certificate.
struct TestCa::Keys {
  PkeyPtr key;
  X509Ptr cert;
};

// Serial 1 belongs to the CA, and setting the issuer to its own subject makes it self-signed. dir_
// is declared first, so it already exists when ca_file_ is built below.
TestCa::TestCa(std::string name) : keys_(new Keys) {
  keys_->key = new_key();
  keys_->cert = new_cert(name, keys_->key.get(), 1);
  X509* cert = keys_->cert.get();
  X509_set_issuer_name(cert, X509_get_subject_name(cert));
  add_extension(cert, cert, NID_basic_constraints, "critical,CA:TRUE");
  add_extension(cert, cert, NID_key_usage, "critical,keyCertSign,cRLSign");
  add_extension(cert, cert, NID_subject_key_identifier, "hash");
  check(X509_sign(cert, keys_->key.get(), EVP_sha256()) > 0, "sign CA");
  ca_file_ = dir_.path() / "ca.pem";
  write_pem(ca_file_, cert, nullptr);
}

TestCa::~TestCa() { delete keys_; }

ServerCert TestCa::issue(const std::vector<std::string>& dns_names,
                         const std::vector<std::string>& ip_addresses) {
  // The counter is incremented first, so the first issued certificate gets serial 2 and the files
  // server1.pem and server1.key, which never clash with the CA's serial 1.
  ++issued_;
  PkeyPtr key = new_key();
  // The CN is the first DNS name, else the first IP address, else "server". Name checks use the
  // subject alternative names built below.
  std::string first =
      dns_names.empty() ? (ip_addresses.empty() ? "server" : ip_addresses.front()) : dns_names.front();
  X509Ptr cert = new_cert(first, key.get(), issued_ + 1);
  X509_set_issuer_name(cert.get(), X509_get_subject_name(keys_->cert.get()));
  std::string names;
  for (const auto& dns : dns_names) names += (names.empty() ? "" : ",") + std::string("DNS:") + dns;
  for (const auto& ip : ip_addresses) names += (names.empty() ? "" : ",") + std::string("IP:") + ip;
  add_extension(cert.get(), keys_->cert.get(), NID_basic_constraints, "critical,CA:FALSE");
  add_extension(cert.get(), keys_->cert.get(), NID_ext_key_usage, "serverAuth");
  if (!names.empty()) add_extension(cert.get(), keys_->cert.get(), NID_subject_alt_name, names);
  add_extension(cert.get(), keys_->cert.get(), NID_authority_key_identifier, "keyid");
  check(X509_sign(cert.get(), keys_->key.get(), EVP_sha256()) > 0, "sign server certificate");
  ServerCert result{dir_.path() / ("server" + std::to_string(issued_) + ".pem"),
                    dir_.path() / ("server" + std::to_string(issued_) + ".key")};
  write_pem(result.cert_file, cert.get(), nullptr);
  write_pem(result.key_file, nullptr, key.get());
  return result;
}

// Overwrites any earlier values, so the CA passed in the most recent call wins. The directory is
// the CA's temporary folder.
void trust_only(const TestCa& ca) {
  ::setenv("SSL_CERT_FILE", ca.ca_file().c_str(), 1);
  ::setenv("SSL_CERT_DIR", ca.ca_file().parent_path().c_str(), 1);
}

}  // namespace skw::testing
