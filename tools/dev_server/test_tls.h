#pragma once

#include <filesystem>
#include <string_view>

namespace vev::tools {

// A host name the server certificate also carries, which no resolver knows: the proxy tests give
// it to the proxy alone, so a request for it that arrives went through the proxy.
inline constexpr std::string_view proxyOnlyTestHost = "proxied-updates.test";

// The TLS material of the HTTPS listener, all PEM:
//   ca.pem, ca.key.pem          a test CA ("VEV Development Test CA"); tests hand ca.pem to
//                               the launcher as its CA bundle
//   server.pem, server.key.pem  the server certificate for IP 127.0.0.1, DNS localhost and
//                               DNS proxyOnlyTestHost, signed by that CA, and its key
struct TestTlsFiles {
    std::filesystem::path caCert;
    std::filesystem::path caKey;
    std::filesystem::path serverCert;
    std::filesystem::path serverKey;
};

// The files in `directory`, generating what is missing: with the server pair (for every name
// above) and ca.pem present nothing is touched; with the CA pair present a missing server pair is issued from
// it; with no CA at all a new CA and server pair are made (P-256 keys, ten years, keys mode 0600). Throws
// std::runtime_error when only half of the CA is there, since no server certificate can be
// issued from it and a new CA would silently invalidate the ca.pem tests already use.
TestTlsFiles ensureTestTlsFiles(const std::filesystem::path& directory);

} // namespace vev::tools
