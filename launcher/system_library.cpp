#include "system_library.h"

namespace vev::launcher {

void restrictDllSearchToSystem32() noexcept {
    if (!SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32)) {
        // Without the call (an unpatched old Windows) at least take the current directory out.
        SetDllDirectoryW(L"");
    }
}

FARPROC systemProcedure(const wchar_t* library, const char* procedure) noexcept {
    // The module stays loaded for the life of the process, like an imported one; loading it again
    // only takes a reference, so there is nothing to cache.
    const HMODULE module = LoadLibraryExW(library, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (module == nullptr) {
        return nullptr;
    }
    return GetProcAddress(module, procedure);
}

} // namespace vev::launcher
