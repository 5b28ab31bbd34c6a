// current.json on the player's disk, which anything on the machine can have written or cut
// short: read as the launcher reads it at each start, then the test whether the installation it
// names can be started. "@ROOT@" in an input stands for the launcher's root folder.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>

#include "fuzz_support.h"
#include "launcher_paths.h"
#include "update/install/installed_release_state.h"

namespace {

using namespace vev::launcher;

const LauncherPaths& fuzzPaths() {
    static const LauncherPaths paths = [] {
        LauncherPaths made = launcherPathsBelow(vev::fuzz::scratchDirectory() / "local-app-data");
        ensureLauncherDirectories(made);
        std::filesystem::create_directories(made.root / "versions" / "1.0");
        vev::fuzz::writeFile(made.root / "versions" / "1.0" / "client.exe", "MZ");
        vev::fuzz::writeFile(made.runtimeDir / "client.exe", "MZ");
        return made;
    }();
    return paths;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const LauncherPaths& paths = fuzzPaths();
    vev::fuzz::writeFile(paths.currentState,
                         vev::fuzz::withFolder(vev::fuzz::inputText(data, size), "@ROOT@", paths.root));
    const std::optional<InstalledReleaseState> state =
        readInstalledReleaseState(paths, vev::fuzz::memoryLogger());
    if (!state) {
        return 0;
    }
    try {
        static_cast<void>(isInstalledReleaseUsable(paths, *state));
    } catch (const std::exception&) {
        // A path the system cannot handle is refused by an exception, which the caller guards.
    }
    // The launcher rewrites the record it read after an installation; it must read back the same.
    const std::string text = serializeInstalledReleaseState(*state);
    if (serializeInstalledReleaseState(parseInstalledReleaseState(text)) != text) {
        vev::fuzz::fail("current.json as written does not read back as the same record");
    }
    return 0;
}
