// vev-log-reader: the support side of the launcher's encrypted log. Decrypts a .elog file with
// the vendor's RSA private key and shows every session and line, and what is wrong with the
// file where it is damaged; also generates that RSA key pair.

#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "log_file_reader.h"
#include "log_key_pair.h"
#include "log_private_key.h"
#include "log_report.h"

namespace {

using namespace vev::tools;

// With several files, one damaged log is enough for exitProblems, while one that cannot be read
// gives exitUsage before any report is printed.
constexpr int exitClean = 0;
constexpr int exitProblems = 1;
constexpr int exitUsage = 2;

std::string usageText() {
    return R"(usage:
  vev-log-reader [--json] [--key-id ID] PRIVATE_KEY.pem FILE.elog [MORE.elog ...]
  vev-log-reader keygen --out-dir DIR
  vev-log-reader --help

Reading a log: decrypts FILE.elog with the RSA private key of the encrypted log (PEM, PKCS#8
or traditional) and prints every session with its header and its lines. Each record is checked
against its session and position; damage (altered, reordered, copied or cut-off records, a wrong
key, foreign data) is reported with its byte offset, and reading resumes at the next session.
Several files are read one after the other, in the order given: the launcher moves a log that
has grown past 1 MiB to rar-izovezur.elog.old at the start of a run, so its whole history is read with
  vev-log-reader KEY.pem rar-izovezur.elog.old rar-izovezur.elog

  --json        one JSON document on stdout instead of text (exact line texts, for scripts);
                for several files, a JSON array of one document per file
  --key-id ID   the key id the session headers must name (default )" +
           std::string(defaultLogKeyId) + R"()
Exit status: 0 when every file is intact, 1 when problems were found (everything readable
is still printed), 2 for a usage error or a key or file that cannot be read.

keygen: generates the log's 3072-bit RSA key pair into DIR as log-rsa.key.pem (PKCS#8, mode
0600) and log-rsa.pub.pem (the public key for the launcher's build); never overwrites.
)";
}

// Not derived from std::exception, so main can tell it apart by type and add the usage text, which
// other errors do not get.
struct UsageError {
    std::string message;
};

int usageError(const std::string& message) {
    std::cerr << "vev-log-reader: " << message << "\n\n" << usageText();
    return exitUsage;
}

// "--name VALUE" or "--name=VALUE"; advances i past the value.
std::optional<std::string> optionValue(const std::vector<std::string_view>& args, std::size_t& i,
                                       std::string_view name) {
    const std::string_view arg = args[i];
    if (arg == name) {
        if (i + 1 >= args.size()) {
            throw UsageError{std::string(name) + " needs a value"};
        }
        // The next argument is taken whatever it looks like: "--key-id --json" makes "--json" the
        // id. Advancing i keeps the caller's loop from treating the value as an argument of its
        // own.
        return std::string(args[++i]);
    }
    // The character after the name has to be '=', so "--key-idx=1" is not taken for "--key-id".
    // "--key-id=" gives an empty string, which is not the same as nullopt.
    if (arg.starts_with(name) && arg.size() > name.size() && arg[name.size()] == '=') {
        return std::string(arg.substr(name.size() + 1));
    }
    return std::nullopt;
}

int runKeygen(const std::vector<std::string_view>& args) {
    std::optional<std::string> outDir;
    // args[0] is the word keygen itself. When --out-dir is repeated, the last one counts.
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (auto value = optionValue(args, i, "--out-dir")) {
            outDir = std::move(value);
        } else {
            throw UsageError{"keygen: unexpected argument '" + std::string(args[i]) + "'"};
        }
    }
    // The second test catches "--out-dir=", whose value is present but empty.
    if (!outDir || outDir->empty()) {
        throw UsageError{"keygen needs --out-dir DIR"};
    }
    try {
        const LogKeyPairFiles files = generateLogKeyPair(*outDir);
        std::cout << "private key: " << files.privateKey.string()
                  << "\npublic key:  " << files.publicKey.string() << "\n";
        return exitClean;
    } catch (const LogKeyPairError& error) {
        std::cerr << "vev-log-reader keygen: " << error.what() << "\n";
        return exitUsage;
    }
}

// nullopt means the file could not be opened or read; an empty file gives an empty vector instead.
std::optional<std::vector<unsigned char>> readWholeFile(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        return std::nullopt;
    }
    std::vector<unsigned char> bytes;
    char chunk[1 << 16];
    // The last, short read sets the fail state but still delivers bytes, so gcount is checked as
    // well. A file of 70000 bytes arrives as 65536 and 4464; a third read gets 0 and ends the
    // loop.
    while (file.read(chunk, sizeof chunk) || file.gcount() > 0) {
        bytes.insert(bytes.end(), chunk, chunk + file.gcount());
    }
    if (file.bad()) {
        return std::nullopt;
    }
    return bytes;
}

int runReader(const std::vector<std::string_view>& args) {
    bool json = false;
    std::string keyId(defaultLogKeyId);
    std::vector<std::string> files;
    bool optionsEnded = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        // A lone "-" counts as a file name, and after "--" so does every argument, which lets
        // names starting with a dash through. The first name is the key, the rest are logs.
        if (optionsEnded || !arg.starts_with("-") || arg == "-") {
            files.emplace_back(arg);
        } else if (arg == "--") {
            optionsEnded = true;
        } else if (arg == "--json") {
            json = true;
        } else if (auto value = optionValue(args, i, "--key-id")) {
            keyId = std::move(*value);
        } else {
            throw UsageError{"unknown option '" + std::string(arg) + "'"};
        }
    }
    if (files.size() < 2) {
        throw UsageError{"expected PRIVATE_KEY.pem and FILE.elog"};
    }

    // LogPrivateKey has no default constructor; the optional lets the key be filled inside the try
    // block and used after it.
    std::optional<LogPrivateKey> key;
    try {
        key = LogPrivateKey::fromPemFile(files[0]);
    } catch (const LogKeyError& error) {
        std::cerr << "vev-log-reader: " << error.what() << "\n";
        return exitUsage;
    }
    // Every file is read before anything is printed: a file that cannot be read is a usage error
    // with nothing half shown.
    std::vector<std::vector<unsigned char>> logs;
    for (std::size_t i = 1; i < files.size(); ++i) {
        std::optional<std::vector<unsigned char>> log = readWholeFile(files[i]);
        if (!log) {
            std::cerr << "vev-log-reader: cannot read the log file " << files[i] << "\n";
            return exitUsage;
        }
        logs.push_back(std::move(*log));
    }

    bool clean = true;
    std::string report;
    for (std::size_t i = 0; i < logs.size(); ++i) {
        const LogReadResult result = readEncryptedLog(logs[i], *key, keyId);
        clean = clean && result.clean();
        // files[0] is the key, so log i has its name at i + 1.
        const std::string& name = files[i + 1];
        if (!json) {
            report += (i == 0 ? "" : "\n") + renderLogText(result, name);
        } else if (logs.size() == 1) {
            report += renderLogJson(result, name);
        } else {
            std::string document = renderLogJson(result, name);
            // The closing newline comes off so that the comma or bracket follows the document
            // directly. Two logs give "[", the first document, ",", the second document and "]".
            while (!document.empty() && document.back() == '\n') {
                document.pop_back();
            }
            report += (i == 0 ? "[\n" : ",\n") + document + (i + 1 == logs.size() ? "\n]\n" : "");
        }
    }
    // Flushing here brings out a write failure, such as a full disk, in time for the check below;
    // left to program exit, it would come after the status was chosen.
    std::cout << report << std::flush;
    if (!std::cout) {
        std::cerr << "vev-log-reader: cannot write the output\n";
        return exitUsage;
    }
    return clean ? exitClean : exitProblems;
}

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    try {
        // Help wins over everything else before a "--", keygen included, and even where the word
        // stands as an option's value.
        for (const std::string_view arg : args) {
            if (arg == "--help" || arg == "-h") {
                std::cout << usageText();
                return exitClean;
            }
            if (arg == "--") {
                break;
            }
        }
        // Only the first argument selects key generation. A key file of that name can still be
        // given as "./keygen" or after "--".
        if (!args.empty() && args[0] == "keygen") {
            return runKeygen(args);
        }
        return runReader(args);
    } catch (const UsageError& error) {
        return usageError(error.message);
    } catch (const std::exception& error) {
        // Whatever the two modes did not handle themselves, running out of memory for one, ends
        // with the same status as a usage error but without the usage text.
        std::cerr << "vev-log-reader: " << error.what() << "\n";
        return exitUsage;
    }
}
