#include "update/transfer/partial_download.h"

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "scratch_directory.h"
#include "update/files/file_io.h"

namespace vev::launcher {
namespace {

namespace fs = std::filesystem;
using testing::ScratchDirectory;

const std::string url = "http://127.0.0.1:47613/duv-ozurevo/beta/client-2.zip";
const std::string sha = std::string(64, 'a');
constexpr std::uint64_t size = 1000;

PartialDownloadRecord recordOf(std::string etag = "\"5f-3e8\"",
                               std::string lastModified = "Sun, 06 Nov 1994 08:49:37 GMT") {
    return {url, size, sha, std::move(etag), std::move(lastModified)};
}

TEST(PartialDownloadRecordTest, IsWrittenBesideThePartAndReadBack) {
    const ScratchDirectory scratch("partial-download");
    const fs::path target = scratch.path() / "downloads" / "client-2.zip";
    EXPECT_EQ(partialDownloadRecordPath(target), scratch.path() / "downloads" / "client-2.zip.partial.json");
    EXPECT_FALSE(readPartialDownloadRecord(target));

    const PartialDownloadRecord record = recordOf("\"caf\xC3\xA9\"");
    writePartialDownloadRecord(target, record);
    EXPECT_EQ(readPartialDownloadRecord(target), record);
    // Written through a temporary name that does not stay.
    EXPECT_FALSE(fs::exists(partialDownloadRecordPath(target).string() + ".tmp"));

    // A record that was damaged or is of another shape is no record: the download starts over.
    for (const std::string damaged : {"{\"url\":", "[]", "{\"url\":\"x\"}",
                                      "{\"url\":1,\"expectedSizeBytes\":1,\"expectedSha256Hex\":\"\","
                                      "\"etag\":\"\",\"lastModified\":\"\"}"}) {
        SCOPED_TRACE(damaged);
        writeFileAtomically(partialDownloadRecordPath(target), damaged);
        EXPECT_FALSE(readPartialDownloadRecord(target));
    }
    // A size that is not a whole number of bytes a uint64 holds is damage too, never cast into one
    // (1e300 has no uint64 value at all; 1000.5 would pass for a part of a 1000-byte file).
    for (const std::string sizeText : {"1e300", "1000.5", "-1000", "\"1000\""}) {
        SCOPED_TRACE(sizeText);
        writeFileAtomically(partialDownloadRecordPath(target),
                            "{\"url\":\"" + url + "\",\"expectedSizeBytes\":" + sizeText +
                                ",\"expectedSha256Hex\":\"" + sha +
                                "\",\"etag\":\"x\",\"lastModified\":\"\"}");
        EXPECT_FALSE(readPartialDownloadRecord(target));
    }

    std::ofstream(target) << "part";
    std::ofstream(scratch.path() / "downloads" / "finished.zip") << "whole";
    writePartialDownloadRecord(target, record);
    EXPECT_EQ(findPartialDownload(scratch.path() / "downloads"), target);
    EXPECT_FALSE(findPartialDownload(scratch.path() / "missing"));
    discardPartialDownload(target);
    EXPECT_FALSE(findPartialDownload(scratch.path() / "downloads"));
    EXPECT_FALSE(fs::exists(target));
    EXPECT_FALSE(fs::exists(partialDownloadRecordPath(target)));
    discardPartialDownload(target); // nothing left to remove: no error either
}

TEST(PartialDownloadRecordTest, ResumesOnlyAPartOfExactlyTheFileTheManifestNames) {
    struct Case {
        const char* name;
        std::optional<PartialDownloadRecord> record;
        std::optional<std::uint64_t> partial;
        std::uint64_t offset;
        std::string ifRange;
    };
    PartialDownloadRecord otherUrl = recordOf();
    otherUrl.url += "?v=2";
    PartialDownloadRecord otherSize = recordOf();
    otherSize.expectedSizeBytes = size + 1;
    PartialDownloadRecord otherHash = recordOf();
    otherHash.expectedSha256Hex = std::string(64, 'b');
    PartialDownloadRecord upperCaseHash = recordOf();
    upperCaseHash.expectedSha256Hex = std::string(64, 'A');
    const std::vector<Case> cases = {
        {"a part with its record", recordOf(), 400, 400, "\"5f-3e8\""},
        {"every byte there: only the checks are left", recordOf(), size, size, "\"5f-3e8\""},
        {"the digest in another letter case", upperCaseHash, 400, 400, "\"5f-3e8\""},
        {"a weak ETag: the date instead", recordOf("W/\"5f\""), 400, 400, "Sun, 06 Nov 1994 08:49:37 GMT"},
        {"no ETag: the date", recordOf(""), 400, 400, "Sun, 06 Nov 1994 08:49:37 GMT"},
        {"no validator at all", recordOf("", ""), 400, 0, ""},
        {"no record", std::nullopt, 400, 0, ""},
        {"no part", recordOf(), std::nullopt, 0, ""},
        {"an empty part", recordOf(), 0, 0, ""},
        {"a part longer than the file", recordOf(), size + 1, 0, ""},
        {"a record for another URL", otherUrl, 400, 0, ""},
        {"a record for another size", otherSize, 400, 0, ""},
        {"a record for another hash", otherHash, 400, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ResumePoint point = resumePointFor(c.record, c.partial, url, size, sha);
        EXPECT_EQ(point.offset, c.offset);
        EXPECT_EQ(point.ifRange, c.ifRange);
    }
}

TEST(PartialDownloadRecordTest, AppendsOnlyTheRestOfTheSameVersion) {
    struct Case {
        const char* name;
        DownloadAnswer answer;
        std::uint64_t offset;
        ResumeDecision decision;
    };
    const std::string etag = "\"5f-3e8\"";
    const std::string date = "Sun, 06 Nov 1994 08:49:37 GMT";
    const std::vector<Case> cases = {
        {"the rest", {206, "bytes 400-999/1000", etag, date}, 400, ResumeDecision::Append},
        {"the rest, complete length unknown",
         {206, "bytes 400-999/*", etag, date},
         400,
         ResumeDecision::Append},
        {"the rest without validators echoed",
         {206, "bytes 400-999/1000", "", ""},
         400,
         ResumeDecision::Append},
        {"a server that ignores ranges", {200, "", etag, date}, 400, ResumeDecision::StartOver},
        {"If-Range no longer fits: the whole", {200, "", "\"60-3e8\"", date}, 400, ResumeDecision::StartOver},
        {"a fresh download", {200, "", "", ""}, 0, ResumeDecision::StartOver},
        {"another start", {206, "bytes 0-999/1000", etag, date}, 400, ResumeDecision::Discard},
        {"another end", {206, "bytes 400-998/1000", etag, date}, 400, ResumeDecision::Discard},
        {"another length", {206, "bytes 400-999/2000", etag, date}, 400, ResumeDecision::Discard},
        {"no Content-Range", {206, "", etag, date}, 400, ResumeDecision::Discard},
        {"another unit", {206, "items 400-999/1000", etag, date}, 400, ResumeDecision::Discard},
        {"garbage", {206, "bytes 400-x/1000", etag, date}, 400, ResumeDecision::Discard},
        {"a changed ETag", {206, "bytes 400-999/1000", "\"60-3e8\"", date}, 400, ResumeDecision::Discard},
        {"a changed date",
         {206, "bytes 400-999/1000", etag, "Mon, 07 Nov 1994 08:49:37 GMT"},
         400,
         ResumeDecision::Discard},
        {"the part is longer than the server's file",
         {416, "bytes */300", "", ""},
         400,
         ResumeDecision::Discard},
        // A ranged request refused in any other way: asked again the same at every start, it
        // would never get the file, so the part goes and the whole file is asked for once.
        {"a firewall's refusal of the range", {403, "", "", ""}, 400, ResumeDecision::Discard},
        {"a bad request", {400, "", "", ""}, 400, ResumeDecision::Discard},
        {"a stale If-Range refused", {412, "", "", ""}, 400, ResumeDecision::Discard},
        {"a missing file", {404, "", "", ""}, 400, ResumeDecision::Discard},
        {"a busy server", {503, "", "", ""}, 400, ResumeDecision::Discard},
        {"a 206 to a request for the whole file",
         {206, "bytes 0-999/1000", etag, date},
         0,
         ResumeDecision::Refuse},
        {"a 404 to a request for the whole file", {404, "", "", ""}, 0, ResumeDecision::Refuse},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(judgeDownloadAnswer(c.answer, {c.offset, etag}, size, recordOf(etag, date)), c.decision);
    }
}

} // namespace
} // namespace vev::launcher
