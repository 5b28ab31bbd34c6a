// The vev-log-reader program as support and scripts run it: exit codes, the JSON document, the
// text a support engineer reads, and the key pair its keygen command writes.

#include <algorithm>
#include <ctime>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "log/encrypted_log_writer.h"
#include "log_key_pair.h"
#include "log_test_support.h"
#include "tool_test_support.h"

namespace vev::tools::testing {
namespace {

std::string readText(const std::filesystem::path& file) {
    const Bytes bytes = readBytes(file);
    return std::string(bytes.begin(), bytes.end());
}

// Runs the real binary, as support and scripts do.
ToolRun runTool(const std::vector<std::string>& args) {
    const TempDir capture;
    return runToolProgram(VEV_LOG_READER_EXECUTABLE, args, capture.path());
}

std::string utcTimeOf(std::uint64_t seconds) {
    const auto time = static_cast<std::time_t>(seconds);
    std::tm parts{};
    gmtime_r(&time, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

class LogReaderToolTest : public ::testing::Test {
protected:
    void SetUp() override {
        writeText(key_, logKeyPair().privatePem);
        writeText(traditionalKey_, logKeyPair().traditionalPrivatePem);
        writeText(publicKey_, logKeyPair().publicPem);
        ASSERT_NO_FATAL_FAILURE(appendSessions(log_, sessions_));
        layout_ = expectedLayout(sessions_);
        Bytes bytes = readBytes(log_);
        bytes[layout_.recordOffsets[0][1] + 30] ^= 0x01;
        writeBytes(damaged_, bytes);
    }

    TempDir dir_;
    std::filesystem::path key_ = dir_ / "log-rsa.key.pem";
    std::filesystem::path traditionalKey_ = dir_ / "traditional.key.pem";
    std::filesystem::path publicKey_ = dir_ / "log-rsa.pub.pem";
    std::filesystem::path log_ = dir_ / "launcher.elog";
    std::filesystem::path damaged_ = dir_ / "damaged.elog";
    std::vector<SessionToWrite> sessions_ = {
        {.fields = asBuiltFields(),
         .lines = {"2026-12-20T01:02:03Z [INFO] launcher start",
                   "2026-12-20T01:02:04Z [WARN] path \x1b[2Jcleared? C:\\Users\\P\u00e4",
                   "2026-12-20T01:02:05Z [INFO] launcher end"}},
        {.fields = asBuiltFields(), .lines = {"2026-12-20T02:00:00Z [INFO] second start", ""}},
    };
    ExpectedLayout layout_;
};

TEST_F(LogReaderToolTest, ExitCodeTellsIntactDamagedAndUnusable) {
    const std::string key = key_.string();
    const std::string log = log_.string();
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        const char* errorText; // expected on stderr for exit code 2
    };
    const std::vector<Case> cases = {
        {{key, log}, 0, nullptr},
        {{"--json", key, log}, 0, nullptr},
        {{traditionalKey_.string(), log}, 0, nullptr},
        {{key, damaged_.string()}, 1, nullptr},
        {{"--json", key, damaged_.string()}, 1, nullptr},
        {{"--help"}, 0, nullptr},
        {{}, 2, "expected PRIVATE_KEY.pem and FILE.elog"},
        {{key}, 2, "expected PRIVATE_KEY.pem and FILE.elog"},
        {{key, log, log}, 0, nullptr},
        {{key, log, damaged_.string()}, 1, nullptr},
        {{key, log, (dir_ / "missing.elog").string()}, 2, "cannot read the log file"},
        {{"--bogus", key, log}, 2, "unknown option '--bogus'"},
        {{key, log, "--key-id"}, 2, "--key-id needs a value"},
        {{(dir_ / "missing.pem").string(), log}, 2, "cannot open the private key file"},
        {{publicKey_.string(), log}, 2, "no PEM private key"},
        {{log, log}, 2, "no PEM private key"},
        {{key, (dir_ / "missing.elog").string()}, 2, "cannot read the log file"},
        {{key, dir_.path().string()}, 2, "cannot read the log file"},
        {{"keygen"}, 2, "keygen needs --out-dir DIR"},
        {{"keygen", "--out-dir", dir_.path().string(), "extra"}, 2, "unexpected argument 'extra'"},
    };
    for (const Case& c : cases) {
        std::string joined;
        for (const std::string& arg : c.args) {
            joined += " " + arg;
        }
        SCOPED_TRACE("vev-log-reader" + joined);
        const ToolRun run = runTool(c.args);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
        if (c.errorText != nullptr) {
            EXPECT_NE(run.err.find(c.errorText), std::string::npos) << run.err;
            EXPECT_TRUE(run.out.empty()) << run.out;
        } else {
            EXPECT_TRUE(run.err.empty()) << run.err;
            EXPECT_FALSE(run.out.empty());
        }
    }
    EXPECT_NE(runTool({"--help"}).out.find("vev-log-reader keygen --out-dir DIR"), std::string::npos);
}

// The launcher's log and the rotated file beside it, read in one call: every session of both,
// in the order given; as JSON, one document per file.
TEST_F(LogReaderToolTest, ReadsTheRotatedLogAndTheLogInOneCall) {
    const std::filesystem::path rotated = dir_ / "launcher.elog.old";
    std::vector<SessionToWrite> older = {
        {.fields = asBuiltFields(), .lines = {"2026-12-19T09:00:00Z [INFO] an older run"}}};
    ASSERT_NO_FATAL_FAILURE(appendSessions(rotated, older));

    const ToolRun text = runTool({key_.string(), rotated.string(), log_.string()});
    ASSERT_EQ(text.exitCode, 0) << text.err;
    const std::size_t olderLine = text.out.find("an older run");
    const std::size_t newerLine = text.out.find("second start");
    ASSERT_NE(olderLine, std::string::npos) << text.out;
    ASSERT_NE(newerLine, std::string::npos) << text.out;
    EXPECT_LT(olderLine, newerLine);

    const ToolRun both = runTool({"--json", key_.string(), rotated.string(), log_.string()});
    ASSERT_EQ(both.exitCode, 0) << both.err;
    const nlohmann::json documents = nlohmann::json::parse(both.out);
    ASSERT_TRUE(documents.is_array());
    ASSERT_EQ(documents.size(), 2u);
    EXPECT_EQ(documents[0], nlohmann::json::parse(runTool({"--json", key_.string(), rotated.string()}).out));
    EXPECT_EQ(documents[1], nlohmann::json::parse(runTool({"--json", key_.string(), log_.string()}).out));
}

TEST_F(LogReaderToolTest, JsonCarriesSessionsRecordsAndProblems) {
    const ToolRun intact = runTool({"--json", key_.string(), log_.string()});
    ASSERT_EQ(intact.exitCode, 0) << intact.err;
    const nlohmann::json document = nlohmann::json::parse(intact.out);
    EXPECT_EQ(document.at("file"), log_.string());
    EXPECT_EQ(document.at("clean"), true);
    EXPECT_TRUE(document.at("problems").empty());
    ASSERT_EQ(document.at("sessions").size(), 2u);
    for (std::size_t s = 0; s < 2; ++s) {
        SCOPED_TRACE("session " + std::to_string(s));
        const nlohmann::json& session = document.at("sessions").at(s);
        const EncryptedLogHeaderFields& fields = sessions_[s].fields;
        EXPECT_EQ(session.at("offset"), layout_.sessionOffsets[s]);
        EXPECT_EQ(session.at("keyId"), fields.keyId);
        EXPECT_EQ(session.at("processType"), fields.processType);
        EXPECT_EQ(session.at("releaseId"), fields.releaseId);
        EXPECT_EQ(session.at("build"), fields.build);
        EXPECT_EQ(session.at("channel"), fields.channel);
        EXPECT_EQ(session.at("sessionId"), sessions_[s].sessionId);
        EXPECT_EQ(session.at("sessionTime"), utcTimeOf(sessions_[s].sessionId));
        const nlohmann::json& records = session.at("records");
        ASSERT_EQ(records.size(), sessions_[s].lines.size());
        for (std::size_t i = 0; i < records.size(); ++i) {
            EXPECT_EQ(records.at(i).at("offset"), layout_.recordOffsets[s][i]);
            EXPECT_EQ(records.at(i).at("index"), i);
            EXPECT_EQ(records.at(i).at("line"), sessions_[s].lines[i]);
        }
    }

    const ToolRun damaged = runTool({"--json", key_.string(), damaged_.string()});
    ASSERT_EQ(damaged.exitCode, 1) << damaged.err;
    const nlohmann::json report = nlohmann::json::parse(damaged.out);
    EXPECT_EQ(report.at("clean"), false);
    ASSERT_EQ(report.at("problems").size(), 1u);
    const nlohmann::json& problem = report.at("problems").at(0);
    EXPECT_EQ(problem.at("kind"), "authentication_failed");
    EXPECT_EQ(problem.at("offset"), layout_.recordOffsets[0][1]);
    EXPECT_EQ(problem.at("recordIndex"), 1);
    EXPECT_FALSE(problem.at("message").get<std::string>().empty());
    // What is intact is still there: the first line, and the whole second session.
    EXPECT_EQ(report.at("sessions").at(0).at("records").size(), 1u);
    EXPECT_EQ(report.at("sessions").at(1).at("records").size(), 2u);
    ASSERT_EQ(report.at("skipped").size(), 1u);
    EXPECT_EQ(report.at("skipped").at(0).at("offset"), layout_.recordOffsets[0][1]);
    EXPECT_EQ(report.at("skipped").at(0).at("bytes"),
              layout_.sessionOffsets[1] - layout_.recordOffsets[0][1]);
}

TEST_F(LogReaderToolTest, JsonSurvivesLinesThatAreNotUtf8) {
    std::vector<SessionToWrite> sessions = {
        {.fields = asBuiltFields(), .lines = {"bad \xff\xfe end", "\xc3"}}};
    const std::filesystem::path file = dir_ / "latin1.elog";
    ASSERT_NO_FATAL_FAILURE(appendSessions(file, sessions));
    const ToolRun run = runTool({"--json", key_.string(), file.string()});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const nlohmann::json document = nlohmann::json::parse(run.out);
    const nlohmann::json& records = document.at("sessions").at(0).at("records");
    EXPECT_EQ(records.at(0).at("line"), "bad \xEF\xBF\xBD\xEF\xBF\xBD end");
    EXPECT_EQ(records.at(1).at("line"), "\xEF\xBF\xBD");

    // The text form shows the bytes themselves.
    const ToolRun text = runTool({key_.string(), file.string()});
    EXPECT_NE(text.out.find("bad \\xff\\xfe end"), std::string::npos) << text.out;
}

TEST_F(LogReaderToolTest, TextShowsHeadersLinesAndProblemsInFileOrder) {
    const ToolRun run = runTool({key_.string(), damaged_.string()});
    ASSERT_EQ(run.exitCode, 1) << run.err;
    const std::uint64_t bad = layout_.recordOffsets[0][1];
    const std::uint64_t second = layout_.sessionOffsets[1];
    const std::vector<std::string> inOrder = {
        "Session at offset 0",
        "release id    " + sessions_[0].fields.releaseId,
        "session id    " + std::to_string(sessions_[0].sessionId) + " (" + utcTimeOf(sessions_[0].sessionId) +
            ")",
        "#0 @513  " + sessions_[0].lines[0],
        "PROBLEM at offset " + std::to_string(bad) + " [authentication_failed]",
        "skipped " + std::to_string(second - bad) + " bytes from offset " + std::to_string(bad) +
            " to the session header at offset " + std::to_string(second),
        "Session at offset " + std::to_string(second),
        "#0 @" + std::to_string(layout_.recordOffsets[1][0]) + "  " + sessions_[1].lines[0],
        "2 sessions, 3 lines, 1 problem: the file is damaged",
    };
    std::size_t from = 0;
    for (const std::string& expected : inOrder) {
        const std::size_t at = run.out.find(expected, from);
        ASSERT_NE(at, std::string::npos) << "'" << expected << "' after position " << from << " in\n"
                                         << run.out;
        from = at + expected.size();
    }

    // A line cannot drive the support engineer's terminal: escape sequences arrive as text.
    const ToolRun intact = runTool({key_.string(), log_.string()});
    EXPECT_EQ(intact.out.find('\x1b'), std::string::npos);
    EXPECT_NE(intact.out.find("path \\x1b[2Jcleared? C:\\Users\\P\u00e4"), std::string::npos) << intact.out;
    EXPECT_NE(intact.out.find("2 sessions, 5 lines, 0 problems: the file is intact"), std::string::npos);
}

TEST_F(LogReaderToolTest, KeyIdOptionNamesTheExpectedKeyId) {
    std::vector<SessionToWrite> sessions = {{.fields = asBuiltFields(), .lines = {"a line"}}};
    sessions[0].fields.keyId = "vendor-key-2027";
    const std::filesystem::path file = dir_ / "other-id.elog";
    ASSERT_NO_FATAL_FAILURE(appendSessions(file, sessions));

    const ToolRun byDefault = runTool({"--json", key_.string(), file.string()});
    EXPECT_EQ(byDefault.exitCode, 1);
    EXPECT_EQ(nlohmann::json::parse(byDefault.out).at("problems").at(0).at("kind"), "key_id_mismatch");
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--key-id", "vendor-key-2027"},
                                                 std::vector<std::string>{"--key-id=vendor-key-2027"}}) {
        std::vector<std::string> all = args;
        all.insert(all.end(), {key_.string(), file.string()});
        const ToolRun run = runTool(all);
        EXPECT_EQ(run.exitCode, 0) << args[0] << "\n" << run.out << run.err;
    }
}

class LogReaderKeygenTest : public ::testing::Test {
protected:
    // With a umask that takes nothing away, the private key's mode is the program's own choice.
    ToolRun keygen(const std::filesystem::path& dir) {
        const mode_t previous = ::umask(0);
        ToolRun run = runTool({"keygen", "--out-dir", dir.string()});
        ::umask(previous);
        return run;
    }

    TempDir dir_;
};

TEST_F(LogReaderKeygenTest, WritesAPairTheWriterAndTheReaderUse) {
    const std::filesystem::path keys = dir_ / "new" / "keys";
    const ToolRun run = keygen(keys);
    ASSERT_EQ(run.exitCode, 0) << run.err;

    struct stat info {};
    ASSERT_EQ(::stat((keys / "log-rsa.key.pem").c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    const std::string privatePem = readText(keys / "log-rsa.key.pem");
    const std::string publicPem = readText(keys / "log-rsa.pub.pem");
    EXPECT_EQ(privatePem.rfind("-----BEGIN PRIVATE KEY-----\n", 0), 0u);
    EXPECT_EQ(publicPem.rfind("-----BEGIN PUBLIC KEY-----\n", 0), 0u);
    EXPECT_TRUE(publicPem.ends_with("-----END PUBLIC KEY-----\n"));
    EXPECT_EQ(publicPem.size(), 625u);
    EXPECT_EQ(LogPrivateKey::fromPemFile(keys / "log-rsa.key.pem").bits(), 3072);

    const std::filesystem::path file = dir_ / "with-new-key.elog";
    std::vector<SessionToWrite> sessions = {
        {.fields = asBuiltFields(), .lines = {"written", "with the new key"}}};
    ASSERT_NO_FATAL_FAILURE(appendSessions(file, sessions, publicPem));
    const ToolRun read = runTool({"--json", (keys / "log-rsa.key.pem").string(), file.string()});
    ASSERT_EQ(read.exitCode, 0) << read.out << read.err;
    const nlohmann::json document = nlohmann::json::parse(read.out);
    const nlohmann::json& records = document.at("sessions").at(0).at("records");
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records.at(1).at("line"), "with the new key");

    // Two runs make two different pairs: the private key of one does not read the other's log.
    const ToolRun again = keygen(dir_ / "second");
    ASSERT_EQ(again.exitCode, 0) << again.err;
    EXPECT_NE(readText(dir_ / "second" / "log-rsa.pub.pem"), publicPem);
    EXPECT_EQ(runTool({(dir_ / "second" / "log-rsa.key.pem").string(), file.string()}).exitCode, 1);
}

TEST_F(LogReaderKeygenTest, NeverOverwritesEitherHalf) {
    const std::filesystem::path full = dir_ / "full";
    ASSERT_EQ(keygen(full).exitCode, 0);
    const std::string privateBefore = readText(full / "log-rsa.key.pem");
    const std::string publicBefore = readText(full / "log-rsa.pub.pem");
    const ToolRun second = keygen(full);
    EXPECT_EQ(second.exitCode, 2);
    EXPECT_NE(second.err.find("already exists"), std::string::npos) << second.err;
    EXPECT_EQ(readText(full / "log-rsa.key.pem"), privateBefore);
    EXPECT_EQ(readText(full / "log-rsa.pub.pem"), publicBefore);

    // A public half alone is not completed with a private half that does not belong to it.
    const std::filesystem::path half = dir_ / "half";
    std::filesystem::create_directories(half);
    writeText(half / "log-rsa.pub.pem", "someone's public key\n");
    EXPECT_EQ(keygen(half).exitCode, 2);
    EXPECT_FALSE(std::filesystem::exists(half / "log-rsa.key.pem"));
    EXPECT_EQ(readText(half / "log-rsa.pub.pem"), "someone's public key\n");

    // Nor is a private key written through a link planted in its place.
    const std::filesystem::path planted = dir_ / "planted";
    std::filesystem::create_directories(planted);
    std::filesystem::create_symlink(dir_ / "elsewhere.pem", planted / "log-rsa.key.pem");
    EXPECT_EQ(keygen(planted).exitCode, 2);
    EXPECT_FALSE(std::filesystem::exists(dir_ / "elsewhere.pem"));
    EXPECT_FALSE(std::filesystem::exists(planted / "log-rsa.pub.pem"));
}

} // namespace
} // namespace vev::tools::testing
