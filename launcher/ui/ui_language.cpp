#include "ui/ui_language.h"

#include <array>

#include "build_config.h"

namespace vev::launcher {

namespace {

// Both views refer to string literals, so the texts returned from the table never dangle.
struct UiTextEntry {
    std::string_view portuguese;
    std::string_view english;
};

// Indexed by id; every entry has its Portuguese and its English text.
constexpr std::array<UiTextEntry, 34> uiTexts = {{
    {"Preparando atualização...", "Preparing update..."},
    {"Inicializando launcher", "Initializing launcher"},
    {"VEV Launcher - Atualizando", "VEV Launcher - Updating"},
    {"Conectando ao servidor", "Connecting to server"},
    {"Verificando atualização", "Checking for updates"},
    {"Atualização localizada", "Update found"},
    {"Preparando atualização", "Preparing update"},
    {"Baixando atualização", "Downloading update"},
    {"Download concluído", "Download complete"},
    {"Arquivos verificados", "Files verified"},
    {"Extraindo arquivos", "Extracting files"},
    {"Preparando arquivos", "Preparing files"},
    {"Verificando instalação", "Checking installation"},
    {"Conferindo arquivos", "Checking files"},
    {"Aplicando atualização", "Applying update"},
    {"Instalando arquivos", "Installing files"},
    {"Finalizando instalação", "Finishing installation"},
    {"Conferindo instalação", "Checking installation"},
    {"Atualização pronta", "Update ready"},
    {"Instalação finalizada com sucesso", "Installation completed successfully"},
    {"Preparando inicialização", "Preparing startup"},
    {"Verificando instalação", "Checking installation"},
    {"Conferindo arquivos", "Checking files"},
    {"Concluído", "Completed"},
    {"Iniciando jogo", "Starting game"},
    {"Atualização necessária", "Update required"},
    {"Instalando atualização", "Installing update"},
    {"Sem atualização no momento", "No update available right now"},
    {"Iniciando jogo", "Starting game"},
    {"Cliente já instalado", "Client already installed"},
    {"Abrindo launcher instalado", "Opening installed launcher"},
    {"Aguardando launcher ativo", "Waiting for active launcher"},
    {"Outra inicialização está finalizando uma verificação segura.",
     "Another startup is finishing a secure check."},
    {"Verificando arquivos", "Verifying files"},
}};

// LOCALE_NAME_MAX_LENGTH: a locale name is never longer.
constexpr std::size_t maxLocaleNameLength = 85;

} // namespace

// Copies letters until the first other character, so "PT-br" stops at the hyphen and gives "pt". A
// zero character ends the scan too, which lets a caller pass a whole zero-filled buffer; the
// length cap bounds the work for other input.
std::string languageFromLocaleName(std::wstring_view localeName) {
    std::string language;
    for (std::size_t i = 0; i < localeName.size() && i < maxLocaleNameLength; ++i) {
        const wchar_t c = localeName[i];
        if (c >= L'a' && c <= L'z') {
            language += static_cast<char>(c);
        } else if (c >= L'A' && c <= L'Z') {
            language += static_cast<char>(c - L'A' + L'a');
        } else {
            break;
        }
    }
    return language;
}

std::string languageFromUiLanguageId(std::uint16_t languageId) {
    constexpr std::uint16_t portuguese = 0x16; // LANG_PORTUGUESE
    return (languageId & 0x3FF) == portuguese ? "pt" : "en";
}

std::string_view uiTextFor(std::int32_t id, std::string_view language) {
    // The sign is tested before the cast to an unsigned index; with 33 entries, ids 0 to 32 pass.
    if (id < 0 || static_cast<std::size_t>(id) >= uiTexts.size()) {
        return {};
    }
    const UiTextEntry& entry = uiTexts[static_cast<std::size_t>(id)];
    // The match is exact: "PT" or "pt-BR" would select English, so the language must already be in
    // the short lower-case form languageFromLocaleName produces.
    return language == "pt" ? entry.portuguese : entry.english;
}

std::string_view uiText(UiTextId id) {
    // The enumerator's value is the table index, so the order of uiTexts and the values of
    // UiTextId must change together.
    return uiText(static_cast<std::int32_t>(id));
}

std::string_view uiText(std::int32_t id) {
    return uiTextFor(id, detectUiLanguage());
}

#ifndef _WIN32
const std::string& detectUiLanguage() {
    // Built on the first call and kept for the process, so the returned reference stays valid.
    static const std::string language(BuildConfig::defaultUiLanguage);
    return language;
}
#endif

} // namespace vev::launcher
