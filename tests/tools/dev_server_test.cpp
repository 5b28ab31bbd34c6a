// The development update server as the launcher and the end-to-end tests meet it: over HTTP
// and HTTPS, with httplib's client (as the launcher uses) or with raw sockets where a client
// would hide what went over the wire. The server runs in this process.

#include <chrono>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "dev_server_test_support.h"

namespace vev::tools::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

// Tests compare served bodies with this text byte for byte and work out logged byte counts from
// its length, which is 37 bytes, so its spacing matters as well as its meaning.
const std::string manifestText = R"({"schemaVersion":1,"release":"1.0.0"})";

// GoogleTest builds a new fixture object for each test, and the tests rely on that: they expect an
// empty request log, an empty inbox and report numbers that start at 1. A test that needs earlier
// requests has to make them itself.
class DevServerTest : public ::testing::Test {
protected:
    // The files are written before the server starts. outside.txt goes into the folder above the
    // root, so a request can reach it only by leaving the root; the path test looks for its text
    // in the answers.
    void SetUp() override {
        writeFileText(folder_.root() / "manifest.json", manifestText);
        writeFileText(folder_.root() / "releases" / "client.zip", zip_);
        writeFileText(folder_.root() / "releases" / "other.zip", "other");
        writeFileText(folder_.base() / "outside.txt", "outside secret");
        folder_.start();
    }

    // Each call builds a new client, so two calls of http() never share a connection. The read
    // timeout is in seconds: an answer that never comes fails the request after 20 instead of
    // hanging the test run.
    httplib::Client http() {
        httplib::Client client("127.0.0.1", folder_.httpPort());
        client.set_read_timeout(20);
        return client;
    }

    // The POST is itself a logged request, so a test that calls this once must add one to the
    // count it passes to logLines() or transfers(). The document replaces the faults set before
    // it. A failed ASSERT leaves only this helper, not the test that called it.
    void setFaults(const std::string& document) {
        const httplib::Result result = http().Post("/__control/faults", document, "application/json");
        ASSERT_TRUE(result) << result.error();
        ASSERT_EQ(result->status, 200) << result->body;
    }

    // ASSERT needs a function that returns void, so a failed request is recorded with EXPECT and a
    // null json is returned, which equals none of the documents the tests compare it with. This
    // GET is logged too.
    json currentFaults() {
        const httplib::Result result = http().Get("/__control/faults");
        EXPECT_TRUE(result);
        return result ? json::parse(result->body) : json();
    }

    // The count covers every request so far, control requests included. Waiting is needed because
    // an answer can reach the client before its log line is written.
    std::vector<json> logLines(std::size_t count) {
        std::vector<json> lines = waitForRequestLog(folder_.log(), count);
        EXPECT_EQ(lines.size(), count);
        return lines;
    }

    // The log's lines other than the control requests, each as "METHOD path status bytes" and
    // " cut" when cut. A line is written once its answer is out, so answers on separate
    // connections may be logged in either order: tests compare these as a set.
    std::multiset<std::string> transfers(std::size_t count) {
        // A multiset keeps duplicates: two downloads cut at the same byte give two equal entries,
        // and a lost one would still be noticed. The count passed in includes the control lines
        // that are left out below, so one setFaults() and three downloads need transfers(4) and
        // give three entries.
        std::multiset<std::string> summaries;
        for (const json& line : logLines(count)) {
            const std::string path = line["path"];
            if (!path.starts_with("/__control/")) {
                // A download of client.zip cut at byte 70000 becomes "GET /releases/client.zip 200
                // 70000 cut". The bytes are those logged as sent, not the length the headers
                // announced.
                summaries.insert(line["method"].get<std::string>() + " " + path + " " +
                                 std::to_string(line["status"].get<int>()) + " " +
                                 std::to_string(line["bytes"].get<std::uint64_t>()) +
                                 (line["cut"].get<bool>() ? " cut" : ""));
            }
        }
        return summaries;
    }

    ServerFolder folder_{"dev-server"};
    // The size is tied to numbers in the tests: the cuts at 70000 and the range from 50000 must
    // fall inside it, and the bandwidth test derives its half second from it. Change it only
    // together with them.
    const std::string zip_ = patternBytes(200000);
};

// --- files -----------------------------------------------------------------------------------

TEST_F(DevServerTest, ServesFilesWithTheirLengthAndLogsWhatWasSent) {
    httplib::Client client = http();
    const httplib::Result manifest = client.Get("/manifest.json");
    ASSERT_TRUE(manifest) << manifest.error();
    EXPECT_EQ(manifest->status, 200);
    EXPECT_EQ(manifest->body, manifestText);
    EXPECT_EQ(manifest->get_header_value("Content-Type"), "application/json");

    const httplib::Result zip = client.Get("/releases/client.zip");
    ASSERT_TRUE(zip) << zip.error();
    EXPECT_EQ(zip->get_header_value("Content-Length"), std::to_string(zip_.size()));
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing 200000 bytes of data, which
    // EXPECT_EQ would do.
    EXPECT_TRUE(zip->body == zip_) << "the body differs from the file";

    // HEAD announces the full length but carries no body, which is why its line in the log is
    // expected to show 0 bytes.
    const httplib::Result head = client.Head("/releases/client.zip");
    ASSERT_TRUE(head) << head.error();
    EXPECT_EQ(head->status, 200);
    EXPECT_EQ(head->get_header_value("Content-Length"), std::to_string(zip_.size()));
    EXPECT_TRUE(head->body.empty());

    // No faults are set here, so there are no control requests and three requests give three
    // lines. The checks in the loop hold for each line whatever the order.
    const std::vector<json> lines = logLines(3);
    for (const json& line : lines) {
        SCOPED_TRACE(line.dump());
        EXPECT_EQ(line["scheme"], "http");
        EXPECT_TRUE(line["time"].is_string());
    }
    EXPECT_EQ(transfers(3),
              std::multiset<std::string>({"GET /manifest.json 200 " + std::to_string(manifestText.size()),
                                          "GET /releases/client.zip 200 " + std::to_string(zip_.size()),
                                          "HEAD /releases/client.zip 200 0"}));
}

TEST_F(DevServerTest, AnswersOneByteRangeAndRefusesOnePastTheEnd) {
    httplib::Client client = http();
    // The range is open-ended and its last byte is inclusive: from a file of 200000 bytes the
    // answer is "bytes 1000-199999/200000" with a body of 199000 bytes.
    const httplib::Result part = client.Get("/releases/client.zip", {{"Range", "bytes=1000-"}});
    ASSERT_TRUE(part) << part.error();
    EXPECT_EQ(part->status, 206);
    EXPECT_EQ(part->get_header_value("Content-Range"),
              "bytes 1000-" + std::to_string(zip_.size() - 1) + "/" + std::to_string(zip_.size()));
    EXPECT_TRUE(part->body == zip_.substr(1000));

    // What a client resuming a download that is already complete asks for.
    const httplib::Result past =
        client.Get("/releases/client.zip", {{"Range", "bytes=" + std::to_string(zip_.size()) + "-"}});
    ASSERT_TRUE(past) << past.error();
    EXPECT_EQ(past->status, 416);
    EXPECT_EQ(past->get_header_value("Content-Range"), "bytes */" + std::to_string(zip_.size()));
    EXPECT_TRUE(past->body.empty());

    EXPECT_EQ(transfers(2), std::multiset<std::string>(
                                {"GET /releases/client.zip 206 " + std::to_string(zip_.size() - 1000),
                                 "GET /releases/client.zip 416 0"}));
}

TEST_F(DevServerTest, AppliesARangeUnderIfRangeOnlyWhileTheFileIsUnchanged) {
    httplib::Client client = http();
    const httplib::Result whole = client.Get("/releases/client.zip");
    ASSERT_TRUE(whole) << whole.error();
    // The validators come from a real answer, since the test cannot know them beforehand. They are
    // sent back unchanged below.
    const std::string etag = whole->get_header_value("ETag");
    const std::string lastModified = whole->get_header_value("Last-Modified");
    EXPECT_TRUE(etag.starts_with('"') && etag.ends_with('"')) << etag;
    EXPECT_TRUE(lastModified.ends_with(" GMT")) << lastModified;

    // The range stays the same in each call, so only the If-Range value decides between a part
    // (206) and the whole file (200).
    const auto resume = [&](const std::string& ifRange) {
        return client.Get("/releases/client.zip", {{"Range", "bytes=1000-"}, {"If-Range", ifRange}});
    };
    for (const std::string& validator : {etag, lastModified}) {
        SCOPED_TRACE(validator);
        const httplib::Result part = resume(validator);
        ASSERT_TRUE(part) << part.error();
        EXPECT_EQ(part->status, 206);
        EXPECT_EQ(part->get_header_value("ETag"), etag);
        EXPECT_TRUE(part->body == zip_.substr(1000));
    }
    // A tag that does not match and the weak form of the right tag must both bring the whole file.
    // If-Range needs a strong match, so the "W/" prefix alone is enough to rule the part out.
    // Without Content-Range and with status 200, a client knows to start over instead of
    // appending.
    for (const std::string& validator : {std::string("\"other\""), "W/" + etag}) {
        SCOPED_TRACE(validator);
        const httplib::Result full = resume(validator);
        ASSERT_TRUE(full) << full.error();
        EXPECT_EQ(full->status, 200);
        EXPECT_FALSE(full->has_header("Content-Range"));
        EXPECT_TRUE(full->body == zip_);
    }

    // The file published again (the same bytes, written anew): the held part may not fit it.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The bytes and the length are the same as before, so a tag made from content or size alone
    // would not change and the test would fail. The pause above gives the second write a later
    // modification time.
    writeFileText(folder_.root() / "releases" / "client.zip", zip_);
    const httplib::Result republished = resume(etag);
    ASSERT_TRUE(republished) << republished.error();
    EXPECT_EQ(republished->status, 200);
    EXPECT_NE(republished->get_header_value("ETag"), etag);

    // The log tells a resumed request from a whole one.
    const std::vector<json> lines = logLines(6);
    // The six requests are one whole download, two accepted validators, two rejected ones and the
    // one after republishing. This is an ASSERT because the lines below index into the vector.
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_FALSE(lines[0].contains("range"));
    EXPECT_EQ(lines[1]["range"], "bytes=1000-");
    EXPECT_EQ(lines[1]["ifRange"], etag);
    EXPECT_EQ(lines[1]["bytes"], zip_.size() - 1000);
}

TEST_F(DevServerTest, AnswersManyRangesOfAPackOverOneKeptAliveConnection) {
    // A client fetching the chunks of a pack asks for range after range on one connection.
    constexpr std::size_t ranges = 40;
    constexpr std::size_t rangeBytes = 3000;
    std::vector<std::string> requests;
    for (std::size_t index = 0; index < ranges; ++index) {
        const std::size_t first = index * 4000;
        requests.push_back("GET /releases/client.zip HTTP/1.1\r\nHost: 127.0.0.1\r\nRange: bytes=" +
                           std::to_string(first) + "-" + std::to_string(first + rangeBytes - 1) + "\r\n\r\n");
    }
    const std::vector<RawResponse> responses = rawExchangeOnOneConnection(folder_.httpPort(), requests);
    ASSERT_EQ(responses.size(), ranges) << "the server closed the connection";
    for (std::size_t index = 0; index < ranges; ++index) {
        SCOPED_TRACE(index);
        const std::size_t first = index * 4000;
        EXPECT_EQ(responses[index].status, 206);
        EXPECT_EQ(responses[index].header("content-range"), "bytes " + std::to_string(first) + "-" +
                                                                std::to_string(first + rangeBytes - 1) + "/" +
                                                                std::to_string(zip_.size()));
        EXPECT_NE(responses[index].header("connection"), "close");
        EXPECT_TRUE(responses[index].body == zip_.substr(first, rangeBytes));
    }

    // The log shows each range with what was sent for it, and that one connection carried them.
    const std::vector<json> lines = logLines(ranges);
    ASSERT_EQ(lines.size(), ranges);
    for (std::size_t index = 0; index < ranges; ++index) {
        SCOPED_TRACE(lines[index].dump());
        const std::size_t first = index * 4000;
        const std::string range = std::to_string(first) + "-" + std::to_string(first + rangeBytes - 1);
        EXPECT_EQ(lines[index]["range"], "bytes=" + range);
        EXPECT_EQ(lines[index]["contentRange"], "bytes " + range + "/" + std::to_string(zip_.size()));
        EXPECT_EQ(lines[index]["bytes"], rangeBytes);
        EXPECT_EQ(lines[index]["remotePort"], lines[0]["remotePort"]);
    }
    EXPECT_GT(lines[0]["remotePort"].get<int>(), 0);
}

TEST_F(DevServerTest, CutAtOffsetStopsEveryAnswerAtTheSameByteOfTheFile) {
    // The offset counts from the start of the file, not from the start of the answer. A client
    // that resumes therefore gets stuck at the same place each time, however often it tries.
    setFaults(R"({"faults":[{"path":"/releases/client.zip","cutAtOffset":70000}]})");
    const RawResponse first = rawGet(folder_.httpPort(), "/releases/client.zip");
    // complete holds here although the body is shorter than its Content-Length, so it does not say
    // that the whole body arrived. The body has to be checked separately.
    ASSERT_TRUE(first.complete);
    EXPECT_EQ(first.status, 200);
    EXPECT_EQ(first.header("content-length"), std::to_string(zip_.size()));
    EXPECT_TRUE(first.body == zip_.substr(0, 70000));

    const RawResponse resumed = rawGet(folder_.httpPort(), "/releases/client.zip", "Range: bytes=50000-\r\n");
    ASSERT_TRUE(resumed.complete);
    EXPECT_EQ(resumed.status, 206);
    // Starting at 50000 with the cut at 70000 leaves 20000 bytes.
    EXPECT_TRUE(resumed.body == zip_.substr(50000, 20000));

    // Resuming at the cut gets the headers and then nothing.
    const RawResponse atCut = rawGet(folder_.httpPort(), "/releases/client.zip", "Range: bytes=70000-\r\n");
    ASSERT_TRUE(atCut.complete);
    EXPECT_EQ(atCut.status, 206);
    EXPECT_TRUE(atCut.body.empty());

    // Four log lines: the control request, which is filtered out, and the three downloads.
    EXPECT_EQ(transfers(4), std::multiset<std::string>({"GET /releases/client.zip 200 70000 cut",
                                                        "GET /releases/client.zip 206 20000 cut",
                                                        "GET /releases/client.zip 206 0 cut"}));
}

TEST_F(DevServerTest, RangeFaultsMakeAServerThatMisanswersAResume) {
    setFaults(R"({"faults":[
        {"path":"/releases/client.zip","ignoreRange":true},
        {"path":"/releases/other.zip","headers":{"Content-Range":"bytes 0-4/5","ETag":"\"changed\""}}
    ]})");
    httplib::Client client = http();
    const httplib::Result ignored = client.Get("/releases/client.zip", {{"Range", "bytes=1000-"}});
    ASSERT_TRUE(ignored) << ignored.error();
    EXPECT_EQ(ignored->status, 200);
    EXPECT_FALSE(ignored->has_header("Accept-Ranges"));
    EXPECT_FALSE(ignored->has_header("ETag"));
    EXPECT_TRUE(ignored->body == zip_);

    // other.zip holds the five bytes "other", so a range from 2 yields "her" and would truthfully
    // be "bytes 2-4/5". The fault makes the header claim 0-4 while the body stays the real part, a
    // mismatch that a client can only find by checking the header.
    const httplib::Result misnamed = client.Get("/releases/other.zip", {{"Range", "bytes=2-"}});
    ASSERT_TRUE(misnamed) << misnamed.error();
    EXPECT_EQ(misnamed->status, 206);
    EXPECT_EQ(misnamed->get_header_value("Content-Range"), "bytes 0-4/5");
    // The fault's header has to replace the server's own. If it were added beside it, the client
    // would see two values and might read either one.
    EXPECT_EQ(misnamed->get_header_value_count("Content-Range"), 1u);
    EXPECT_EQ(misnamed->get_header_value("ETag"), "\"changed\"");
    EXPECT_EQ(misnamed->body, "her");
}

TEST_F(DevServerTest, RefusesEverySpellingOfAPathOutsideTheRoot) {
    // The link lies inside the root and its path contains no "..", so a check of the path's text
    // alone would let it through. Only resolving the link shows that it leads outside.
    fs::create_symlink(folder_.base() / "outside.txt", folder_.root() / "link.txt");
    // Paths that lead out of the root get 403, while the root itself, a folder and a missing file
    // get 404. The encoded forms matter because decoding can create the escape:
    // "/releases/..%2f..%2foutside.txt" becomes "/releases/../../outside.txt", which climbs out of
    // releases and then out of the root.
    const std::vector<std::pair<std::string, int>> cases = {
        {"/../outside.txt", 403},
        {"/%2e%2e/outside.txt", 403},
        {"/releases/%2E%2E/%2E%2E/outside.txt", 403},
        {"/releases/..%2f..%2foutside.txt", 403},
        {"/link.txt", 403},
        {"/", 404},
        {"/releases", 404},
        {"/missing.zip", 404},
    };
    for (const auto& [target, status] : cases) {
        SCOPED_TRACE(target);
        // The raw request sends the target exactly as spelled here; a client might encode or tidy
        // it first, and the case would no longer be tested.
        const RawResponse response = rawGet(folder_.httpPort(), target);
        ASSERT_TRUE(response.complete);
        EXPECT_EQ(response.status, status);
        EXPECT_EQ(response.body.find("outside secret"), std::string::npos);
    }
}

TEST_F(DevServerTest, ServesOverHttpsWithTheTestCaOnly) {
    const std::string ca = (folder_.tls() / "ca.pem").string();
    // The client also checks the host against the certificate, so both rounds pass only if the
    // certificate covers the address as well as the name.
    for (const char* host : {"127.0.0.1", "localhost"}) {
        SCOPED_TRACE(host);
        httplib::Client client("https://" + std::string(host) + ":" + std::to_string(folder_.httpsPort()));
        client.set_ca_cert_path(ca);
        client.enable_server_certificate_verification(true);
        const httplib::Result result = client.Get("/manifest.json");
        ASSERT_TRUE(result) << result.error();
        EXPECT_EQ(result->body, manifestText);
    }

    httplib::Client withoutCa("https://127.0.0.1:" + std::to_string(folder_.httpsPort()));
    withoutCa.enable_server_certificate_verification(true);
    const httplib::Result refused = withoutCa.Get("/manifest.json");
    EXPECT_FALSE(refused);
    // The exact error matters: a server that did not answer at all would also give a failed
    // result, but for the wrong reason.
    EXPECT_EQ(refused.error(), httplib::Error::SSLServerVerification);

    // Two lines for three attempts: the refused client gives up during the handshake, so it never
    // sends a request that could be logged.
    for (const json& line : logLines(2)) {
        EXPECT_EQ(line["scheme"], "https");
    }
}

TEST_F(DevServerTest, CompressesGeneratedAnswersForClientsThatAcceptIt) {
    for (const char* encoding : {"gzip", "br"}) {
        SCOPED_TRACE(encoding);
        // A raw request keeps the encoding visible, where httplib's client could unpack the body
        // by itself. Offering one encoding at a time leaves the server no choice between them.
        const RawResponse response = rawGet(folder_.httpPort(), "/__control/faults",
                                            "Accept-Encoding: " + std::string(encoding) + "\r\n");
        ASSERT_TRUE(response.complete);
        EXPECT_EQ(response.header("content-encoding"), encoding);
        // The length must be that of the compressed bytes on the wire. The length of the original
        // text would leave the client waiting for more or cut the body short.
        EXPECT_EQ(response.header("content-length"), std::to_string(response.body.size()));
    }
}

TEST_F(DevServerTest, ASecondServerCannotTakeThePortOfTheFirst) {
    DevServerOptions options = folder_.options(false);
    options.port = folder_.httpPort();
    try {
        // The constructor has to throw when the port is taken. Reaching the next line means that
        // both servers listen, which is a failure even if the first one still answers.
        DevServer second(options);
        ADD_FAILURE() << "a second server listens on port " << options.port;
    } catch (const std::runtime_error& error) {
        EXPECT_NE(
            std::string(error.what()).find("cannot listen on 127.0.0.1:" + std::to_string(options.port)),
            std::string::npos)
            << error.what();
    }
    // Every connection still reaches the first one.
    for (int i = 0; i < 8; ++i) {
        // Where two sockets share a port, the system may spread connections between them, so one
        // successful request could be luck. Each round opens a new connection, and the first
        // server's log must then hold all eight.
        const httplib::Result result = http().Get("/manifest.json");
        ASSERT_TRUE(result) << result.error();
    }
    EXPECT_EQ(logLines(8).size(), 8u);
}

// --- reports and log uploads -----------------------------------------------------------------

TEST_F(DevServerTest, StoresEachReportAsReceivedAndAnswersItsIds) {
    // The umlaut and the odd spacing would both be at risk if the server parsed a report and wrote
    // it out again, so comparing the stored file with the body shows that it is kept as sent.
    const std::vector<std::string> bodies = {R"({"kind":"crash","text":"zwölf"})",
                                             R"({ "kind" : "launcher" })"};
    for (std::size_t i = 0; i < bodies.size(); ++i) {
        const httplib::Result result = http().Post("/api/client/reports", {{"User-Agent", "VEV-test"}},
                                                   bodies[i], "application/json; charset=utf-8");
        ASSERT_TRUE(result) << result.error();
        EXPECT_EQ(result->status, 200);
        const std::string n = std::to_string(i + 1);
        EXPECT_EQ(json::parse(result->body),
                  json({{"reportId", "dev-report-" + n}, {"attachmentToken", "dev-token-" + n}}));

        EXPECT_EQ(readFileText(folder_.inbox() / ("report-" + n + ".json")), bodies[i]);
        const json meta = json::parse(readFileText(folder_.inbox() / ("report-" + n + ".meta.json")));
        EXPECT_EQ(meta["contentType"], "application/json; charset=utf-8");
        // The client sent "User-Agent"; the stored record has header names in lower case, so look
        // them up that way.
        EXPECT_EQ(meta["headers"]["user-agent"], "VEV-test");
        // Both sides count bytes, not characters: the "ö" takes two in UTF-8.
        EXPECT_EQ(meta["size"], bodies[i].size());
        EXPECT_EQ(meta["scheme"], "http");
    }
}

TEST_F(DevServerTest, KeepsOneCopyOfAReportSentAgainUnderItsIdentifier) {
    const std::string body = R"({"clientReportId":"7c9e6679-7425-40de-944b-e07fc1f90ae7","kind":"crash"})";
    for (const bool again : {false, true}) {
        SCOPED_TRACE(again ? "again" : "first");
        const httplib::Result result = http().Post("/api/client/reports", body, "application/json");
        ASSERT_TRUE(result) << result.error();
        EXPECT_EQ(result->status, 200);
        json expected = {{"reportId", "dev-report-1"}, {"attachmentToken", "dev-token-1"}};
        if (again) {
            expected["duplicate"] = true;
        }
        EXPECT_EQ(json::parse(result->body), expected);
    }
    EXPECT_EQ(readFileText(folder_.inbox() / "report-1.json"), body);
    EXPECT_FALSE(fs::exists(folder_.inbox() / "report-2.json"));
}

TEST_F(DevServerTest, RefusesReportsThatAreNotJson) {
    // The first case is valid JSON under the wrong type, so the type alone is enough for 415. The
    // last two have the right type but a body that does not parse, cut off or empty, and get 400.
    const std::vector<std::tuple<std::string, std::string, int>> cases = {
        {R"({"kind":"crash"})", "text/plain", 415},
        {"kind=crash", "application/x-www-form-urlencoded", 415},
        {R"({"kind":)", "application/json", 400},
        {"", "application/json", 400},
    };
    for (const auto& [body, type, status] : cases) {
        SCOPED_TRACE(type + " " + body);
        const httplib::Result result = http().Post("/api/client/reports", body, type);
        ASSERT_TRUE(result) << result.error();
        EXPECT_EQ(result->status, status);
    }
    // is_empty() throws for a path that does not exist, so the inbox folder must be there even
    // before a first report is stored.
    EXPECT_TRUE(fs::is_empty(folder_.inbox())) << "a refused report is not stored";
}

TEST_F(DevServerTest, StoresEveryPartOfALogUploadInOrder) {
    // The length of 11 is given because the text contains a zero byte, at which a plain C string
    // would end. The line break followed by two dashes looks like the start of a multipart
    // boundary, and a careless parser would split the part there.
    const std::string binary = std::string("bin\0ary\r\n--", 11) + patternBytes(70000);
    // The parts cover a field without a file name, binary content, a name that tries to climb out
    // of the folder, and a second part named "log" that must not overwrite the first.
    const httplib::MultipartFormDataItems items = {
        {"metadata", R"({"reportId":"dev-report-1"})", "", "application/json"},
        {"log", binary, "rar-izovezur.elog", "application/octet-stream"},
        {"../../escape", "x", "../../escape.txt", "text/plain"},
        {"log", "second", "second.elog", "application/octet-stream"},
    };
    const httplib::Result result = http().Post("/api/support/logs", items);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->status, 200);
    EXPECT_EQ(json::parse(result->body), json({{"accepted", true}}));

    const fs::path upload = folder_.inbox() / "upload-1";
    const json meta = json::parse(readFileText(upload / "meta.json"));
    // Only the start is compared, since the client makes up the boundary for each upload.
    EXPECT_TRUE(meta["contentType"].get<std::string>().starts_with("multipart/form-data; boundary="));
    const json& parts = meta["parts"];
    ASSERT_EQ(parts.size(), items.size());
    // Stored names are made from the part's position and its name, with each slash turned into an
    // underscore: "../../escape" in third place becomes "part-3-.._.._escape". The position keeps
    // the two "log" parts apart.
    const std::vector<std::string> files = {"part-1-metadata", "part-2-log", "part-3-.._.._escape",
                                            "part-4-log"};
    for (std::size_t i = 0; i < items.size(); ++i) {
        SCOPED_TRACE(parts[i].dump());
        EXPECT_EQ(parts[i]["index"], i + 1);
        EXPECT_EQ(parts[i]["name"], items[i].name);
        EXPECT_EQ(parts[i]["filename"], items[i].filename);
        EXPECT_EQ(parts[i]["contentType"], items[i].content_type);
        EXPECT_EQ(parts[i]["size"], items[i].content.size());
        EXPECT_EQ(parts[i]["file"], files[i]);
        EXPECT_TRUE(readFileText(upload / files[i]) == items[i].content);
    }
    // The part named "../../escape" stayed inside its folder.
    EXPECT_FALSE(fs::exists(folder_.base() / "escape"));
    // Four parts and meta.json make five entries, so an extra file in the folder fails the test
    // too.
    EXPECT_EQ(std::distance(fs::directory_iterator(upload), fs::directory_iterator()), 5);
}

TEST_F(DevServerTest, RefusesAnUploadThatIsNotMultipart) {
    const httplib::Result result = http().Post("/api/support/logs", "log text", "text/plain");
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->status, 415);
    EXPECT_TRUE(fs::is_empty(folder_.inbox()));
}

// --- the fault controls ----------------------------------------------------------------------

TEST_F(DevServerTest, ControlEndpointsSetShowAndResetTheFaults) {
    const json faults = json::parse(R"({"faults":[{"path":"/manifest.json","status":503,"once":true}]})");
    setFaults(faults.dump());
    // The documents are compared as parsed json, so key order and spacing do not matter. The
    // once-fault is still listed because nothing has asked for the manifest yet.
    EXPECT_EQ(currentFaults(), faults);

    // The key is misspelled on purpose. The server must name the unknown key rather than skip it,
    // or a typo in a test's faults would quietly inject nothing.
    const httplib::Result bad =
        http().Post("/__control/faults", R"({"faults":[{"path":"/a","stauts":500}]})", "application/json");
    ASSERT_TRUE(bad) << bad.error();
    EXPECT_EQ(bad->status, 400);
    EXPECT_NE(json::parse(bad->body)["error"].get<std::string>().find("unknown key \"stauts\""),
              std::string::npos);
    EXPECT_EQ(currentFaults(), faults) << "a refused document leaves the faults as they were";

    const httplib::Result reset = http().Post("/__control/reset");
    ASSERT_TRUE(reset) << reset.error();
    EXPECT_EQ(reset->status, 200);
    EXPECT_EQ(currentFaults(), json::parse(R"({"faults":[]})"));
    EXPECT_EQ(http().Get("/manifest.json")->status, 200);
}

TEST_F(DevServerTest, TheControlEndpointsNeverTakeAFault) {
    // The path "*" matches the manifest as it would any other path. If it also hit the control
    // endpoints, the reset below would get 503 and the fault could not be lifted over HTTP.
    setFaults(R"({"faults":[{"path":"*","status":503}]})");
    EXPECT_EQ(http().Get("/manifest.json")->status, 503);
    EXPECT_EQ(http().Get("/__control/faults")->status, 200);
    EXPECT_EQ(http().Post("/__control/reset")->status, 200);
    EXPECT_EQ(http().Get("/manifest.json")->status, 200);
}

TEST_F(DevServerTest, FollowsTheFaultsFileAsItChanges) {
    // The request follows straight after the write, with no pause, so the new faults must already
    // apply to the very next request.
    replaceFileText(folder_.faults(), R"({"faults":[{"path":"/manifest.json","status":500}]})");
    EXPECT_EQ(http().Get("/manifest.json")->status, 500);

    replaceFileText(folder_.faults(), R"({"faults":[{"path":"/manifest.json","status":502}]})");
    EXPECT_EQ(http().Get("/manifest.json")->status, 502);

    // A broken file changes nothing until it is fixed.
    replaceFileText(folder_.faults(), R"({"faults":[{"path":"/manifest.json","status":)");
    EXPECT_EQ(http().Get("/manifest.json")->status, 502);

    // Removing the file clears the faults, whereas a file that does not parse keeps the last good
    // ones.
    fs::remove(folder_.faults());
    EXPECT_EQ(http().Get("/manifest.json")->status, 200);
}

// --- each fault ------------------------------------------------------------------------------

TEST_F(DevServerTest, AStatusFaultAnswersInPlaceOfTheFileOrEndpoint) {
    setFaults(R"({"faults":[
        {"path":"/releases/client.zip","status":404},
        {"path":"/api/client/reports","status":503},
        {"path":"/api/support/logs","status":500},
        {"path":"/manifest.json","status":204}
    ]})");
    EXPECT_EQ(http().Get("/releases/client.zip")->status, 404);
    // A download being resumed gets the fault's answer too, not a piece of it.
    const RawResponse resumed = rawGet(folder_.httpPort(), "/releases/client.zip", "Range: bytes=5-\r\n");
    EXPECT_EQ(resumed.status, 404);
    EXPECT_EQ(resumed.body, "injected fault: status 404\n");
    const httplib::Result report = http().Post("/api/client/reports", "{}", "application/json");
    EXPECT_EQ(report->status, 503);
    const httplib::Result upload = http().Post(
        "/api/support/logs", httplib::MultipartFormDataItems{{"log", "x", "a.log", "text/plain"}});
    EXPECT_EQ(upload->status, 500);
    // A 204 answer must not carry a body, so here the usual "injected fault" text has to be left
    // out. The raw response would show any stray bytes.
    const RawResponse noContent = rawGet(folder_.httpPort(), "/manifest.json");
    EXPECT_EQ(noContent.status, 204);
    EXPECT_TRUE(noContent.body.empty());
    // A status fault takes effect before anything is stored, unlike a body fault, which changes
    // only the answer to a report that was kept.
    EXPECT_TRUE(fs::is_empty(folder_.inbox())) << "what was refused is not stored";
}

TEST_F(DevServerTest, ABodyFaultReplacesTheAnswerOfAStoredReport) {
    // Three ways for an answer to be unusable despite its status 200: an id of the wrong type, a
    // missing attachmentToken, and text that is not JSON.
    const std::vector<std::string> bodies = {R"({"reportId":7,"attachmentToken":"t"})", R"({"reportId":"r"})",
                                             "<html>proxy error</html>"};
    for (std::size_t i = 0; i < bodies.size(); ++i) {
        SCOPED_TRACE(bodies[i]);
        // The inner pairs become one object and the extra pair of braces around it makes the array
        // of faults. Building it as json also escapes the quotes inside the body. Each round
        // replaces the fault of the round before.
        setFaults(json({{"faults", {{{"path", "/api/client/reports"}, {"body", bodies[i]}}}}}).dump());
        const httplib::Result result =
            http().Post("/api/client/reports", R"({"kind":"crash"})", "application/json");
        ASSERT_TRUE(result) << result.error();
        EXPECT_EQ(result->status, 200);
        EXPECT_EQ(result->body, bodies[i]);
        // The type stays application/json even for the HTML text, so a client cannot rely on the
        // header to spot the bad answer.
        EXPECT_EQ(result->get_header_value("Content-Type"), "application/json");
        EXPECT_TRUE(fs::exists(folder_.inbox() / ("report-" + std::to_string(i + 1) + ".json")));
    }
}

TEST_F(DevServerTest, DropAfterBytesClosesTheConnectionMidBody) {
    setFaults(R"({"faults":[{"path":"/releases/client.zip","dropAfterBytes":70000}]})");
    const RawResponse response = rawGet(folder_.httpPort(), "/releases/client.zip");
    ASSERT_TRUE(response.complete);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.header("content-length"), std::to_string(zip_.size()));
    EXPECT_EQ(response.body.size(), 70000u);
    EXPECT_TRUE(response.body == zip_.substr(0, 70000));

    // A client sees a failed transfer, not a short file.
    const httplib::Result result = http().Get("/releases/client.zip");
    // The announced 200000 bytes never arrive, and httplib reports that as an error instead of
    // handing over the 70000 it received.
    EXPECT_FALSE(result);

    EXPECT_EQ(transfers(3), std::multiset<std::string>({"GET /releases/client.zip 200 70000 cut",
                                                        "GET /releases/client.zip 200 70000 cut"}));
}

TEST_F(DevServerTest, ExtraBytesMakeTheBodyLongerThanTheFile) {
    setFaults(R"({"faults":[{"path":"/manifest.json","extraBytes":5}]})");
    const RawResponse response = rawGet(folder_.httpPort(), "/manifest.json");
    ASSERT_TRUE(response.complete);
    // The length announced is 42, the 37 bytes of the manifest and 5 more, and it matches what is
    // sent. The transfer therefore looks complete, and only a check against the expected size or
    // content finds the surplus.
    EXPECT_EQ(response.header("content-length"), std::to_string(manifestText.size() + 5));
    EXPECT_EQ(response.body, manifestText + "XXXXX");
    EXPECT_EQ(transfers(2), std::multiset<std::string>(
                                {"GET /manifest.json 200 " + std::to_string(manifestText.size() + 5)}));
}

TEST_F(DevServerTest, DelayAndBandwidthCapSlowTheAnswerDown) {
    setFaults(R"({"faults":[
        {"path":"/manifest.json","delayMs":300},
        {"path":"/releases/client.zip","bytesPerSecond":400000}
    ]})");
    const Clock::time_point delayed = Clock::now();
    const httplib::Result manifest = http().Get("/manifest.json");
    ASSERT_TRUE(manifest) << manifest.error();
    EXPECT_EQ(manifest->body, manifestText);
    // Only a lower bound is checked, here and for the capped download: a busy machine can make an
    // answer later, but never earlier than the fault allows.
    EXPECT_GE(Clock::now() - delayed, std::chrono::milliseconds(300));

    // 200000 bytes at 400000 per second take half a second, less at most one twentieth.
    const Clock::time_point throttled = Clock::now();
    const httplib::Result zip = http().Get("/releases/client.zip");
    ASSERT_TRUE(zip) << zip.error();
    EXPECT_TRUE(zip->body == zip_);
    EXPECT_GE(Clock::now() - throttled, std::chrono::milliseconds(400));
}

// The throttle is a line all answers share: many small ranges, or several downloads at once,
// pass it no faster than one large answer would.
TEST(DevServerThrottleTest, AllFileAnswersTogetherKeepToTheLinksRate) {
    ServerFolder folder("dev-server-throttle");
    const std::string file = patternBytes(100000);
    writeFileText(folder.root() / "pack", file);
    writeFileText(folder.root() / "manifest.json", manifestText);
    DevServerOptions options = folder.options(false);
    options.throttleBytesPerSecond = 400000;
    folder.start(options);

    httplib::Client client("127.0.0.1", folder.httpPort());
    client.set_read_timeout(20);
    client.set_keep_alive(true);
    // 40 ranges of 2000 bytes: each alone is far less than a twentieth of a second's bytes, the
    // whole 80000 bytes take at least a fifth of a second.
    const Clock::time_point ranges = Clock::now();
    for (std::size_t first = 0; first < 80000; first += 2000) {
        const httplib::Result part = client.Get(
            "/pack", {{"Range", "bytes=" + std::to_string(first) + "-" + std::to_string(first + 1999)}});
        ASSERT_TRUE(part) << part.error();
        ASSERT_EQ(part->status, 206);
        ASSERT_TRUE(part->body == file.substr(first, 2000));
    }
    EXPECT_GE(Clock::now() - ranges, std::chrono::milliseconds(200));

    // Two downloads of the whole file at once: 200000 bytes, at least half a second.
    const Clock::time_point together = Clock::now();
    const auto download = [&] {
        httplib::Client own("127.0.0.1", folder.httpPort());
        own.set_read_timeout(20);
        const httplib::Result whole = own.Get("/pack");
        return whole && whole->status == 200 && whole->body == file;
    };
    std::future<bool> first = std::async(std::launch::async, download);
    std::future<bool> second = std::async(std::launch::async, download);
    EXPECT_TRUE(first.get());
    EXPECT_TRUE(second.get());
    EXPECT_GE(Clock::now() - together, std::chrono::milliseconds(500));
}

TEST_F(DevServerTest, ATrickleSendsTheBodyOneByteAtATime) {
    setFaults(R"({"faults":[{"path":"/manifest.json","trickleMs":10}]})");
    std::string body;
    std::size_t pieces = 0;
    // With 37 bytes there are 36 intervals of 10 ms, so the transfer takes at least 360 ms.
    const Clock::time_point started = Clock::now();
    // The receiver is called for each piece as it is read, which makes the pacing visible.
    // Returning true keeps the transfer going.
    const httplib::Result result = http().Get("/manifest.json", [&](const char* data, std::size_t length) {
        body.append(data, length);
        ++pieces;
        return true;
    });
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(body, manifestText);
    // One read per byte, unless a busy machine lets two of them meet in the client's buffer.
    EXPECT_GE(pieces, manifestText.size() / 2);
    // Byte n leaves n intervals after the first one.
    EXPECT_GE(Clock::now() - started, std::chrono::milliseconds(10) * (manifestText.size() - 1));
}

TEST_F(DevServerTest, ARedirectFaultSendsTheClientElsewhere) {
    setFaults(R"({"faults":[
        {"path":"/manifest.json","redirect":"/releases/other.zip"},
        {"path":"/old/client.zip","redirect":"/releases/client.zip","status":301}
    ]})");
    // No status is given for this fault, so it shows the default of 302; the second fault sets 301
    // itself.
    const RawResponse found = rawGet(folder_.httpPort(), "/manifest.json");
    EXPECT_EQ(found.status, 302);
    EXPECT_EQ(found.header("location"), "/releases/other.zip");

    httplib::Client client = http();
    client.set_follow_location(true);
    const httplib::Result moved = client.Get("/old/client.zip");
    ASSERT_TRUE(moved) << moved.error();
    EXPECT_EQ(moved->status, 200);
    EXPECT_TRUE(moved->body == zip_);

    // Four lines: the control request, the raw request, the 301 and the download it led to.
    // count() is used because the raw request's line is not checked here.
    const std::multiset<std::string> sent = transfers(4);
    EXPECT_EQ(sent.count("GET /old/client.zip 301 " +
                         std::to_string(std::string("redirected to /releases/client.zip\n").size())),
              1u);
    EXPECT_EQ(sent.count("GET /releases/client.zip 200 " + std::to_string(zip_.size())), 1u);
}

TEST_F(DevServerTest, AOnceFaultHitsTheNextMatchingRequestOnly) {
    setFaults(R"({"faults":[{"path":"/api/client/reports","status":503,"once":true}]})");
    EXPECT_EQ(http().Get("/manifest.json")->status, 200) << "another path leaves it in place";
    EXPECT_EQ(http().Post("/api/client/reports", "{}", "application/json")->status, 503);
    const httplib::Result retry = http().Post("/api/client/reports", "{}", "application/json");
    EXPECT_EQ(retry->status, 200);
    // The refused attempt used up no number, so the retry is still the first report.
    EXPECT_EQ(json::parse(retry->body)["reportId"], "dev-report-1");
    // A once-fault leaves the list when it is used, so the controls show what is still pending.
    EXPECT_EQ(currentFaults(), json::parse(R"({"faults":[]})"));
}

TEST_F(DevServerTest, StoppingEndsADelayedAnswerEarly) {
    setFaults(R"({"faults":[{"path":"/manifest.json","delayMs":120000}]})");
    std::future<void> client = std::async(std::launch::async, [this] { http().Get("/manifest.json"); });
    waitForRequestLog(folder_.log(), 1); // the control request; the delayed one is now under way
    // The delayed request is logged only after its answer, so there is no line to wait for. This
    // pause gives it time to arrive and start its delay before the server is stopped.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // stop() runs on a thread of its own so that the test can give up waiting for it. The 60
    // seconds lie well below the delay of 120, so a stop() that sat out the delay could not pass.
    std::future<void> stopped = std::async(std::launch::async, [this] { folder_.server().stop(); });
    // Without the early end, stop() would wait out the two minutes.
    ASSERT_EQ(stopped.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    // The request's thread uses the fixture through this, so it must finish before the test ends.
    // Its result is ignored, as the request may well fail when the server stops.
    client.wait();
}

} // namespace
} // namespace vev::tools::testing
