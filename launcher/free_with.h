#pragma once

namespace vev::launcher {

// The deleter of a unique_ptr whose object must go back through its own C library's free
// function: memory a Windows call allocated (LocalFree, CoTaskMemFree), a GDI object
// (DeleteObject), an OpenSSL object (EVP_PKEY_free, BIO_free_all, ...). Free of <windows.h>, so
// the launcher's portable code and the vendor tools own their OpenSSL objects with it too.
template <auto Free> struct FreeWith {
    template <typename T> void operator()(T* pointer) const noexcept {
        if (pointer != nullptr) {
            Free(pointer);
        }
    }
};

} // namespace vev::launcher
