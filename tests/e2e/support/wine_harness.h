#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace vev::e2e {

namespace fs = std::filesystem;

// With no update server and nothing installed, an installed launcher's run ends in its "no valid
// installed release" error: exit code 1, after one error window. The scenarios about everything
// that comes before the update meet that ending (the update scenarios run their own server).
constexpr int exitCodeWithoutUpdateServer = 1;
// A launcher started from anywhere else copies itself to the installed location, starts the copy
// and ends with 0; the copy then runs on (to the ending above, when there is no server).
constexpr int exitCodeOfHandOver = 0;

struct ProcessResult {
    int exitCode = -1;
    std::string output; // standard output and standard error together
};

// Runs a Linux program and waits for it; unixEnvironment adds to or replaces variables of this
// process's environment (LC_ALL, for example, which Wine turns into the Windows locale).
ProcessResult runProcess(const std::vector<std::string>& argv,
                         const std::map<std::string, std::string>& unixEnvironment = {});

fs::path win64BuildDir();
// The build identifier compiled into the Windows tree's launcher.
std::string win64ReleaseId();
fs::path launcherExecutable();
fs::path win64Program(const std::string& relativePath);

// The Windows form of a Linux path through Wine's Z: drive.
std::string windowsPath(const fs::path& path);

// Runs a Windows program under the test Wine environment with the given environment variables
// (an empty optional value removes the variable) and returns its exit code. It returns when the
// program and every launcher it handed over to have ended (a client they started may go on).
// answeredMessages, when given, receives what every message window of the program said; each is
// then closed, as a player would, so no test waits on a modal window (with keepMessagesOpenUntil:
// once that file exists). resolverConfiguration, when given, is what the program reads as
// /etc/resolv.conf (Wine looks names up with the system's resolver): it runs in a mount namespace of
// its own, which needs root.
ProcessResult runWindowsProgram(const std::map<std::string, std::string>& environment,
                                const fs::path& program, const std::vector<std::string>& arguments,
                                const std::map<std::string, std::string>& unixEnvironment = {},
                                const fs::path& answeredMessages = {}, int closeProgressAfterMs = -1,
                                const std::vector<fs::path>& heldOpen = {},
                                const fs::path& keepMessagesOpenUntil = {},
                                const fs::path& resolverConfiguration = {});

// One message window as the player saw it: its kind by the glyph it shows ("!" for an error, "i"
// for information) and everything it said, as the message recorder wrote it.
struct ShownMessage {
    enum class Kind { error, information, unknown } kind = Kind::unknown;
    std::string record;
    bool says(const std::string& text) const { return record.find(text) != std::string::npos; }
};

// The windows of a message record (what Scenario::messagesShown returns), in order.
std::vector<ShownMessage> parseShownMessages(const std::string& record);

// One scenario's own folders below the build tree: a LOCALAPPDATA and a temporary folder that no
// other test shares, made fresh for each test.
class Scenario {
public:
    Scenario();
    const fs::path& directory() const { return directory_; }
    const fs::path& temporaryDirectory() const { return temporary_; }
    // What the message windows of this scenario's launcher runs showed, in order ("" when none).
    std::string messagesShown() const;
    std::vector<ShownMessage> shownMessages() const { return parseShownMessages(messagesShown()); }
    // From now on, every launcher run's progress window is closed (the player cancels) once it
    // has been visible for this long; a negative value stops that.
    void closeProgressAfter(int milliseconds) { closeProgressAfterMs_ = milliseconds; }
    // From now on, another Windows program holds these files open (without sharing deletion)
    // while each launcher run lasts; an empty list stops that.
    void holdOpen(std::vector<fs::path> files) { heldOpen_ = std::move(files); }
    // From now on, message windows stay open (they are recorded when they appear) until the file
    // release exists, and the run lasts until then; an empty path stops that.
    void keepMessagesOpenUntil(fs::path release) { keepMessagesOpenUntil_ = std::move(release); }
    // From now on, launcher runs look names up with the name servers of this resolver
    // configuration (a file in resolv.conf's form) instead of the system's; needs root.
    void resolveNamesWith(fs::path configuration) { resolverConfiguration_ = std::move(configuration); }

    // Runs a launcher executable with LOCALAPPDATA, TMP and TEMP pointing into this scenario.
    ProcessResult runLauncher(const fs::path& localAppData, const std::vector<std::string>& arguments = {},
                              const fs::path& executable = launcherExecutable(),
                              std::map<std::string, std::string> environment = {},
                              const std::map<std::string, std::string>& unixEnvironment = {}) const;

private:
    fs::path directory_;
    fs::path temporary_;
    int closeProgressAfterMs_ = -1;
    std::vector<fs::path> heldOpen_;
    fs::path keepMessagesOpenUntil_;
    fs::path resolverConfiguration_;
};

// A launcher log as the vendor's log reader decrypts it with the development private key.
struct DecryptedSession {
    std::string keyId;
    std::string processType;
    std::string releaseId;
    std::string build;
    std::string channel;
    std::vector<std::string> lines;
};
struct DecryptedLog {
    bool clean = false;
    std::vector<DecryptedSession> sessions;
    std::string readerOutput;
};
DecryptedLog readLauncherLog(const fs::path& elogFile);

// All lines of all sessions, in file order.
std::vector<std::string> allLines(const DecryptedLog& log);
bool hasLineEndingWith(const std::vector<std::string>& lines, const std::string& suffix);

std::string readFile(const fs::path& path);
std::vector<std::string> readLines(const fs::path& path);

} // namespace vev::e2e
