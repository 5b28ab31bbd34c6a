#pragma once

#include <string_view>

namespace vev::launcher {

// The end-to-end tests kill the launcher at exact points of an update (the client swap, the
// replacement of the installed launcher) to show that the next start still finds a whole client.
// A development build pauses for good at the point named by the environment variable
// VEV_TEST_PAUSE_AT, after writing that name to the file VEV_TEST_PAUSE_MARKER names, so the
// test knows when to kill it. In any other build, or without the variable, this returns false
// at once. The signature is that of a ReleaseSwapObserver.
bool pauseAtTestPoint(std::string_view point);

} // namespace vev::launcher
