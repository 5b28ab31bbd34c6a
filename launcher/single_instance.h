#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "win32_handles.h"

namespace vev::launcher {

class Logger;
class ProgressReporter;

// A waiting launcher looks at the player's cancel request between slices, so closing the progress
// window is noticed within a quarter second.
inline constexpr std::chrono::milliseconds launcherUpdateLockWaitSlice{250};
// Longer than any startup of the other launcher takes: a holder that has not let go by then is
// stuck, and waiting on would only keep the player staring at the waiting stage.
inline constexpr std::chrono::milliseconds launcherUpdateLockWaitLimit{300000};

// "Local\RARIzovezur-" + projectId + "-" + channel. The Local prefix keeps the mutex inside the
// caller's logon session, so launchers of other users never see it; launchers of other products
// or channels use other names and never wait for each other.
std::wstring launcherUpdateLockName();

// Takes the launcher update lock: owns the named mutex on return. When another launcher holds it,
// logs one INFO line, shows the waiting stage and waits in slices until it is released (or its
// holder ended without releasing), the player cancels (LauncherCancelled) or
// launcherUpdateLockWaitLimit has passed (std::runtime_error "timed out waiting for another
// launcher instance to finish"). Throws std::runtime_error "could not create single-instance
// mutex" or "could not wait for launcher update lock: " + windowsErrorText. Only the calling
// thread can release what it returns.
UniqueHandle acquireLauncherUpdateLock(Logger& log, ProgressReporter& progress);

// The same for any mutex name and wait limit, so that tests neither wait five minutes nor meet a
// launcher of the same session that holds the real lock.
UniqueHandle acquireLauncherUpdateLock(Logger& log, ProgressReporter& progress, std::wstring_view lockName,
                                       std::chrono::milliseconds waitLimit);

// When lock holds a handle: releases the mutex, closes the handle and leaves lock empty.
// Otherwise does nothing, so a second call is harmless. Never throws.
void releaseLauncherUpdateLock(UniqueHandle& lock) noexcept;

} // namespace vev::launcher
