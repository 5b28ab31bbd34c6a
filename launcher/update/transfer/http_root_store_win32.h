#pragma once

#include <windows.h>

#include <wincrypt.h>

// The crypt32 functions through which httplib reads the Windows root store (see http_library.h),
// each calling the function of crypt32.dll loaded from System32 on first use. When crypt32 or the
// function cannot be loaded they fail as the real ones do (null, FALSE) with GetLastError set:
// httplib then trusts no system root, and an HTTPS server only verifies through a CA bundle.
namespace vev::launcher::root_store {

HCERTSTORE WINAPI openSystemStore(HCRYPTPROV_LEGACY provider, LPCWSTR storeName);
PCCERT_CONTEXT WINAPI enumCertificates(HCERTSTORE store, PCCERT_CONTEXT previous);
BOOL WINAPI freeCertificateContext(PCCERT_CONTEXT context);
BOOL WINAPI closeStore(HCERTSTORE store, DWORD flags);

} // namespace vev::launcher::root_store
