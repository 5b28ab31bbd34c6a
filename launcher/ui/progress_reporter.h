#pragma once

#include <string_view>

namespace vev::launcher {

// What the update steps need from the progress window: texts and a percentage to show, and the
// player's request to stop. The steps take this rather than the window itself, so that the same
// code runs with the real window in the launcher and with a recording stand-in in tests (and in
// the vendor tools, which have no window at all).
class ProgressReporter {
public:
    // Both texts are UTF-8. The percentage is clamped to 0..100.
    virtual void setStage(std::string_view title, std::string_view detail, int percent) = 0;
    // A long step without measurable progress: the bar moves into [from, to] and creeps.
    virtual void setActivity(std::string_view title, std::string_view detail, int fromPercent,
                             int toPercent) = 0;
    // Raised once the player asked to cancel; any thread may ask.
    virtual bool isCancelRequested() const noexcept = 0;

protected:
    ProgressReporter() = default;
    ProgressReporter(const ProgressReporter&) = default;
    ProgressReporter& operator=(const ProgressReporter&) = default;
    ~ProgressReporter() = default;
};

// The checkpoint of every long-running update step: throws LauncherCancelled once the player has
// asked to stop, so the step ends there and the run ends quietly.
void throwIfCancelled(const ProgressReporter& progress);

} // namespace vev::launcher
