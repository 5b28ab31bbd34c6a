#pragma once

#include <string>

namespace vev::launcher {

// The manifest URL this launcher asks (and whose server receives its reports): the one it was
// built with. A development build takes the URL that the environment variable
// VEV_TEST_MANIFEST_URL names instead, when it is set: the development server's built-in URL is on
// the player's own machine, which no proxy serves, and the proxy tests need a server host that is
// not. Like the test pause points, no other build reads the variable.
std::string builtInManifestUrl();

} // namespace vev::launcher
