#pragma once

#include <functional>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "launcher_errors.h"

namespace vev::launcher::testing {

// The message of the std::runtime_error that `operation` throws, for a test that expects a
// failure. Throwing nothing fails the test, and so do the two runtime errors that are not
// failures: a cancel, and a client file found busy (which defers the update).
inline std::string runtimeErrorOf(const std::function<void()>& operation) {
    try {
        operation();
    } catch (const RuntimeInstallBusy& busy) {
        ADD_FAILURE() << "reported busy: " << busy.what();
        return busy.what();
    } catch (const LauncherCancelled& cancelled) {
        ADD_FAILURE() << "cancelled instead of failing";
        return cancelled.what();
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    ADD_FAILURE() << "expected a runtime error";
    return {};
}

} // namespace vev::launcher::testing
