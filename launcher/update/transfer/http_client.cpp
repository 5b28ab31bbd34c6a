#include "update/transfer/http_client.h"

#include <cstdint>
#include <system_error>

#include "update/transfer/http_socket_list.h"

namespace vev::launcher {

HttpClientInterrupt::HttpClientInterrupt(httplib::Client& client)
    : sockets_(std::make_shared<HttpSocketList>()) {
    // The library copies the options into the clients of redirects, so they are watched too. The
    // callback holds the list itself: it may outlive this object inside the client.
    client.set_socket_options(
        [sockets = sockets_](socket_t socket) { sockets->add(static_cast<std::uintptr_t>(socket)); });
}

void HttpClientInterrupt::interrupt() noexcept {
    sockets_->interrupt();
}

void configureHttpClient(httplib::Client& client, const std::filesystem::path& caBundle) {
    client.set_follow_location(true);
    client.set_connection_timeout(httpConnectionTimeoutSeconds, 0);
    client.set_read_timeout(httpReadTimeoutSeconds, 0);
    client.set_write_timeout(httpWriteTimeoutSeconds, 0);
    // httplib checks the host name against the certificate whenever it verifies the certificate.
    client.enable_server_certificate_verification(true);

    std::error_code error;
    const bool bundlePresent = std::filesystem::exists(caBundle, error);
    if (error) {
        throw std::filesystem::filesystem_error("exists", caBundle, error);
    }
    if (bundlePresent) {
        // OpenSSL opens the file itself. On Windows it takes a narrow name as UTF-8 first, then in
        // the ANSI code page.
        client.set_ca_cert_path(caBundle.string());
    }
}

httplib::Client makeHttpClient(const std::string& base, const std::filesystem::path& caBundle) {
    httplib::Client client(base);
    configureHttpClient(client, caBundle);
    return client;
}

std::string httpErrorText(httplib::Error error) {
    // httplib 0.11's own to_string gives the enumerator names ("Canceled"); what the player's
    // report and the failure classification read is the descriptive wording, which later
    // releases of the library give for the same errors.
    switch (error) {
    case httplib::Error::Success:
        return "Success (no error)";
    case httplib::Error::Unknown:
        return "Unknown";
    case httplib::Error::Connection:
        return "Could not establish connection";
    case httplib::Error::BindIPAddress:
        return "Failed to bind IP address";
    case httplib::Error::Read:
        return "Failed to read connection";
    case httplib::Error::Write:
        return "Failed to write connection";
    case httplib::Error::ExceedRedirectCount:
        return "Maximum redirect count exceeded";
    case httplib::Error::Canceled:
        return "Connection handling canceled";
    case httplib::Error::SSLConnection:
        return "SSL connection failed";
    case httplib::Error::SSLLoadingCerts:
        return "SSL certificate loading failed";
    case httplib::Error::SSLServerVerification:
        return "SSL server verification failed";
    case httplib::Error::UnsupportedMultipartBoundaryChars:
        return "Unsupported HTTP multipart boundary characters";
    case httplib::Error::Compression:
        return "Compression failed";
    case httplib::Error::ConnectionTimeout:
        return "Connection timed out";
    }
    return "Invalid";
}

} // namespace vev::launcher
