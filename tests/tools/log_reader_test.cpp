// The reader against files from the launcher's own writer: round trips check both against the
// file format, and damaged copies of those files check that every kind of damage is named,
// placed at its byte offset, and does not cost the lines that are still intact.

#include <algorithm>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include "log/encrypted_log_writer.h"
#include "log_file_reader.h"
#include "log_test_support.h"

namespace vev::tools::testing {
namespace {

std::string describeProblems(const LogReadResult& result) {
    std::string text;
    for (const LogProblem& problem : result.problems) {
        text += "\n  " + std::string(logProblemKindName(problem.kind)) + " @" +
                std::to_string(problem.offset) + ": " + problem.message;
    }
    return text.empty() ? "no problems" : text;
}

std::vector<std::string> allLines(const LogReadResult& result) {
    std::vector<std::string> lines;
    for (const LogSession& session : result.sessions) {
        for (const LogRecord& record : session.records) {
            lines.push_back(record.line);
        }
    }
    return lines;
}

std::vector<std::string> firstLines(const std::vector<std::string>& lines, std::size_t count) {
    return {lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(count)};
}

Bytes sliceOf(const Bytes& bytes, std::uint64_t offset, std::uint64_t count) {
    return {bytes.begin() + static_cast<std::ptrdiff_t>(offset),
            bytes.begin() + static_cast<std::ptrdiff_t>(offset + count)};
}

void insertAt(Bytes& bytes, std::uint64_t offset, const Bytes& inserted) {
    bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(offset), inserted.begin(), inserted.end());
}

void eraseAt(Bytes& bytes, std::uint64_t offset, std::uint64_t count) {
    bytes.erase(bytes.begin() + static_cast<std::ptrdiff_t>(offset),
                bytes.begin() + static_cast<std::ptrdiff_t>(offset + count));
}

// Two launcher starts appended to one file. The second has other texts, among them a release
// id of another length, so nothing after its first bytes sits where the first session's would.
std::vector<SessionToWrite> twoSessions() {
    return {
        {.fields = asBuiltFields(),
         .lines = {"2026-12-20T01:02:03Z [INFO] launcher start", "",
                   "2026-12-20T01:02:04Z [WARN] r\u00e9sum\u00e9 \u2713 \U0001F600 C:\\Users\\Pl\u00e4yer",
                   "0123456789abcdefghij0123456789ABCDEFGHIJ"}},
        {.fields = {.keyId = "eidnq-yqhp-ptzw-p8",
                    .processType = "launcher",
                    .releaseId = "release-20270105-hotfix",
                    .build = "1.0.1",
                    .channel = "stable"},
         .lines = {"2026-12-20T02:00:00Z [INFO] launcher start",
                   "2026-12-20T02:00:01Z [INFO] manifest fetched",
                   "2026-12-20T02:00:02Z [WARN] slow download",
                   "2026-12-20T02:00:03Z [ERROR] client exited with 3",
                   "2026-12-20T02:00:04Z [INFO] launcher end"}},
    };
}

class LogReaderFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        sessions_ = twoSessions();
        ASSERT_NO_FATAL_FAILURE(appendSessions(path_, sessions_));
        bytes_ = readBytes(path_);
        layout_ = expectedLayout(sessions_);
    }

    std::uint64_t record(std::size_t session, std::size_t index) const {
        return layout_.recordOffsets[session][index];
    }
    std::uint64_t recordSize(std::size_t session, std::size_t index) const {
        return expectedRecordSize(sessions_[session].lines[index]);
    }
    std::uint64_t secondSession() const { return layout_.sessionOffsets[1]; }
    std::uint64_t headerSize(std::size_t session) const {
        return expectedHeaderSize(sessions_[session].fields);
    }

    TempDir dir_;
    std::filesystem::path path_ = dir_ / "launcher.elog";
    std::vector<SessionToWrite> sessions_;
    Bytes bytes_;
    ExpectedLayout layout_;
};

TEST_F(LogReaderFileTest, TwoAppendedSessionsReadBackLineForLine) {
    const LogReadResult result = readEncryptedLog(bytes_, logPrivateKey());
    EXPECT_TRUE(result.clean()) << describeProblems(result);
    EXPECT_TRUE(result.skipped.empty());
    EXPECT_EQ(result.fileSize, bytes_.size());
    ASSERT_EQ(result.sessions.size(), 2u);
    for (std::size_t s = 0; s < 2; ++s) {
        SCOPED_TRACE("session " + std::to_string(s));
        const LogSession& session = result.sessions[s];
        const EncryptedLogHeaderFields& fields = sessions_[s].fields;
        EXPECT_EQ(session.offset, layout_.sessionOffsets[s]);
        EXPECT_EQ(session.headerSize, headerSize(s));
        EXPECT_EQ(session.keyId, fields.keyId);
        EXPECT_EQ(session.processType, fields.processType);
        EXPECT_EQ(session.releaseId, fields.releaseId);
        EXPECT_EQ(session.build, fields.build);
        EXPECT_EQ(session.channel, fields.channel);
        EXPECT_EQ(session.sessionId, sessions_[s].sessionId);
        EXPECT_TRUE(session.keyUnwrapped);
        EXPECT_EQ(linesOf(session), sessions_[s].lines);
        EXPECT_EQ(recordOffsetsOf(session), layout_.recordOffsets[s]);
        for (std::size_t i = 0; i < session.records.size(); ++i) {
            EXPECT_EQ(session.records[i].index, i);
        }
    }
}

TEST_F(LogReaderFileTest, WriterPlacesEveryFieldWhereTheFormatSays) {
    ASSERT_EQ(sessions_[0].fields.releaseId.size(), 62u);
    // The as-built header size is a fixed number support knows; the helper must agree with it.
    ASSERT_EQ(headerSize(0), 513u);
    ASSERT_EQ(bytes_.size(), layout_.size);

    const auto textAt = [&](std::uint64_t offset, std::size_t count) {
        return std::string(bytes_.begin() + static_cast<std::ptrdiff_t>(offset),
                           bytes_.begin() + static_cast<std::ptrdiff_t>(offset + count));
    };
    for (std::size_t s = 0; s < 2; ++s) {
        SCOPED_TRACE("session " + std::to_string(s));
        const std::uint64_t start = layout_.sessionOffsets[s];
        const EncryptedLogHeaderFields& fields = sessions_[s].fields;
        EXPECT_EQ(textAt(start, 8), "ZOZORAV1");
        EXPECT_EQ(getLittleEndian(bytes_, start + 8, 2), 1u);
        std::uint64_t at = start + 10;
        for (const std::string* text :
             {&fields.keyId, &fields.processType, &fields.releaseId, &fields.build, &fields.channel}) {
            EXPECT_EQ(getLittleEndian(bytes_, at, 2), text->size());
            EXPECT_EQ(textAt(at + 2, text->size()), *text);
            at += 2 + text->size();
        }
        EXPECT_EQ(getLittleEndian(bytes_, at, 8), sessions_[s].sessionId);
        EXPECT_EQ(getLittleEndian(bytes_, at + 8, 4), 384u);
        EXPECT_EQ(at + 12 + 384, start + headerSize(s));

        for (std::size_t i = 0; i < sessions_[s].lines.size(); ++i) {
            const std::uint64_t offset = record(s, i);
            EXPECT_EQ(textAt(offset, 4), "ELGR");
            EXPECT_EQ(getLittleEndian(bytes_, offset + 4, 8), i);
            EXPECT_EQ(getLittleEndian(bytes_, offset + 24, 4), sessions_[s].lines[i].size());
        }
    }
    // The empty line and the 40-byte line: 44 and 84 bytes on disk.
    ASSERT_EQ(sessions_[0].lines[1].size(), 0u);
    ASSERT_EQ(sessions_[0].lines[3].size(), 40u);
    EXPECT_EQ(record(0, 2) - record(0, 1), 44u);
    EXPECT_EQ(secondSession() - record(0, 3), 84u);

    // A nonce used twice under one key would give GCM away; each session has its own file key,
    // so its wrapped form differs too.
    std::set<Bytes> nonces;
    for (std::size_t s = 0; s < 2; ++s) {
        for (const std::uint64_t offset : layout_.recordOffsets[s]) {
            nonces.insert(sliceOf(bytes_, offset + 12, 12));
        }
    }
    EXPECT_EQ(nonces.size(), sessions_[0].lines.size() + sessions_[1].lines.size());
    EXPECT_NE(sliceOf(bytes_, headerSize(0) - 384, 384),
              sliceOf(bytes_, secondSession() + headerSize(1) - 384, 384));
}

TEST(LogReaderWriterSessionTest, SessionIdIsTheOpeningTimeInSeconds) {
    TempDir dir;
    std::vector<SessionToWrite> sessions = {{.fields = asBuiltFields(), .lines = {}}};
    const auto secondsNow = [] {
        return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                              std::chrono::system_clock::now().time_since_epoch())
                                              .count());
    };
    const std::uint64_t before = secondsNow();
    ASSERT_NO_FATAL_FAILURE(appendSessions(dir / "a.elog", sessions));
    const std::uint64_t after = secondsNow();
    EXPECT_GE(sessions[0].sessionId, before);
    EXPECT_LE(sessions[0].sessionId, after);
}

TEST(LogReaderWriterSessionTest, HeaderSizeFollowsTheTextLengths) {
    // A session that ended right after its header is a clean file of one empty session.
    for (const std::size_t releaseIdLength : {0u, 1u, 62u, 255u, 4000u}) {
        SCOPED_TRACE("release id of " + std::to_string(releaseIdLength) + " bytes");
        TempDir dir;
        std::vector<SessionToWrite> sessions = {{.fields = asBuiltFields(), .lines = {}}};
        sessions[0].fields.releaseId = std::string(releaseIdLength, 'r');
        ASSERT_NO_FATAL_FAILURE(appendSessions(dir / "a.elog", sessions));
        const Bytes bytes = readBytes(dir / "a.elog");
        EXPECT_EQ(bytes.size(), 451 + releaseIdLength);

        const LogReadResult result = readEncryptedLog(bytes, logPrivateKey());
        EXPECT_TRUE(result.clean()) << describeProblems(result);
        ASSERT_EQ(result.sessions.size(), 1u);
        EXPECT_EQ(result.sessions[0].releaseId, sessions[0].fields.releaseId);
        EXPECT_EQ(result.sessions[0].headerSize, bytes.size());
        EXPECT_TRUE(result.sessions[0].records.empty());
    }
}

// One kind of damage done to the two-session file, and what the reader must make of it.
struct DamageCase {
    const char* name;
    std::function<void(Bytes&)> damage;
    LogProblemKind kind;
    std::uint64_t offset;
    std::size_t firstSessionLines;       // how many of the first session's lines are still read
    std::size_t secondSessionLines;      // and of the second's
    std::int64_t secondSessionShift = 0; // bytes the damage added before the second session
};

TEST_F(LogReaderFileTest, EachDamageIsNamedAtItsOffsetAndTheIntactLinesSurvive) {
    const std::uint64_t second = secondSession();
    const std::uint64_t wrappedKeyLength = 513 - 384 - 4;
    const Bytes garbage = {'n', 'o', 't', ' ', 'a', ' ', 'l', 'o', 'g', 0,   1,   'Z',
                           'O', 'Z', 'O', 'R', 'A', 'V', ' ', 'E', 'L', 'G', 0xFF};
    const std::vector<DamageCase> cases = {
        {"a flipped ciphertext bit", [&](Bytes& b) { b[record(0, 2) + 28 + 5] ^= 0x10; },
         LogProblemKind::authenticationFailed, record(0, 2), 2, 5},
        {"a flipped tag bit of the empty line", [&](Bytes& b) { b[record(0, 1) + 28] ^= 0x01; },
         LogProblemKind::authenticationFailed, record(0, 1), 1, 5},
        {"a flipped nonce bit", [&](Bytes& b) { b[record(0, 0) + 12] ^= 0x80; },
         LogProblemKind::authenticationFailed, record(0, 0), 0, 5},
        {"a changed header text, which every record of its session is bound to",
         [&](Bytes& b) { b[second + 10 + 2 + 18 + 2] ^= 0x20; }, LogProblemKind::authenticationFailed,
         record(1, 0), 4, 0},
        {"a changed sessionId", [&](Bytes& b) { b[second + headerSize(1) - 384 - 4 - 8] ^= 0x01; },
         LogProblemKind::authenticationFailed, record(1, 0), 4, 0},
        {"two records swapped",
         [&](Bytes& b) {
             const Bytes third = sliceOf(b, record(0, 2), recordSize(0, 2));
             const Bytes fourth = sliceOf(b, record(0, 3), recordSize(0, 3));
             eraseAt(b, record(0, 2), third.size() + fourth.size());
             insertAt(b, record(0, 2), third);
             insertAt(b, record(0, 2), fourth);
         },
         LogProblemKind::indexOutOfSequence, record(0, 2), 2, 5},
        {"a record removed", [&](Bytes& b) { eraseAt(b, record(1, 1), recordSize(1, 1)); },
         LogProblemKind::indexOutOfSequence, record(1, 1), 4, 1},
        {"a record index near 2^64", [&](Bytes& b) { putLittleEndian(b, record(0, 2) + 4, ~0ull, 8); },
         LogProblemKind::indexOutOfSequence, record(0, 2), 2, 5},
        {"the file cut inside its last record", [&](Bytes& b) { b.resize(record(1, 4) + 30); },
         LogProblemKind::truncatedRecord, record(1, 4), 4, 4},
        {"the file cut inside the second header", [&](Bytes& b) { b.resize(second + 200); },
         LogProblemKind::truncatedHeader, second, 4, 0},
        {"a record length beyond the file",
         [&](Bytes& b) { putLittleEndian(b, record(0, 3) + 24, 0xFFFFFFFF, 4); },
         LogProblemKind::truncatedRecord, record(0, 3), 3, 5},
        {"a text length beyond the file", [&](Bytes& b) { putLittleEndian(b, second + 10, 0xFFFF, 2); },
         LogProblemKind::truncatedHeader, second, 4, 0},
        {"a wrapped key length beyond the file",
         [&](Bytes& b) { putLittleEndian(b, wrappedKeyLength, 0xFFFFFFFF, 4); },
         LogProblemKind::truncatedHeader, 0, 0, 5},
        {"a damaged wrapped key", [&](Bytes& b) { b[512] ^= 0x01; }, LogProblemKind::keyUnwrapFailed, 0, 0,
         5},
        {"a wrapped key shortened to 383 bytes",
         [&](Bytes& b) {
             putLittleEndian(b, wrappedKeyLength, 383, 4);
             eraseAt(b, 512, 1);
         },
         LogProblemKind::keyUnwrapFailed, 0, 0, 5, -1},
        {"format version 2", [&](Bytes& b) { putLittleEndian(b, second + 8, 2, 2); },
         LogProblemKind::unsupportedVersion, second, 4, 0},
        {"garbage between the sessions", [&](Bytes& b) { insertAt(b, second, garbage); },
         LogProblemKind::unknownData, second, 4, 5, static_cast<std::int64_t>(garbage.size())},
        {"an unknown magic where a record belongs", [&](Bytes& b) { b[record(0, 3)] = 'X'; },
         LogProblemKind::unknownData, record(0, 3), 3, 5},
        {"a damaged header magic", [&](Bytes& b) { b[second + 7] = '2'; }, LogProblemKind::unknownData,
         second, 4, 0},
    };

    for (const DamageCase& damageCase : cases) {
        SCOPED_TRACE(damageCase.name);
        Bytes bytes = bytes_;
        damageCase.damage(bytes);
        const LogReadResult result = readEncryptedLog(bytes, logPrivateKey());

        EXPECT_FALSE(result.clean());
        ASSERT_EQ(result.problems.size(), 1u) << describeProblems(result);
        const LogProblem& problem = result.problems[0];
        EXPECT_EQ(logProblemKindName(problem.kind), logProblemKindName(damageCase.kind)) << problem.message;
        EXPECT_EQ(problem.offset, damageCase.offset);
        EXPECT_NE(problem.message.find("offset " + std::to_string(damageCase.offset)), std::string::npos)
            << problem.message;

        std::vector<std::string> expectedLines = firstLines(sessions_[0].lines, damageCase.firstSessionLines);
        for (const std::string& line : firstLines(sessions_[1].lines, damageCase.secondSessionLines)) {
            expectedLines.push_back(line);
        }
        EXPECT_EQ(allLines(result), expectedLines);

        // Reading resumes at the next session header after the problem, or ends with the file.
        const std::uint64_t secondNow = second + static_cast<std::uint64_t>(damageCase.secondSessionShift);
        const std::uint64_t resume = damageCase.offset < secondNow ? secondNow : bytes.size();
        ASSERT_EQ(result.skipped.size(), 1u);
        EXPECT_EQ(result.skipped[0].offset, damageCase.offset);
        EXPECT_EQ(result.skipped[0].offset + result.skipped[0].count, resume);
    }
}

TEST_F(LogReaderFileTest, SessionsWrittenSideBySideEachKeepTheirOwnLines) {
    // A launcher that hands over to another still logs its last lines while the other has begun:
    // the second session's header, then records of both in turn.
    ASSERT_EQ(sessions_[0].lines.size(), 4u);
    ASSERT_GE(sessions_[1].lines.size(), 2u);
    Bytes interleaved = sliceOf(bytes_, 0, record(0, 2));
    const auto add = [&](std::uint64_t offset, std::uint64_t count) {
        const Bytes part = sliceOf(bytes_, offset, count);
        interleaved.insert(interleaved.end(), part.begin(), part.end());
    };
    add(secondSession(), headerSize(1));
    add(record(1, 0), recordSize(1, 0));
    add(record(0, 2), recordSize(0, 2));
    add(record(1, 1), recordSize(1, 1));
    add(record(0, 3), recordSize(0, 3));
    add(record(1, 1) + recordSize(1, 1), bytes_.size() - (record(1, 1) + recordSize(1, 1)));
    ASSERT_EQ(interleaved.size(), bytes_.size());

    const LogReadResult result = readEncryptedLog(interleaved, logPrivateKey());
    EXPECT_TRUE(result.clean()) << describeProblems(result);
    ASSERT_EQ(result.sessions.size(), 2u);
    EXPECT_EQ(linesOf(result.sessions[0]), sessions_[0].lines);
    EXPECT_EQ(linesOf(result.sessions[1]), sessions_[1].lines);

    // A record of the earlier session that is not its next one is still a copy, not a late line.
    Bytes replayed = interleaved;
    // (In the interleaved file the second header begins where the first session's record 2 did.)
    insertAt(replayed, record(0, 2) + headerSize(1), sliceOf(bytes_, record(0, 0), recordSize(0, 0)));
    const LogReadResult replay = readEncryptedLog(replayed, logPrivateKey());
    ASSERT_FALSE(replay.clean());
    EXPECT_EQ(replay.problems[0].kind, LogProblemKind::copiedFromOtherSession) << describeProblems(replay);
}

TEST_F(LogReaderFileTest, RecordCopiedFromAnotherSessionNamesThatSession) {
    // The first session expects its record 4 next; the second session has one.
    ASSERT_EQ(sessions_[0].lines.size(), 4u);
    const Bytes copied = sliceOf(bytes_, record(1, 4), recordSize(1, 4));
    Bytes fromLater = bytes_;
    insertAt(fromLater, secondSession(), copied);

    // And record 1 of the first session in place of the second session's record 1.
    Bytes fromEarlier = bytes_;
    eraseAt(fromEarlier, record(1, 1), recordSize(1, 1));
    insertAt(fromEarlier, record(1, 1), sliceOf(bytes_, record(0, 1), recordSize(0, 1)));

    struct Case {
        const char* name;
        const Bytes& bytes;
        std::uint64_t offset;
        std::uint64_t source;
        std::uint64_t index;
    };
    for (const Case& c :
         {Case{"from a later session", fromLater, secondSession(), secondSession() + copied.size(), 4},
          Case{"from an earlier session", fromEarlier, record(1, 1), 0, 1}}) {
        SCOPED_TRACE(c.name);
        const LogReadResult result = readEncryptedLog(c.bytes, logPrivateKey());
        ASSERT_EQ(result.problems.size(), 1u) << describeProblems(result);
        const LogProblem& problem = result.problems[0];
        EXPECT_EQ(problem.kind, LogProblemKind::copiedFromOtherSession) << problem.message;
        EXPECT_EQ(problem.offset, c.offset);
        EXPECT_EQ(problem.sourceSessionOffset, c.source);
        EXPECT_EQ(problem.recordIndex, c.index);
        EXPECT_NE(
            problem.message.find("record copied from the session at offset " + std::to_string(c.source)),
            std::string::npos)
            << problem.message;
    }

    // A copy that was altered as well authenticates nowhere: a plain authentication failure.
    Bytes alteredCopy = fromLater;
    alteredCopy[secondSession() + 30] ^= 0x04;
    const LogReadResult altered = readEncryptedLog(alteredCopy, logPrivateKey());
    ASSERT_EQ(altered.problems.size(), 1u) << describeProblems(altered);
    EXPECT_EQ(altered.problems[0].kind, LogProblemKind::authenticationFailed);
    EXPECT_EQ(altered.problems[0].offset, secondSession());
}

TEST_F(LogReaderFileTest, WrongPrivateKeyLeavesHeadersReadableAndNoLines) {
    const LogReadResult result = readEncryptedLog(bytes_, otherLogPrivateKey());
    ASSERT_EQ(result.problems.size(), 2u) << describeProblems(result);
    for (std::size_t s = 0; s < 2; ++s) {
        EXPECT_EQ(result.problems[s].kind, LogProblemKind::keyUnwrapFailed);
        EXPECT_EQ(result.problems[s].offset, layout_.sessionOffsets[s]);
    }
    ASSERT_EQ(result.sessions.size(), 2u);
    for (std::size_t s = 0; s < 2; ++s) {
        EXPECT_FALSE(result.sessions[s].keyUnwrapped);
        EXPECT_EQ(result.sessions[s].releaseId, sessions_[s].fields.releaseId);
        EXPECT_EQ(result.sessions[s].sessionId, sessions_[s].sessionId);
    }
    EXPECT_TRUE(allLines(result).empty());
    ASSERT_EQ(result.skipped.size(), 2u);
    EXPECT_EQ(result.skipped[0].offset + result.skipped[0].count, secondSession());
    EXPECT_EQ(result.skipped[1].offset + result.skipped[1].count, bytes_.size());
}

TEST(LogReaderKeyTest, FileKeyOfTheWrongSizeIsRefused) {
    // A header whose wrapped key is a proper RSA-OAEP ciphertext under the right key, of 16 bytes.
    TempDir dir;
    std::vector<SessionToWrite> sessions = {{.fields = asBuiltFields(), .lines = {"a line"}}};
    ASSERT_NO_FATAL_FAILURE(appendSessions(dir / "a.elog", sessions));
    Bytes bytes = readBytes(dir / "a.elog");
    const std::vector<unsigned char> wrapped =
        launcher::encrypted_log::wrapFileKey(logKeyPair().publicPem, std::vector<unsigned char>(16, 0x42));
    ASSERT_EQ(wrapped.size(), 384u);
    std::copy(wrapped.begin(), wrapped.end(), bytes.begin() + 513 - 384);

    const LogReadResult result = readEncryptedLog(bytes, logPrivateKey());
    ASSERT_EQ(result.problems.size(), 1u) << describeProblems(result);
    EXPECT_EQ(result.problems[0].kind, LogProblemKind::keyUnwrapFailed);
    EXPECT_EQ(result.problems[0].offset, 0u);
    EXPECT_NE(result.problems[0].message.find("16 bytes instead of 32"), std::string::npos)
        << result.problems[0].message;
    EXPECT_TRUE(allLines(result).empty());
}

TEST(LogReaderKeyTest, KeyIdMustBeTheExpectedOne) {
    TempDir dir;
    std::vector<SessionToWrite> sessions = {{.fields = asBuiltFields(), .lines = {"first"}},
                                            {.fields = asBuiltFields(), .lines = {"second"}}};
    sessions[0].fields.keyId = "zzzzz-test-key-2";
    ASSERT_NO_FATAL_FAILURE(appendSessions(dir / "a.elog", sessions));
    const Bytes bytes = readBytes(dir / "a.elog");
    const std::uint64_t second = expectedHeaderSize(sessions[0].fields) + expectedRecordSize("first");

    const LogReadResult byDefault = readEncryptedLog(bytes, logPrivateKey());
    ASSERT_EQ(byDefault.problems.size(), 1u) << describeProblems(byDefault);
    EXPECT_EQ(byDefault.problems[0].kind, LogProblemKind::keyIdMismatch);
    EXPECT_EQ(byDefault.problems[0].offset, 0u);
    EXPECT_NE(byDefault.problems[0].message.find("\"zzzzz-test-key-2\""), std::string::npos);
    EXPECT_EQ(allLines(byDefault), std::vector<std::string>{"second"});

    const LogReadResult byOtherId = readEncryptedLog(bytes, logPrivateKey(), "zzzzz-test-key-2");
    ASSERT_EQ(byOtherId.problems.size(), 1u) << describeProblems(byOtherId);
    EXPECT_EQ(byOtherId.problems[0].kind, LogProblemKind::keyIdMismatch);
    EXPECT_EQ(byOtherId.problems[0].offset, second);
    EXPECT_EQ(allLines(byOtherId), std::vector<std::string>{"first"});
}

TEST(LogReaderKeyTest, PrivateKeyLoadsFromBothPemFormsAndNothingElse) {
    TempDir dir;
    std::vector<SessionToWrite> sessions = {{.fields = asBuiltFields(), .lines = {"a line"}}};
    ASSERT_NO_FATAL_FAILURE(appendSessions(dir / "a.elog", sessions));
    const Bytes bytes = readBytes(dir / "a.elog");
    ASSERT_EQ(logKeyPair().traditionalPrivatePem.rfind("-----BEGIN RSA PRIVATE KEY-----", 0), 0u);
    ASSERT_EQ(logKeyPair().privatePem.rfind("-----BEGIN PRIVATE KEY-----", 0), 0u);
    for (const std::string* pem : {&logKeyPair().privatePem, &logKeyPair().traditionalPrivatePem}) {
        const LogPrivateKey key = LogPrivateKey::fromPem(*pem);
        EXPECT_EQ(key.bits(), 3072);
        const LogReadResult result = readEncryptedLog(bytes, key);
        EXPECT_TRUE(result.clean()) << describeProblems(result);
        EXPECT_EQ(allLines(result), sessions[0].lines);
    }

    const std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> ed25519(
        EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), &EVP_PKEY_free);
    ASSERT_TRUE(ed25519);
    const std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
    ASSERT_EQ(PEM_write_bio_PrivateKey(bio.get(), ed25519.get(), nullptr, nullptr, 0, nullptr, nullptr), 1);
    char* data = nullptr;
    const std::string ed25519Pem(data, static_cast<std::size_t>(BIO_get_mem_data(bio.get(), &data)));

    for (const std::string& notAKey :
         {std::string(), std::string("not a key at all\n"), logKeyPair().publicPem,
          logKeyPair().privatePem.substr(0, 200), ed25519Pem}) {
        EXPECT_THROW(LogPrivateKey::fromPem(notAKey), LogKeyError) << notAKey;
    }
}

// A session cut off in the middle of its last record or of its header (the launcher was killed,
// the disk filled up), then the next start appending its own session.
class LogReaderCrashTest : public ::testing::Test {
protected:
    // Writes the first session, cuts it at `cut`, appends the second; returns the file.
    Bytes crashedThenRestarted(std::uint64_t cut) {
        const std::filesystem::path path = dir_ / ("crash-" + std::to_string(cut) + ".elog");
        std::vector<SessionToWrite> first = {sessions_[0]};
        appendSessions(path, first);
        std::filesystem::resize_file(path, cut);
        std::vector<SessionToWrite> second = {sessions_[1]};
        appendSessions(path, second);
        if (HasFatalFailure()) {
            return {};
        }
        return readBytes(path);
    }

    TempDir dir_;
    std::vector<SessionToWrite> sessions_ = twoSessions();
    ExpectedLayout layout_ = expectedLayout({sessions_[0]});
};

TEST_F(LogReaderCrashTest, RecordCutShortByTheNextSessionIsATruncatedRecord) {
    const std::uint64_t last = layout_.recordOffsets[0].back();
    const std::uint64_t lastSize = expectedRecordSize(sessions_[0].lines.back());
    ASSERT_EQ(lastSize, 84u);
    // Inside the magic, the index, the nonce, the length, the ciphertext and the tag.
    for (const std::uint64_t cut : {1u, 3u, 4u, 11u, 12u, 23u, 24u, 27u, 28u, 29u, 60u, 67u, 68u, 83u}) {
        SCOPED_TRACE("cut after " + std::to_string(cut) + " bytes of the record");
        const Bytes bytes = crashedThenRestarted(last + cut);
        ASSERT_FALSE(HasFatalFailure());
        const LogReadResult result = readEncryptedLog(bytes, logPrivateKey());
        ASSERT_EQ(result.problems.size(), 1u) << describeProblems(result);
        const LogProblem& problem = result.problems[0];
        EXPECT_EQ(problem.kind, LogProblemKind::truncatedRecord) << problem.message;
        EXPECT_EQ(problem.offset, last);
        EXPECT_EQ(problem.availableBytes, cut);
        // Before its length is complete a record tells only its fixed size.
        EXPECT_EQ(problem.neededBytes, cut < 28 ? 44u : lastSize);
        EXPECT_NE(problem.message.find("before the session header at offset " + std::to_string(last + cut)),
                  std::string::npos)
            << problem.message;

        std::vector<std::string> expected = firstLines(sessions_[0].lines, 3);
        expected.insert(expected.end(), sessions_[1].lines.begin(), sessions_[1].lines.end());
        EXPECT_EQ(allLines(result), expected);
        ASSERT_EQ(result.sessions.size(), 2u);
        EXPECT_EQ(result.sessions[1].offset, last + cut);
    }
}

TEST_F(LogReaderCrashTest, HeaderCutShortByTheNextSessionIsATruncatedHeader) {
    // Inside the magic, at the version, in the texts, the sessionId and the wrapped key.
    for (const std::uint64_t cut : {1u, 7u, 8u, 9u, 10u, 11u, 12u, 50u, 116u, 120u, 128u, 129u, 300u, 512u}) {
        SCOPED_TRACE("cut after " + std::to_string(cut) + " bytes of the header");
        const Bytes bytes = crashedThenRestarted(cut);
        ASSERT_FALSE(HasFatalFailure());
        const LogReadResult result = readEncryptedLog(bytes, logPrivateKey());
        ASSERT_EQ(result.problems.size(), 1u) << describeProblems(result);
        const LogProblem& problem = result.problems[0];
        EXPECT_EQ(problem.kind, LogProblemKind::truncatedHeader) << problem.message;
        EXPECT_EQ(problem.offset, 0u);
        EXPECT_EQ(problem.availableBytes, cut);
        ASSERT_TRUE(problem.neededBytes.has_value());
        EXPECT_GT(*problem.neededBytes, cut);
        EXPECT_LE(*problem.neededBytes, 513u);
        // Until the first text length the header tells only its fixed minimum; from the wrapped
        // key's length on, its whole size.
        if (cut < 12) {
            EXPECT_EQ(*problem.neededBytes, 32u);
        }
        if (cut >= 129) {
            EXPECT_EQ(*problem.neededBytes, 513u);
        }
        EXPECT_EQ(allLines(result), sessions_[1].lines);
    }
}

TEST(LogReaderPrefixTest, EveryPrefixOfASessionReadsItsCompleteRecordsAndNamesTheCut) {
    TempDir dir;
    std::vector<SessionToWrite> sessions = {
        {.fields = asBuiltFields(), .lines = {"x", "", "a somewhat longer line"}}};
    ASSERT_NO_FATAL_FAILURE(appendSessions(dir / "a.elog", sessions));
    const Bytes bytes = readBytes(dir / "a.elog");
    const ExpectedLayout layout = expectedLayout(sessions);
    ASSERT_EQ(bytes.size(), layout.size);
    std::vector<std::uint64_t> boundaries = layout.recordOffsets[0];
    boundaries.push_back(layout.size);

    for (std::uint64_t length = 0; length <= bytes.size(); ++length) {
        SCOPED_TRACE("prefix of " + std::to_string(length) + " bytes");
        const Bytes prefix(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length));
        const LogReadResult result = readEncryptedLog(prefix, logPrivateKey());
        const auto complete = static_cast<std::size_t>(
            std::upper_bound(boundaries.begin() + 1, boundaries.end(), length) - (boundaries.begin() + 1));
        EXPECT_EQ(allLines(result), firstLines(sessions[0].lines, complete));

        const bool atBoundary =
            length == 0 || std::find(boundaries.begin(), boundaries.end(), length) != boundaries.end();
        if (atBoundary) {
            EXPECT_TRUE(result.clean()) << describeProblems(result);
            continue;
        }
        ASSERT_EQ(result.problems.size(), 1u) << describeProblems(result);
        const LogProblem& problem = result.problems[0];
        const std::uint64_t start = length < boundaries[0] ? 0 : boundaries[complete];
        EXPECT_EQ(problem.kind,
                  length < boundaries[0] ? LogProblemKind::truncatedHeader : LogProblemKind::truncatedRecord);
        EXPECT_EQ(problem.offset, start);
        EXPECT_EQ(problem.availableBytes, length - start);
        ASSERT_EQ(result.skipped.size(), 1u);
        EXPECT_EQ(result.skipped[0].offset, start);
        EXPECT_EQ(result.skipped[0].count, length - start);
    }
}

TEST_F(LogReaderFileTest, NoAlteredByteGoesUnnoticedAndNoAlteredLineIsShown) {
    std::mt19937 random(20261220);
    std::uniform_int_distribution<std::size_t> position(0, bytes_.size() - 1);
    std::uniform_int_distribution<int> change(1, 255);
    std::uniform_int_distribution<int> changes(1, 3);
    for (int round = 0; round < 300; ++round) {
        Bytes bytes = bytes_;
        std::string where;
        for (int n = changes(random); n > 0; --n) {
            const std::size_t at = position(random);
            bytes[at] = static_cast<unsigned char>(bytes[at] ^ change(random));
            where += " " + std::to_string(at);
        }
        if (bytes == bytes_) {
            continue; // two changes of one byte that cancel out
        }
        SCOPED_TRACE("bytes changed at" + where);
        const LogReadResult result = readEncryptedLog(bytes, logPrivateKey());
        EXPECT_FALSE(result.clean());
        for (const LogSession& session : result.sessions) {
            const auto s = static_cast<std::size_t>(
                std::find(layout_.sessionOffsets.begin(), layout_.sessionOffsets.end(), session.offset) -
                layout_.sessionOffsets.begin());
            ASSERT_LT(s, 2u) << "a session at offset " << session.offset;
            for (const LogRecord& record : session.records) {
                ASSERT_LT(record.index, sessions_[s].lines.size());
                EXPECT_EQ(record.line, sessions_[s].lines[record.index]);
                EXPECT_EQ(record.offset, layout_.recordOffsets[s][record.index]);
            }
        }
        for (const LogProblem& problem : result.problems) {
            EXPECT_LT(problem.offset, bytes.size());
        }
    }
}

struct ForeignFileCase {
    const char* name;
    std::string contents;
    std::vector<std::pair<LogProblemKind, std::uint64_t>> problems;
};

TEST(LogReaderForeignFileTest, FilesThatAreNoLogAreReportedNotRead) {
    std::mt19937 random(7);
    std::string noise(4096, '\0');
    for (char& c : noise) {
        c = static_cast<char>(random());
    }
    std::string hugeTexts = std::string("ZOZORAV1\x01\x00", 10) + std::string(10, '\xFF');
    const std::vector<ForeignFileCase> cases = {
        {"an empty file", "", {}},
        {"a text file", "hello, world\n", {{LogProblemKind::unknownData, 0}}},
        {"random bytes", noise, {{LogProblemKind::unknownData, 0}}},
        {"a PEM file", logKeyPair().publicPem, {{LogProblemKind::unknownData, 0}}},
        {"a record with no session", "ELGR" + std::string(60, '\0'), {{LogProblemKind::unknownData, 0}}},
        {"a cut header magic", "ZOZORAV", {{LogProblemKind::truncatedHeader, 0}}},
        {"magic and version only",
         std::string("ZOZORAV1\x01\x00", 10),
         {{LogProblemKind::truncatedHeader, 0}}},
        {"text lengths of 65535", hugeTexts, {{LogProblemKind::truncatedHeader, 0}}},
        {"header magics and nothing else",
         "ZOZORAV1ZOZORAV1ZOZORAV1",
         {{LogProblemKind::truncatedHeader, 0},
          {LogProblemKind::truncatedHeader, 8},
          {LogProblemKind::truncatedHeader, 16}}},
        // Resynchronisation looks for a whole magic: a cut one after foreign bytes is more of them.
        {"text before a cut magic", "some text ZOZO", {{LogProblemKind::unknownData, 0}}},
    };
    for (const ForeignFileCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes bytes(c.contents.begin(), c.contents.end());
        const LogReadResult result = readEncryptedLog(bytes, logPrivateKey());
        ASSERT_EQ(result.problems.size(), c.problems.size()) << describeProblems(result);
        for (std::size_t i = 0; i < c.problems.size(); ++i) {
            EXPECT_EQ(result.problems[i].kind, c.problems[i].first) << result.problems[i].message;
            EXPECT_EQ(result.problems[i].offset, c.problems[i].second);
        }
        EXPECT_TRUE(result.sessions.empty());
        std::uint64_t skipped = 0;
        for (const SkippedBytes& range : result.skipped) {
            skipped += range.count;
        }
        EXPECT_EQ(skipped, bytes.size()) << "every byte of a foreign file is passed over";
    }
}

} // namespace
} // namespace vev::tools::testing
