#pragma once
// A throw-away certificate authority for TLS tests: a CA and server certificates it signs, made
// with OpenSSL when the test runs and written as PEM files to a temporary directory.

#include "tests/support/temp_dir.h"

#include <filesystem>
#include <string>
#include <vector>

namespace skw::testing {

// A server's certificate (leaf only) and private key.
struct ServerCert {
  std::filesystem::path cert_file;
  std::filesystem::path key_file;
};

class TestCa {
 public:
  // A new CA with a fresh EC P-256 key, valid from an hour ago for a day.
  explicit TestCa(std::string name = "skw test CA");
  ~TestCa();
  TestCa(const TestCa&) = delete;
  TestCa& operator=(const TestCa&) = delete;

  // The CA certificate as PEM.
  const std::filesystem::path& ca_file() const { return ca_file_; }

  // A server certificate for the DNS names and IP addresses (subject alternative names), with
  // extended key usage serverAuth, signed by this CA.
  ServerCert issue(const std::vector<std::string>& dns_names, const std::vector<std::string>& ip_addresses);

 private:
  struct Keys;
  TempDir dir_;
  std::filesystem::path ca_file_;
  Keys* keys_;
  int issued_ = 0;
};

// Points OpenSSL's default verify paths at the CA: SSL_CERT_FILE names its file and SSL_CERT_DIR a
// directory without hashed certificates, so TLS configurations built afterwards in this process
// trust exactly this CA.
void trust_only(const TestCa& ca);

}  // namespace skw::testing
