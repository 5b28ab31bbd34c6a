#include "desktop_shortcut.h"

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <system_error>
#include <utility>

#include <knownfolders.h>
#include <objbase.h>
#include <propkey.h>
#include <propsys.h>
#include <shlobj.h>

#include "build_config.h"
#include "client/process_start.h"
#include "log/logger.h"
#include "system_library.h"
#include "ui/text_utils.h"
#include "win32_handles.h"

namespace vev::launcher {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view shortcutDescription = "DUR Oziradu Zuvu";
constexpr std::string_view partnerShortcutPrefix = "DUR Oziradu Zuvu - ";
constexpr std::string_view partnerIdentityInfix = ".Partner.";

// Owns one reference to a COM interface.
template <typename Interface> class ComPointer {
public:
    ComPointer() = default;
    ComPointer(const ComPointer&) = delete;
    ComPointer& operator=(const ComPointer&) = delete;
    ~ComPointer() {
        if (pointer_ != nullptr) {
            pointer_->Release();
        }
    }

    Interface* get() const { return pointer_; }
    Interface* operator->() const { return pointer_; }
    explicit operator bool() const { return pointer_ != nullptr; }
    // The out-parameter of CoCreateInstance and QueryInterface.
    void** put() { return reinterpret_cast<void**>(&pointer_); }

private:
    Interface* pointer_ = nullptr;
};

// COM for the calling thread, for the life of the object. The launcher's own threads are not in
// any apartment and get a single-threaded one, which the shell link prefers; a thread that some
// other code already put into the multithreaded apartment cannot change and joins that one
// instead (the shell link is then reached through COM's host apartment). Only an initialisation
// that succeeded is undone, so the thread's own COM state stays as it was.
class ComApartment {
public:
    ComApartment() {
        result_ = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        if (result_ == RPC_E_CHANGED_MODE) {
            result_ = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        }
    }
    ComApartment(const ComApartment&) = delete;
    ComApartment& operator=(const ComApartment&) = delete;
    ~ComApartment() {
        if (initialized()) {
            CoUninitialize();
        }
    }

    bool initialized() const { return SUCCEEDED(result_); }

private:
    HRESULT result_ = E_FAIL;
};

std::wstring joinedArguments(const std::vector<std::wstring>& arguments) {
    // The shell hands the text to the launcher's command line as it stands: each argument must
    // come back from the Windows splitter exactly as it went in.
    std::wstring joined;
    for (const std::wstring& argument : arguments) {
        // quoteArgument never gives the empty text, so a non-empty result means one came before.
        if (!joined.empty()) {
            joined.push_back(L' ');
        }
        joined += quoteArgument(argument);
    }
    return joined;
}

std::string displayPath(const fs::path& path) {
    return toUtf8(path.generic_wstring());
}

template <typename DesktopFolder>
void writeDesktopShortcut(const LauncherPaths& paths, const std::optional<SourceBinding>& binding,
                          DesktopFolder&& desktopFolder, Logger& log) {
    // A launcher started from elsewhere whose copy into launcherDir failed must not point the
    // player's desktop at nothing, nor take the shortcut that still works away.
    if (!fs::exists(paths.launcherExe)) {
        throw std::runtime_error("could not create desktop shortcut because target executable is missing");
    }
    const fs::path desktop = desktopFolder();
    const fs::path generic = desktop / utf8Path(BuildConfig::desktopShortcutFileName);

    if (!binding) {
        createShellShortcut(generic, paths.launcherExe, paths.launcherDir, {}, toUtf16(shortcutDescription),
                            applicationUserModelId(std::nullopt));
        log.info("updated desktop shortcut at " + displayPath(generic));
        return;
    }

    // The generic shortcut would start the launcher without the binding: the partner's players
    // must find only the one that passes it on.
    std::error_code error;
    if (fs::remove(generic, error)) {
        log.info("removed global desktop shortcut at " + displayPath(generic));
    } else if (error) {
        log.warn("could not remove global desktop shortcut at " + displayPath(generic) + ": " +
                 error.message());
    }

    const std::string name =
        std::string(partnerShortcutPrefix) + partnerDisplayName(binding->lockedPartnerSlug);
    const fs::path partner = desktop / utf8Path(name + ".lnk");
    createShellShortcut(partner, paths.launcherExe, paths.launcherDir, sourceBindingArguments(*binding),
                        toUtf16(name), applicationUserModelId(binding));
    log.info("updated partner desktop shortcut at " + displayPath(partner));
}

template <typename DesktopFolder>
void ensureDesktopShortcutOn(const LauncherPaths& paths, const std::optional<SourceBinding>& binding,
                             DesktopFolder&& desktopFolder, Logger& log) {
    try {
        writeDesktopShortcut(paths, binding, std::forward<DesktopFolder>(desktopFolder), log);
    } catch (const std::exception& failure) {
        log.warn(std::string("could not ensure desktop shortcut: ") + failure.what());
    }
}

} // namespace

std::wstring applicationUserModelId(const std::optional<SourceBinding>& binding) {
    std::string identity(BuildConfig::appUserModelId);
    if (binding) {
        identity += partnerIdentityInfix;
        identity += binding->lockedPartnerSlug;
    }
    return toUtf16(identity);
}

void setProcessAppUserModelId(const std::optional<SourceBinding>& binding, Logger& log) {
    const auto setIdentity = systemFunction<decltype(&SetCurrentProcessExplicitAppUserModelID)>(
        L"shell32.dll", "SetCurrentProcessExplicitAppUserModelID");
    const std::wstring identity = applicationUserModelId(binding);
    if (setIdentity == nullptr || FAILED(setIdentity(identity.c_str()))) {
        log.warn("could not set launcher AppUserModelID");
    }
}

void ensureDesktopShortcut(const LauncherPaths& paths, const std::optional<SourceBinding>& binding,
                           Logger& log) {
    const auto userDesktop = [] { return desktopDirectory(); };
    ensureDesktopShortcutOn(paths, binding, userDesktop, log);
}

void ensureDesktopShortcut(const LauncherPaths& paths, const std::optional<SourceBinding>& binding,
                           const fs::path& desktop, Logger& log) {
    const auto givenDesktop = [&desktop] { return desktop; };
    ensureDesktopShortcutOn(paths, binding, givenDesktop, log);
}

fs::path desktopDirectory() {
    const auto getKnownFolderPath =
        systemFunction<decltype(&SHGetKnownFolderPath)>(L"shell32.dll", "SHGetKnownFolderPath");
    if (getKnownFolderPath == nullptr) {
        throw std::runtime_error("could not resolve Desktop path");
    }
    wchar_t* folder = nullptr;
    const HRESULT result = getKnownFolderPath(FOLDERID_Desktop, 0, nullptr, &folder);
    const UniqueWindowsMemory<wchar_t, CoTaskMemFree> owned(folder);
    if (FAILED(result) || folder == nullptr) {
        throw std::runtime_error("could not resolve Desktop path");
    }
    return fs::path(folder);
}

std::string partnerDisplayName(std::string_view slug) {
    std::string name;
    name.reserve(slug.size());
    bool wordStart = true;
    for (const char byte : slug) {
        if (byte == '-' || byte == '_') {
            name.push_back(' ');
            wordStart = true;
            continue;
        }
        name.push_back(wordStart && byte >= 'a' && byte <= 'z' ? static_cast<char>(byte - 'a' + 'A') : byte);
        wordStart = false;
    }
    const std::string_view kept = trimmed(name);
    if (kept.empty()) {
        return std::string(slug);
    }
    return std::string(kept);
}

void createShellShortcut(const fs::path& shortcut, const fs::path& target, const fs::path& workingDirectory,
                         const std::vector<std::wstring>& arguments, const std::wstring& description,
                         const std::wstring& identity) {
    // Declared first: every interface below is released before COM is left.
    const ComApartment apartment;
    if (!apartment.initialized()) {
        throw std::runtime_error("could not initialize COM for shortcut creation");
    }
    ComPointer<IShellLinkW> link;
    if (FAILED(
            CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW, link.put())) ||
        !link) {
        throw std::runtime_error("could not create shell link instance");
    }
    // These only fill the object in memory; what matters is whether the file is written below.
    link->SetPath(target.c_str());
    link->SetWorkingDirectory(workingDirectory.c_str());
    link->SetIconLocation(target.c_str(), 0);
    link->SetDescription(description.c_str());
    link->SetArguments(joinedArguments(arguments).c_str());
    setShortcutAppUserModelId(link.get(), identity);

    ComPointer<IPersistFile> file;
    HRESULT result = link->QueryInterface(IID_IPersistFile, file.put());
    if (SUCCEEDED(result) && file) {
        result = file->Save(shortcut.c_str(), TRUE);
    } else if (SUCCEEDED(result)) {
        result = E_NOINTERFACE;
    }
    if (FAILED(result)) {
        throw std::runtime_error("could not save desktop shortcut");
    }
}

void setShortcutAppUserModelId(IShellLinkW* link, std::wstring_view identity) {
    if (link == nullptr || identity.empty()) {
        return;
    }
    ComPointer<IPropertyStore> store;
    if (FAILED(link->QueryInterface(IID_IPropertyStore, store.put())) || !store) {
        throw std::runtime_error("could not open shortcut property store");
    }
    // A VT_LPWSTR value owns its text in COM task memory, which PropVariantClear gives back.
    auto* text = static_cast<wchar_t*>(CoTaskMemAlloc((identity.size() + 1) * sizeof(wchar_t)));
    if (text == nullptr) {
        throw std::runtime_error("could not allocate shortcut AppUserModelID value");
    }
    std::copy(identity.begin(), identity.end(), text);
    text[identity.size()] = L'\0';
    PROPVARIANT value{};
    value.vt = VT_LPWSTR;
    value.pwszVal = text;
    HRESULT result = store->SetValue(PKEY_AppUserModel_ID, value);
    if (SUCCEEDED(result)) {
        result = store->Commit();
    }
    PropVariantClear(&value);
    if (FAILED(result)) {
        throw std::runtime_error("could not set shortcut AppUserModelID");
    }
}

} // namespace vev::launcher
