#pragma once

#include <optional>
#include <string>
#include <vector>

#include "launcher_paths.h"
#include "source_binding.h"

namespace vev::launcher {

class Logger;
class ProgressWindow;

// Brings the installed client release up to date with the signed manifest and starts it: the
// installed release when no manifest can be had, the installed release without downloading when
// it already is the manifest's (and still checks out), otherwise a fresh installation of the
// manifest's release. Returns once the client has been started and watched; every failure it does
// not handle itself is thrown to the caller's guard (cancellation, files in use, anything else).
void runUpdateAndStartPhase(const LauncherPaths& paths, Logger& log, ProgressWindow& progress,
                            const std::optional<SourceBinding>& binding,
                            const std::vector<std::wstring>& forwardedArguments);

} // namespace vev::launcher
