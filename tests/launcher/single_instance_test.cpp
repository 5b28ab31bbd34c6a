#include <chrono>
#include <functional>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <windows.h>

#include "client/process_start.h"
#include "failure_guards.h"
#include "launcher_errors.h"
#include "log/logger.h"
#include "logged_messages.h"
#include "scratch_directory.h"
#include "single_instance.h"
#include "ui/failure_classification.h"
#include "ui/progress_reporter.h"
#include "win32_handles.h"

namespace vev::launcher {
namespace {

namespace fs = std::filesystem;
using testing::loggedLines;
using testing::ScratchDirectory;

// Long enough for Wine on a loaded machine to start the holder; only a failure waits this long.
constexpr DWORD holderPatienceMs = 60000;
// Long enough that a holder that is still starting up is never mistaken for a stuck one.
constexpr std::chrono::milliseconds patientLimit{120000};

constexpr char waitingLine[] = "[INFO] another launcher instance is active; waiting for the update lock";
constexpr char acquiredLine[] = "[INFO] acquired launcher update lock after waiting";
constexpr char timeOutMessage[] = "timed out waiting for another launcher instance to finish";

struct ShownStage {
    std::string title;
    std::string detail;
    int fromPercent = 0;
    std::optional<int> toPercent; // set for setActivity

    bool operator==(const ShownStage&) const = default;
};

std::ostream& operator<<(std::ostream& out, const ShownStage& stage) {
    out << "{" << stage.title << ", " << stage.detail << ", " << stage.fromPercent;
    if (stage.toPercent) {
        out << " to " << *stage.toPercent;
    }
    return out << "}";
}

const ShownStage waitingStage{"Waiting for active launcher", "Another startup is finishing a secure check.",
                              5, 18};

// Stands in for the progress window. onCancelCheck sees the number of the check (from 1) and
// answers it, so a test can act at an exact point of the wait.
class RecordingProgress final : public ProgressReporter {
public:
    void setStage(std::string_view title, std::string_view detail, int percent) override {
        stages.push_back({std::string(title), std::string(detail), percent, std::nullopt});
    }
    void setActivity(std::string_view title, std::string_view detail, int fromPercent,
                     int toPercent) override {
        stages.push_back({std::string(title), std::string(detail), fromPercent, toPercent});
    }
    bool isCancelRequested() const noexcept override {
        ++cancelChecks;
        return onCancelCheck && onCancelCheck(cancelChecks);
    }

    std::vector<ShownStage> stages;
    std::function<bool(int)> onCancelCheck;
    mutable int cancelChecks = 0;
};

bool mutexExists(const std::wstring& name) {
    return static_cast<bool>(UniqueHandle(OpenMutexW(SYNCHRONIZE, FALSE, name.c_str())));
}

// A mutex is re-entrant for its owning thread, so whether it is owned is asked from another one.
bool anotherThreadCanTake(const std::wstring& name) {
    bool taken = false;
    std::thread([&] {
        const UniqueHandle mutex(OpenMutexW(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, name.c_str()));
        if (!mutex) {
            taken = true;
            return;
        }
        const DWORD result = WaitForSingleObject(mutex.get(), 0);
        if (result == WAIT_OBJECT_0 || result == WAIT_ABANDONED) {
            taken = true;
            ReleaseMutex(mutex.get());
        }
    }).join();
    return taken;
}

fs::path holderExecutable() {
    return fs::path(VEV_LOCK_HOLDER).make_preferred();
}

// The other launcher: a separate process that holds the mutex from its construction until letGo.
class LockHolder {
public:
    enum class Ending { release, abandon };

    LockHolder(const std::wstring& lockName, Ending ending)
        : ready_(CreateEventW(nullptr, TRUE, FALSE, (lockName + L"-ready").c_str())),
          go_(CreateEventW(nullptr, TRUE, FALSE, (lockName + L"-go").c_str())) {
        if (!ready_ || !go_) {
            throw std::runtime_error("could not create the holder's events");
        }
        const std::vector<std::wstring> arguments = {lockName, lockName + L"-ready", lockName + L"-go",
                                                     ending == Ending::release ? L"release" : L"abandon"};
        if (!startDetachedProcess(holderExecutable(), arguments, holderExecutable().parent_path(),
                                  &process_)) {
            throw std::runtime_error("could not start the lock holder");
        }
        const HANDLE either[] = {ready_.get(), process_.process.get()};
        if (WaitForMultipleObjects(2, either, FALSE, holderPatienceMs) != WAIT_OBJECT_0) {
            throw std::runtime_error("the lock holder did not take the lock, exit code " +
                                     std::to_string(exitCode()));
        }
    }
    ~LockHolder() {
        letGo();
        if (!waitForEnd()) {
            TerminateProcess(process_.process.get(), 1);
            WaitForSingleObject(process_.process.get(), holderPatienceMs);
        }
    }
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;

    void letGo() { SetEvent(go_.get()); }
    bool waitForEnd() {
        return WaitForSingleObject(process_.process.get(), holderPatienceMs) == WAIT_OBJECT_0;
    }
    DWORD exitCode() const {
        DWORD code = 0;
        GetExitCodeProcess(process_.process.get(), &code);
        return code;
    }

private:
    UniqueHandle ready_;
    UniqueHandle go_;
    StartedProcess process_;
};

class LauncherUpdateLockTest : public ::testing::Test {
protected:
    // A name of this test's own: launchers of the end-to-end tests may hold the real lock in the
    // same Wine session at the same time.
    const std::string testName_ = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    const std::wstring lockName_ = L"Local\\vev-test-lock-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                                   std::wstring(testName_.begin(), testName_.end());
    ScratchDirectory scratch_{testName_};
    Logger log_{scratch_.path() / "launcher.elog"};
    RecordingProgress progress_;
};

TEST_F(LauncherUpdateLockTest, FreeLockIsOwnedAtOnceAndReleasedOnce) {
    UniqueHandle lock = acquireLauncherUpdateLock(log_, progress_, lockName_, patientLimit);
    ASSERT_TRUE(lock);
    EXPECT_TRUE(log_.sessionExcerpt().empty()) << log_.sessionExcerpt();
    EXPECT_TRUE(progress_.stages.empty());
    EXPECT_EQ(progress_.cancelChecks, 0);
    EXPECT_FALSE(anotherThreadCanTake(lockName_));

    releaseLauncherUpdateLock(lock);
    EXPECT_FALSE(lock);
    // Released and closed: no handle keeps the name alive.
    EXPECT_FALSE(mutexExists(lockName_));
    releaseLauncherUpdateLock(lock);
    EXPECT_FALSE(lock);

    // The next launcher of the session gets it at once again.
    lock = acquireLauncherUpdateLock(log_, progress_, lockName_, patientLimit);
    EXPECT_TRUE(lock);
    EXPECT_TRUE(log_.sessionExcerpt().empty());
    releaseLauncherUpdateLock(lock);
}

TEST_F(LauncherUpdateLockTest, RealLockIsTheSessionLocalMutexOfThisProductAndChannel) {
    const std::wstring name = launcherUpdateLockName();
    EXPECT_EQ(name, L"Local\\RARIzovezur-ridadeduz-udozizi-beta");
    // A launcher of an end-to-end test may hold it just now: then this waits, which is what it is for.
    UniqueHandle lock = acquireLauncherUpdateLock(log_, progress_);
    ASSERT_TRUE(lock);
    EXPECT_TRUE(mutexExists(name));
    EXPECT_FALSE(anotherThreadCanTake(name));
    releaseLauncherUpdateLock(lock);
    EXPECT_FALSE(lock);
}

TEST_F(LauncherUpdateLockTest, LockHeldByAnotherLauncherIsWaitedForUntilItIsReleased) {
    LockHolder holder(lockName_, LockHolder::Ending::release);
    // The holder lets go only once the wait is under way.
    progress_.onCancelCheck = [&](int check) {
        if (check == 2) {
            holder.letGo();
        }
        return false;
    };
    UniqueHandle lock = acquireLauncherUpdateLock(log_, progress_, lockName_, patientLimit);
    ASSERT_TRUE(lock);
    EXPECT_EQ(loggedLines(log_), (std::vector<std::string>{waitingLine, acquiredLine}));
    EXPECT_EQ(progress_.stages, std::vector<ShownStage>{waitingStage});
    EXPECT_GE(progress_.cancelChecks, 2);
    ASSERT_TRUE(holder.waitForEnd());
    EXPECT_EQ(holder.exitCode(), 0u);
    EXPECT_FALSE(anotherThreadCanTake(lockName_));
    releaseLauncherUpdateLock(lock);
    EXPECT_FALSE(mutexExists(lockName_));
}

TEST_F(LauncherUpdateLockTest, LockOfALauncherThatEndedWithoutReleasingIsTakenAtOnce) {
    LockHolder holder(lockName_, LockHolder::Ending::abandon);
    // Keeps the name alive after the holder has gone, as the waiting launcher's own handle would.
    const UniqueHandle observer(OpenMutexW(SYNCHRONIZE, FALSE, lockName_.c_str()));
    ASSERT_TRUE(observer);
    holder.letGo();
    ASSERT_TRUE(holder.waitForEnd());
    EXPECT_EQ(holder.exitCode(), 0u);

    UniqueHandle lock = acquireLauncherUpdateLock(log_, progress_, lockName_, patientLimit);
    ASSERT_TRUE(lock);
    EXPECT_EQ(loggedLines(log_), (std::vector<std::string>{waitingLine, acquiredLine}));
    EXPECT_EQ(progress_.stages, std::vector<ShownStage>{waitingStage});
    // Taken on the first slice: nothing was left to wait for.
    EXPECT_EQ(progress_.cancelChecks, 1);
    EXPECT_FALSE(anotherThreadCanTake(lockName_));
    releaseLauncherUpdateLock(lock);
}

TEST_F(LauncherUpdateLockTest, CancelWhileWaitingEndsTheWaitAndGivesTheHandleBack) {
    LockHolder holder(lockName_, LockHolder::Ending::release);
    progress_.onCancelCheck = [](int check) { return check == 3; };
    EXPECT_THROW(acquireLauncherUpdateLock(log_, progress_, lockName_, patientLimit), LauncherCancelled);
    EXPECT_EQ(progress_.cancelChecks, 3);
    EXPECT_EQ(loggedLines(log_), std::vector<std::string>{waitingLine});
    EXPECT_EQ(progress_.stages, std::vector<ShownStage>{waitingStage});

    // Once the holder has gone, no handle of the cancelled wait keeps the mutex in existence.
    holder.letGo();
    ASSERT_TRUE(holder.waitForEnd());
    EXPECT_FALSE(mutexExists(lockName_));
}

TEST_F(LauncherUpdateLockTest, WaitBeyondTheLimitEndsWithTheMessageTheGuardsRecognise) {
    LockHolder holder(lockName_, LockHolder::Ending::release);
    const std::chrono::milliseconds limit{600};
    const auto start = std::chrono::steady_clock::now();
    try {
        acquireLauncherUpdateLock(log_, progress_, lockName_, limit);
        FAIL() << "the lock was acquired although another process held it";
    } catch (const LauncherCancelled&) {
        FAIL() << "the time-out was reported as a cancellation";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), timeOutMessage);
        EXPECT_TRUE(isAnotherLauncherInstanceText(error.what()));
        EXPECT_EQ(classifyPhaseFailure(PhaseGuard::updateAndStart, error),
                  PhaseFailure::anotherLauncherInstance);
    }
    EXPECT_GE(std::chrono::steady_clock::now() - start, limit);
    EXPECT_GE(progress_.cancelChecks, 2);
    EXPECT_EQ(loggedLines(log_), std::vector<std::string>{waitingLine});
    EXPECT_EQ(progress_.stages, std::vector<ShownStage>{waitingStage});

    holder.letGo();
    ASSERT_TRUE(holder.waitForEnd());
    EXPECT_FALSE(mutexExists(lockName_));
}

} // namespace
} // namespace vev::launcher
