#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace vev::launcher {

// The spelling of an absolute Windows path that the system's file calls take at any length:
// "C:\a\b" becomes "\\?\C:\a\b" and "\\server\share\a" becomes "\\?\UNC\server\share\a". Without
// it a call fails past 260 characters (MAX_PATH) on every Windows whose long-path policy is off,
// which a player's user name, the app folder, the staging or holding folder and a deep asset path
// can reach together. The prefix turns off the system's own clean-up of the text, so it is done
// here as Windows does it: both separators, "." and ".." taken lexically, and the dots and spaces
// at the end of a component dropped. A relative or drive-relative path, and one that already has
// a device prefix, is returned as it is. Pure text: it touches no disk and never throws on text.
std::wstring extendedLengthPath(std::wstring_view path);
// The same for a path of the Windows build (whose native text is UTF-16).
std::wstring extendedLengthPath(const std::filesystem::path& path);

} // namespace vev::launcher
