// The certificates the build makes for the tests (certs/make_test_certs.sh):
// a test CA and certificates for 127.0.0.1 that it signed, for another name,
// from an unknown issuer and expired. A test program that uses them depends
// on the target tavro_test_certs.
#pragma once

#include <string>

#include "tavro/testsupport/fault_server.h"

namespace testsupport {

// The PEM file of a certificate ("ca", "server", "wrong_name",
// "unknown_issuer", "expired") and of its key.
inline std::string test_cert(const std::string &name) { return TAVRO_TEST_CERTS_DIR + name + ".pem"; }
inline std::string test_cert_key(const std::string &name) { return TAVRO_TEST_CERTS_DIR + name + ".key"; }

// TLS settings for a fault server showing that certificate.
inline FaultTls test_tls(const std::string &name, bool tls11_only = false) {
  return FaultTls{test_cert(name), test_cert_key(name), tls11_only};
}

} // namespace testsupport
