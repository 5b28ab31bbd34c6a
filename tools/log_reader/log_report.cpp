/*
 * Turns the result of reading one log into a report held in a string, as text or as one JSON
 * document. The text form merges sessions, problems and skipped ranges into a single list sorted
 * by offset, prints each entry and ends with totals. The JSON form keeps the three as separate
 * arrays, in the order the result holds them. Neither writes to a stream, so the caller decides
 * where the report goes.
 */
#include "log_report.h"

#include <algorithm>
#include <vector>

#include <nlohmann/json.hpp>

#include "printable_text.h"
#include "session_time.h"

namespace vev::tools {
namespace {

// Only 1 takes the singular, so 0 gives "0 lines".
std::string plural(std::size_t count, std::string_view one, std::string_view many) {
    return std::to_string(count) + " " + std::string(count == 1 ? one : many);
}

void appendSession(std::string& out, const LogSession& session) {
    out += "Session at offset " + std::to_string(session.offset);
    // The count is shown only when the file key was unwrapped; "0 lines" would otherwise make an
    // unreadable session look like an empty one.
    if (session.keyUnwrapped) {
        out += " (" + plural(session.records.size(), "line", "lines") + ")\n";
    } else {
        out += " (lines not readable, see the problem below)\n";
    }
    const std::pair<std::string_view, const std::string*> texts[] = {
        {"key id", &session.keyId},         {"process type", &session.processType},
        {"release id", &session.releaseId}, {"build", &session.build},
        {"channel", &session.channel},
    };
    for (const auto& [label, text] : texts) {
        // Pads the label to 14 columns, the width the session id line below has written out.
        // "process type" has 12 characters and gets 2 spaces; a label over 14 would wrap the
        // unsigned subtraction and make the string constructor throw.
        out += "  " + std::string(label) + std::string(14 - label.size(), ' ') + printableText(*text) + "\n";
    }
    out += "  session id    " + std::to_string(session.sessionId) + " (" +
           formatSessionTime(session.sessionId) + ")\n";
    for (const LogRecord& record : session.records) {
        out += "  #" + std::to_string(record.index) + " @" + std::to_string(record.offset) + "  " +
               printableText(record.line) + "\n";
    }
}

} // namespace

std::string renderLogText(const LogReadResult& result, std::string_view fileName) {
    std::string out = printableText(fileName) + ": " + plural(result.fileSize, "byte", "bytes") + "\n";

    // Everything in the order it appears in the file; at one offset a session's header comes
    // before the problem found in it, and the problem before the bytes it made us skip.
    struct Entry {
        std::uint64_t offset;
        int rank;
        // Position in the vector that rank selects: 0 for sessions, 1 for problems, 2 for skipped
        // ranges. The printing loop relies on the same numbers.
        std::size_t index;
    };
    std::vector<Entry> entries;
    for (std::size_t i = 0; i < result.sessions.size(); ++i) {
        entries.push_back({result.sessions[i].offset, 0, i});
    }
    for (std::size_t i = 0; i < result.problems.size(); ++i) {
        entries.push_back({result.problems[i].offset, 1, i});
    }
    for (std::size_t i = 0; i < result.skipped.size(); ++i) {
        entries.push_back({result.skipped[i].offset, 2, i});
    }
    // Two problems at one offset compare equal, and the stable sort leaves them in the order the
    // result lists them.
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        return a.offset != b.offset ? a.offset < b.offset : a.rank < b.rank;
    });

    for (const Entry& entry : entries) {
        if (entry.rank == 0) {
            out += "\n";
            appendSession(out, result.sessions[entry.index]);
        } else if (entry.rank == 1) {
            const LogProblem& problem = result.problems[entry.index];
            out += "\nPROBLEM at offset " + std::to_string(problem.offset) + " [" +
                   std::string(logProblemKindName(problem.kind)) + "]: " + problem.message + "\n";
        } else {
            const SkippedBytes& skipped = result.skipped[entry.index];
            // One past the last skipped byte. 50 bytes from offset 100 end at 150: in a 200-byte
            // file that is reported as the next session header, in a 150-byte file as the end.
            const std::uint64_t end = skipped.offset + skipped.count;
            out += "  skipped " + plural(skipped.count, "byte", "bytes") + " from offset " +
                   std::to_string(skipped.offset) +
                   (end < result.fileSize ? " to the session header at offset " + std::to_string(end)
                                          : std::string(" to the end of the file")) +
                   "\n";
        }
    }

    std::size_t lines = 0;
    for (const LogSession& session : result.sessions) {
        lines += session.records.size();
    }
    out += "\n" + plural(result.sessions.size(), "session", "sessions") + ", " +
           plural(lines, "line", "lines") + ", " + plural(result.problems.size(), "problem", "problems") +
           (result.clean() ? ": the file is intact\n" : ": the file is damaged\n");
    return out;
}

std::string renderLogJson(const LogReadResult& result, std::string_view fileName) {
    using Json = nlohmann::ordered_json;
    Json sessions = Json::array();
    for (const LogSession& session : result.sessions) {
        Json records = Json::array();
        for (const LogRecord& record : session.records) {
            // The line goes in without printableText, so scripts get its exact text where it is
            // valid UTF-8; the JSON writer does its own escaping.
            records.push_back({{"offset", record.offset}, {"index", record.index}, {"line", record.line}});
        }
        sessions.push_back({{"offset", session.offset},
                            {"keyId", session.keyId},
                            {"processType", session.processType},
                            {"releaseId", session.releaseId},
                            {"build", session.build},
                            {"channel", session.channel},
                            {"sessionId", session.sessionId},
                            {"sessionTime", formatSessionTime(session.sessionId)},
                            {"keyUnwrapped", session.keyUnwrapped},
                            {"records", std::move(records)}});
    }
    Json problems = Json::array();
    for (const LogProblem& problem : result.problems) {
        Json entry = {{"offset", problem.offset},
                      {"kind", logProblemKindName(problem.kind)},
                      {"message", problem.message}};
        const std::pair<const char*, const std::optional<std::uint64_t>*> details[] = {
            {"recordIndex", &problem.recordIndex},
            {"expectedIndex", &problem.expectedIndex},
            {"neededBytes", &problem.neededBytes},
            {"availableBytes", &problem.availableBytes},
            {"sourceSessionOffset", &problem.sourceSessionOffset},
        };
        for (const auto& [name, value] : details) {
            // A detail without a value gets no key at all, so a script has to test for the key and
            // not for null.
            if (value->has_value()) {
                entry[name] = **value;
            }
        }
        problems.push_back(std::move(entry));
    }
    Json skipped = Json::array();
    for (const SkippedBytes& range : result.skipped) {
        skipped.push_back({{"offset", range.offset}, {"bytes", range.count}});
    }
    const Json document = {{"file", fileName},
                           {"fileSize", result.fileSize},
                           {"clean", result.clean()},
                           {"sessions", std::move(sessions)},
                           {"problems", std::move(problems)},
                           {"skipped", std::move(skipped)}};
    // Two-space indent, with non-ASCII text kept as it is. The replace handler matters: the
    // default one throws on invalid UTF-8, and a single damaged text would cost the whole
    // document.
    return document.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

} // namespace vev::tools
