#include <set>
#include <string>

#include <gtest/gtest.h>

#include "ui/ui_language.h"

namespace vev::launcher {
namespace {

TEST(UiLanguageTest, LanguageOfLocaleName) {
    const std::pair<std::wstring, std::string> cases[] = {
        {L"pt-BR", "pt"},      {L"pt-PT", "pt"},
        {L"en-US", "en"},      {L"es-ES", "es"},
        {L"PT_br", "pt"},      {L"de", "de"},
        {L"zh-Hans-CN", "zh"}, {L"x1y", "x"},
        {L"-BR", ""},          {L"", ""},
        {L"1pt", ""},          {std::wstring(L"pt\0xx", 5), "pt"},
        {L"\u00E7a-BR", ""},   {std::wstring(100, L'a'), std::string(85, 'a')},
    };
    for (const auto& [name, language] : cases) {
        EXPECT_EQ(languageFromLocaleName(name), language);
    }
}

TEST(UiLanguageTest, DisplayLanguageDecidesOnlyPortugueseOrEnglish) {
    EXPECT_EQ(languageFromUiLanguageId(0x0416), "pt"); // Portuguese (Brazil)
    EXPECT_EQ(languageFromUiLanguageId(0x0816), "pt"); // Portuguese (Portugal)
    EXPECT_EQ(languageFromUiLanguageId(0x0016), "pt");
    EXPECT_EQ(languageFromUiLanguageId(0x0409), "en");
    EXPECT_EQ(languageFromUiLanguageId(0x0C0A), "en"); // Spanish gets English texts
    EXPECT_EQ(languageFromUiLanguageId(0x0417), "en"); // sublanguage bits do not make Portuguese
}

TEST(UiLanguageTest, TextsByIdAndLanguage) {
    EXPECT_EQ(uiTextFor(23, "pt"), "Conclu\xC3\xAD"
                                   "do");
    EXPECT_EQ(uiTextFor(23, "en"), "Completed");
    EXPECT_EQ(uiTextFor(23, "es"), "Completed");
    EXPECT_EQ(uiTextFor(2, "pt"), "VEV Launcher - Atualizando");
    EXPECT_EQ(uiTextFor(32, "en"), "Another startup is finishing a secure check.");
    EXPECT_EQ(
        uiTextFor(32, "pt"),
        "Outra inicializa\xC3\xA7\xC3\xA3o est\xC3\xA1 finalizando uma verifica\xC3\xA7\xC3\xA3o segura.");
    // Same English wording, different Portuguese texts: ids, not wordings, name the texts.
    EXPECT_EQ(uiTextFor(12, "en"), uiTextFor(17, "en"));
    EXPECT_EQ(uiTextFor(12, "pt"), "Verificando instala\xC3\xA7\xC3\xA3o");
    EXPECT_EQ(uiTextFor(17, "pt"), "Conferindo instala\xC3\xA7\xC3\xA3o");
    EXPECT_EQ(uiTextFor(-1, "en"), "");
    EXPECT_EQ(uiTextFor(33, "en"), "Verifying files");
    EXPECT_EQ(uiTextFor(33, "pt"), "Verificando arquivos");
    EXPECT_EQ(uiTextFor(34, "pt"), "");
}

TEST(UiLanguageTest, EveryIdHasBothTexts) {
    std::set<std::string_view> portuguese;
    for (std::int32_t id = 0; id <= 33; ++id) {
        EXPECT_FALSE(uiTextFor(id, "pt").empty()) << id;
        EXPECT_FALSE(uiTextFor(id, "en").empty()) << id;
    }
    // English wordings shared by 12/17/21, 13/22 and 24/28: 34 ids, 30 distinct English texts.
    std::set<std::string_view> english;
    for (std::int32_t id = 0; id <= 33; ++id) {
        english.insert(uiTextFor(id, "en"));
    }
    EXPECT_EQ(english.size(), 30u);
}

} // namespace
} // namespace vev::launcher
