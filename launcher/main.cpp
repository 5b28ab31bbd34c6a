#include <exception>
#include <string>
#include <vector>

#include <windows.h>

#include "command_line.h"
#include "run_sequence.h"
#include "startup_fallback.h"
#include "system_library.h"

using namespace vev::launcher;

// Whatever escapes the run sequence ends here: failures before its guards exist (paths, log,
// binding), failures inside a failure handler and a command line that cannot be split. The
// process then leaves a line in the fallback file and the debugger output and exits with 1.
int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    restrictDllSearchToSystem32();
    // Empty when the command line itself could not be split.
    std::vector<std::wstring> arguments;
    try {
        arguments = splitCommandLine(GetCommandLineW());
        return runLauncher(arguments);
    } catch (const std::exception& error) {
        runStartupFallback(arguments, earlyStartupFailureMessage(error.what()), true);
    } catch (...) {
        runStartupFallback(arguments, std::string(unknownEarlyStartupFailureMessage), false);
    }
    return 1;
}
