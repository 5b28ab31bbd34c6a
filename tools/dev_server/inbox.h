#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vev::tools {

class InboxUpload;

// What the report and log-upload endpoints received, as files a test can read:
//
//   report-<n>.json        the report body exactly as received
//   report-<n>.meta.json   {"time", "scheme", "contentType", "size", "headers": {lower-case name: value}}
//   upload-<n>/meta.json   {"time", "scheme", "contentType", "headers", "parts": [{"index", "name",
//                           "filename", "contentType", "size", "file"}, ...]} in the order sent
//   upload-<n>/part-<i>-<name>   the content of part i (from 1); <name> keeps [A-Za-z0-9._-]
//                           of the part's name and turns anything else into "_"
//
// Numbers count from 1 per kind and continue after what the folder already holds, so nothing
// already received is overwritten. An entry appears under its final name only once it is
// complete (written under a temporary name, then renamed).
//
// A report is kept once per identifier: a report whose top-level "clientReportId" is a string
// that a stored report (of this run or in the folder before) already carries is not stored again.
// A launcher sends the same identifier with every retry of one report, so a report whose answer
// never reached the launcher arrives again and is recognised.
class Inbox {
public:
    // Creates the folder when missing.
    explicit Inbox(std::filesystem::path directory);

    const std::filesystem::path& directory() const { return directory_; }

    // Stores one report: its number, and whether it was a copy of one stored before (the number
    // is then that report's, and nothing is written).
    struct StoredReport {
        std::uint64_t number = 0;
        bool duplicate = false;
    };
    StoredReport storeReport(std::string_view body, const nlohmann::ordered_json& meta);

    // Starts receiving one log upload; nothing is visible until it is committed.
    std::unique_ptr<InboxUpload> beginUpload();

private:
    friend class InboxUpload;
    std::filesystem::path temporaryPath(std::string_view kind);

    std::filesystem::path directory_;
    std::mutex mutex_; // guards everything below
    std::uint64_t lastReport_ = 0;
    std::map<std::string, std::uint64_t> reportByClientId_;
    std::uint64_t lastUpload_ = 0;
    std::uint64_t lastTemporary_ = 0;
};

// One log upload being received, part by part. Destroyed without commit(), it leaves nothing.
class InboxUpload {
public:
    InboxUpload(Inbox& inbox, std::filesystem::path workDirectory);
    ~InboxUpload();
    InboxUpload(const InboxUpload&) = delete;
    InboxUpload& operator=(const InboxUpload&) = delete;

    void beginPart(const std::string& name, const std::string& filename, const std::string& contentType);
    void append(const char* data, std::size_t size);
    // Writes meta.json (`meta` plus the "parts" list) and publishes the upload; returns its number.
    std::uint64_t commit(nlohmann::ordered_json meta);

private:
    void finishPart();

    Inbox& inbox_;
    std::filesystem::path work_;
    nlohmann::ordered_json parts_ = nlohmann::ordered_json::array();
    std::ofstream current_;
    std::uint64_t currentSize_ = 0;
    bool committed_ = false;
};

// The file name a part's content is stored under: "part-<index>-<name>" with the name reduced
// to characters that are safe in a file name (the name comes from the client).
std::string inboxPartFileName(std::size_t index, std::string_view partName);

} // namespace vev::tools
