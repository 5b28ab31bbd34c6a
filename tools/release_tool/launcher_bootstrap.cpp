#include "launcher_bootstrap.h"

#include <algorithm>
#include <memory>
#include <system_error>

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "build_config.h"
#include "pe_sections.h"
#include "source_binding.h"
#include "tool_arguments.h"
#include "update/file_utils.h"

namespace vev::tools {
namespace {

namespace fs = std::filesystem;
using launcher::BuildConfig;

std::string shown(const fs::path& path) {
    return printableName(path.native());
}

// The file itself, never a link's target: what is checked is what the zip writer opens (it
// refuses to follow links).
void requireRegularFile(const fs::path& path, const std::string& what) {
    std::error_code error;
    const fs::file_status status = fs::symlink_status(path, error);
    if (status.type() == fs::file_type::not_found) {
        throw RefusedInput("the " + what + " " + shown(path) + " does not exist");
    }
    if (error) {
        throw RefusedInput("cannot read the " + what + " " + shown(path) + ": " + error.message());
    }
    if (status.type() != fs::file_type::regular) {
        throw RefusedInput("the " + what + " " + shown(path) + " is not a regular file");
    }
}

struct BioFree {
    void operator()(BIO* bio) const noexcept { BIO_free(bio); }
};
struct X509Free {
    void operator()(X509* certificate) const noexcept { X509_free(certificate); }
};

// The launcher hands the bundle to its TLS verification as it is; a file without a single
// certificate would make every HTTPS download fail on the players' machines.
void requireCertificate(const fs::path& caBundle) {
    const std::vector<unsigned char> bytes = launcher::readBinaryFile(caBundle);
    const std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
    const std::unique_ptr<X509, X509Free> certificate(
        bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    if (!certificate) {
        throw RefusedInput("the CA bundle " + shown(caBundle) + " holds no PEM certificate");
    }
}

} // namespace

LauncherBootstrap readLauncherBootstrap(const fs::path& launcher, const std::optional<fs::path>& caBundle) {
    requireRegularFile(launcher, "launcher");
    LauncherBootstrap bootstrap;
    // One read serves the slot check and both hashes, so they all describe the same bytes.
    std::vector<unsigned char> bytes = launcher::readBinaryFile(launcher);
    const std::optional<launcher::BindingPayloadArea> area = launcher::findBindingSlot(bytes);
    if (!area) {
        throw RefusedInput("no launcher source binding slot in " + shown(launcher) +
                           "; it is not a launcher executable");
    }
    bootstrap.debugSections = debugSectionNames(bytes);
    bootstrap.launcherFileSha256Hex = launcher::toLowerHex(launcher::sha256Digest(bytes));
    std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(area->begin),
              bytes.begin() + static_cast<std::ptrdiff_t>(area->end), static_cast<unsigned char>(' '));
    bootstrap.launcherExecutableSha256Hex = launcher::toLowerHex(launcher::sha256Digest(bytes));
    bootstrap.entries.push_back(
        {std::string(BuildConfig::launcherExecutableName), launcher, launcher::fileSizeBytes(launcher)});
    if (caBundle) {
        requireRegularFile(*caBundle, "CA bundle");
        requireCertificate(*caBundle);
        bootstrap.entries.push_back(
            {std::string(BuildConfig::caBundleFileName), *caBundle, launcher::fileSizeBytes(*caBundle)});
    }
    std::sort(bootstrap.entries.begin(), bootstrap.entries.end(),
              [](const ClientEntry& first, const ClientEntry& second) { return first.name < second.name; });
    return bootstrap;
}

PackedRelease packLauncherBootstrap(const LauncherBootstrap& bootstrap, const fs::path& zipFile) {
    for (const ClientEntry& entry : bootstrap.entries) {
        // The rename would replace an input with the package made of it.
        if (launcher::isSamePath(zipFile, entry.path)) {
            throw RefusedInput("the launcher bootstrap package " + shown(zipFile) + " would replace " +
                               shown(entry.path) + ", which it packs");
        }
    }
    return packZipEntries(bootstrap.entries, zipFile, BuildConfig::launcherExecutableName,
                          bootstrap.launcherFileSha256Hex);
}

} // namespace vev::tools
