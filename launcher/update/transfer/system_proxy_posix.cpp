#include "update/transfer/system_proxy.h"

namespace vev::launcher {

std::optional<ProxySettings> readUserProxySettings(std::string& problem) noexcept {
    problem = "no system proxy settings on this platform";
    return std::nullopt;
}

ProxyLookupAnswer lookUpSystemProxy(const std::string& /*url*/, const ProxySettings& /*settings*/) noexcept {
    return {false, {}, "no automatic proxy lookup on this platform"};
}

} // namespace vev::launcher
