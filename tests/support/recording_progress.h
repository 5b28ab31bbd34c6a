#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "ui/progress_reporter.h"

namespace vev::launcher::testing {

// What the progress window was told, in order.
struct ShownStage {
    std::string title;
    std::string detail;
    int percent = 0;
    std::optional<int> activityTo; // set for setActivity

    bool operator==(const ShownStage&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const ShownStage& stage) {
    out << "{" << stage.title << ", " << stage.detail << ", " << stage.percent;
    if (stage.activityTo) {
        out << " to " << *stage.activityTo;
    }
    return out << "}";
}

// Stands in for the progress window: records every stage, and raises the player's cancel at an
// exact point of a step: after a number of stages, at a percentage, after a number of cancel
// checks, or when `cancelWhen` (asked at every check) says so. Once raised, it stays raised; a
// test thread may also raise `cancelled` itself, as the player closing the window would.
// Transfers ask for the cancel from a watching thread too (also counted as checks), so the
// three calls take one lock, and `cancelWhen` runs under it.
class RecordingProgress final : public ProgressReporter {
public:
    void setStage(std::string_view title, std::string_view detail, int percent) override {
        const std::lock_guard lock(mutex_);
        stages.push_back({std::string(title), std::string(detail), percent, std::nullopt});
        if ((cancelAfterStages && stages.size() >= *cancelAfterStages) ||
            (cancelAtPercent && percent >= *cancelAtPercent)) {
            cancelled = true;
        }
    }
    void setActivity(std::string_view title, std::string_view detail, int fromPercent,
                     int toPercent) override {
        const std::lock_guard lock(mutex_);
        stages.push_back({std::string(title), std::string(detail), fromPercent, toPercent});
    }
    bool isCancelRequested() const noexcept override {
        const std::lock_guard lock(mutex_);
        ++questions;
        if ((cancelAfterQuestions && questions >= *cancelAfterQuestions) ||
            (cancelWhen && cancelWhen(*this))) {
            cancelled = true;
        }
        return cancelled;
    }

    std::vector<int> percents() const {
        std::vector<int> all;
        for (const ShownStage& stage : stages) {
            all.push_back(stage.percent);
        }
        return all;
    }

    std::vector<ShownStage> stages;
    std::optional<std::size_t> cancelAfterStages;
    std::optional<int> cancelAtPercent;
    std::optional<int> cancelAfterQuestions;
    std::function<bool(const RecordingProgress&)> cancelWhen;
    mutable std::atomic<bool> cancelled = false;
    mutable int questions = 0;

private:
    mutable std::mutex mutex_;
};

} // namespace vev::launcher::testing
