#include "launcher_bootstrap.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string_view>
#include <system_error>

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "build_config.h"
#include "free_with.h"
#include "pe_sections.h"
#include "source_binding.h"
#include "tool_arguments.h"
#include "update/files/file_io.h"
#include "update/files/path_comparison.h"
#include "update/files/sha256.h"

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

// The launcher hands the bundle to its TLS verification as it is; a file without a single
// certificate would make every HTTPS download fail on the players' machines.
void requireCertificate(const fs::path& caBundle) {
    const std::vector<unsigned char> bytes = launcher::readBinaryFile(caBundle);
    const std::unique_ptr<BIO, launcher::FreeWith<BIO_free>> bio(
        BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
    const std::unique_ptr<X509, launcher::FreeWith<X509_free>> certificate(
        bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    if (!certificate) {
        throw RefusedInput("the CA bundle " + shown(caBundle) + " holds no PEM certificate");
    }
}

void blankBindingSlot(std::vector<unsigned char>& bytes, const launcher::BindingPayloadArea& area) {
    std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(area.begin),
              bytes.begin() + static_cast<std::ptrdiff_t>(area.end), static_cast<unsigned char>(' '));
}

// The launcher with a blank binding slot, written beside the package for the zip writer to stream
// and removed again whatever happens to the package.
class BlankedLauncherCopy {
public:
    BlankedLauncherCopy(const fs::path& launcherFile, const fs::path& zipFile) : path_(zipFile) {
        path_ += ".launcher.tmp";
        std::vector<unsigned char> bytes = launcher::readBinaryFile(launcherFile);
        if (const std::optional<launcher::BindingPayloadArea> area = launcher::findBindingSlot(bytes)) {
            blankBindingSlot(bytes, *area);
        }
        launcher::writeFileAtomically(
            path_, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    }
    ~BlankedLauncherCopy() {
        std::error_code ignored;
        fs::remove(path_, ignored);
    }
    BlankedLauncherCopy(const BlankedLauncherCopy&) = delete;
    BlankedLauncherCopy& operator=(const BlankedLauncherCopy&) = delete;

    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

} // namespace

LauncherBootstrap readLauncherBootstrap(const fs::path& launcher, const std::optional<fs::path>& caBundle) {
    requireRegularFile(launcher, "launcher");
    LauncherBootstrap bootstrap;
    // One read serves the slot check and the hash, so both describe the same bytes.
    std::vector<unsigned char> bytes = launcher::readBinaryFile(launcher);
    const std::optional<launcher::BindingPayloadArea> area = launcher::findBindingSlot(bytes);
    if (!area) {
        throw RefusedInput("no launcher source binding slot in " + shown(launcher) +
                           "; it is not a launcher executable");
    }
    bootstrap.debugSections = debugSectionNames(bytes);
    blankBindingSlot(bytes, *area);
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
    // The package holds the launcher with its binding slot blanked: a built launcher names a
    // partner there, and the launcher checks the packaged file by its plain hash against
    // launcherExecutableSha256Hex, the blanked hash. The blanked copy is read afresh, so a launcher
    // that changed since it was checked fails the hash check of the zip writer.
    std::vector<ClientEntry> entries = bootstrap.entries;
    const auto launcherEntry = std::find_if(entries.begin(), entries.end(), [](const ClientEntry& entry) {
        return entry.name == BuildConfig::launcherExecutableName;
    });
    const BlankedLauncherCopy blanked(launcherEntry->path, zipFile);
    launcherEntry->path = blanked.path();
    launcherEntry->sizeBytes = launcher::fileSizeBytes(blanked.path());
    return packZipEntries(entries, zipFile, BuildConfig::launcherExecutableName,
                          bootstrap.launcherExecutableSha256Hex);
}

} // namespace vev::tools
