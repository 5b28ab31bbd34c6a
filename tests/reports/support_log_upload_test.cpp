// Log uploads against the development update server (update_test_server.h): what the support log
// endpoint received, part by part, and the log lines of refused files.

#include "reports/support_log_upload.h"

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "launcher_paths.h"
#include "log/encrypted_log_writer.h"
#include "log/logger.h"
#include "report_test_support.h"
#include "reports/report_submission.h"
#include "scratch_directory.h"
#include "test_files.h"
#include "test_keys.h"
#include "update/transfer/http_client.h"
#include "update_test_server.h"

namespace vev::launcher {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::ReceivedUpload;
using testing::ReceivedUploadPart;
using testing::ScratchDirectory;
using testing::utf8;
using testing::writeText;

// Every byte value, so a text-mode read or a changed line end shows.
std::string binaryBytes(std::size_t size) {
    // Built at full size first, so every index below is in range and a size of 0 gives an empty
    // string.
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        // 7 is odd, so i * 7 runs through all 256 byte values in each block of 256. The i / 256
        // term shifts each block by one: byte 0 is 0, byte 256 is 1. A block that was lost or read
        // twice next to its neighbour would therefore show in a comparison.
        bytes[i] = static_cast<char>((i * 7 + i / 256) & 0xFF);
    }
    return bytes;
}

// Keeps the order of arrival and any repeated name, so comparing the result checks the order and
// the number of the form items as well as their presence.
std::vector<std::string> partNames(const ReceivedUpload& upload) {
    std::vector<std::string> names;
    for (const ReceivedUploadPart& part : upload.parts) {
        names.push_back(part.name);
    }
    return names;
}

TEST(LogFormatTest, FollowsTheExtensionInAnyCase) {
    struct Case {
        std::string name;
        std::string format;
    };
    // Only the last extension of the last path component counts: "session.log.txt" ends in .txt,
    // and the dot in "logs.elog/session" belongs to the folder. Anything else, a bare trailing dot
    // and an empty path included, gives the empty format.
    const std::vector<Case> cases = {
        {"rar-izovezur.elog", "encrypted"},
        {"rar-izovezur.ELOG", "encrypted"},
        {"session.log", "plain"},
        {"session.LOG", "plain"},
        {"crash.LoG", "plain"},
        {"session.txt", ""},
        {"session.log.txt", ""},
        {"session.elog.bak", ""},
        {"session", ""},
        {"session.", ""},
        {"logs.elog/session", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(logFormatForPath(utf8Path(c.name)), c.format);
    }
    EXPECT_EQ(contentTypeForLogFormat("plain"), "text/plain");
    EXPECT_EQ(contentTypeForLogFormat("encrypted"), "application/octet-stream");
    // Everything but the exact word "plain" falls back to the binary type. The format name is
    // compared with its case, unlike the extension it came from.
    EXPECT_EQ(contentTypeForLogFormat(""), "application/octet-stream");
    EXPECT_EQ(contentTypeForLogFormat("Plain"), "application/octet-stream");
}

TEST(ReadFilePrefixTest, ReadsAtMostTheLimitByteForByte) {
    ScratchDirectory scratch("read-file-prefix");
    const std::string content = binaryBytes(200000);
    const fs::path file = scratch.path() / "crash.log";
    writeText(file, content);
    // The limits lie at nothing, one byte, 64 KiB, one and a half times that, one byte short of
    // the file, its exact size and far beyond it.
    for (const std::size_t limit : {std::size_t{0}, std::size_t{1}, std::size_t{65536}, std::size_t{98304},
                                    std::size_t{199999}, std::size_t{200000}, std::size_t{2097152}}) {
        SCOPED_TRACE(limit);
        // substr cuts its count to what is there, so the limit of 2097152 expects the whole 200000
        // bytes and no padding.
        EXPECT_EQ(readFilePrefix(file, limit), content.substr(0, limit));
    }
    writeText(scratch.path() / "empty.log", "");
    EXPECT_EQ(readFilePrefix(scratch.path() / "empty.log", 100), "");

    // The folder does not exist either. Its name has a non-ASCII letter, so the message check
    // below also covers how the path is turned into UTF-8.
    const fs::path missing = scratch.path() / utf8Path("sess\xC3\xA3o") / "missing.log";
    try {
        readFilePrefix(missing, 100);
        // Without this line a call that returned normally would let the test pass with nothing
        // checked.
        ADD_FAILURE() << "a missing file was read";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(error.what(), "could not open '" + utf8(missing) + "'");
    }
}

class SupportLogUploadTest : public testing::ReportServerTest {
protected:
    // The name goes to the fixture's scratch folder, below which the launcher tree and its logs
    // lie.
    SupportLogUploadTest() : ReportServerTest("support-log-upload") {}

    // Uploads as a pending crash report would, over the client a report gets.
    bool upload(const fs::path& file, const json& document = json::object(),
                std::string_view kind = "crash log", std::string_view processType = "client",
                std::string_view reportId = "dev-report-7", std::string_view token = "dev-token-7") {
        HttpClient client = buildReportClient(resolveManifestOrigin(server_.httpUrl("/m.json")), paths_);
        return uploadSupportLog(client, document, file, kind, reportId, token,
                                "0f8fad5b-d9cb-469f-a165-70867728950e", "partner-one", processType, log_);
    }

    // The uploads since SetUp, under a name of their own: the tests call their copies `uploads`.
    std::vector<ReceivedUpload> received() const { return uploads(); }
    fs::path logFile(std::string_view name) const { return paths_.logsDir / utf8Path(name); }
};

// Each case sends the same bytes under another file name and document, then compares the received
// form item by item. The extension decides the format and the content type, the document decides
// the optional items.
TEST_F(SupportLogUploadTest, SendsTheFormItemsOfEachFormat) {
    struct Case {
        std::string file;
        json document;
        std::vector<std::string> names;
        std::string format;
        std::string contentType;
    };
    // The six items every upload has, in the order they are sent. The optional ones follow the
    // file part.
    const std::vector<std::string> always = {"attachmentToken", "reportId",  "installationId",
                                             "partnerId",       "logFormat", "log"};
    const auto plus = [&](std::vector<std::string> more) {
        std::vector<std::string> names = always;
        names.insert(names.end(), more.begin(), more.end());
        return names;
    };
    const json withSlug = {{"releaseId", "client-2026-03-04"}, {"partnerSlug", "partner-one"}};
    const json withoutSlug = {{"releaseId", "client-2026-03-04"}, {"partnerSlug", ""}};
    // A plain log adds releaseId and processType, an encrypted one leaves them out even though the
    // document has a release id. A partner slug that is not empty adds assetKey in both formats,
    // and always last.
    const std::vector<Case> cases = {
        {"session.LOG", withoutSlug, plus({"releaseId", "processType"}), "plain", "text/plain"},
        {"session.log", withSlug, plus({"releaseId", "processType", "assetKey"}), "plain", "text/plain"},
        {"rar-izovezur.ELOG", withoutSlug, always, "encrypted", "application/octet-stream"},
        {"rar-izovezur.elog", withSlug, plus({"assetKey"}), "encrypted", "application/octet-stream"},
    };
    // Both kinds of line end, then bytes of every value including zero: a conversion or a stop at
    // the first zero byte would change what arrives.
    const std::string content = "line one\r\nline two\n" + binaryBytes(3000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file + " " + c.document.dump());
        // A mark for each case, because the one from SetUp would also return the uploads of the
        // cases before it.
        const std::uint64_t mark = server_.receivedUploadCount();
        writeText(logFile(c.file), content);
        ASSERT_TRUE(upload(logFile(c.file), c.document));
        const std::vector<ReceivedUpload> uploads = server_.uploadsAfter(mark);
        // Must stop the test on failure, since front() on an empty vector is undefined.
        ASSERT_EQ(uploads.size(), 1u);
        const ReceivedUpload& sent = uploads.front();
        EXPECT_EQ(partNames(sent), c.names);
        EXPECT_TRUE(sent.meta.at("headers")
                        .at("content-type")
                        .get<std::string>()
                        .starts_with("multipart/form-data; boundary="));
        for (const ReceivedUploadPart& part : sent.parts) {
            SCOPED_TRACE(part.name);
            // Only the log is sent as a file. The other items are plain form fields, with neither
            // a file name nor a content type of their own.
            if (part.name != "log") {
                EXPECT_EQ(part.filename, "");
                EXPECT_EQ(part.contentType, "");
            }
        }
        EXPECT_EQ(sent.part("attachmentToken").content, "dev-token-7");
        EXPECT_EQ(sent.part("reportId").content, "dev-report-7");
        EXPECT_EQ(sent.part("installationId").content, "0f8fad5b-d9cb-469f-a165-70867728950e");
        EXPECT_EQ(sent.part("partnerId").content, "partner-one");
        EXPECT_EQ(sent.part("logFormat").content, c.format);
        // The name keeps its case: "session.LOG" is recognised as plain but is not sent in lower
        // case.
        EXPECT_EQ(sent.part("log").filename, c.file);
        EXPECT_EQ(sent.part("log").contentType, c.contentType);
        EXPECT_EQ(sent.part("log").content, content);
        // These two items exist only in the plain form, so they are looked up only there.
        if (c.format == "plain") {
            EXPECT_EQ(sent.part("releaseId").content, "client-2026-03-04");
            EXPECT_EQ(sent.part("processType").content, "client");
        }
        if (c.document.at("partnerSlug") != "") {
            EXPECT_EQ(sent.part("assetKey").content, "partner-one");
        }
    }
    EXPECT_TRUE(warned().empty());
}

// The releaseId item is still sent when there is no value for it, with empty content. A missing
// partner slug instead drops the assetKey item altogether.
TEST_F(SupportLogUploadTest, SendsAnEmptyReleaseIdWhenTheDocumentHasNone) {
    struct Case {
        std::string name;
        json document;
    };
    // A pending file is read from disk: members of the wrong type count as missing.
    const std::vector<Case> cases = {
        {"no members", json::object()},
        {"numbers", {{"releaseId", 7}, {"partnerSlug", 8}}},
        {"not an object", json::array({"releaseId", "r"})},
    };
    writeText(logFile("rar-izovezur.log"), "launcher lines\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::uint64_t mark = server_.receivedUploadCount();
        ASSERT_TRUE(upload(logFile("rar-izovezur.log"), c.document, "launcher log", "launcher"));
        const std::vector<ReceivedUpload> uploads = server_.uploadsAfter(mark);
        ASSERT_EQ(uploads.size(), 1u);
        // The eight names of a plain log without assetKey: the six common ones, then releaseId and
        // processType.
        EXPECT_EQ(partNames(uploads.front()),
                  (std::vector<std::string>{"attachmentToken", "reportId", "installationId", "partnerId",
                                            "logFormat", "log", "releaseId", "processType"}));
        EXPECT_EQ(uploads.front().part("releaseId").content, "");
        EXPECT_EQ(uploads.front().part("processType").content, "launcher");
    }
}

TEST_F(SupportLogUploadTest, UploadsUpTo2MiBAndRefusesEmptyOrLargerFiles) {
    struct Case {
        std::string name;
        std::size_t size;
        bool uploaded;
    };
    // The limit is 2 * 1024 * 1024 = 2097152 bytes and is itself allowed; one byte more is
    // refused. A plain log over the limit is not cut down to fit, and an empty one is refused with
    // the same reason.
    const std::vector<Case> cases = {
        {"one.log", 1, true},
        {"exact.log", 2097152, true},
        {"over.log", 2097153, false},
        {"empty.log", 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string content = binaryBytes(c.size);
        writeText(logFile(c.name), content);
        const std::uint64_t mark = server_.receivedUploadCount();
        // The warnings pile up over the cases in one log, so each case compares with the count
        // before its own upload.
        const std::size_t warningsBefore = warned().size();
        EXPECT_EQ(upload(logFile(c.name)), c.uploaded);
        const std::vector<ReceivedUpload> uploads = server_.uploadsAfter(mark);
        const std::vector<std::string> lines = warned();
        if (c.uploaded) {
            ASSERT_EQ(uploads.size(), 1u);
            EXPECT_EQ(uploads.front().part("log").content, content);
            EXPECT_EQ(lines.size(), warningsBefore);
        } else {
            EXPECT_TRUE(uploads.empty());
            ASSERT_EQ(lines.size(), warningsBefore + 1);
            EXPECT_EQ(lines.back(), "pending crash log attachment skipped due to invalid size: '" +
                                        utf8(logFile(c.name)) + "'");
        }
    }
}

// The launcher's log only grows: past 2 MiB it still goes, as its newest whole sessions (each is
// self-describing, so the vendor's reader reads the upload as a log of its own), and the log says
// how many older ones were left out. The sessions of the rotated file beside it come first.
TEST_F(SupportLogUploadTest, AnEncryptedLogGoesAsItsNewestWholeSessionsWithinTheLimit) {
    // Appends `count` sessions to the file and returns the offset at which each begins. The writer
    // lives for one turn of the loop, so each turn opens the file anew and starts a session of its
    // own.
    const auto writeSessions = [](const fs::path& file, int count, std::size_t lineBytes) {
        std::vector<std::uintmax_t> starts;
        for (int i = 0; i < count; ++i) {
            std::error_code missing;
            // Before the first session the file does not exist. The error_code overload reports
            // that without throwing, and the next line takes the offset as 0.
            const std::uintmax_t size = fs::file_size(file, missing);
            starts.push_back(missing ? 0 : size);
            EncryptedLogWriter writer;
            EXPECT_TRUE(writer.open(file, {"key", "launcher", "r", "1.0.0", "beta"},
                                    testing::rsaTestKeyPair().publicPem));
            EXPECT_TRUE(writer.append("session " + std::to_string(i) + " " + std::string(lineBytes, 's')));
        }
        return starts;
    };
    // Not the fixture's own log, which its Logger keeps writing to.
    const fs::path log = logFile("earlier-launcher.elog");
    // Nine sessions, numbered from 0, of 300000 bytes of text and more: at least 2700000 bytes,
    // well past the limit.
    const std::vector<std::uintmax_t> starts = writeSessions(log, 9, 300000);
    ASSERT_GT(fs::file_size(log), 2097152u);
    // The newest six fit (six sessions of about 300 KB), a seventh would not.
    ASSERT_LE(fs::file_size(log) - starts[3], 2097152u);
    // The margin is thin: seven lines of 300000 bytes are 2100000, just 2848 over the limit.
    // Another line length or session count may break these conditions, so they are asserted before
    // the upload.
    ASSERT_GT(fs::file_size(log) - starts[2], 2097152u);

    EXPECT_TRUE(upload(log, json::object(), "launcher log", "launcher")) << allLines();
    std::vector<ReceivedUpload> sent = received();
    ASSERT_EQ(sent.size(), 1u);
    // Sessions 3 to 8 are the newest six, so the upload must equal the file from starts[3] to its
    // end, byte for byte.
    EXPECT_EQ(sent[0].part("log").content, testing::readText(log).substr(starts[3]));
    // Nine sessions less the six sent leaves 3. The line is INFO, so leaving sessions out does not
    // count as a warning.
    EXPECT_TRUE(logged("INFO pending launcher log attachment leaves out 3 older session(s) to stay within "
                       "2097152 bytes"))
        << allLines();
    EXPECT_TRUE(warned().empty()) << allLines();

    // After a rotation: the older sessions lie in the file beside the log, and go first.
    fs::rename(log, rotatedLogFilePath(log));
    // The rename took the old file away, so this starts a new one with a single small session. The
    // offsets in `starts` still hold, as a rename does not change the bytes.
    writeSessions(log, 1, 1000);
    EXPECT_TRUE(upload(log, json::object(), "launcher log", "launcher")) << allLines();
    sent = received();
    // received() counts from SetUp, so the first upload is still at index 0 and the new one is at
    // index 1.
    ASSERT_EQ(sent.size(), 2u);
    const std::string rotated = testing::readText(rotatedLogFilePath(log));
    // The small session takes about 1 KB of the limit, which still leaves room for six of the
    // rotated ones. Ten sessions less seven sent makes 3 left out again.
    EXPECT_EQ(sent[1].part("log").content, rotated.substr(starts[3]) + testing::readText(log));
    const std::vector<std::string> all = lines();
    // Both uploads log the same text, so the lines are counted: a plain search would already be
    // satisfied by the first upload.
    EXPECT_EQ(std::count(all.begin(), all.end(),
                         "INFO pending launcher log attachment leaves out 3 older session(s) to stay within "
                         "2097152 bytes"),
              2)
        << allLines();
}

TEST_F(SupportLogUploadTest, RefusesFilesThatAreNoKnownLog) {
    struct Case {
        fs::path file;
        std::string reason;
    };
    writeText(logFile("session.txt"), "text");
    writeText(logFile("session"), "text");
    fs::create_directories(logFile("folder.log"));
    // The first two files exist and have content, so only their extension can be the reason. The
    // last two have a good extension and fail on size: one was never created, the other is a
    // folder.
    const std::vector<Case> cases = {
        {logFile("session.txt"), "unsupported extension"},
        {logFile("session"), "unsupported extension"},
        {logFile("missing.log"), "invalid size"},
        {logFile("folder.log"), "invalid size"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(utf8(c.file));
        const std::size_t warningsBefore = warned().size();
        EXPECT_FALSE(upload(c.file, json::object(), "session log"));
        const std::vector<std::string> lines = warned();
        ASSERT_EQ(lines.size(), warningsBefore + 1);
        // The kind passed to the upload appears word for word in the message, here "session log".
        EXPECT_EQ(lines.back(),
                  "pending session log attachment skipped due to " + c.reason + ": '" + utf8(c.file) + "'");
    }
    EXPECT_TRUE(received().empty());
}

// Each call lacks just one of the three. Such an upload ends quietly: it returns false, sends no
// request and logs no warning, unlike a refused file.
TEST_F(SupportLogUploadTest, DoesNothingWithoutPathReportIdOrToken) {
    writeText(logFile("session.log"), "lines");
    EXPECT_FALSE(upload(fs::path()));
    EXPECT_FALSE(upload(logFile("session.log"), json::object(), "crash log", "client", "", "dev-token-7"));
    EXPECT_FALSE(upload(logFile("session.log"), json::object(), "crash log", "client", "dev-report-7", ""));
    EXPECT_TRUE(warned().empty());
    EXPECT_TRUE(received().empty());
}

TEST_F(SupportLogUploadTest, NamesTheFilePartByTheLastPathComponentInUtf8) {
    // The two escaped bytes are one letter in UTF-8. A hex escape takes in every hex digit that
    // follows, so it ends here only because "o" is not one.
    const fs::path file = logFile("sess\xC3\xA3o-2026.log");
    writeText(file, "linhas");
    ASSERT_TRUE(upload(file, json::object(), "session log"));
    const std::vector<ReceivedUpload> uploads = received();
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_EQ(uploads.front().part("log").filename, "sess\xC3\xA3o-2026.log");
}

TEST_F(SupportLogUploadTest, ReportsRefusedAndFailedRequests) {
    writeText(logFile("session.log"), "lines");
    server_.setFaults(
        json::array({{{"path", std::string(supportLogEndpointPath)}, {"status", 413}, {"once", true}}}));
    EXPECT_FALSE(upload(logFile("session.log"), json::object(), "session error log"));
    EXPECT_EQ(warned(), std::vector<std::string>{"pending session error log upload returned HTTP 413"});

    HttpClient nowhere =
        buildReportClient("http://127.0.0.1:" + std::to_string(testing::unusedLoopbackPort()), paths_);
    EXPECT_FALSE(uploadSupportLog(nowhere, json::object(), logFile("session.log"), "launcher log", "r", "t",
                                  "", "", "launcher", log_));
    EXPECT_EQ(warned().back(), "pending launcher log upload failed: Could not establish connection");
    EXPECT_TRUE(received().empty());
}

} // namespace
} // namespace vev::launcher
