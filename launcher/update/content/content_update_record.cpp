#include "update/content/content_update_record.h"

#include <exception>

#include <nlohmann/json.hpp>

#include "update/files/file_io.h"
#include "update/files/file_tree.h"

namespace vev::launcher {

std::filesystem::path contentUpdateRecordPath(const std::filesystem::path& folder) {
    return folder / "assembly.json";
}

void writeContentUpdateRecord(const std::filesystem::path& folder, const ContentUpdateRecord& record) {
    const nlohmann::json document = {{"releaseId", record.releaseId},
                                     {"index", record.indexSha256Hex},
                                     {"complete", record.completePath},
                                     {"partial", record.partialPath},
                                     {"partialBytes", record.partialBytes}};
    writeFileAtomically(contentUpdateRecordPath(folder), document.dump());
}

std::optional<ContentUpdateRecord> readContentUpdateRecord(const std::filesystem::path& folder) {
    const std::filesystem::path file = contentUpdateRecordPath(folder);
    if (!pathExists(file)) {
        return std::nullopt;
    }
    try {
        const nlohmann::json document = nlohmann::json::parse(readTextFile(file));
        ContentUpdateRecord record;
        record.releaseId = document.at("releaseId").get<std::string>();
        record.indexSha256Hex = document.at("index").get<std::string>();
        record.completePath = document.at("complete").get<std::string>();
        record.partialPath = document.at("partial").get<std::string>();
        record.partialBytes = document.at("partialBytes").get<std::uint64_t>();
        return record;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

} // namespace vev::launcher
