/*
 * Gives Win32 tests their system helpers: environment variables, file contents, window text,
 * geometry and pixels, and folder links. The environment helpers work as a pair, since the scoped
 * setter saves the old value through the reader and puts it back on destruction. The pixel check
 * polls, because painting happens on another thread. Folder links are tried first as a junction
 * written straight to the file system, then as a symbolic link, with the folder's attributes
 * deciding whether either worked.
 */
#include "win32_test_support.h"

#include <algorithm>
#include <fstream>
#include <ios>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include <winioctl.h>

namespace vev::launcher::testing {

// Asks for the size first, then copies. For the value "abc" the first call returns 4, counting the
// null, and the second returns 3, so the resize cuts the null off.
std::optional<std::wstring> environmentVariable(const std::wstring& name) {
    const DWORD needed = GetEnvironmentVariableW(name.c_str(), nullptr, 0);
    if (needed == 0) {
        if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) {
            return std::nullopt;
        }
        return std::wstring();
    }
    std::wstring value(needed, L'\0');
    const DWORD length = GetEnvironmentVariableW(name.c_str(), value.data(), needed);
    value.resize(length);
    return value;
}

// name_ must stay declared before previous_: members are initialised in that order, and previous_
// reads the variable through name_ because name has been moved from by then.
ScopedEnvironmentVariable::ScopedEnvironmentVariable(std::wstring name, std::optional<std::wstring> value)
    : name_(std::move(name)), previous_(environmentVariable(name_)) {
    // A null value removes the variable, which is how nullopt unsets it here and how the
    // destructor restores one that did not exist.
    SetEnvironmentVariableW(name_.c_str(), value ? value->c_str() : nullptr);
}

ScopedEnvironmentVariable::~ScopedEnvironmentVariable() {
    SetEnvironmentVariableW(name_.c_str(), previous_ ? previous_->c_str() : nullptr);
}

// Binary mode keeps line endings as they are on disk. A file that cannot be opened gives an empty
// string, not an error.
std::string readWholeFile(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream content;
    content << file.rdbuf();
    return content.str();
}

std::wstring windowText(HWND window) {
    std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
    return text;
}

RECT clientRect(HWND control) {
    RECT rect{};
    GetWindowRect(control, &rect);
    // The rectangle is mapped from the screen (the null window) as two points, its top left and
    // bottom right corners.
    MapWindowPoints(nullptr, GetParent(control), reinterpret_cast<POINT*>(&rect), 2);
    return rect;
}

::testing::AssertionResult paintedIn(HWND window, int x, int y, COLORREF colour) {
    COLORREF seen = CLR_INVALID;
    const bool painted = waitUntil([&] {
        const HDC context = GetDC(window);
        seen = GetPixel(context, x, y);
        ReleaseDC(window, context);
        return seen == colour;
    });
    if (painted) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure()
           << "pixel (" << x << ", " << y << ") is " << std::hex << seen << ", not " << colour;
}

} // namespace vev::launcher::testing

namespace vev::launcher::testing {

namespace {

// The mount-point form of a reparse buffer (what a junction holds), as ntifs.h lays it out.
struct MountPointReparseBuffer {
    // Tag, length and reserved word form an 8-byte header that reparseDataLength does not count.
    // Name offsets and lengths are in bytes, with offsets taken from the start of pathBuffer.
    DWORD reparseTag;
    WORD reparseDataLength;
    WORD reserved;
    WORD substituteNameOffset;
    WORD substituteNameLength;
    WORD printNameOffset;
    WORD printNameLength;
    WCHAR pathBuffer[1024];
};

bool isReparsePoint(const std::filesystem::path& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    // INVALID_FILE_ATTRIBUTES has all bits set, so without the first test a missing path would
    // pass as a reparse point.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

bool setJunction(const std::filesystem::path& link, const std::filesystem::path& target) {
    const std::wstring substitute = L"\\??\\" + std::filesystem::absolute(target).wstring();
    if (substitute.size() + 2 > std::size(MountPointReparseBuffer{}.pathBuffer)) {
        return false;
    }
    // Fails when link already exists, so an existing folder is neither converted nor removed
    // below.
    if (CreateDirectoryW(link.c_str(), nullptr) == FALSE) {
        return false;
    }
    MountPointReparseBuffer buffer{};
    buffer.reparseTag = IO_REPARSE_TAG_MOUNT_POINT;
    // Lengths leave out the nulls. A substitute name of 10 characters gives length 20, print name
    // offset 22 and data length 8 + 20 + 4 = 32, so 40 bytes are sent.
    buffer.substituteNameLength = static_cast<WORD>(substitute.size() * sizeof(WCHAR));
    buffer.printNameOffset = static_cast<WORD>(buffer.substituteNameLength + sizeof(WCHAR));
    std::copy(substitute.begin(), substitute.end(), buffer.pathBuffer);
    // Four name fields, the substitute name with its null, and an empty print name with its null.
    buffer.reparseDataLength = static_cast<WORD>(8 + buffer.substituteNameLength + 2 * sizeof(WCHAR));
    bool made = false;
    {
        // Backup semantics are required to open a folder at all. The handle shares nothing, so it
        // must be closed before the folder can be removed.
        const HANDLE handle = CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                          FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (handle != INVALID_HANDLE_VALUE) {
            DWORD returned = 0;
            made = DeviceIoControl(handle, FSCTL_SET_REPARSE_POINT, &buffer, 8 + buffer.reparseDataLength,
                                   nullptr, 0, &returned, nullptr) != FALSE;
            CloseHandle(handle);
        }
    }
    if (!made) {
        // Frees the name again for the symbolic link that makeDirectoryJunction tries next.
        RemoveDirectoryW(link.c_str());
    }
    return made;
}

} // namespace

bool makeDirectoryJunction(const std::filesystem::path& link, const std::filesystem::path& target) {
    if (setJunction(link, target) && isReparsePoint(link)) {
        return true;
    }
    constexpr DWORD allowUnprivileged = 0x2; // SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE
    CreateSymbolicLinkW(link.c_str(), std::filesystem::absolute(target).c_str(),
                        SYMBOLIC_LINK_FLAG_DIRECTORY | allowUnprivileged);
    return isReparsePoint(link);
}

} // namespace vev::launcher::testing
