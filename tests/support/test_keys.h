#pragma once

#include <string>

namespace vev::launcher::testing {

// A 3072-bit RSA key pair as PEM texts (PKCS#8 private, SubjectPublicKeyInfo public), made once
// per test program: generating it takes a moment.
struct RsaTestKeyPair {
    std::string privatePem;
    std::string publicPem;
};
const RsaTestKeyPair& rsaTestKeyPair();

// The public PEM of a key that is not RSA.
std::string ed25519PublicPem();

} // namespace vev::launcher::testing
