#pragma once

#include <windows.h>

namespace vev::launcher {

// Players start the launcher from their download folder, where anything may lie beside it. From
// this call on, DLLs are looked up in System32 only: never in the executable's folder nor in the
// current directory. It must run before any DLL outside the import table is loaded.
void restrictDllSearchToSystem32() noexcept;

// The import table holds only DLLs that Windows takes from its known list. Any other system DLL
// (shell32 among them: under Wine its dependencies are otherwise looked up beside the executable)
// is loaded at run time from System32, it and its dependencies. Returns null when the DLL or the
// function is missing; GetLastError tells why.
FARPROC systemProcedure(const wchar_t* library, const char* procedure) noexcept;

template <typename Function> Function systemFunction(const wchar_t* library, const char* procedure) noexcept {
    // Through void(*)(): the one function pointer type a cast to any other is defined from.
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(systemProcedure(library, procedure)));
}

} // namespace vev::launcher
