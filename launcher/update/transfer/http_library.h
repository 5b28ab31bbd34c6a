#pragma once

// The one way launcher code includes httplib.h.
//
// On Windows, httplib trusts the system root store when no CA file is set, through four crypt32
// functions. Imported, they would make crypt32.dll part of the import table, and crypt32 is not a
// known DLL: a copy planted beside the launcher in a download folder would be loaded before any
// of our code runs. Here the four names are redirected to wrappers that load crypt32 from System32
// at run time, after the launcher has restricted the DLL search.
//
// Its name lookups and socket closes go through the launcher as well: a lookup that the player's
// cancel or a transfer's limit can give up (host_lookup.h), and a socket that leaves its
// interrupt's list as it is closed, before its handle value can name another file
// (http_socket_list.h).

#ifdef _WIN32
// Declare the real functions before the names are redirected; httplib's own includes of them are
// then repeats that change nothing.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <windows.h>

#include <wincrypt.h>

#include "update/transfer/host_lookup.h"
#include "update/transfer/http_root_store_win32.h"
#include "update/transfer/http_socket_list.h"

#define getaddrinfo ::vev::launcher::lookUpHost
#define closesocket ::vev::launcher::closeListedSocket
#define CertOpenSystemStoreW ::vev::launcher::root_store::openSystemStore
#define CertEnumCertificatesInStore ::vev::launcher::root_store::enumCertificates
#define CertFreeCertificateContext ::vev::launcher::root_store::freeCertificateContext
#define CertCloseStore ::vev::launcher::root_store::closeStore
#endif

#include <httplib.h>

#ifdef _WIN32
#undef getaddrinfo
#undef closesocket
#undef CertOpenSystemStoreW
#undef CertEnumCertificatesInStore
#undef CertFreeCertificateContext
#undef CertCloseStore
#endif
