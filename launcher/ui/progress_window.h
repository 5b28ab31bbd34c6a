#pragma once

#include <memory>
#include <string_view>
#include <thread>

#include "ui/progress_reporter.h"

namespace vev::launcher {

// The dark window the player watches while the launcher checks, downloads and installs. It lives
// on a thread of its own with its own message loop, so it keeps painting while the main thread
// blocks in network and file work; the main thread only hands it texts and percentages. Closing
// it with the caption button is the player's way to cancel the update.
class ProgressWindow final : public ProgressReporter {
public:
    // Starts the window thread and waits up to 5 s for its window. Throws std::system_error
    // (resource_unavailable_try_again) when the thread cannot be started, never for a window that
    // cannot be shown: the launcher then runs without visible progress.
    ProgressWindow();
    // Closes the window when close has not done so yet.
    ~ProgressWindow();

    ProgressWindow(const ProgressWindow&) = delete;
    ProgressWindow& operator=(const ProgressWindow&) = delete;
    ProgressWindow(ProgressWindow&&) = delete;
    ProgressWindow& operator=(ProgressWindow&&) = delete;

    // Both texts are UTF-8. The percentage is clamped to 0..100; any creeping stops.
    void setStage(std::string_view title, std::string_view detail, int percent) override;
    // For a long step without measurable progress: the bar moves into [from, to] at once and then
    // creeps one percent every 220 ms, holding one short of to.
    void setActivity(std::string_view title, std::string_view detail, int fromPercent,
                     int toPercent) override;

    // Any thread may ask.
    bool isCancelRequested() const noexcept override;
    // False once the window is gone for good (closed by the player, never created, or not ready
    // in time): updates are then dropped.
    bool isAcceptingUpdates() const noexcept;

    // Asks the window to close and waits for its thread, at most 5 s: a thread stuck in the window
    // system is let go rather than waited for, and ends on its own. Only the first call acts.
    // Throws std::system_error (resource_deadlock_would_occur) on the window thread itself.
    void close();

private:
    struct State;
    // Everything the window thread touches. The thread holds its own reference, so that a thread
    // that close had to let go never reaches into a destroyed ProgressWindow.
    struct Shared;

    std::shared_ptr<Shared> shared_;
    std::thread windowThread_;
};

} // namespace vev::launcher
