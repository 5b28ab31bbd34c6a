#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "failure_guards.h"
#include "launcher_errors.h"

namespace vev::launcher {
namespace {

// One row of the table: fail throws, guard says which phase catches it, and expected and exitCode
// are the two results. PrintTo() must stay in this type's namespace, where GoogleTest finds it by
// argument-dependent lookup.
struct GuardCase {
    std::string name;
    PhaseGuard guard;
    std::function<void()> fail;
    PhaseFailure expected;
    int exitCode;
};

// Test names and failure output show the case's name, not its bytes.
void PrintTo(const GuardCase& guardCase, std::ostream* out) {
    *out << guardCase.name;
}

void throwCancelled() {
    throw LauncherCancelled();
}
void throwBusy() {
    throw RuntimeInstallBusy("could not remove runtime path 'C:\\app\\client.exe': in use");
}
void throwTimeout() {
    throw std::runtime_error("timed out waiting for another launcher instance to finish");
}
void throwOtherInstanceMixedCase() {
    throw std::runtime_error("ANOTHER Launcher Instance holds the lock");
}
void throwPlain() {
    throw std::runtime_error("manifest request failed: connection refused");
}
void throwBusyNamingInstance() {
    throw RuntimeInstallBusy("held by another launcher instance");
}
void throwFilesystem() {
    throw std::filesystem::filesystem_error("create_directories", "x",
                                            std::make_error_code(std::errc::io_error));
}

class FailureGuardTest : public ::testing::TestWithParam<GuardCase> {};

TEST_P(FailureGuardTest, MatchesInOrderAndGivesExitCode) {
    const GuardCase& c = GetParam();
    try {
        c.fail();
        // FAIL() records the failure and returns; it does not throw, so the handler below cannot
        // swallow it.
        FAIL() << "the case must throw";
    } catch (const std::exception& error) {
        // The exception is caught by reference, which keeps its real type; a copy as
        // std::exception would lose the type that the classification needs.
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
        GuardCase{"busyDefersUpdate", PhaseGuard::updateAndStart, throwBusy, PhaseFailure::runtimeInstallBusy,
                  0},
        // The location guard knows no deferral or other instance: those are plain failures there.
        GuardCase{"busyInLocationFails", PhaseGuard::location, throwBusy, PhaseFailure::failure, 1},
        GuardCase{"lockTimeout", PhaseGuard::updateAndStart, throwTimeout,
                  PhaseFailure::anotherLauncherInstance, 0},
        GuardCase{"otherInstanceAnyCase", PhaseGuard::updateAndStart, throwOtherInstanceMixedCase,
                  PhaseFailure::anotherLauncherInstance, 0},
        GuardCase{"lockTimeoutInLocationFails", PhaseGuard::location, throwTimeout, PhaseFailure::failure, 1},
        // The type is tested before the message.
        GuardCase{"busyBeforeInstanceText", PhaseGuard::updateAndStart, throwBusyNamingInstance,
                  PhaseFailure::runtimeInstallBusy, 0},
        GuardCase{"plainFailure", PhaseGuard::updateAndStart, throwPlain, PhaseFailure::failure, 1},
        GuardCase{"filesystemFailure", PhaseGuard::updateAndStart, throwFilesystem, PhaseFailure::failure,
                  1}),
    [](const ::testing::TestParamInfo<GuardCase>& caseInfo) { return caseInfo.param.name; });

TEST(GuardMessageTest, KindAndTextFollowTheCase) {
    const std::string busy =
        "could not remove runtime path 'C:\\app\\client.exe': ERROR_SHARING_VIOLATION (32): in use";
    const std::string timeout = "timed out waiting for another launcher instance to finish";
    const std::string broken = "manifest request failed: Could not establish connection";
    const ReportOutcome sent{true, true};

    EXPECT_FALSE(guardMessage(PhaseFailure::cancelled, "launcher update cancelled by user", sent, "en"));

    const auto deferred = guardMessage(PhaseFailure::runtimeInstallBusy, busy, std::nullopt, "en");
    ASSERT_TRUE(deferred);
    EXPECT_FALSE(deferred->isError);
    EXPECT_EQ(deferred->text, failureUserText(busy, "en"));

    const auto deferredReported = guardMessage(PhaseFailure::runtimeInstallBusy, busy, sent, "pt");
    ASSERT_TRUE(deferredReported);
    EXPECT_EQ(deferredReported->text, failureUserTextWithOutcome(busy, sent, "pt"));
    EXPECT_NE(deferredReported->text, failureUserText(busy, "pt"));

    // Another instance is never reported, so its text has no outcome line even when one is passed.
    const auto waiting = guardMessage(PhaseFailure::anotherLauncherInstance, timeout, sent, "en");
    ASSERT_TRUE(waiting);
    EXPECT_FALSE(waiting->isError);
    EXPECT_EQ(waiting->text, failureUserText(timeout, "en"));

    const auto failed = guardMessage(PhaseFailure::failure, broken, sent, "en");
    ASSERT_TRUE(failed);
    EXPECT_TRUE(failed->isError);
    EXPECT_EQ(failed->text, failureUserTextWithOutcome(broken, sent, "en"));
}

TEST(LauncherCancelledTest, IsARuntimeErrorWithTheCancelText) {
    const LauncherCancelled cancelled;
    // Binding the reference compiles only while the class derives publicly from
    // std::runtime_error. For the same reason a handler for that base would also take a cancel, so
    // a handler for LauncherCancelled has to stand before it.
    const std::runtime_error& asRuntimeError = cancelled;
    EXPECT_STREQ(asRuntimeError.what(), "launcher update cancelled by user");
}

} // namespace
} // namespace vev::launcher
