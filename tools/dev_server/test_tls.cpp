#include "test_tls.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "free_with.h"
#include "unique_fd.h"

namespace vev::tools {

namespace {

namespace fs = std::filesystem;

using launcher::FreeWith;
using PkeyPtr = std::unique_ptr<EVP_PKEY, FreeWith<&EVP_PKEY_free>>;
using X509Ptr = std::unique_ptr<X509, FreeWith<&X509_free>>;
using BioPtr = std::unique_ptr<BIO, FreeWith<&BIO_free_all>>;
using BignumPtr = std::unique_ptr<BIGNUM, FreeWith<&BN_free>>;
using ExtensionPtr = std::unique_ptr<X509_EXTENSION, FreeWith<&X509_EXTENSION_free>>;

// Ten years of 365 days, counted from now and not from the backdated start, so a certificate spans
// 3651 days in all.
constexpr long validitySeconds = 10L * 365 * 24 * 60 * 60;
// Tolerates a clock behind this machine's (a Wine prefix, a VM) when the files were just made.
constexpr long backdateSeconds = 24L * 60 * 60;

// Reports the oldest queued error, usually the root cause, and clears the rest so they cannot show
// up in a later, unrelated failure. With an empty queue the text stays "unknown error".
[[noreturn]] void failOpenSsl(const std::string& what) {
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    char reason[256] = "unknown error";
    if (code != 0) {
        ERR_error_string_n(code, reason, sizeof reason);
    }
    throw std::runtime_error("test TLS: " + what + ": " + reason);
}

PkeyPtr newKey() {
    PkeyPtr key(EVP_EC_gen("P-256"));
    if (!key) {
        failOpenSsl("cannot generate a P-256 key");
    }
    return key;
}

// The context gives OpenSSL both certificates, since the key identifier extensions are computed
// from them and not from the text in `value`. X509_add_ext() stores a copy, so the local extension
// is still freed here.
void addExtension(X509* certificate, X509* issuer, int nid, const char* value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    const ExtensionPtr extension(X509V3_EXT_conf_nid(nullptr, &context, nid, value));
    if (!extension || X509_add_ext(certificate, extension.get(), -1) != 1) {
        failOpenSsl(std::string("cannot add the extension ") + value);
    }
}

// A certificate for `key` named `commonName`; issued by `issuer` with `issuerKey`, or
// self-signed when `issuer` is null.
X509Ptr newCertificate(EVP_PKEY* key, const char* commonName, X509* issuer, EVP_PKEY* issuerKey) {
    X509Ptr certificate(X509_new());
    const BignumPtr serial(BN_new());
    if (!certificate || !serial || X509_set_version(certificate.get(), X509_VERSION_3) != 1 ||
        BN_rand(serial.get(), 127, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) != 1 ||
        !BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(certificate.get())) ||
        !X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -backdateSeconds) ||
        !X509_gmtime_adj(X509_getm_notAfter(certificate.get()), validitySeconds) ||
        X509_set_pubkey(certificate.get(), key) != 1) {
        failOpenSsl("cannot fill in a certificate");
    }
    X509_NAME* subject = X509_get_subject_name(certificate.get());
    if (X509_NAME_add_entry_by_txt(subject, "O", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>("VEV Launcher development"), -1, -1,
                                   0) != 1 ||
        X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0) != 1) {
        failOpenSsl("cannot name a certificate");
    }
    X509* signer = issuer != nullptr ? issuer : certificate.get();
    if (X509_set_issuer_name(certificate.get(), X509_get_subject_name(signer)) != 1) {
        failOpenSsl("cannot set the issuer of a certificate");
    }
    addExtension(certificate.get(), signer, NID_subject_key_identifier, "hash");
    addExtension(certificate.get(), signer, NID_authority_key_identifier, "keyid:always");
    if (issuer == nullptr) {
        addExtension(certificate.get(), signer, NID_basic_constraints, "critical,CA:TRUE,pathlen:0");
        addExtension(certificate.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        addExtension(certificate.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
        addExtension(certificate.get(), signer, NID_key_usage, "critical,digitalSignature");
        addExtension(certificate.get(), signer, NID_ext_key_usage, "serverAuth");
        addExtension(certificate.get(), signer, NID_subject_alt_name,
                     ("IP:127.0.0.1,DNS:localhost,DNS:" + std::string(proxyOnlyTestHost)).c_str());
    }
    if (X509_sign(certificate.get(), issuer != nullptr ? issuerKey : key, EVP_sha256()) <= 0) {
        failOpenSsl("cannot sign a certificate");
    }
    return certificate;
}

// Runs `write` against a memory BIO and returns what it produced; `write` must return 1 on
// success, as the PEM_write_bio functions do.
template <typename Write> std::string pemText(Write write) {
    const BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio || write(bio.get()) != 1) {
        failOpenSsl("cannot write PEM");
    }
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    // The data belongs to the BIO and has no terminating NUL, so it is copied by size before the
    // BIO is freed.
    return std::string(data, static_cast<std::size_t>(size));
}

std::string certificatePem(X509* certificate) {
    return pemText([&](BIO* bio) { return PEM_write_bio_X509(bio, certificate); });
}

// No cipher is given, so the key is stored unencrypted and only the file mode restricts who can
// read it.
std::string keyPem(EVP_PKEY* key) {
    return pemText(
        [&](BIO* bio) { return PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr); });
}

// Written under a temporary name and renamed, so a reader never finds half a PEM file.
void writeAtomically(const fs::path& file, const std::string& content, mode_t mode) {
    // Placed beside the target, for example ca.pem.tmp-4242, because rename() works only within
    // one file system. The process id keeps two servers starting together off each other's file.
    const fs::path temporary = file.string() + ".tmp-" + std::to_string(::getpid());
    ::unlink(temporary.c_str());
    // With O_EXCL the file is always newly created, so `mode` applies from the start; opening an
    // existing file would keep its old permissions.
    UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
    if (!fd) {
        throw std::runtime_error("test TLS: cannot create " + temporary.string() + ": " +
                                 std::strerror(errno));
    }
    std::size_t written = 0;
    while (written < content.size()) {
        const ssize_t result = ::write(fd.get(), content.data() + written, content.size() - written);
        if (result < 0 && errno == EINTR) {
            continue;
        }
        if (result <= 0) {
            // Saved first because unlink() may overwrite errno.
            const int error = errno;
            ::unlink(temporary.c_str());
            throw std::runtime_error("test TLS: cannot write " + temporary.string() + ": " +
                                     std::strerror(error));
        }
        written += static_cast<std::size_t>(result);
    }
    fd.reset();
    if (::rename(temporary.c_str(), file.c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        throw std::runtime_error("test TLS: cannot create " + file.string() + ": " + std::strerror(error));
    }
}

BioPtr openForReading(const fs::path& file) {
    BioPtr bio(BIO_new_file(file.c_str(), "r"));
    if (!bio) {
        failOpenSsl("cannot open " + file.string());
    }
    return bio;
}

X509Ptr readCertificate(const fs::path& file) {
    const BioPtr bio = openForReading(file);
    X509Ptr certificate(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
    if (!certificate) {
        failOpenSsl("cannot read the certificate " + file.string());
    }
    return certificate;
}

// Takes an unencrypted key, the form keyPem() writes.
PkeyPtr readKey(const fs::path& file) {
    const BioPtr bio = openForReading(file);
    PkeyPtr key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
    if (!key) {
        failOpenSsl("cannot read the key " + file.string());
    }
    return key;
}

// A file that cannot be examined counts as absent, since the error is dropped.
bool isPresent(const fs::path& file) {
    std::error_code error;
    return fs::exists(file, error);
}

// A server certificate issued before it carried every name is issued again.
bool namesEveryHost(const fs::path& file) {
    try {
        const X509Ptr certificate = readCertificate(file);
        const std::string host(proxyOnlyTestHost);
        return X509_check_host(certificate.get(), host.c_str(), host.size(), 0, nullptr) == 1;
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace

TestTlsFiles ensureTestTlsFiles(const fs::path& directory) {
    fs::create_directories(directory);
    const TestTlsFiles files{directory / "ca.pem", directory / "ca.key.pem", directory / "server.pem",
                             directory / "server.key.pem"};
    const bool haveCaCert = isPresent(files.caCert);
    const bool haveCaKey = isPresent(files.caKey);
    if (haveCaCert && isPresent(files.serverCert) && isPresent(files.serverKey) &&
        namesEveryHost(files.serverCert)) {
        return files;
    }
    if (haveCaCert != haveCaKey) {
        throw std::runtime_error("test TLS: " + (haveCaCert ? files.caCert : files.caKey).string() +
                                 " is there but " + (haveCaCert ? files.caKey : files.caCert).string() +
                                 " is not; remove it to make a new test CA");
    }

    X509Ptr caCert;
    PkeyPtr caKey;
    if (haveCaCert) {
        caCert = readCertificate(files.caCert);
        caKey = readKey(files.caKey);
        if (X509_check_private_key(caCert.get(), caKey.get()) != 1) {
            failOpenSsl(files.caKey.string() + " is not the key of " + files.caCert.string());
        }
    } else {
        caKey = newKey();
        caCert = newCertificate(caKey.get(), "VEV Development Test CA", nullptr, nullptr);
        writeAtomically(files.caKey, keyPem(caKey.get()), 0600);
        writeAtomically(files.caCert, certificatePem(caCert.get()), 0644);
    }
    const PkeyPtr serverKey = newKey();
    const X509Ptr serverCert = newCertificate(serverKey.get(), "localhost", caCert.get(), caKey.get());
    writeAtomically(files.serverKey, keyPem(serverKey.get()), 0600);
    writeAtomically(files.serverCert, certificatePem(serverCert.get()), 0644);
    return files;
}

} // namespace vev::tools
