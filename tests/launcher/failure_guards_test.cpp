#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "failure_guards.h"
#include "launcher_errors.h"

namespace vev::launcher {
namespace {

struct GuardCase {
    std::string name;
    PhaseGuard guard;
    std::function<void()> fail;
    PhaseFailure expected;
    int exitCode;
};

void throwCancelled() { throw LauncherCancelled(); }
void throwBusy() { throw RuntimeInstallBusy("could not remove runtime path 'C:\\app\\client.exe': in use"); }
void throwTimeout() { throw std::runtime_error("timed out waiting for another launcher instance to finish"); }
void throwOtherInstanceMixedCase() { throw std::runtime_error("ANOTHER Launcher Instance holds the lock"); }
void throwPlain() { throw std::runtime_error("manifest request failed: connection refused"); }
void throwBusyNamingInstance() { throw RuntimeInstallBusy("held by another launcher instance"); }
void throwFilesystem() {
    throw std::filesystem::filesystem_error("create_directories", "x", std::make_error_code(std::errc::io_error));
}

class FailureGuardTest : public ::testing::TestWithParam<GuardCase> {};

TEST_P(FailureGuardTest, MatchesInOrderAndGivesExitCode) {
    const GuardCase& c = GetParam();
    try {
        c.fail();
        FAIL() << "the case must throw";
    } catch (const std::exception& error) {
        const PhaseFailure failure = classifyPhaseFailure(c.guard, error);
        EXPECT_EQ(failure, c.expected);
        EXPECT_EQ(phaseFailureExitCode(failure), c.exitCode);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, FailureGuardTest,
    ::testing::Values(
        GuardCase{"cancelInLocation", PhaseGuard::location, throwCancelled, PhaseFailure::cancelled, 0},
        GuardCase{"cancelInUpdate", PhaseGuard::updateAndStart, throwCancelled, PhaseFailure::cancelled, 0},
        GuardCase{"busyDefersUpdate", PhaseGuard::updateAndStart, throwBusy, PhaseFailure::runtimeInstallBusy, 0},
        // The location guard knows no deferral or other instance: those are plain failures there.
        GuardCase{"busyInLocationFails", PhaseGuard::location, throwBusy, PhaseFailure::failure, 1},
        GuardCase{"lockTimeout", PhaseGuard::updateAndStart, throwTimeout, PhaseFailure::anotherLauncherInstance, 0},
        GuardCase{"otherInstanceAnyCase", PhaseGuard::updateAndStart, throwOtherInstanceMixedCase,
                  PhaseFailure::anotherLauncherInstance, 0},
        GuardCase{"lockTimeoutInLocationFails", PhaseGuard::location, throwTimeout, PhaseFailure::failure, 1},
        // The type is tested before the message.
        GuardCase{"busyBeforeInstanceText", PhaseGuard::updateAndStart, throwBusyNamingInstance,
                  PhaseFailure::runtimeInstallBusy, 0},
        GuardCase{"plainFailure", PhaseGuard::updateAndStart, throwPlain, PhaseFailure::failure, 1},
        GuardCase{"filesystemFailure", PhaseGuard::updateAndStart, throwFilesystem, PhaseFailure::failure, 1}),
    [](const ::testing::TestParamInfo<GuardCase>& caseInfo) { return caseInfo.param.name; });

TEST(LauncherCancelledTest, IsARuntimeErrorWithTheCancelText) {
    const LauncherCancelled cancelled;
    const std::runtime_error& asRuntimeError = cancelled;
    EXPECT_STREQ(asRuntimeError.what(), "launcher update cancelled by user");
}

} // namespace
} // namespace vev::launcher
