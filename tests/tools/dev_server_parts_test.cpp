// The pieces of the development update server that decide without a network: byte ranges,
// the faults document and its file, the throttle's pace, which paths are served, the inbox's
// names and numbers, the command line and the generated TLS files.

#include <fstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include "byte_range.h"
#include "dev_server_options.h"
#include "dev_server_test_support.h"
#include "fault_file.h"
#include "fault_set.h"
#include "inbox.h"
#include "link_throttle.h"
#include "served_path.h"
#include "test_tls.h"

namespace vev::tools::testing {
namespace {

namespace fs = std::filesystem;
using vev::launcher::testing::ScratchDirectory;

// --- the throttle ----------------------------------------------------------------------------

TEST(DevServerLinkThrottleTest, EveryPieceLeavesOnceTheLinkHasCarriedItAndWhatWasBookedBefore) {
    using std::chrono::milliseconds;
    const LinkThrottle::Clock::time_point start{std::chrono::hours(1)};
    LinkThrottle link(1000); // a byte per millisecond
    EXPECT_EQ(link.pieceBytes(), 50u);
    EXPECT_EQ(LinkThrottle(10).pieceBytes(), 1u);

    struct Booking {
        const char* what;
        std::uint64_t bytes;
        milliseconds bookedAt;
        milliseconds leaves;
    };
    const std::vector<Booking> bookings = {
        {"an idle link carries the first piece at once", 50, milliseconds(0), milliseconds(50)},
        {"the next piece waits for the one before", 50, milliseconds(0), milliseconds(100)},
        {"booked on another connection meanwhile: it queues too", 10, milliseconds(30), milliseconds(110)},
        {"booked after the link fell idle: no credit for the pause", 20, milliseconds(500),
         milliseconds(520)},
        {"a single byte", 1, milliseconds(520), milliseconds(521)},
    };
    for (const Booking& booking : bookings) {
        SCOPED_TRACE(booking.what);
        EXPECT_EQ(link.book(booking.bytes, start + booking.bookedAt), start + booking.leaves);
    }
    // A rate that does not divide a second evenly is rounded so the link is never faster.
    LinkThrottle odd(3);
    EXPECT_EQ(odd.book(1, start), start + std::chrono::nanoseconds(333333334));
    EXPECT_THROW(LinkThrottle(0), std::invalid_argument);
}

// --- byte ranges ---------------------------------------------------------------------------

struct RangeCase {
    // The Range header's value; an empty string stands for a request without one.
    const char* header;
    std::uint64_t length;
    RangeKind kind;
    // Inclusive offsets, so 10 and 19 mean ten bytes. They are compared only for Partial answers;
    // in the other rows the zeros are filler.
    std::uint64_t first;
    std::uint64_t last;
};

// Three outcomes are told apart. A header that is malformed, uses another unit or asks for several
// ranges is ignored and the whole body is sent. A well-formed range that starts at or after the
// end is Unsatisfiable. The rest is Partial, with its end clamped: "bytes=-30" of 100 means the
// last 30 bytes, so first is 100 - 30 = 70 and last is 99. An empty body has no byte to send, so
// even "bytes=0-" cannot be met.
TEST(DevServerByteRangeTest, AnswersEachRangeForm) {
    const std::vector<RangeCase> cases = {
        {"", 100, RangeKind::Whole, 0, 0},
        {"bytes=0-", 100, RangeKind::Partial, 0, 99},
        {"bytes=10-19", 100, RangeKind::Partial, 10, 19},
        {"bytes=90-500", 100, RangeKind::Partial, 90, 99},                   // end clamped to the body
        {"bytes=0-99999999999999999999999", 100, RangeKind::Partial, 0, 99}, // end past 64 bits
        {"bytes=-30", 100, RangeKind::Partial, 70, 99},
        {"bytes=-500", 100, RangeKind::Partial, 0, 99},
        {"bytes=100-", 100, RangeKind::Unsatisfiable, 0, 0}, // resuming a complete download
        {"bytes=99999999999999999999999-", 100, RangeKind::Unsatisfiable, 0, 0},
        {"bytes=-0", 100, RangeKind::Unsatisfiable, 0, 0},
        {"bytes=0-", 0, RangeKind::Unsatisfiable, 0, 0},
        {"bytes=0-1,5-6", 100, RangeKind::Whole, 0, 0}, // several ranges: ignored
        {"items=0-1", 100, RangeKind::Whole, 0, 0},
        {"bytes=-", 100, RangeKind::Whole, 0, 0},
        {"bytes=5-2", 100, RangeKind::Whole, 0, 0},
        {"bytes=a-b", 100, RangeKind::Whole, 0, 0},
    };
    for (const RangeCase& c : cases) {
        SCOPED_TRACE(std::string(c.header) + " of " + std::to_string(c.length));
        const RangeAnswer answer = answerRange(c.header, c.length);
        EXPECT_EQ(answer.kind, c.kind);
        if (c.kind == RangeKind::Partial) {
            EXPECT_EQ(answer.first, c.first);
            EXPECT_EQ(answer.last, c.last);
        }
    }
}

// The arguments are the size, the modification time in whole seconds and its nanoseconds.
// Last-Modified shows the seconds only, while the ETag carries the full time and the size.
TEST(DevServerFileValidatorsTest, ChangeWithTheFileAndDecideWhetherIfRangeApplies) {
    const FileValidators validators = fileValidators(200000, 784111777, 123456789);
    EXPECT_EQ(validators.lastModified, "Sun, 06 Nov 1994 08:49:37 GMT");
    // The first part is the time in nanoseconds, 784111777123456789, in hex; the second is the
    // size, 200000 = 0x30d40.
    EXPECT_EQ(validators.etag, "\"ae1b981c3a4d715-30d40\"");
    // Rewritten within the same second, or with another size: another ETag.
    EXPECT_NE(fileValidators(200000, 784111777, 123456790).etag, validators.etag);
    EXPECT_NE(fileValidators(200001, 784111777, 123456789).etag, validators.etag);

    // If-Range must equal one of the two validators; spaces around the value do not count. Dates
    // are compared for equality, so one a second later than the file's is refused as well, and an
    // empty value matches nothing.
    EXPECT_TRUE(ifRangeMatches(validators.etag, validators));
    EXPECT_TRUE(ifRangeMatches(" " + validators.etag + " ", validators));
    EXPECT_TRUE(ifRangeMatches(validators.lastModified, validators));
    EXPECT_FALSE(ifRangeMatches("W/" + validators.etag, validators)); // a weak tag never fits a range
    EXPECT_FALSE(ifRangeMatches("\"other\"", validators));
    EXPECT_FALSE(ifRangeMatches("Sun, 06 Nov 1994 08:49:38 GMT", validators));
    EXPECT_FALSE(ifRangeMatches("", validators));
}

// --- the faults document ---------------------------------------------------------------------

TEST(DevServerFaultRulesTest, ReadsEveryKeyAndWritesTheSameDocumentBack) {
    // Between them the five rules use each key the parser is tested for, so the comparison at the
    // end covers reading and writing of all of them.
    const std::string text = R"({"faults": [
        {"path": "/a.zip", "dropAfterBytes": 10, "extraBytes": 3, "delayMs": 5, "bytesPerSecond": 1000},
        {"path": "/api/client/reports", "status": 503, "body": "busy", "once": true},
        {"path": "/old/*", "redirect": "/new/", "status": 301},
        {"path": "/b.zip", "cutAtOffset": 7, "ignoreRange": true, "headers": {"ETag": "\"x\"", "Content-Range": "bytes 0-1/2"}},
        {"path": "/manifest.json", "trickleMs": 20000}
    ]})";
    const std::vector<FaultRule> rules = parseFaultRules(text);
    ASSERT_EQ(rules.size(), 5u);
    EXPECT_EQ(rules[0].path, "/a.zip");
    EXPECT_EQ(rules[0].dropAfterBytes, 10u);
    EXPECT_EQ(rules[0].extraBytes, 3u);
    EXPECT_EQ(rules[0].delayMs, 5u);
    EXPECT_EQ(rules[0].bytesPerSecond, 1000u);
    // Dropping, delaying or slowing the transfer still sends the file's own answer. A rule with a
    // status or a redirect supplies the answer itself, which is where answerStatus comes in.
    EXPECT_FALSE(rules[0].replacesAnswer());
    EXPECT_EQ(rules[1].status, 503);
    EXPECT_EQ(rules[1].body, "busy");
    EXPECT_TRUE(rules[1].once);
    EXPECT_EQ(rules[1].answerStatus(), 503);
    EXPECT_EQ(rules[2].redirect, "/new/");
    EXPECT_EQ(rules[2].answerStatus(), 301);
    EXPECT_FALSE(rules[2].ignoreRange);
    EXPECT_EQ(rules[3].cutAtOffset, 7u);
    EXPECT_TRUE(rules[3].ignoreRange);
    // The headers come back ordered by name, not in the order of the text, where ETag stands
    // first.
    EXPECT_EQ(rules[3].headers, (std::vector<std::pair<std::string, std::string>>{
                                    {"Content-Range", "bytes 0-1/2"}, {"ETag", "\"x\""}}));
    EXPECT_EQ(rules[4].trickleMs, 20000u);
    EXPECT_FALSE(rules[4].replacesAnswer());

    // GET /__control/faults shows what was set, in a form that can be set again.
    EXPECT_EQ(nlohmann::json::parse(faultRulesJson(rules).dump()), nlohmann::json::parse(text));
    // A redirect without a status falls back to 302.
    EXPECT_EQ(parseFaultRules(R"({"faults": [{"path": "/r", "redirect": "/x"}]})")[0].answerStatus(), 302);
}

// Each pair holds a document and a fragment its error message must contain. A misspelled key has
// to be refused: were it skipped, a test would run without the fault it asked for and could pass
// for the wrong reason. Faults are counted from 1 in messages, so the typo in the second rule is
// reported as "fault 2".
TEST(DevServerFaultRulesTest, RefusesDocumentsItWouldMisread) {
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"{\"faults\": [", "not valid JSON"},
        {"[]", "\"faults\" array"},
        {R"({"fault": []})", "unknown key \"fault\""},
        {R"({"faults": {}})", "\"faults\" array"},
        {R"({"faults": [7]})", "fault 1: must be an object"},
        {R"({"faults": [{"status": 500}]})", "fault 1: \"path\" is missing"},
        {R"({"faults": [{"path": "/a"}, {"path": "/b", "dropAfterByte": 5}]})",
         "fault 2: unknown key \"dropAfterByte\""},
        {R"({"faults": [{"path": "/a/*/b"}]})", "\"*\" only at its end"},
        {R"({"faults": [{"path": "a.zip"}]})", "must start with \"/\""},
        {R"({"faults": [{"path": "/a", "status": 101}]})", "from 200 to 599"},
        {R"({"faults": [{"path": "/a", "status": 600}]})", "from 200 to 599"},
        {R"({"faults": [{"path": "/a", "status": "503"}]})", "\"status\" must be a non-negative integer"},
        {R"({"faults": [{"path": "/a", "dropAfterBytes": -1}]})",
         "\"dropAfterBytes\" must be a non-negative integer"},
        {R"({"faults": [{"path": "/a", "delayMs": 1.5}]})", "\"delayMs\" must be a non-negative integer"},
        {R"({"faults": [{"path": "/a", "bytesPerSecond": 0}]})", "at least 1"},
        {R"({"faults": [{"path": "/a", "trickleMs": 0}]})", "\"trickleMs\" must be at least 1"},
        {R"({"faults": [{"path": "/a", "redirect": "/b", "status": 404}]})", "301, 302, 303, 307 or 308"},
        {R"({"faults": [{"path": "/a", "redirect": "/b\r\nSet-Cookie: x=1"}]})", "on one line"},
        {R"({"faults": [{"path": "/a", "once": 1}]})", "\"once\" must be true or false"},
        {R"({"faults": [{"path": "/a", "body": 5}]})", "\"body\" must be a string"},
        {R"({"faults": [{"path": "/a", "ignoreRange": "yes"}]})", "\"ignoreRange\" must be true or false"},
        {R"({"faults": [{"path": "/a", "headers": ["ETag"]}]})", "\"headers\" must be an object"},
        {R"({"faults": [{"path": "/a", "headers": {"content-length": "5"}}]})", "may not set content-length"},
        {R"({"faults": [{"path": "/a", "headers": {"Transfer-Encoding": "chunked"}}]})",
         "may not set Transfer-Encoding"},
        {R"({"faults": [{"path": "/a", "headers": {"X-A: b": "c"}}]})", "not a header name"},
        {R"({"faults": [{"path": "/a", "headers": {"ETag": "a\r\nX: y"}}]})", "on one line"},
        {R"({"faults": [{"path": "/a", "headers": {"ETag": 5}}]})", "on one line"},
        {R"({"faults": [{"path": "/a", "cutAtOffset": "5"}]})",
         "\"cutAtOffset\" must be a non-negative integer"},
    };
    for (const auto& [text, message] : cases) {
        SCOPED_TRACE(text);
        try {
            parseFaultRules(text);
            // Reached only when the document was accepted, since parseFaultRules reports a refusal
            // by throwing. An exception of another type is not caught here and fails the test too.
            ADD_FAILURE() << "accepted";
        } catch (const FaultSyntaxError& error) {
            EXPECT_NE(std::string(error.what()).find(message), std::string::npos) << error.what();
        }
    }
}

TEST(DevServerFaultRulesTest, MatchesExactPathsAndPrefixes) {
    const std::vector<std::tuple<const char*, const char*, bool>> cases = {
        {"/a.zip", "/a.zip", true},
        {"/a.zip", "/a.zip.sig", false},
        {"/a.zip", "/A.zip", false},
        {"/releases/*", "/releases/1/client.zip", true},
        {"/releases/*", "/releases/", true},
        {"/releases/*", "/releases", false},
        {"/releases/*", "/releasesX/a", false},
        {"/rel*", "/releases/a", true},
        {"*", "/anything", true},
    };
    for (const auto& [pattern, path, expected] : cases) {
        SCOPED_TRACE(std::string(pattern) + " against " + path);
        FaultRule rule;
        rule.path = pattern;
        EXPECT_EQ(rule.matches(path), expected);
    }
}

// Order in the document matters. The first rule has a path and no fault, which exempts that file
// from the wildcard at the end. The once rule must stand before the wildcard, or it would not be
// reached.
TEST(DevServerFaultSetTest, FirstMatchWinsAndOnceRulesAreHandedOutOnce) {
    FaultSet faults;
    faults.replace(parseFaultRules(R"({"faults": [
        {"path": "/releases/ok.zip"},
        {"path": "/releases/a.zip", "status": 503, "once": true},
        {"path": "/releases/*", "status": 500}
    ]})"));

    // An exempted path still yields a rule, one that changes nothing, whereas a path that no rule
    // matches yields no value at all, as "/manifest.json" does below.
    const std::optional<FaultRule> exempt = faults.take("/releases/ok.zip");
    ASSERT_TRUE(exempt);
    EXPECT_FALSE(exempt->replacesAnswer());
    EXPECT_EQ(faults.take("/releases/a.zip")->status, 503);
    EXPECT_EQ(faults.take("/releases/a.zip")->status, 500); // the once rule is used up
    EXPECT_EQ(faults.take("/releases/b.zip")->status, 500);
    EXPECT_FALSE(faults.take("/manifest.json"));
    // Three rules were set and the once rule was removed when it was taken; the other two stay
    // however often they match.
    EXPECT_EQ(faults.rules().size(), 2u);
}

// --- the faults file -------------------------------------------------------------------------

TEST(DevServerFaultFileTest, TakesEachChangeOnceAndKeepsNothingOfAVanishedFile) {
    // changedRules has three results: no value when nothing changed since the last call, a list
    // that replaces the rules when something did, and an exception when the new text cannot be
    // read.
    const ScratchDirectory scratch("dev-server-fault-file");
    const fs::path path = scratch.path() / "faults.json";
    FaultFile file(path);

    // The first call reports a change even without a file, and its empty list means no faults. The
    // second call then has nothing new to tell.
    const std::optional<std::vector<FaultRule>> missing = file.changedRules();
    ASSERT_TRUE(missing);
    EXPECT_TRUE(missing->empty());
    EXPECT_FALSE(file.changedRules());

    writeFileText(path, R"({"faults": [{"path": "/a", "status": 500}]})");
    const std::optional<std::vector<FaultRule>> first = file.changedRules();
    ASSERT_TRUE(first);
    ASSERT_EQ(first->size(), 1u);
    EXPECT_FALSE(file.changedRules());

    // Rewritten in place with a document of the same length, straight away.
    writeFileText(path, R"({"faults": [{"path": "/b", "status": 500}]})");
    // The two documents differ only in "/a" and "/b". Neither the size nor a time in whole seconds
    // is enough to notice this rewrite.
    const std::optional<std::vector<FaultRule>> second = file.changedRules();
    ASSERT_TRUE(second);
    ASSERT_EQ(second->size(), 1u);
    EXPECT_EQ((*second)[0].path, "/b");

    writeFileText(path, R"({"faults": [{"path": "/b", "stat)");
    // The text stops in the middle of a key, as when a file is read while it is being written. The
    // change counts as seen although it threw, so the next call stays quiet until the file changes
    // again.
    EXPECT_THROW(file.changedRules(), FaultSyntaxError);
    EXPECT_FALSE(file.changedRules()) << "a broken file is reported once per change";

    fs::remove(path);
    // Removing the file is a change of its own and yields an empty list, so the faults set earlier
    // do not outlive it.
    const std::optional<std::vector<FaultRule>> removed = file.changedRules();
    ASSERT_TRUE(removed);
    EXPECT_TRUE(removed->empty());
}

// --- served paths ----------------------------------------------------------------------------

class DevServerServedPathTest : public ::testing::Test {
protected:
    void SetUp() override {
        // outside.txt and root-other/ sit beside the root: "root-other" starts with the root's
        // own name, which a comparison of path strings would take for a folder inside it.
        writeFileText(scratch_.path() / "outside.txt", "secret");
        writeFileText(scratch_.path() / "root-other" / "secret.txt", "secret");
        writeFileText(scratch_.path() / "root" / "manifest.json", "{}");
        writeFileText(scratch_.path() / "root" / "releases" / "client.zip", "zip");
        fs::create_directories(scratch_.path() / "root" / "empty");
        // A relative link target is resolved from the folder holding the link, so this one stays
        // inside the root, while "../outside.txt" below leads out of it. The third link leaves the
        // root through an absolute path to a folder.
        fs::create_symlink("releases/client.zip", scratch_.path() / "root" / "latest.zip");
        fs::create_symlink("../outside.txt", scratch_.path() / "root" / "escape.txt");
        fs::create_symlink(scratch_.path() / "root-other", scratch_.path() / "root" / "other");
        // A named pipe exists inside the root but is not a regular file. A failed assertion here
        // ends SetUp, and the test body is then not run.
        ASSERT_EQ(::mkfifo((scratch_.path() / "root" / "pipe").c_str(), 0600), 0);
        // Made canonical only now, when the folder exists. Served files are compared with paths
        // built on root_, and a symbolic link on the way to the scratch folder would otherwise
        // make equal files look different.
        root_ = fs::canonical(scratch_.path() / "root");
    }

    const ScratchDirectory scratch_{"dev-server-served-path"};
    fs::path root_;
};

// Forbidden covers each path with a ".." segment, even "/releases/../manifest.json", which would
// end inside the root, as well as links leading out, an embedded null and a missing leading slash.
// NotFound covers what is absent or is no regular file. Doubled slashes and "." segments are
// accepted.
TEST_F(DevServerServedPathTest, ServesFilesInsideTheRootOnly) {
    // Requests are std::string because one holds a null byte. Its length is given as 14 for
    // "/manifest.json", 1 for the null and 4 for ".txt", 19 in all; without it the string would
    // end at the null and name a file that is served.
    const std::vector<std::tuple<std::string, ServedPathKind, const char*>> cases = {
        {"/manifest.json", ServedPathKind::File, "manifest.json"},
        {"/releases/client.zip", ServedPathKind::File, "releases/client.zip"},
        {"//releases/./client.zip", ServedPathKind::File, "releases/client.zip"},
        {"/latest.zip", ServedPathKind::File, "releases/client.zip"}, // a symlink inside the root
        {"/missing.json", ServedPathKind::NotFound, ""},
        {"/", ServedPathKind::NotFound, ""},      // no listing
        {"/empty", ServedPathKind::NotFound, ""}, // nor of a subfolder
        {"/pipe", ServedPathKind::NotFound, ""},  // opening it would wait for a writer
        {"/../outside.txt", ServedPathKind::Forbidden, ""},
        {"/releases/../manifest.json", ServedPathKind::Forbidden, ""},
        {"/releases/../../outside.txt", ServedPathKind::Forbidden, ""},
        {"/escape.txt", ServedPathKind::Forbidden, ""},
        {"/other/secret.txt", ServedPathKind::Forbidden, ""},
        {std::string("/manifest.json\0.txt", 19), ServedPathKind::Forbidden, ""},
        {"manifest.json", ServedPathKind::Forbidden, ""},
    };
    for (const auto& [request, kind, file] : cases) {
        SCOPED_TRACE(request);
        const ServedPath served = resolveServedPath(root_, request);
        EXPECT_EQ(served.kind, kind);
        if (kind == ServedPathKind::File) {
            // The path returned is the resolved one: "/latest.zip" must come back as
            // releases/client.zip, not as the link.
            EXPECT_EQ(served.file, root_ / file);
        }
    }
}

// The extension is compared without regard to case, and a name without one falls back to plain
// bytes.
TEST(DevServerContentTypeTest, NamesTheTypesTheLauncherFetches) {
    EXPECT_EQ(contentTypeFor("manifest.json"), "application/json");
    EXPECT_EQ(contentTypeFor("a/Client.ZIP"), "application/zip");
    EXPECT_EQ(contentTypeFor("client.exe"), "application/octet-stream");
    EXPECT_EQ(contentTypeFor("no-extension"), "application/octet-stream");
}

// --- the inbox -------------------------------------------------------------------------------

TEST(DevServerInboxTest, NumbersContinueAfterWhatTheFolderHolds) {
    const ScratchDirectory scratch("dev-server-inbox-numbers");
    writeFileText(scratch.path() / "report-7.json", "{}");
    writeFileText(scratch.path() / "report-9.meta.json", "{}");
    writeFileText(scratch.path() / "upload-3" / "meta.json", "{}");
    writeFileText(scratch.path() / ".partial-upload-1" / "part-1-log", "left by a stopped server");

    Inbox inbox(scratch.path());
    EXPECT_FALSE(fs::exists(scratch.path() / ".partial-upload-1"));
    EXPECT_EQ(inbox.storeReport("{\"a\":1}", {{"k", "v"}}).number, 10u);
    EXPECT_EQ(readFileText(scratch.path() / "report-10.json"), "{\"a\":1}");
    EXPECT_EQ(nlohmann::json::parse(readFileText(scratch.path() / "report-10.meta.json"))["k"], "v");
    EXPECT_EQ(readFileText(scratch.path() / "report-7.json"), "{}");

    std::unique_ptr<InboxUpload> upload = inbox.beginUpload();
    upload->beginPart("log", "a.log", "text/plain");
    upload->append("abc", 3);
    EXPECT_EQ(upload->commit({}), 4u);
    EXPECT_EQ(readFileText(scratch.path() / "upload-4" / "part-1-log"), "abc");
}

// A launcher names each report with a "clientReportId" that every retry carries: one copy per
// identifier, also across a restart of the server on the same folder.
TEST(DevServerInboxTest, KeepsOneCopyOfEachReportIdentifier) {
    const ScratchDirectory scratch("dev-server-inbox-identifiers");
    {
        Inbox inbox(scratch.path());
        const Inbox::StoredReport first = inbox.storeReport(R"({"clientReportId":"id-1","try":1})", {});
        EXPECT_EQ(first.number, 1u);
        EXPECT_FALSE(first.duplicate);
        const Inbox::StoredReport again = inbox.storeReport(R"({"clientReportId":"id-1","try":2})", {});
        EXPECT_EQ(again.number, 1u);
        EXPECT_TRUE(again.duplicate);
        // Without an identifier, or with one that is no string, every report is kept.
        EXPECT_EQ(inbox.storeReport(R"({"try":3})", {}).number, 2u);
        EXPECT_EQ(inbox.storeReport(R"({"try":3})", {}).number, 3u);
        EXPECT_EQ(inbox.storeReport(R"({"clientReportId":7})", {}).number, 4u);
        EXPECT_EQ(inbox.storeReport(R"({"clientReportId":7})", {}).number, 5u);
        EXPECT_EQ(inbox.storeReport(R"({"clientReportId":"id-2"})", {}).number, 6u);
    }
    EXPECT_EQ(readFileText(scratch.path() / "report-1.json"), R"({"clientReportId":"id-1","try":1})");
    EXPECT_FALSE(fs::exists(scratch.path() / "report-7.json"));

    Inbox restarted(scratch.path());
    const Inbox::StoredReport known = restarted.storeReport(R"({"clientReportId":"id-2","try":4})", {});
    EXPECT_EQ(known.number, 6u);
    EXPECT_TRUE(known.duplicate);
    EXPECT_EQ(restarted.storeReport(R"({"clientReportId":"id-3"})", {}).number, 7u);
}

TEST(DevServerInboxTest, AnUnfinishedUploadLeavesNothing) {
    const ScratchDirectory scratch("dev-server-inbox-unfinished");
    Inbox inbox(scratch.path());
    {
        // The inner block ends without a commit, so destroying the upload has to remove what was
        // already written.
        std::unique_ptr<InboxUpload> upload = inbox.beginUpload();
        upload->beginPart("log", "a.log", "text/plain");
        upload->append("partial", 7);
    }
    EXPECT_TRUE(fs::is_empty(scratch.path()));
    std::unique_ptr<InboxUpload> next = inbox.beginUpload();
    // The number is assigned at commit and not at begin. A commit without parts is accepted as
    // well.
    EXPECT_EQ(next->commit({}), 1u) << "an abandoned upload takes no number";
}

// Letters, digits and dots are kept, while slashes, backslashes and spaces become underscores:
// "../../etc/passwd" turns into ".._.._etc_passwd". The index in front keeps parts with equal
// names apart and means the result is not a bare "..". Names are cut to 80 characters, and an
// empty name also loses the dash that would precede it.
TEST(DevServerInboxTest, PartFileNamesKeepOnlySafeCharacters) {
    const std::vector<std::tuple<std::size_t, std::string, std::string>> cases = {
        {1, "log", "part-1-log"},
        {2, "crash.dmp", "part-2-crash.dmp"},
        {3, "../../etc/passwd", "part-3-.._.._etc_passwd"},
        {4, "a b\\c", "part-4-a_b_c"},
        {5, "", "part-5"},
        {6, std::string(200, 'n'), "part-6-" + std::string(80, 'n')},
    };
    for (const auto& [index, name, expected] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(inboxPartFileName(index, name), expected);
    }
}

// --- the command line ------------------------------------------------------------------------

TEST(DevServerOptionsTest, ReadsACompleteCommandLine) {
    const DevServerOptions options = parseDevServerArguments(
        {"--root", "r", "--port=47613", "--host", "127.0.0.1", "--https-port", "47614", "--tls-dir", "t",
         "--inbox", "i", "--log", "l", "--faults", "f", "--throttle-bytes-per-second", "12500000"});
    EXPECT_EQ(options.root, "r");
    EXPECT_EQ(options.port, 47613);
    EXPECT_EQ(options.httpsPort, 47614);
    EXPECT_EQ(options.tlsDir, "t");
    EXPECT_EQ(options.inbox, "i");
    EXPECT_EQ(options.log, "l");
    EXPECT_EQ(options.faults, fs::path("f"));
    EXPECT_EQ(options.throttleBytesPerSecond, 12500000u);
    const DevServerOptions least =
        parseDevServerArguments({"--root", "r", "--port", "0", "--inbox", "i", "--log", "l"});
    EXPECT_FALSE(least.httpsPort);
    EXPECT_FALSE(least.throttleBytesPerSecond);
}

TEST(DevServerOptionsTest, RefusesIncompleteOrUnsafeCommandLines) {
    const std::vector<std::string> base = {"--root", "r", "--port", "1", "--inbox", "i", "--log", "l"};
    const auto with = [&](std::vector<std::string> extra) {
        std::vector<std::string> arguments = base;
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        return arguments;
    };
    const std::vector<std::pair<std::vector<std::string>, const char*>> cases = {
        {{"--port", "1", "--inbox", "i", "--log", "l"}, "--root is required"},
        {{"--root", "r", "--inbox", "i", "--log", "l"}, "--port is required"},
        {{"--root", "r", "--port", "1", "--log", "l"}, "--inbox is required"},
        {{"--root", "r", "--port", "1", "--inbox", "i"}, "--log is required"},
        {{"--root", "r", "--port", "65536", "--inbox", "i", "--log", "l"}, "from 0 to 65535"},
        {{"--root", "r", "--port", "80x", "--inbox", "i", "--log", "l"}, "from 0 to 65535"},
        {with({"--host", "0.0.0.0"}), "loopback"},
        {with({"--host", "192.168.1.5"}), "loopback"},
        {with({"--host", "localhost"}), "loopback"},
        {with({"--https-port", "2"}), "go together"},
        {with({"--tls-dir", "t"}), "go together"},
        {with({"--https-port", "1", "--tls-dir", "t"}), "must differ"},
        {with({"--log", "again"}), "given twice"},
        {with({"--faults"}), "needs a value"},
        {with({"--faults="}), "needs a value"},
        {with({"--throttle-bytes-per-second", "0"}), "at least 1"},
        {with({"--throttle-bytes-per-second", "12.5M"}), "at least 1"},
        {with({"--throttle-bytes-per-second", "-5"}), "at least 1"},
        {with({"--throttle-bytes-per-second", "99999999999999999999999"}), "at least 1"},
        {with({"--verbose"}), "unknown argument"},
        {with({"extra"}), "unknown argument"},
    };
    for (const auto& [arguments, message] : cases) {
        std::string line;
        for (const std::string& argument : arguments) {
            line += argument + " ";
        }
        SCOPED_TRACE(line);
        try {
            parseDevServerArguments(arguments);
            ADD_FAILURE() << "accepted";
        } catch (const DevServerUsageError& error) {
            EXPECT_NE(std::string(error.what()).find(message), std::string::npos) << error.what();
        }
    }
}

TEST(DevServerOptionsTest, KnowsLoopbackAddresses) {
    const std::vector<std::pair<const char*, bool>> cases = {
        {"127.0.0.1", true},  {"127.1.2.3", true}, {"::1", true},        {"0.0.0.0", false},
        {"128.0.0.1", false}, {"::", false},       {"localhost", false}, {"", false},
    };
    for (const auto& [host, loopback] : cases) {
        SCOPED_TRACE(host);
        EXPECT_EQ(isLoopbackAddress(host), loopback);
    }
}

// --- TLS files -------------------------------------------------------------------------------

using X509Ptr = std::unique_ptr<X509, decltype(&X509_free)>;

// Returns a null pointer both when the file cannot be opened and when it holds no readable
// certificate. The deleter is a function pointer, so it has to be passed along even with null. The
// caller owns the certificate.
X509Ptr readCertificate(const fs::path& file) {
    FILE* stream = std::fopen(file.c_str(), "r");
    if (stream == nullptr) {
        return {nullptr, &X509_free};
    }
    X509* certificate = PEM_read_X509(stream, nullptr, nullptr, nullptr);
    std::fclose(stream);
    return {certificate, &X509_free};
}

// Verifies server.pem against ca.pem as a TLS client would, for a host name or an IP address.
int verifyServerCertificate(const TestTlsFiles& files, const char* host, const char* ip) {
    const X509Ptr ca = readCertificate(files.caCert);
    const X509Ptr server = readCertificate(files.serverCert);
    // -1 equals none of the results the tests expect, so an unreadable file fails them instead of
    // passing for a verification result.
    if (!ca || !server) {
        return -1;
    }
    std::unique_ptr<X509_STORE, decltype(&X509_STORE_free)> store(X509_STORE_new(), &X509_STORE_free);
    // The store takes its own reference to the certificate, so ca and store each release theirs.
    X509_STORE_add_cert(store.get(), ca.get());
    std::unique_ptr<X509_STORE_CTX, decltype(&X509_STORE_CTX_free)> context(X509_STORE_CTX_new(),
                                                                            &X509_STORE_CTX_free);
    // No intermediate certificates are passed, so the server certificate has to be issued directly
    // by the one CA in the store. The context only borrows store and server; being declared after
    // them, it is destroyed first.
    X509_STORE_CTX_init(context.get(), store.get(), server.get(), nullptr);
    // Still owned by the context and not to be freed. The purpose and names set here take effect
    // in X509_verify_cert, so they must be set before that call.
    X509_VERIFY_PARAM* parameters = X509_STORE_CTX_get0_param(context.get());
    X509_VERIFY_PARAM_set_purpose(parameters, X509_PURPOSE_SSL_SERVER);
    if (host != nullptr) {
        // Length 0 tells OpenSSL to take the name as a null-terminated string.
        X509_VERIFY_PARAM_set1_host(parameters, host, 0);
    }
    if (ip != nullptr) {
        X509_VERIFY_PARAM_set1_ip_asc(parameters, ip);
    }
    return X509_verify_cert(context.get()) == 1 ? X509_V_OK : X509_STORE_CTX_get_error(context.get());
}

TEST(DevServerTlsTest, MakesACaAndAServerCertificateForLoopback) {
    const ScratchDirectory scratch("dev-server-tls");
    const TestTlsFiles files = ensureTestTlsFiles(scratch.path() / "tls");
    EXPECT_EQ(verifyServerCertificate(files, "localhost", nullptr), X509_V_OK);
    EXPECT_EQ(verifyServerCertificate(files, nullptr, "127.0.0.1"), X509_V_OK);
    EXPECT_EQ(verifyServerCertificate(files, "example.com", nullptr), X509_V_ERR_HOSTNAME_MISMATCH);
    EXPECT_EQ(verifyServerCertificate(files, nullptr, "127.0.0.2"), X509_V_ERR_IP_ADDRESS_MISMATCH);
    for (const fs::path& key : {files.caKey, files.serverKey}) {
        struct stat status {};
        ASSERT_EQ(::stat(key.c_str(), &status), 0);
        // The mask drops the file type bits from st_mode, leaving the permissions: read and write
        // for the owner, nothing for anyone else.
        EXPECT_EQ(status.st_mode & 0777, 0600u) << key;
    }
}

TEST(DevServerTlsTest, KeepsWhatIsThereAndIssuesAMissingServerPairFromTheSameCa) {
    const ScratchDirectory scratch("dev-server-tls-keep");
    const TestTlsFiles files = ensureTestTlsFiles(scratch.path());
    const std::string ca = readFileText(files.caCert);
    const std::string server = readFileText(files.serverCert);

    // With all files present a second call must leave them alone. A certificate issued anew would
    // differ in its bytes, which is what the two comparisons look for.
    ensureTestTlsFiles(scratch.path());
    EXPECT_EQ(readFileText(files.caCert), ca);
    EXPECT_EQ(readFileText(files.serverCert), server);

    // Only the key is removed. The certificate left behind cannot be used without it, so both are
    // made again, and the certificate's text changes.
    fs::remove(files.serverKey);
    ensureTestTlsFiles(scratch.path());
    EXPECT_EQ(readFileText(files.caCert), ca) << "tests holding ca.pem must keep working";
    EXPECT_NE(readFileText(files.serverCert), server);
    // The new certificate has to verify against the CA file that was kept, which shows that it was
    // signed with the old CA key.
    EXPECT_EQ(verifyServerCertificate(files, "localhost", nullptr), X509_V_OK);
}

TEST(DevServerTlsTest, RefusesHalfACa) {
    const ScratchDirectory scratch("dev-server-tls-half");
    const TestTlsFiles files = ensureTestTlsFiles(scratch.path());
    // The CA certificate stays while its key goes, so nothing can be signed for it any more.
    // Removing the server certificate as well forces a new one to be issued, which needs that key.
    fs::remove(files.caKey);
    fs::remove(files.serverCert);
    EXPECT_THROW(ensureTestTlsFiles(scratch.path()), std::runtime_error);
    // The refusal must not leave a new CA key behind, since it would not fit the certificate still
    // in the folder.
    EXPECT_FALSE(fs::exists(files.caKey));
}

} // namespace
} // namespace vev::tools::testing
