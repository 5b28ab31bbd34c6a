#include "release_tool.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <set>
#include <string_view>

#include "check_results.h"
#include "client_directory.h"
#include "content_store.h"
#include "launcher_bootstrap.h"
#include "log/logger.h"
#include "manifest_member_checks.h"
#include "manifest_signing_key.h"
#include "release_archive_checks.h"
#include "release_zip.h"
#include "site_verification.h"
#include "source_binding.h"
#include "temporary_directory.h"
#include "tool_arguments.h"
#include "update/content/content_index.h"
#include "update/files/file_io.h"
#include "update/files/path_comparison.h"
#include "update/files/sha256.h"
#include "update/manifest/release_manifest.h"

namespace vev::tools {
namespace {

namespace fs = std::filesystem;
using launcher::ReleaseManifest;

std::vector<std::string> after(const std::vector<std::string>& arguments, std::size_t count) {
    // Clamped, so a count beyond the arguments gives an empty list and not an iterator past the
    // end.
    return {arguments.begin() + static_cast<std::ptrdiff_t>(std::min(count, arguments.size())),
            arguments.end()};
}

void expectNoPositional(const ToolArguments& arguments, std::string_view command) {
    // For commands that take options only: a stray word is reported, the first one by name, and
    // not ignored.
    if (!arguments.positional().empty()) {
        throw UsageError(std::string(command) + ": unexpected argument '" + arguments.positional().front() +
                         "'");
    }
}

fs::path onlyFile(const ToolArguments& arguments, std::string_view command, std::string_view what) {
    // None and several are both refused, so a command never picks one file out of a list by
    // itself.
    if (arguments.positional().size() != 1) {
        throw UsageError(std::string(command) + " needs exactly one " + std::string(what));
    }
    return arguments.positional().front();
}

// --- keygen ---

int keygen(const std::vector<std::string>& arguments, std::ostream& out) {
    const ToolArguments options(arguments, {"--out-dir", "--name"});
    expectNoPositional(options, "keygen");
    const std::string outDir = options.required("--out-dir");
    const std::string name = options.option("--name").value_or(std::string(defaultManifestKeyName));
    // The key files are complete before the key is printed, so a failed run prints no key.
    const ManifestKeyFiles files = generateManifestSigningKey(outDir, name);
    // Only the key on standard output, so a script can take it straight into the build settings.
    out << files.publicKeyBase64Url << "\n";
    return exitSuccess;
}

// --- manifest write ---

std::string sha256Option(const ToolArguments& options, std::string_view name) {
    std::string value = options.required(name);
    // Length and digits are checked before the case is changed, so the message shows the value as
    // it was typed.
    const bool hex = value.size() == 64 && std::all_of(value.begin(), value.end(), [](char c) {
                         return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
                     });
    if (!hex) {
        throw UsageError(std::string(name) + " must be a SHA-256 of 64 hex digits, not '" + value + "'");
    }
    // The launcher compares lower-case hex.
    std::transform(value.begin(), value.end(), value.begin(),
                   [](char c) { return c >= 'A' && c <= 'F' ? static_cast<char>(c - 'A' + 'a') : c; });
    return value;
}

std::uint64_t sizeOption(const ToolArguments& options, std::string_view name) {
    const std::string value = options.required(name);
    std::uint64_t size = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), size);
    // from_chars() takes no leading space or sign and stops at the first other character: "12k"
    // ends at 'k' and is refused by the second test. An empty value and one above 64 bits set the
    // error.
    if (error != std::errc() || end != value.data() + value.size()) {
        throw UsageError(std::string(name) + " must be a whole number of bytes, not '" + value + "'");
    }
    return size;
}

// The hash and size of one file as the manifest names them, either given on the command line or
// computed from the file.
struct HashedFile {
    std::string sha256Hex;
    std::uint64_t sizeBytes = 0;
};

// "PREFIX-sha256 H PREFIX-size N" as given, or "PREFIX-file PATH" to take both from: the options
// are checked at once, the file is read later by hashed().
struct HashedFileOption {
    // Decides which half counts: when set, the given values are unused and hashed() reads this
    // file.
    std::optional<fs::path> file;
    HashedFile given;
};

// The three option names come from the prefix: "--zip" gives --zip-file, --zip-sha256 and
// --zip-size.
HashedFileOption hashedFileOption(const ToolArguments& options, const std::string& prefix) {
    const std::string file = prefix + "-file";
    const std::string sha256 = prefix + "-sha256";
    const std::string size = prefix + "-size";
    if (options.has(file)) {
        // Values given beside a file could contradict it, so the combination is refused and
        // neither one is preferred.
        if (options.has(sha256) || options.has(size)) {
            throw UsageError(file + " cannot be combined with " + sha256 + " or " + size);
        }
        return {fs::path(options.required(file)), {}};
    }
    // Hash and size go together; one without the other is refused like none at all.
    if (!options.has(sha256) || !options.has(size)) {
        throw UsageError("give " + sha256 + " and " + size + ", or " + file);
    }
    return {std::nullopt, {sha256Option(options, sha256), sizeOption(options, size)}};
}

HashedFile hashed(const HashedFileOption& option) {
    // Given values pass through as they are. With a path the file is read here, so a missing file
    // shows only after the usage checks.
    if (!option.file) {
        return option.given;
    }
    return {launcher::sha256FileHex(*option.file), launcher::fileSizeBytes(*option.file)};
}

void refuseForSchema(const ToolArguments& options, std::int32_t schema,
                     std::initializer_list<std::string_view> names, std::int32_t from) {
    // Stops at the first name that was given. The parameter from is the schema that introduced the
    // names and serves the message only.
    for (const std::string_view name : names) {
        if (options.has(name)) {
            // Members of a later schema are not signed; taking them would publish unsigned data.
            throw UsageError(std::string(name) + " belongs to schema " + std::to_string(from) +
                             " and later, not to schema " + std::to_string(schema));
        }
    }
}

std::int32_t schemaOption(const ToolArguments& options) {
    const std::string schema = options.option("--schema").value_or("3");
    // Compared as text, so "03" or "3.0" is refused. The accepted values have one digit, which
    // makes the subtraction below enough: '2' - '0' is 2.
    if (schema != "1" && schema != "2" && schema != "3") {
        throw UsageError("--schema must be 1, 2 or 3, not '" + schema + "'");
    }
    return schema[0] - '0';
}

// The options manifest write and release share, with those of the command itself: every member
// but the zip's size and hash and the entry executable's hash, which release takes from the zip
// it packs.
std::set<std::string, std::less<>> manifestOptions(std::initializer_list<const char*> commandOptions) {
    std::set<std::string, std::less<>> names = {"--key",
                                                "--out",
                                                "--schema",
                                                "--channel",
                                                "--release-id",
                                                "--version",
                                                "--published-at",
                                                "--zip-url",
                                                "--entry-executable",
                                                "--bootstrap-url",
                                                "--bootstrap-sha256",
                                                "--bootstrap-size",
                                                "--bootstrap-file",
                                                "--launcher-sha256",
                                                "--bootstrap-launcher",
                                                "--bootstrap-ca-bundle",
                                                "--bootstrap-out",
                                                "--source-type",
                                                "--source-commit",
                                                "--source-tree-state",
                                                "--content-store",
                                                "--content-url"};
    names.insert(commandOptions.begin(), commandOptions.end());
    return names;
}

constexpr std::string_view allowFuturePublishedAt = "--allow-future-published-at";

const std::set<std::string, std::less<>>& manifestSwitches() {
    static const std::set<std::string, std::less<>> switches = {std::string(allowFuturePublishedAt)};
    return switches;
}

// Where the checks keep what they need on disk: a log for the launcher code they run (which logs
// as it does in a launcher) and the unpacked release.
struct CheckSpace {
    TemporaryDirectory directory;
    launcher::Logger log{directory.path() / "logs" / "release-checks.elog"};

    std::filesystem::path unpacked() const { return directory.path() / "unpacked"; }
};

// The launcher bootstrap package of schemas 2 and 3: either a package packed before, with the
// launcher's hash given, or a launcher the tool packs itself and takes both from.
struct BootstrapOption {
    // Used only while launcher is empty.
    HashedFileOption package;
    // Its presence selects the second way: the tool packs this launcher into packageOut, with
    // caBundle when that is given.
    std::optional<fs::path> launcher;
    std::optional<fs::path> caBundle;
    fs::path packageOut;
    // Set by checkBootstrapPackage(); packBootstrapPackage() packs only when it holds a value.
    std::optional<LauncherBootstrap> checked; // the launcher read and checked, before anything is written
};

// The content store the release is cut into (release) or whose index of it is signed (manifest
// write), and the URL of the folder it is published at.
struct ContentOption {
    fs::path store;
    std::string folderUrl;
    std::size_t keep = defaultContentKeep;
};

struct ManifestRequest {
    ReleaseManifest manifest; // every member the shared options give; the hashes of files still to come
    fs::path keyFile;
    fs::path outFile;
    BootstrapOption bootstrap; // schemas 2 and 3
    PublicationClock clock;
    std::optional<ContentOption> content;
};

// The options that describe a finished package. They exclude --bootstrap-launcher, which gets the
// same facts by packing.
constexpr std::array<std::string_view, 4> givenBootstrapOptions = {"--bootstrap-file", "--bootstrap-sha256",
                                                                   "--bootstrap-size", "--launcher-sha256"};

BootstrapOption bootstrapOption(const ToolArguments& options, ReleaseManifest& manifest) {
    BootstrapOption bootstrap;
    if (!options.has("--bootstrap-launcher")) {
        // Without a launcher nothing is packed, so these two would have no effect; they are
        // refused and not silently dropped.
        if (options.has("--bootstrap-ca-bundle") || options.has("--bootstrap-out")) {
            throw UsageError("--bootstrap-ca-bundle and --bootstrap-out go with --bootstrap-launcher");
        }
        // Goes straight into the manifest, as the tool does not open a finished package to find
        // the launcher's hash. On the other way packBootstrapPackage() sets this member.
        manifest.launcherExecutableSha256Hex = sha256Option(options, "--launcher-sha256");
        bootstrap.package = hashedFileOption(options, "--bootstrap");
        return bootstrap;
    }
    for (const std::string_view name : givenBootstrapOptions) {
        if (options.has(name)) {
            // Two sources for the same members: one of them would be signed without being checked.
            throw UsageError("--bootstrap-launcher cannot be combined with " + std::string(name) +
                             "; give either --bootstrap-launcher or --bootstrap-file (or --bootstrap-sha256 "
                             "and --bootstrap-size) with --launcher-sha256");
        }
    }
    bootstrap.launcher = fs::path(options.required("--bootstrap-launcher"));
    if (options.has("--bootstrap-ca-bundle")) {
        bootstrap.caBundle = fs::path(options.required("--bootstrap-ca-bundle"));
    }
    // Required as soon as the tool packs the launcher; there is no default place for the package.
    bootstrap.packageOut = options.required("--bootstrap-out");
    return bootstrap;
}

// The tool writes these files; none of them may be one it reads or writes for another purpose.
void refuseSameFile(const ToolArguments& options, std::string_view output,
                    std::initializer_list<std::string_view> others) {
    // An output that was not given cannot collide; the loop skips the other options that are
    // absent in the same way.
    if (!options.has(output)) {
        return;
    }
    for (const std::string_view other : others) {
        if (options.has(other) && launcher::isSamePath(options.required(output), options.required(other))) {
            throw UsageError(std::string(output) + " and " + std::string(other) + " name the same file");
        }
    }
}

std::optional<ContentOption> contentOption(const ToolArguments& options) {
    const bool keep = options.has("--content-keep");
    if (!options.has("--content-store") && !options.has("--content-url")) {
        if (keep) {
            throw UsageError("--content-keep goes with --content-store and --content-url");
        }
        return std::nullopt;
    }
    if (!options.has("--content-store") || !options.has("--content-url")) {
        throw UsageError("give --content-store and --content-url together");
    }
    ContentOption content;
    content.store = options.required("--content-store");
    content.folderUrl = options.required("--content-url");
    // The index's URL is the folder's with the index's name; the packs' are found beside it, so a
    // query or fragment would be lost for them.
    if (content.folderUrl.find_first_of("?#") != std::string::npos) {
        throw UsageError("--content-url is the URL of the folder the content store is published at, without "
                         "a query or fragment, not '" +
                         content.folderUrl + "'");
    }
    if (keep) {
        content.keep = sizeOption(options, "--content-keep");
    }
    return content;
}

// The shared options read and checked; no file is read yet, so a mistake shows at once.
ManifestRequest manifestRequest(const ToolArguments& options) {
    ManifestRequest request;
    request.clock.allowFuturePublishedAt = options.isSet(allowFuturePublishedAt);
    request.keyFile = options.required("--key");
    request.outFile = options.required("--out");
    ReleaseManifest& manifest = request.manifest;
    manifest.schemaVersion = schemaOption(options);
    manifest.channel = options.required("--channel");
    manifest.releaseId = options.required("--release-id");
    manifest.version = options.required("--version");
    manifest.publishedAt = options.required("--published-at");
    manifest.zipUrl = options.required("--zip-url");
    manifest.entryExecutable = options.required("--entry-executable");
    if (manifest.schemaVersion < 2) {
        refuseForSchema(options, manifest.schemaVersion,
                        {"--bootstrap-url", "--bootstrap-sha256", "--bootstrap-size", "--bootstrap-file",
                         "--launcher-sha256", "--bootstrap-launcher", "--bootstrap-ca-bundle",
                         "--bootstrap-out"},
                        2);
    } else {
        manifest.launcherBootstrapUrl = options.required("--bootstrap-url");
        request.bootstrap = bootstrapOption(options, manifest);
    }
    refuseSameFile(options, "--bootstrap-out", {"--out", "--zip-out", "--zip-file", "--entry-file"});
    for (const std::string_view output : {"--out", "--zip-out"}) {
        refuseSameFile(options, output, {"--bootstrap-launcher", "--bootstrap-ca-bundle"});
    }
    const int sourceOptions = static_cast<int>(options.has("--source-type")) +
                              static_cast<int>(options.has("--source-commit")) +
                              static_cast<int>(options.has("--source-tree-state"));
    if (sourceOptions != 0 && sourceOptions != 3) {
        throw UsageError("give all of --source-type, --source-commit and --source-tree-state, or none");
    }
    if (sourceOptions == 3) {
        manifest.source.type = options.required("--source-type");
        manifest.source.commit = options.required("--source-commit");
        manifest.source.treeState = options.required("--source-tree-state");
    }
    request.content = contentOption(options);
    if (request.content) {
        manifest.contentIndexUrl = joinFolderUrl(request.content->folderUrl, manifest.releaseId + ".cidx");
    }
    return request;
}

// Declared ahead because packBootstrapPackage() needs it; the definition is with the bootstrap
// command below.
void printBootstrap(std::ostream& out, const fs::path& zipFile, const PackedRelease& packed,
                    const LauncherBootstrap& bootstrap);

// Every player downloads the package with each self-update, and Wine and Windows map an image's
// debug sections at every start: a launcher that still carries them is packed (it works), but the
// vendor hears that it is the wrong file to publish.
void warnOfDebugSections(const LauncherBootstrap& bootstrap, const fs::path& launcherFile,
                         std::ostream& err) {
    // A stripped launcher gives no output at all.
    if (bootstrap.debugSections.empty()) {
        return;
    }
    std::string names;
    for (const std::string& name : bootstrap.debugSections) {
        // Separated by commas: two sections come out as ".debug_info, .debug_line".
        names += (names.empty() ? "" : ", ") + name;
    }
    // Goes to the error stream, so the result lines on standard output stay as they are for a
    // script. It is no refusal: the caller goes on and packs.
    err << "vev-release-tool: warning: the launcher " << printableName(launcherFile.native())
        << " carries debug sections (" << names
        << "); publish the stripped executable of the build, whose debug information stays beside it in "
           "RARIzovezur.exe.debug\n";
}

// A given package is hashed, a launcher to pack is read and checked: nothing is written yet.
void checkBootstrapPackage(ManifestRequest& request) {
    // Schema 1 has no package, and its bootstrap part was never filled.
    if (request.manifest.schemaVersion < 2) {
        return;
    }
    BootstrapOption& bootstrap = request.bootstrap;
    if (bootstrap.launcher) {
        // Only the checked launcher is kept here. The manifest's bootstrap hashes and size stay
        // unset until packBootstrapPackage() has written the package they describe.
        bootstrap.checked = readLauncherBootstrap(*bootstrap.launcher, bootstrap.caBundle);
        return;
    }
    // For a finished package everything is known now, so packBootstrapPackage() has nothing left
    // to do.
    const HashedFile package = hashed(bootstrap.package);
    request.manifest.launcherBootstrapSha256Hex = package.sha256Hex;
    request.manifest.launcherBootstrapSizeBytes = package.sizeBytes;
}

// Packs the checked launcher, when there is one, and takes the manifest's members from what was
// packed: what is signed is what the package holds.
void packBootstrapPackage(ManifestRequest& request, std::ostream& out, std::ostream& err) {
    const BootstrapOption& bootstrap = request.bootstrap;
    // Empty for schema 1 and for a finished package, so both callers can call this
    // unconditionally. It relies on checkBootstrapPackage() having run before.
    if (!bootstrap.checked) {
        return;
    }
    // Comes before the packing, so the warning is seen even when the package is then refused.
    warnOfDebugSections(*bootstrap.checked, *bootstrap.launcher, err);
    const PackedRelease packed = packLauncherBootstrap(*bootstrap.checked, bootstrap.packageOut);
    printBootstrap(out, bootstrap.packageOut, packed, *bootstrap.checked);
    request.manifest.launcherBootstrapSha256Hex = packed.sha256Hex;
    request.manifest.launcherBootstrapSizeBytes = packed.sizeBytes;
    // The hash of the launcher with its slot blanked, the same value the zip writer was told to
    // expect for the packed launcher.
    request.manifest.launcherExecutableSha256Hex = bootstrap.checked->launcherExecutableSha256Hex;
}

// The complete manifest through every check a launcher applies to it, signed, and read back with
// the launcher's own acceptance (schema, members, channel, signature): what is written is what a
// launcher of its channel accepts. Returns the document to write.
std::string signCheckedManifest(ManifestRequest& request, const ManifestSigningKey& key,
                                launcher::Logger& log) {
    ReleaseManifest& manifest = request.manifest;
    launcher::validateReleaseManifest(manifest);
    refuseUnlessPassed(checkManifestMembers(manifest, request.clock));
    signReleaseManifest(manifest, key);
    if (request.content) {
        try {
            signContentMembers(manifest, key);
        } catch (const std::exception& error) {
            throw RefusedInput(std::string("the content members cannot be signed; nothing was written: ") +
                               error.what());
        }
    }
    const std::string document = launcher::serializeReleaseManifest(manifest);
    try {
        const ReleaseManifest accepted =
            launcher::acceptReleaseManifest(document, log, {key.publicKeyBase64Url()}, manifest.channel);
        std::string contentError;
        if (request.content &&
            !launcher::verifyContentSignature(accepted, {key.publicKeyBase64Url()}, &contentError)) {
            throw std::runtime_error(contentError);
        }
    } catch (const std::exception& error) {
        throw RefusedInput("a launcher of channel '" + manifest.channel +
                           "' would not accept the signed manifest; nothing was written: " + error.what());
    }
    return document;
}

void writeSignedManifest(const ManifestRequest& request, const std::string& document,
                         const ManifestSigningKey& key, std::ostream& out) {
    const ReleaseManifest& manifest = request.manifest;
    launcher::writeFileAtomically(request.outFile, document);
    out << "wrote " << request.outFile.string() << ": schema " << manifest.schemaVersion << ", channel "
        << manifest.channel << ", release " << manifest.releaseId << ", signed by "
        << key.publicKeyBase64Url() << "\n";
}

// --- the content store ---

std::string quotedPath(const fs::path& path) {
    return "'" + printableName(path.native()) + "'";
}

std::string indexFileName(const ReleaseManifest& manifest) {
    return manifest.releaseId + ".cidx";
}

// The index a release run wrote into the store, taken as it is for a manifest signed again: it must
// be the index of this manifest's channel, release and archive, with its packs beside it.
void takeContentIndex(ReleaseManifest& manifest, const ContentOption& content) {
    const fs::path indexFile = content.store / indexFileName(manifest);
    launcher::ContentIndexHeader header;
    try {
        header = launcher::checkContentIndexFile(indexFile);
    } catch (const std::exception& error) {
        throw RefusedInput("the content index " + quotedPath(indexFile) +
                           " cannot be used (write it with release --content-store): " + error.what());
    }
    const std::string archiveSha256 = launcher::digestHex(header.archiveSha256);
    if (header.channel != manifest.channel || header.releaseId != manifest.releaseId ||
        header.archiveSizeBytes != manifest.zipSizeBytes || archiveSha256 != manifest.zipSha256Hex) {
        throw RefusedInput("the content index " + quotedPath(indexFile) + " describes release " +
                           header.releaseId + " of channel " + header.channel + " with an archive of " +
                           std::to_string(header.archiveSizeBytes) + " bytes, sha256 " + archiveSha256 +
                           ", not release " + manifest.releaseId + " of channel " + manifest.channel +
                           " with an archive of " + std::to_string(manifest.zipSizeBytes) +
                           " bytes, sha256 " + manifest.zipSha256Hex);
    }
    for (const launcher::ContentPack& pack : header.packs) {
        const fs::path packFile = content.store / pack.name;
        std::error_code error;
        const std::uintmax_t size = fs::file_size(packFile, error);
        if (error || size != pack.sizeBytes) {
            throw RefusedInput(
                "the pack " + quotedPath(packFile) + " the content index " + quotedPath(indexFile) +
                " refers to " +
                (error ? "is missing"
                       : "has " + std::to_string(size) + " bytes, not " + std::to_string(pack.sizeBytes)));
        }
    }
    manifest.contentIndexSizeBytes = launcher::fileSizeBytes(indexFile);
    manifest.contentIndexSha256Hex = launcher::sha256FileHex(indexFile);
}

// The client cut into the store beside the zip that was packed from it, not yet in place. Its
// entry executable must be the bytes the zip holds.
StagedContent cutContent(const ClientDirectory& client, ReleaseManifest& manifest,
                         const ContentOption& content) {
    launcher::ContentIndexHeader header;
    header.channel = manifest.channel;
    header.releaseId = manifest.releaseId;
    header.archiveSizeBytes = manifest.zipSizeBytes;
    header.archiveSha256 = launcher::digestFromHex(manifest.zipSha256Hex);
    StagedContent staged = stageContentRelease(client, header, {content.store, content.keep});
    if (manifest.schemaVersion >= 3) {
        launcher::ContentIndexReader reader(staged.indexPath());
        launcher::ContentEntry entry;
        bool found = false;
        while (!found && reader.next(entry)) {
            found = entry.path == manifest.entryExecutable;
        }
        if (!found || launcher::digestHex(entry.sha256) != manifest.entryExecutableSha256Hex) {
            throw RefusedInput("the entry executable " + manifest.entryExecutable +
                               " changed while the release was made: the content index holds other bytes "
                               "than the zip");
        }
    }
    manifest.contentIndexSizeBytes = staged.summary().indexSizeBytes;
    manifest.contentIndexSha256Hex = staged.summary().indexSha256Hex;
    return staged;
}

void printContent(std::ostream& out, const ContentOption& content, const ContentStoreSummary& summary) {
    out << "wrote " << (content.store / summary.indexName).string() << ": " << summary.files
        << (summary.files == 1 ? " file, " : " files, ") << summary.chunks << " chunks ("
        << summary.reusedChunks << " in earlier packs, " << summary.repeatedChunks << " repeated, "
        << summary.deflatedChunks << " deflated), " << summary.indexSizeBytes << " bytes, sha256 "
        << summary.indexSha256Hex << "\n";
    out << "wrote " << (content.store / summary.packName).string() << ": " << summary.packSizeBytes
        << " bytes; the index refers to " << summary.earlierPacksReferred << " earlier "
        << (summary.earlierPacksReferred == 1 ? "pack" : "packs") << "\n";
}

int manifestWrite(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err) {
    const ToolArguments options(
        arguments,
        manifestOptions({"--zip-sha256", "--zip-size", "--zip-file", "--entry-sha256", "--entry-file"}),
        manifestSwitches());
    expectNoPositional(options, "manifest write");
    ManifestRequest request = manifestRequest(options);
    ReleaseManifest& manifest = request.manifest;
    // Every usage check before the first file is hashed: a mistake shows at once.
    if (manifest.schemaVersion < 3) {
        refuseForSchema(options, manifest.schemaVersion, {"--entry-sha256", "--entry-file"}, 3);
    } else if (options.has("--entry-sha256") == options.has("--entry-file")) {
        throw UsageError("schema 3 needs exactly one of --entry-sha256 and --entry-file");
    }
    const HashedFileOption zipOption = hashedFileOption(options, "--zip");
    const std::string entrySha256 = manifest.schemaVersion >= 3 && options.has("--entry-sha256")
                                        ? sha256Option(options, "--entry-sha256")
                                        : "";
    // Then the values the vendor typed, before any file is read.
    refuseUnlessPassed(checkTypedMembers(manifest, request.clock));

    const HashedFile zip = hashed(zipOption);
    manifest.zipSha256Hex = zip.sha256Hex;
    manifest.zipSizeBytes = zip.sizeBytes;
    if (manifest.schemaVersion >= 3) {
        manifest.entryExecutableSha256Hex =
            options.has("--entry-file") ? launcher::sha256FileHex(fs::path(options.required("--entry-file")))
                                        : entrySha256;
    }
    CheckSpace checks;
    if (zipOption.file) {
        // The zip at hand is unpacked and its tree checked as a launcher installs it.
        refuseUnlessPassed(
            checkReleaseArchive(manifest, *zipOption.file, checks.unpacked(), checks.log, *zipOption.file));
    }
    if (request.content) {
        takeContentIndex(manifest, *request.content);
    }
    checkBootstrapPackage(request);
    // The key before the package is packed: a refused key leaves no package behind.
    const ManifestSigningKey key = ManifestSigningKey::fromPemFile(request.keyFile);
    packBootstrapPackage(request, out, err);
    const std::string document = signCheckedManifest(request, key, checks.log);
    writeSignedManifest(request, document, key, out);
    return exitSuccess;
}

// --- pack and release ---

void printPacked(std::ostream& out, const fs::path& zipFile, const PackedRelease& packed) {
    // Shared by pack, release and, through printBootstrap(), the bootstrap package, so the result
    // line has one form for all of them.
    out << "wrote " << zipFile.string() << ": " << packed.entryCount
        << (packed.entryCount == 1 ? " entry, " : " entries, ") << packed.sizeBytes << " bytes, sha256 "
        << packed.sha256Hex << "\n";
}

int pack(const std::vector<std::string>& arguments, std::ostream& out) {
    const ToolArguments options(arguments, {"--client-dir", "--out"});
    expectNoPositional(options, "pack");
    const fs::path clientDir = options.required("--client-dir");
    const fs::path zipFile = options.required("--out");
    // The whole directory is listed and checked before the zip is started, so a refused name or
    // link writes nothing.
    const ClientDirectory client = readClientDirectory(clientDir);
    // The zip is packed while the argument is evaluated, so the line appears only when the package
    // is complete.
    printPacked(out, zipFile, packReleaseZip(client, zipFile));
    return exitSuccess;
}

// manifest write, with the zip's size and hash and the entry executable's hash taken from the zip
// it packs first: what is signed is what was packed. The zip is unpacked and checked as a launcher
// installs it before it, the bootstrap package or the manifest is put in place.
int release(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err) {
    const ToolArguments options(arguments, manifestOptions({"--client-dir", "--zip-out", "--content-keep"}),
                                manifestSwitches());
    expectNoPositional(options, "release");
    ManifestRequest request = manifestRequest(options);
    const fs::path clientDir = options.required("--client-dir");
    const fs::path zipFile = options.required("--zip-out");
    if (launcher::isSamePath(zipFile, request.outFile)) {
        throw UsageError("--zip-out and --out name the same file");
    }
    // Everything that can be refused quickly is, before either package is written.
    refuseUnlessPassed(checkTypedMembers(request.manifest, request.clock));
    checkBootstrapPackage(request);
    const ManifestSigningKey key = ManifestSigningKey::fromPemFile(request.keyFile);
    const ClientDirectory client = readClientDirectory(clientDir);
    if (request.bootstrap.checked &&
        launcher::isPathInside(fs::absolute(request.bootstrap.packageOut), client.root)) {
        throw RefusedInput("the launcher bootstrap package " +
                           printableName(request.bootstrap.packageOut.native()) +
                           " would lie inside the client directory " + printableName(client.root.native()) +
                           " and be packed into the release");
    }

    ReleaseManifest& manifest = request.manifest;
    StagedZip staged = stageReleaseZip(client, zipFile, manifest.entryExecutable);
    manifest.zipSha256Hex = staged.packed().sha256Hex;
    manifest.zipSizeBytes = staged.packed().sizeBytes;
    if (manifest.schemaVersion >= 3) {
        manifest.entryExecutableSha256Hex = staged.packed().entryExecutableSha256Hex;
    }
    CheckSpace checks;
    refuseUnlessPassed(checkReleaseArchive(manifest, staged.path(), checks.unpacked(), checks.log, zipFile));
    std::optional<StagedContent> content;
    if (request.content) {
        content = cutContent(client, manifest, *request.content);
    }
    packBootstrapPackage(request, out, err);
    const std::string document = signCheckedManifest(request, key, checks.log);
    staged.publish();
    printPacked(out, zipFile, staged.packed());
    if (content) {
        content->publish();
        printContent(out, *request.content, content->summary());
    }
    writeSignedManifest(request, document, key, out);
    return exitSuccess;
}

// --- bootstrap ---

void printBootstrap(std::ostream& out, const fs::path& zipFile, const PackedRelease& packed,
                    const LauncherBootstrap& bootstrap) {
    printPacked(out, zipFile, packed);
    // Labelled with the manifest member's name. A later manifest write for this package takes the
    // value as --launcher-sha256.
    out << "launcherExecutableSha256Hex: " << bootstrap.launcherExecutableSha256Hex << "\n";
}

// Packs a launcher without a manifest. It uses the same reading, warning and packing functions as
// release and manifest write, so the same inputs give the same package.
int bootstrap(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err) {
    const ToolArguments options(arguments, {"--launcher", "--ca-bundle", "--out"});
    expectNoPositional(options, "bootstrap");
    const fs::path launcherFile = options.required("--launcher");
    const std::optional<fs::path> caBundle =
        options.has("--ca-bundle") ? std::optional<fs::path>(options.required("--ca-bundle")) : std::nullopt;
    const fs::path zipFile = options.required("--out");
    // The launcher and the CA bundle are read and checked before the output is touched.
    const LauncherBootstrap checked = readLauncherBootstrap(launcherFile, caBundle);
    warnOfDebugSections(checked, launcherFile, err);
    printBootstrap(out, zipFile, packLauncherBootstrap(checked, zipFile), checked);
    return exitSuccess;
}

// --- manifest verify ---

void printCheck(std::ostream& out, const CheckResult& result) {
    switch (result.outcome) {
    case CheckResult::Outcome::passed:
        out << result.name << ": ok\n";
        break;
    case CheckResult::Outcome::refused:
        out << result.name << ": REFUSED: " << result.detail << "\n";
        break;
    case CheckResult::Outcome::notChecked:
        out << result.name << ": not checked: " << result.detail << "\n";
        break;
    }
}

void addArchiveNotChecked(std::vector<CheckResult>& results, const std::string& why) {
    for (const char* name : {"release zip", "zip extraction", "release content"}) {
        results.push_back(CheckResult::notChecked(name, why));
    }
}

// A published manifest, and its release zip when given, through the checks release and manifest
// write apply before they sign: one line each, so that the vendor sees every problem at once.
// The content members of a manifest that has any, as a launcher that updates chunk by chunk reads
// them: all four there and well-formed, the content signature verifying under the key, and with the
// content store at hand its index of this release, with its packs.
void addContentChecks(std::vector<CheckResult>& results, const ReleaseManifest& manifest,
                      const std::string& publicKey, const std::optional<fs::path>& store) {
    const bool any = !manifest.contentIndexUrl.empty() || !manifest.contentIndexSha256Hex.empty() ||
                     manifest.contentIndexSizeBytes != 0 || !manifest.contentSignature.empty() ||
                     !manifest.contentMembersProblem.empty();
    if (!any) {
        if (store) {
            results.push_back(CheckResult::refused("content members", "the manifest names no content index"));
        }
        return;
    }
    const std::string fallback = "; a launcher installs this release from its zip only";
    try {
        if (!manifest.contentMembersProblem.empty()) {
            throw std::runtime_error(manifest.contentMembersProblem);
        }
        launcher::validateContentMembers(manifest);
        results.push_back(CheckResult::passed("content members"));
    } catch (const std::exception& error) {
        results.push_back(CheckResult::refused("content members", error.what() + fallback));
        results.push_back(
            CheckResult::notChecked("content signature", "the content members are not complete"));
        return;
    }
    std::string error;
    if (launcher::verifyContentSignature(manifest, {publicKey}, &error)) {
        results.push_back(CheckResult::passed("content signature"));
    } else {
        results.push_back(
            CheckResult::refused("content signature", "with the key " + publicKey + ": " + error + fallback));
    }
    if (!store) {
        results.push_back(CheckResult::notChecked("content index", "no --content-store given"));
        return;
    }
    const std::string indexName =
        manifest.contentIndexUrl.substr(manifest.contentIndexUrl.find_last_of('/') + 1);
    const fs::path indexFile = *store / indexName.substr(0, indexName.find_first_of("?#"));
    try {
        const launcher::ContentIndexHeader header = launcher::checkContentIndexFile(indexFile);
        const std::uint64_t size = launcher::fileSizeBytes(indexFile);
        const std::string sha256 = launcher::sha256FileHex(indexFile);
        if (size != manifest.contentIndexSizeBytes || sha256 != manifest.contentIndexSha256Hex) {
            throw std::runtime_error("it has " + std::to_string(size) + " bytes, sha256 " + sha256 +
                                     "; the manifest names " +
                                     std::to_string(manifest.contentIndexSizeBytes) + " bytes, sha256 " +
                                     manifest.contentIndexSha256Hex);
        }
        if (header.channel != manifest.channel || header.releaseId != manifest.releaseId ||
            header.archiveSizeBytes != manifest.zipSizeBytes ||
            launcher::digestHex(header.archiveSha256) != manifest.zipSha256Hex) {
            throw std::runtime_error("it describes release " + header.releaseId + " of channel " +
                                     header.channel + " with another archive");
        }
        for (const launcher::ContentPack& pack : header.packs) {
            const fs::path packFile = *store / pack.name;
            const std::uint64_t packSize = launcher::fileSizeBytes(packFile);
            const std::string packSha256 = launcher::sha256FileHex(packFile);
            if (packSize != pack.sizeBytes || packSha256 != launcher::digestHex(pack.sha256)) {
                throw std::runtime_error("its pack " + quotedPath(packFile) + " has " +
                                         std::to_string(packSize) + " bytes, sha256 " + packSha256 +
                                         "; the index names " + std::to_string(pack.sizeBytes) +
                                         " bytes, sha256 " + launcher::digestHex(pack.sha256));
            }
        }
        results.push_back(CheckResult::passed("content index"));
    } catch (const std::exception& caught) {
        results.push_back(CheckResult::refused("content index", "the content index " + quotedPath(indexFile) +
                                                                    ": " + caught.what()));
    }
}

int manifestVerify(const std::vector<std::string>& arguments, std::ostream& out) {
    const ToolArguments options(arguments, {"--public-key", "--channel", "--zip-file", "--content-store"},
                                manifestSwitches());
    const std::optional<fs::path> contentStore =
        options.has("--content-store") ? std::optional<fs::path>(options.required("--content-store"))
                                       : std::nullopt;
    const fs::path file = onlyFile(options, "manifest verify", "manifest FILE");
    const std::string publicKey = options.required("--public-key");
    const std::string channel = options.required("--channel");
    const std::optional<fs::path> zipFile =
        options.has("--zip-file") ? std::optional<fs::path>(options.required("--zip-file")) : std::nullopt;
    PublicationClock clock;
    clock.allowFuturePublishedAt = options.isSet(allowFuturePublishedAt);

    CheckSpace checks;
    std::vector<CheckResult> results;
    std::string document;
    std::optional<ReleaseManifest> manifest;
    try {
        document = launcher::readTextFile(file);
        manifest = launcher::parseReleaseManifest(document);
        results.push_back(CheckResult::passed("manifest"));
    } catch (const std::exception& error) {
        results.push_back(CheckResult::refused("manifest", "the manifest " + printableName(file.native()) +
                                                               ": " + error.what()));
    }
    if (!manifest) {
        const std::string why = "the manifest cannot be read";
        results.push_back(CheckResult::notChecked("acceptance", why));
        results.push_back(CheckResult::notChecked("members", why));
        addArchiveNotChecked(results, why);
    } else {
        try {
            launcher::acceptReleaseManifest(document, checks.log, {publicKey}, channel);
            results.push_back(CheckResult::passed("acceptance"));
        } catch (const std::exception& error) {
            results.push_back(
                CheckResult::refused("acceptance", "a launcher of channel '" + channel + "' with the key " +
                                                       publicKey + " refuses the manifest: " + error.what()));
        }
        const std::vector<CheckResult> members = checkManifestMembers(*manifest, clock);
        results.insert(results.end(), members.begin(), members.end());
        addContentChecks(results, *manifest, publicKey, contentStore);
        if (zipFile) {
            const std::vector<CheckResult> archive =
                checkReleaseArchive(*manifest, *zipFile, checks.unpacked(), checks.log, *zipFile);
            results.insert(results.end(), archive.begin(), archive.end());
        } else {
            addArchiveNotChecked(results, "no --zip-file given");
        }
    }

    bool refused = false;
    for (const CheckResult& result : results) {
        printCheck(out, result);
        refused = refused || result.outcome == CheckResult::Outcome::refused;
    }
    if (refused) {
        out << "REFUSED: a launcher of channel " << channel << " would not install this release\n";
        return exitRefused;
    }
    out << (zipFile ? "OK: a launcher of channel " + channel + " installs this release\n"
                    : "OK: a launcher of channel " + channel +
                          " accepts this manifest; give --zip-file to check its release zip too\n");
    return exitSuccess;
}

// --- verify-site ---

int verifySiteCommand(const std::vector<std::string>& arguments, std::ostream& out) {
    const ToolArguments options(arguments, {"--public-key", "--ca-bundle"}, {"--check-archive"});
    SiteVerificationOptions site;
    if (options.positional().size() != 1) {
        throw UsageError("verify-site needs exactly one MANIFEST_URL");
    }
    site.manifestUrl = options.positional().front();
    site.publicKey = options.required("--public-key");
    if (options.has("--ca-bundle")) {
        site.caBundle = fs::path(options.required("--ca-bundle"));
    }
    site.checkArchive = options.isSet("--check-archive");
    if (const CheckResult url = checkHttpUrl("MANIFEST_URL", site.manifestUrl);
        url.outcome == CheckResult::Outcome::refused) {
        throw UsageError(url.detail);
    }
    return verifySite(site, out);
}

// --- binding ---

int bindingWrite(const std::vector<std::string>& arguments, std::ostream& out) {
    const ToolArguments options(arguments, {"--slug"});
    const fs::path executable = onlyFile(options, "binding write", "EXE");
    const std::string slug = options.required("--slug");
    // Written exactly as given: a slug the launcher would have to repair is refused instead.
    if (!launcher::isValidPartnerSlug(slug)) {
        throw RefusedInput("invalid partner slug '" + slug +
                           "': 2 to 64 characters, the first a lower-case ASCII letter or digit, the others "
                           "lower-case ASCII letters, digits, '-' or '_'");
    }
    // The document is built from the slug first and then written into the slot of the executable
    // itself; no copy is made.
    launcher::writeSourceBindingPayload(executable, launcher::sourceBindingDocument(slug));
    out << "bound " << executable.string() << " to partner '" << slug << "'\n";
    return exitSuccess;
}

int bindingBlank(const std::vector<std::string>& arguments, std::ostream& out) {
    const ToolArguments options(arguments, {});
    const fs::path executable = onlyFile(options, "binding blank", "EXE");
    launcher::writeSourceBindingPayload(executable, "");
    out << "blanked the launcher source binding of " << executable.string() << "\n";
    return exitSuccess;
}

int bindingHash(const std::vector<std::string>& arguments, std::ostream& out) {
    const ToolArguments options(arguments, {});
    // Prints the bare hash and a line feed, so a script can pass it on as --launcher-sha256.
    out << launcher::launcherHashWithoutBinding(onlyFile(options, "binding hash", "EXE")) << "\n";
    return exitSuccess;
}

int bindingShow(const std::vector<std::string>& arguments, std::ostream& out) {
    const ToolArguments options(arguments, {});
    const fs::path executable = onlyFile(options, "binding show", "EXE");
    const std::vector<unsigned char> bytes = launcher::readBinaryFile(executable);
    const std::optional<launcher::BindingPayloadArea> area = launcher::findBindingSlot(bytes);
    // A file without a slot is refused, which is different from a slot without a binding: that one
    // prints "no binding" below.
    if (!area) {
        throw RefusedInput("no launcher source binding slot in " + executable.string());
    }
    // The area is a pair of offsets into bytes, with end one past the last byte of the payload.
    const std::string payload(bytes.begin() + static_cast<std::ptrdiff_t>(area->begin),
                              bytes.begin() + static_cast<std::ptrdiff_t>(area->end));
    std::optional<launcher::SourceBinding> binding;
    // A damaged payload is reported again as refused input, so that the message names the
    // executable and not only the parser's reason.
    try {
        binding = launcher::parseSourceBindingPayload(payload);
    } catch (const std::exception& error) {
        throw RefusedInput("the launcher source binding of " + executable.string() +
                           " is invalid: " + error.what());
    }
    // An unbound launcher is a valid answer, so the exit status is success here too.
    if (!binding) {
        out << "no binding\n";
    } else {
        out << "distributionMode: " << binding->distributionMode
            << "\nlockedPartnerSlug: " << binding->lockedPartnerSlug << "\n";
    }
    return exitSuccess;
}

int dispatch(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err) {
    if (arguments.empty()) {
        throw UsageError("missing command");
    }
    const std::string& command = arguments[0];
    const std::string sub = arguments.size() > 1 ? arguments[1] : std::string();
    if (command == "keygen") {
        return keygen(after(arguments, 1), out);
    }
    if (command == "pack") {
        return pack(after(arguments, 1), out);
    }
    if (command == "release") {
        return release(after(arguments, 1), out, err);
    }
    if (command == "verify-site") {
        return verifySiteCommand(after(arguments, 1), out);
    }
    if (command == "bootstrap") {
        return bootstrap(after(arguments, 1), out, err);
    }
    if (command == "manifest" && sub == "write") {
        return manifestWrite(after(arguments, 2), out, err);
    }
    if (command == "manifest" && sub == "verify") {
        return manifestVerify(after(arguments, 2), out);
    }
    if (command == "binding" && sub == "write") {
        return bindingWrite(after(arguments, 2), out);
    }
    if (command == "binding" && sub == "blank") {
        return bindingBlank(after(arguments, 2), out);
    }
    if (command == "binding" && sub == "hash") {
        return bindingHash(after(arguments, 2), out);
    }
    if (command == "binding" && sub == "show") {
        return bindingShow(after(arguments, 2), out);
    }
    if (command == "manifest" || command == "binding") {
        throw UsageError("unknown command '" + command + (sub.empty() ? "" : " " + sub) + "'");
    }
    throw UsageError("unknown command '" + command + "'");
}

} // namespace

std::string releaseToolUsage() {
    return R"(usage:
  vev-release-tool keygen --out-dir DIR [--name NAME]
  vev-release-tool manifest write --key KEY.pem --out FILE [--schema 1|2|3] --channel C
      --release-id R --version V --published-at T --zip-url U
      (--zip-sha256 H --zip-size N | --zip-file PATH) --entry-executable E
      [--entry-sha256 H | --entry-file PATH]
      [--bootstrap-url U ((--bootstrap-sha256 H --bootstrap-size N | --bootstrap-file PATH)
       --launcher-sha256 H | --bootstrap-launcher EXE [--bootstrap-ca-bundle FILE] --bootstrap-out ZIP)]
      [--source-type T --source-commit C --source-tree-state S] [--allow-future-published-at]
      [--content-store DIR --content-url URL]
  vev-release-tool manifest verify --public-key B64URL --channel C [--zip-file ZIP]
      [--content-store DIR] [--allow-future-published-at] FILE
  vev-release-tool pack --client-dir DIR --out ZIP
  vev-release-tool release --client-dir DIR --zip-out ZIP --key KEY.pem --out FILE
      [--schema 1|2|3] --channel C --release-id R --version V --published-at T --zip-url U
      --entry-executable E
      [--bootstrap-url U ((--bootstrap-sha256 H --bootstrap-size N | --bootstrap-file PATH)
       --launcher-sha256 H | --bootstrap-launcher EXE [--bootstrap-ca-bundle FILE] --bootstrap-out ZIP)]
      [--source-type T --source-commit C --source-tree-state S] [--allow-future-published-at]
      [--content-store DIR --content-url URL [--content-keep K]]
  vev-release-tool verify-site MANIFEST_URL --public-key B64URL [--ca-bundle FILE] [--check-archive]
  vev-release-tool bootstrap --launcher EXE [--ca-bundle FILE] --out ZIP
  vev-release-tool binding write --slug SLUG EXE
  vev-release-tool binding blank EXE
  vev-release-tool binding hash EXE
  vev-release-tool binding show EXE
  vev-release-tool --help

keygen: an Ed25519 manifest signing key: DIR/NAME.key.pem (PKCS#8, mode 0600) and
DIR/NAME.pub.b64url; prints the 43-character public key the launcher's build setting
VEV_PRIMARY_TRUSTED_MANIFEST_KEYS takes. NAME defaults to manifest-signing. Never overwrites.

manifest write: fills, validates and signs a release manifest and writes it to FILE atomically.
Schema 3 (the default) needs the entry executable's hash; schemas 2 and 3 need the launcher
bootstrap package and the launcher's hash (binding hash). --zip-file and --bootstrap-file take
size and hash from the file, --entry-file the hash. --bootstrap-launcher instead packs the
launcher EXE (and --bootstrap-ca-bundle) as bootstrap does into --bootstrap-out ZIP and takes the
package's size and SHA-256 and the launcher's hash from what it packed. The source members are
not signed.

Before anything is written, release and manifest write check the manifest as a launcher will
treat it, with the launcher's own code: its schema and members, read back and verified as a
launcher of its channel accepts it; releaseId a plain folder name (no / \ : * ? " < > | or
control characters, not . or .., no trailing dot or space, no device name such as CON or NUL;
inner dots as in 1.2.3 are fine); publishedAt an RFC 3339 time (2026-03-04T05:06:07Z) not later
than this machine's clock, unless --allow-future-published-at; zipUrl and launcherBootstrapUrl
absolute http or https URLs; the hex members 64 hex digits (stricter than the launcher, which
only compares them later). With the client directory (release) or --zip-file (manifest write)
the zip is also unpacked with the launcher's extraction (into TMPDIR) and the tree validated as
a launcher validates it on Windows, names in any letter case: packaged_assets with a .pak and a
.res package, none of the forbidden files (data, mods, modules, init.lua, .env, zavpkg.toml,
packaged_assets/catalog.sqlite, install.dat, a nested packaged_assets), the entry executable with
its signed hash. A refusal names the member, the value and the rule.

manifest verify: the same checks on a published manifest FILE, with its signature verified with
the public key and its channel compared as a launcher of channel C does, and with --zip-file on
the release zip as well; prints one line per check (ok, REFUSED: why, or not checked: why) and a
last line OK or REFUSED. Exit 0 only when every check made passed.

pack: packs the client directory DIR into the release zip ZIP that the launcher installs: each
file deflated under its path inside DIR (UTF-8, '/' between the parts), an empty directory as a
directory entry, sorted by name, all with the time 1980-01-01 00:00 and no owner or permissions,
so the same tree always gives the same bytes and SHA-256. Refuses symbolic links and special
files in DIR, names that are not UTF-8, cannot be Windows file names or are longer than 511
bytes, a DIR without files and a ZIP inside DIR. Where the release needs it, the zip is ZIP64
(which the launcher reads): a file of 4 GiB or more gets ZIP64 sizes, an offset past 4 GiB and
more than 65535 entries ZIP64 records; every other entry is written as without ZIP64. ZIP is
written under a temporary name beside it and renamed into place when complete. Prints the number
of entries, the size and the SHA-256 of the zip.

release: pack, then manifest write with the zip's size and SHA-256 and (schema 3) the entry
executable's SHA-256 taken from what was packed. E is the executable's path inside DIR, as in
the zip (bin/Client.exe), and must be a regular file there. The other options are those of
manifest write; the key and the bootstrap package are checked before DIR is packed, and a
--bootstrap-out inside DIR is refused.

--content-store DIR --content-url URL (release): also cuts every client file into
content-defined chunks (16 KiB minimum, 64 KiB average, 256 KiB maximum) and writes
DIR/<releaseId>.pack, the chunks no pack of the K (--content-keep, default 10) most recently
written earlier releases in DIR holds, each raw-deflated where that saves a tenth, and
DIR/<releaseId>.cidx, the content index; DIR/content-store.json keeps the order releases were
written in. The manifest gets contentIndexUrl (URL, the folder DIR is published at, joined with
<releaseId>.cidx), the index's size and SHA-256, and contentSignature with the same key. A DIR
that already holds the releaseId is refused; nothing in DIR changes unless the whole run succeeds.
With manifest write, the two options sign the index release wrote into DIR for the releaseId,
after checking that it describes this release and zip and that its packs lie beside it.
manifest verify --content-store DIR checks that index and its packs too.

verify-site: fetches what a launcher fetches for the manifest at MANIFEST_URL, with the
launcher's HTTP client, and checks every hash: both signatures under B64URL, the zip's size and
SHA-256 with --check-archive, the content index's size and SHA-256 and its header, and every
chunk in the packs as single-range requests of adjacent chunks over one kept-alive connection,
each inflated where stored deflated and checked against its SHA-256. --ca-bundle FILE is the
trust for https, as the launcher's cacert.pem. Prints a line per object and OK, or stops at the
first object that fails with REFUSED naming it (exit 1). Run it against the CDN before players
see a release.

bootstrap: packs the launcher bootstrap package ZIP the launcher updates itself from: EXE as
RARIzovezur.exe at its root, whatever its own name, and FILE as cacert.pem beside it, written as
pack writes (the same files always give the same bytes, temporary name, rename). Refuses an EXE or
FILE that is missing or not a regular file, an EXE without a partner binding slot, a FILE without
a PEM certificate and a ZIP that names EXE or FILE. Prints the entries, size and SHA-256 of the
package and launcherExecutableSha256Hex, the launcher's hash with its slot blanked (binding hash).
An EXE that still carries debug sections is packed with a warning on standard error (so are the
launchers release and manifest write pack): publish the stripped build.

binding: the partner binding slot of a launcher executable, rewritten in place (the file keeps
its size and every byte outside the slot's payload). write binds it to a partner, blank empties
the slot, hash prints the launcher's SHA-256 with the slot blanked (what --launcher-sha256
takes), show prints the binding or "no binding".

Exit status: 0 success, 1 a manifest that does not verify or input that is refused (nothing is
written then), 2 a usage error.
)";
}

int runReleaseTool(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err) {
    for (const std::string& argument : arguments) {
        // Words after "--" are not taken as a request for help, so a file named "--help" can still
        // be passed there.
        if (argument == "--") {
            break;
        }
        // Looked for before any command is parsed, so help wins over a wrong command or missing
        // options, and even where the word stands in the place of an option's value.
        if (argument == "--help" || argument == "-h") {
            out << releaseToolUsage();
            return exitSuccess;
        }
    }
    // The commands throw instead of printing their errors; the text and the exit status are chosen
    // here in one place.
    try {
        return dispatch(arguments, out, err);
    } catch (const UsageError& error) {
        // Has to be caught ahead of the general handler, which would report the refused status.
        // Only this message points to the help, since only here is the command line itself at
        // fault.
        err << "vev-release-tool: " << error.what() << "\n(vev-release-tool --help shows the usage)\n";
        return exitUsage;
    } catch (const std::exception& error) {
        // Takes RefusedInput and the other standard exceptions alike, such as those of the file
        // system library.
        err << "vev-release-tool: " << error.what() << "\n";
        return exitRefused;
    }
}

} // namespace vev::tools
