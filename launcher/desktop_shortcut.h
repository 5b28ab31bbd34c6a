#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <windows.h>

#include <shobjidl.h>

#include "launcher_paths.h"
#include "source_binding.h"

namespace vev::launcher {

class Logger;

// The one Windows application identity of the launcher's process and of its desktop shortcut, so
// that the taskbar groups the windows under the shortcut: appUserModelId, and for a partner's
// launcher appUserModelId + ".Partner." + the slug.
std::wstring applicationUserModelId(const std::optional<SourceBinding>& binding);

// Gives the running process that identity. Must run before the first window is created. Never
// throws: a failure leaves one WARN line and the process keeps its default identity.
void setProcessAppUserModelId(const std::optional<SourceBinding>& binding, Logger& log);

// Writes the desktop shortcut to the installed launcher again, on every call. Without a binding
// it is "DUR Oziradu Zuvu.lnk"; with one, the generic shortcut is removed and
// "DUR Oziradu Zuvu - <partner>.lnk" passes the binding on as options, so the partner's players
// keep it when they start from the desktop. Never throws: a failure leaves a WARN line.
void ensureDesktopShortcut(const LauncherPaths& paths, const std::optional<SourceBinding>& binding,
                           Logger& log);

// The same on a given Desktop folder instead of the user's.
void ensureDesktopShortcut(const LauncherPaths& paths, const std::optional<SourceBinding>& binding,
                           const std::filesystem::path& desktop, Logger& log);

// The current user's Desktop folder. Throws std::runtime_error "could not resolve Desktop path".
std::filesystem::path desktopDirectory();

// "brenmor" reads "Brenmor", "north-star_games" reads "North Star Games": '-' and '_' become
// spaces, each word starts upper-case, white space at both ends goes. A slug that leaves nothing
// is shown unchanged.
std::string partnerDisplayName(std::string_view slug);

// Writes a shell link at shortcut to target, with the icon of target, arguments quoted for the
// Windows command-line splitter and the identity as its AppUserModelID. Works on a thread of
// either COM apartment. Throws std::runtime_error "could not initialize COM for shortcut
// creation", "could not create shell link instance", "could not save desktop shortcut" or one of
// setShortcutAppUserModelId's errors.
void createShellShortcut(const std::filesystem::path& shortcut, const std::filesystem::path& target,
                         const std::filesystem::path& workingDirectory,
                         const std::vector<std::wstring>& arguments, const std::wstring& description,
                         const std::wstring& identity);

// Sets PKEY_AppUserModel_ID (VT_LPWSTR) on the link; does nothing for a null link or an empty
// identity. Throws std::runtime_error "could not open shortcut property store", "could not
// allocate shortcut AppUserModelID value" or "could not set shortcut AppUserModelID".
void setShortcutAppUserModelId(IShellLinkW* link, std::wstring_view identity);

} // namespace vev::launcher
