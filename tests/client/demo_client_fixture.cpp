/*
 * Installs demo clients for tests, finds their start records and ends the ones still running. Each
 * client appends one JSON line to a file in the logs folder below LOCALAPPDATA, and the reading
 * functions derive that same path from the folder the test chose. Process ids are the link between
 * the log, the records and the cleanup; because Windows reuses ids, whoever opens a process here
 * first compares its image with the expected executable.
 */
#include "demo_client_fixture.h"

#include <fstream>
#include <string>
#include <system_error>
#include <thread>

#include "win32_handles.h"

namespace vev::launcher::testing {

namespace fs = std::filesystem;

namespace {

fs::path startRecordFile(const fs::path& localAppData) {
    return launcherPathsBelow(localAppData).logsDir / "client-starts.jsonl";
}

// The process handle when pid is still the demo client at executable, so a reused id is never
// touched.
UniqueHandle openDemoClient(DWORD processId, const fs::path& executable, DWORD access) {
    // The query right is added for the image name lookup below. The handle that was checked is the
    // one returned, and while it is open the id cannot pass to another process.
    UniqueHandle process(OpenProcess(access | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId));
    if (!process) {
        return {};
    }
    // Room for the longest Windows path. The length goes in as the buffer size and comes back as
    // the characters written, without the terminator, so resize leaves just the path.
    std::wstring image(32768, L'\0');
    DWORD length = static_cast<DWORD>(image.size());
    if (!QueryFullProcessImageNameW(process.get(), 0, image.data(), &length)) {
        return {};
    }
    image.resize(length);
    std::error_code error;
    // Compares the files themselves, so a different spelling of the same path still matches. A
    // file that cannot be examined counts as no match.
    if (!fs::equivalent(fs::path(image), executable, error) || error) {
        return {};
    }
    return process;
}

} // namespace

fs::path builtDemoClient() {
    // The build passes the path in as a macro; preferred separators make it look like the paths
    // Windows reports.
    return fs::path(VEV_DEMO_CLIENT).make_preferred();
}

fs::path installDemoClient(const fs::path& installDir, const fs::path& entryExecutable) {
    const fs::path target = installDir / entryExecutable;
    fs::create_directories(target.parent_path());
    fs::copy_file(builtDemoClient(), target, fs::copy_options::overwrite_existing);
    return target;
}

std::vector<nlohmann::json> demoClientStartRecords(const fs::path& localAppData) {
    std::vector<nlohmann::json> records;
    // A file that does not exist yet gives an empty list, because the first getline fails. A line
    // that is not valid JSON throws.
    std::ifstream file(startRecordFile(localAppData), std::ios::binary);
    std::string line;
    while (std::getline(file, line)) {
        records.push_back(nlohmann::json::parse(line));
    }
    return records;
}

std::optional<nlohmann::json> waitForDemoClientStartRecord(const fs::path& localAppData, DWORD processId) {
    const auto deadline = std::chrono::steady_clock::now() + demoClientPatience;
    for (;;) {
        // A line being appended right now may be incomplete; it is read again on the next round.
        std::ifstream file(startRecordFile(localAppData), std::ios::binary);
        std::string line;
        while (std::getline(file, line)) {
            // Parsing without exceptions yields a discarded value for a partial line, which is not
            // an object and so is skipped.
            const nlohmann::json record = nlohmann::json::parse(line, nullptr, false);
            if (record.is_object() && record.value("processId", 0u) == processId) {
                return record;
            }
        }
        // Checked after reading, so the file is read at least once and once more after the last
        // sleep.
        if (std::chrono::steady_clock::now() > deadline) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

DemoClientEnvironment::DemoClientEnvironment(const fs::path& localAppData)
    : paths_(launcherPathsBelow(localAppData)), localAppData_(L"LOCALAPPDATA", localAppData.wstring()) {
    fs::create_directories(localAppData);
}

DemoClientEnvironment::~DemoClientEnvironment() {
    for (const Started& client : started_) {
        // SYNCHRONIZE is needed for the wait below, as TerminateProcess returns before the process
        // is gone. A client that can no longer be opened gives an empty handle and is passed over.
        const UniqueHandle process =
            openDemoClient(client.processId, client.executable, PROCESS_TERMINATE | SYNCHRONIZE);
        if (process) {
            TerminateProcess(process.get(), 1);
            // Its executable and records lie in the test's scratch folder, removed right after.
            WaitForSingleObject(process.get(), static_cast<DWORD>(demoClientPatience.count()));
        }
    }
}

void DemoClientEnvironment::endLater(DWORD processId, const fs::path& executable) {
    // Only the id and path are kept, no handle, so the identity check has to happen again when the
    // environment ends.
    started_.push_back(Started{processId, executable});
}

bool isRunning(DWORD processId, const fs::path& executable) {
    const UniqueHandle process = openDemoClient(processId, executable, SYNCHRONIZE);
    // An ended process can still be opened while someone holds a handle to it, so opening proves
    // nothing. A wait of zero that times out means it has not ended.
    return process && WaitForSingleObject(process.get(), 0) == WAIT_TIMEOUT;
}

} // namespace vev::launcher::testing
