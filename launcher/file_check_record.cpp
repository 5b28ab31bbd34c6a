#include "file_check_record.h"

#include <exception>

#include "launcher_paths.h"
#include "log/logger.h"
#include "ui/text_utils.h"
#include "update/files/file_io.h"

namespace vev::launcher {

namespace {

// The record names this many paths at most; support finds the rest by the count.
constexpr std::size_t namedPaths = 20;

} // namespace

std::string fullFileCheckMessage(const FullFileCheckOutcome& outcome, std::string_view language) {
    const bool portuguese = language == "pt";
    if (!outcome.notRepaired.empty()) {
        const std::string count = std::to_string(outcome.notRepaired.size());
        return portuguese
                   ? count + " arquivos do jogo danificados n\xC3\xA3o puderam ser reparados. Verifique "
                             "sua conex\xC3\xA3o e tente novamente."
                   : count + " damaged game files could not be repaired. Check your connection, then "
                             "try again.";
    }
    if (outcome.repaired.empty()) {
        return portuguese ? "Todos os arquivos do jogo foram verificados. Nenhum arquivo precisou de reparo."
                          : "All game files were checked. No file needed repair.";
    }
    const std::string count = std::to_string(outcome.repaired.size());
    return portuguese ? "Todos os arquivos do jogo foram verificados. " + count + " arquivos foram reparados."
                      : "All game files were checked. " + count + " files were repaired.";
}

std::filesystem::path lastFullFileCheckPath(const LauncherPaths& paths) {
    return paths.logsDir / "last-file-check.txt";
}

std::string fullFileCheckRecordText(const FullFileCheckOutcome& outcome, const UtcTime& checkedAt) {
    std::string text;
    auto line = [&text](std::string_view label, const std::string& value) {
        text.append(label).append(": ").append(value).push_back('\n');
    };
    line("checkedAtUtc", formatUtcTimestamp(checkedAt));
    line("releaseId", outcome.releaseId);
    line("filesChecked", std::to_string(outcome.filesChecked));
    line("bytesChecked", std::to_string(outcome.bytesChecked));
    line("damagedFiles", std::to_string(outcome.damaged.size()));
    line("repairedFiles", std::to_string(outcome.repaired.size()));
    line("notRepairedFiles", std::to_string(outcome.notRepaired.size()));
    line("result", outcome.notRepaired.empty() ? "all files whole" : "damaged files left");
    if (!outcome.notRepaired.empty()) {
        line("notRepaired", namedList(outcome.notRepaired, namedPaths));
    }
    return text;
}

void recordFullFileCheck(const LauncherPaths& paths, const FullFileCheckOutcome& outcome,
                         const UtcTime& checkedAt, Logger& log) noexcept {
    try {
        writeFileAtomically(lastFullFileCheckPath(paths), fullFileCheckRecordText(outcome, checkedAt));
    } catch (const std::exception& error) {
        log.warn(std::string("could not record the full check of the installed files: ") + error.what());
    }
}

} // namespace vev::launcher
