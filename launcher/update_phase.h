#pragma once

#include "run_phases.h"

namespace vev::launcher {

// Brings the installed client release up to date with the signed manifest and starts it: the
// installed release when no manifest can be had, the installed release without downloading when
// it already is the manifest's (and still checks out), otherwise a fresh installation of the
// manifest's release. A newer launcher named by the manifest is staged and started first, and this
// run then ends. Returns once the client (or the newer launcher) has been started, with the
// launcher update lock released right after; every failure it does not handle itself is thrown to
// the caller's guard (cancellation, files in use, another launcher, anything else).
void runUpdateAndStartPhase(const PhaseRun& run, const RunEndpoints& endpoints);

// The repair switch's run: brings the client up to date as an update would (a newer launcher is
// staged and started first, and carries the switch on), then checks every installed file against
// the record of its installation and repairs what differs, tells the player the outcome and
// starts nothing. Returns the exit code: 0 when every file is whole at the end, 1 otherwise.
// Throws what runUpdateAndStartPhase throws.
int runRepairPhase(const PhaseRun& run, const RunEndpoints& endpoints);

} // namespace vev::launcher
