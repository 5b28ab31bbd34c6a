#include "file_check_record.h"

#include <string>

#include <gtest/gtest.h>

#include "ui/text_utils.h"

namespace vev::launcher {
namespace {

struct MessageCase {
    std::size_t repaired;
    std::size_t notRepaired;
    const char* english;
    const char* portuguese;
};

// The player's last window after the repair switch: the counts decide the text, and what could not
// be repaired outweighs what was.
TEST(FullFileCheckMessageTest, SaysWhatWasRepairedOrWhatCouldNotBe) {
    const MessageCase cases[] = {
        {0, 0, "All game files were checked. No file needed repair.",
         "Todos os arquivos do jogo foram verificados. Nenhum arquivo precisou de reparo."},
        {3, 0, "All game files were checked. 3 files were repaired.",
         "Todos os arquivos do jogo foram verificados. 3 arquivos foram reparados."},
        {1, 2, "2 damaged game files could not be repaired. Check your connection, then try again.",
         "2 arquivos do jogo danificados n\xC3\xA3o puderam ser reparados. Verifique sua conex\xC3\xA3o e "
         "tente "
         "novamente."},
    };
    for (const MessageCase& row : cases) {
        FullFileCheckOutcome outcome;
        outcome.repaired.assign(row.repaired, "a.pak");
        outcome.notRepaired.assign(row.notRepaired, "b.pak");
        outcome.damaged.assign(row.repaired + row.notRepaired, "x.pak");
        EXPECT_EQ(fullFileCheckMessage(outcome, "en"), row.english);
        EXPECT_EQ(fullFileCheckMessage(outcome, "es"), row.english);
        EXPECT_EQ(fullFileCheckMessage(outcome, "pt"), row.portuguese);
    }
}

TEST(FullFileCheckRecordTest, NamesAtMostTwentyPathsLeftDamaged) {
    FullFileCheckOutcome outcome;
    outcome.releaseId = "r1";
    for (int i = 0; i < 22; ++i) {
        outcome.notRepaired.push_back("f" + std::to_string(i));
    }
    const std::string text = fullFileCheckRecordText(outcome, UtcTime{2026, 1, 2, 3, 4, 5});
    EXPECT_NE(text.find("\nnotRepairedFiles: 22\nresult: damaged files left\nnotRepaired: f0, f1, "),
              std::string::npos)
        << text;
    EXPECT_TRUE(text.ends_with(", f19 and 2 more\n")) << text;
}

} // namespace
} // namespace vev::launcher
