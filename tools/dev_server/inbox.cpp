#include "inbox.h"

#include <charconv>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace vev::tools {

namespace {

// Counted in bytes of the client's name, before "part-<index>-" is added; a longer name is cut,
// not refused.
constexpr std::size_t longestPartName = 80;

std::string dumpJson(const nlohmann::ordered_json& value) {
    // Header values and part names come from the client and need not be UTF-8.
    return value.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

void writeFile(const std::filesystem::path& file, std::string_view content) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    // Closed before the check because buffered bytes may reach the disk only now, and a full disk
    // would otherwise go unnoticed.
    out.close();
    if (!out) {
        throw std::runtime_error("cannot write " + file.string());
    }
}

// The n of "<prefix><n><suffix>", or 0 when the name is not of that form.
std::uint64_t numberIn(const std::string& name, std::string_view prefix, std::string_view suffix) {
    // The size test demands at least one character between prefix and suffix, so "upload-" alone
    // gives 0.
    if (!name.starts_with(prefix) || !name.ends_with(suffix) ||
        name.size() <= prefix.size() + suffix.size()) {
        return 0;
    }
    const char* begin = name.data() + prefix.size();
    const char* end = name.data() + name.size() - suffix.size();
    std::uint64_t number = 0;
    const auto [stop, error] = std::from_chars(begin, end, number);
    // The digits must fill the whole gap: "report-3.meta.json" with the suffix ".json" leaves
    // "3.meta", parsing stops at the dot and the result is 0. A number too large for 64 bits also
    // gives 0.
    return error == std::errc() && stop == end ? number : 0;
}

// The report's "clientReportId" when the body is a JSON object with it as a string, otherwise "".
std::string clientReportIdOf(std::string_view body) {
    const nlohmann::json document = nlohmann::json::parse(body, nullptr, false);
    if (!document.is_object()) {
        return {};
    }
    const auto member = document.find("clientReportId");
    return member != document.end() && member->is_string() ? member->get<std::string>() : std::string();
}

std::string fileText(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void publish(const std::filesystem::path& from, const std::filesystem::path& to) {
    std::error_code error;
    std::filesystem::rename(from, to, error);
    if (error) {
        throw std::runtime_error("cannot store " + to.string() + ": " + error.message());
    }
}

} // namespace

// Every byte outside the plain set becomes one "_", so index 2 and "app log/1" give
// "part-2-app_log_1", and a two-byte UTF-8 letter gives "__". An empty name gives just "part-2".
// The index keeps parts with equal names apart, and the "part-" prefix keeps a part from taking
// the name meta.json.
std::string inboxPartFileName(std::size_t index, std::string_view partName) {
    std::string safe;
    for (const char c : partName.substr(0, longestPartName)) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                           c == '.' || c == '_' || c == '-';
        safe += plain ? c : '_';
    }
    std::string name = "part-" + std::to_string(index);
    if (!safe.empty()) {
        name += "-" + safe;
    }
    return name;
}

Inbox::Inbox(std::filesystem::path directory) : directory_(std::move(directory)) {
    std::filesystem::create_directories(directory_);
    std::vector<std::filesystem::path> unfinished;
    for (const auto& entry : std::filesystem::directory_iterator(directory_)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with(".partial-")) {
            unfinished.push_back(entry.path());
            continue;
        }
        if (const std::uint64_t report = numberIn(name, "report-", ".json"); report != 0) {
            lastReport_ = std::max(lastReport_, report);
            // The first copy of an identifier keeps it, whatever order the folder lists them in.
            if (const std::string id = clientReportIdOf(fileText(entry.path())); !id.empty()) {
                const auto [known, added] = reportByClientId_.emplace(id, report);
                if (!added && report < known->second) {
                    known->second = report;
                }
            }
        }
        lastReport_ = std::max(lastReport_, numberIn(name, "report-", ".meta.json"));
        lastUpload_ = std::max(lastUpload_, numberIn(name, "upload-", ""));
    }
    // Left by a server that stopped while receiving: incomplete by definition, and their names
    // would be handed out again.
    for (const std::filesystem::path& path : unfinished) {
        std::filesystem::remove_all(path);
    }
}

// One counter serves all kinds: the first report uses ".partial-report-1" and
// ".partial-report-meta-2". It restarts at 0 with each Inbox, which relies on the constructor
// having removed older leftovers.
std::filesystem::path Inbox::temporaryPath(std::string_view kind) {
    // Under the lock of the caller; dot names keep unfinished entries apart from finished ones.
    return directory_ / (".partial-" + std::string(kind) + "-" + std::to_string(++lastTemporary_));
}

Inbox::StoredReport Inbox::storeReport(std::string_view body, const nlohmann::ordered_json& meta) {
    const std::lock_guard lock(mutex_);
    const std::string clientReportId = clientReportIdOf(body);
    if (!clientReportId.empty()) {
        if (const auto known = reportByClientId_.find(clientReportId); known != reportByClientId_.end()) {
            return {known->second, true};
        }
    }
    const std::uint64_t number = lastReport_ + 1;
    const std::string stem = "report-" + std::to_string(number);
    const std::filesystem::path bodyTemporary = temporaryPath("report");
    const std::filesystem::path metaTemporary = temporaryPath("report-meta");
    try {
        writeFile(bodyTemporary, body);
        writeFile(metaTemporary, dumpJson(meta));
        // The meta file first: a test that sees report-<n>.json also finds its meta file.
        publish(metaTemporary, directory_ / (stem + ".meta.json"));
        publish(bodyTemporary, directory_ / (stem + ".json"));
    } catch (...) {
        std::error_code ignored;
        std::filesystem::remove(bodyTemporary, ignored);
        std::filesystem::remove(metaTemporary, ignored);
        throw;
    }
    lastReport_ = number;
    if (!clientReportId.empty()) {
        reportByClientId_.emplace(clientReportId, number);
    }
    return {number, false};
}

std::unique_ptr<InboxUpload> Inbox::beginUpload() {
    std::filesystem::path work;
    {
        // The lock covers only the choice of the name; that name is unique, so the folder can be
        // created outside it.
        const std::lock_guard lock(mutex_);
        work = temporaryPath("upload");
    }
    std::filesystem::create_directory(work);
    return std::make_unique<InboxUpload>(*this, std::move(work));
}

// Keeps only a reference, so the Inbox must outlive the upload. The work folder must already
// exist, as beginUpload() ensures.
InboxUpload::InboxUpload(Inbox& inbox, std::filesystem::path workDirectory)
    : inbox_(inbox), work_(std::move(workDirectory)) {}

InboxUpload::~InboxUpload() {
    if (!committed_) {
        current_.close();
        // A destructor must not throw, so a failed removal is ignored; the next Inbox on this
        // folder tries again.
        std::error_code ignored;
        std::filesystem::remove_all(work_, ignored);
    }
}

// Closes the open part and fills in its final size. Does nothing when no part is open, so
// beginPart() can call it before the first part and commit() on an upload without parts.
void InboxUpload::finishPart() {
    if (!current_.is_open()) {
        return;
    }
    current_.close();
    if (!current_) {
        throw std::runtime_error("cannot write a part of the upload in " + work_.string());
    }
    parts_.back()["size"] = currentSize_;
}

void InboxUpload::beginPart(const std::string& name, const std::string& filename,
                            const std::string& contentType) {
    finishPart();
    const std::size_t index = parts_.size() + 1;
    const std::string file = inboxPartFileName(index, name);
    current_.open(work_ / file, std::ios::binary | std::ios::trunc);
    if (!current_) {
        throw std::runtime_error("cannot create " + (work_ / file).string());
    }
    currentSize_ = 0;
    // Listed only once its file is open, so the last entry is the part being written. The size
    // stays 0 until finishPart() sets it.
    parts_.push_back({{"index", index},
                      {"name", name},
                      {"filename", filename},
                      {"contentType", contentType},
                      {"size", 0},
                      {"file", file}});
}

void InboxUpload::append(const char* data, std::size_t size) {
    if (!current_.is_open()) {
        throw std::runtime_error("upload content before its first part");
    }
    current_.write(data, static_cast<std::streamsize>(size));
    if (!current_) {
        throw std::runtime_error("cannot write a part of the upload in " + work_.string());
    }
    currentSize_ += size;
}

std::uint64_t InboxUpload::commit(nlohmann::ordered_json meta) {
    finishPart();
    meta["parts"] = parts_;
    // Written before the lock is taken, while the folder still has its temporary name, so the
    // rename publishes parts and meta.json together.
    writeFile(work_ / "meta.json", dumpJson(meta));
    const std::lock_guard lock(inbox_.mutex_);
    const std::uint64_t number = inbox_.lastUpload_ + 1;
    publish(work_, inbox_.directory_ / ("upload-" + std::to_string(number)));
    inbox_.lastUpload_ = number;
    // Set only after the rename; if publish() throws, the destructor still removes the work folder
    // and the number stays free.
    committed_ = true;
    return number;
}

} // namespace vev::tools
