#include "update/transfer/http_root_store_win32.h"

#include "system_library.h"

namespace vev::launcher::root_store {

namespace {

// decltype only names the real function's type: it adds nothing to the import table.
template <typename Function> Function crypt32Function(const char* name) noexcept {
    return systemFunction<Function>(L"crypt32.dll", name);
}

} // namespace

HCERTSTORE WINAPI openSystemStore(HCRYPTPROV_LEGACY provider, LPCWSTR storeName) {
    static const auto function = crypt32Function<decltype(&CertOpenSystemStoreW)>("CertOpenSystemStoreW");
    return function != nullptr ? function(provider, storeName) : nullptr;
}

PCCERT_CONTEXT WINAPI enumCertificates(HCERTSTORE store, PCCERT_CONTEXT previous) {
    static const auto function =
        crypt32Function<decltype(&CertEnumCertificatesInStore)>("CertEnumCertificatesInStore");
    return function != nullptr ? function(store, previous) : nullptr;
}

BOOL WINAPI freeCertificateContext(PCCERT_CONTEXT context) {
    static const auto function =
        crypt32Function<decltype(&CertFreeCertificateContext)>("CertFreeCertificateContext");
    return function != nullptr ? function(context) : FALSE;
}

BOOL WINAPI closeStore(HCERTSTORE store, DWORD flags) {
    static const auto function = crypt32Function<decltype(&CertCloseStore)>("CertCloseStore");
    return function != nullptr ? function(store, flags) : FALSE;
}

} // namespace vev::launcher::root_store
