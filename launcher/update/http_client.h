#pragma once

// The HTTP client as every part of the launcher builds it (the update downloads here, the report
// uploads). This header brings in httplib.h, which is slow to compile: include it only in the
// units that send requests.

#include <filesystem>
#include <string>
#include <string_view>

#include "update/http_library.h"

namespace vev::launcher {

inline constexpr time_t httpConnectionTimeoutSeconds = 10;
inline constexpr time_t httpReadTimeoutSeconds = 60;
inline constexpr time_t httpWriteTimeoutSeconds = 60;

// Follows redirects (up to the library's maximum), applies the connection, read and write
// timeouts above and verifies the server certificate and host name. The CA bundle becomes the
// client's CA file only when it exists; otherwise the library's default trust applies (on Windows
// the system root store). Throws std::filesystem::filesystem_error "exists" when the existence
// check itself fails. Callers with other needs (the report uploads) adjust timeouts afterwards.
void configureHttpClient(httplib::Client& client, const std::filesystem::path& caBundle);

// A configured client for the server of `base` (HttpUrlParts::base of splitHttpUrl). Throws the
// library's std::invalid_argument "'" + scheme + "' scheme is not supported." for a scheme other
// than http and https.
httplib::Client makeHttpClient(const std::string& base, const std::filesystem::path& caBundle);

// The text of a transport failure as messages and logs carry it, e.g. "Could not establish
// connection" or "SSL server verification failed".
std::string httpErrorText(httplib::Error error);

} // namespace vev::launcher
