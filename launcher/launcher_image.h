#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace vev::launcher {

// What the launcher needs of an executable's bytes, from one pass through the file: the payload
// of its binding slot (found as findBindingSlot finds it) and its hash with that payload blanked
// (as launcherHashWithoutBinding defines it). The file passes through a fixed buffer: the memory
// needed does not grow with the executable, and it is read once for both.
struct LauncherImage {
    // Nothing when the file has no slot.
    std::optional<std::string> bindingPayload;
    // A slot whose payload runs past maxBindingPayloadBytes: the slot exists, its payload is not kept.
    bool bindingPayloadTooLarge = false;
    std::string hashWithoutBinding;
};

// A real slot holds 512 bytes; only a damaged or foreign file has a longer stretch between the
// markers, and that is never held in memory whole.
inline constexpr std::size_t maxBindingPayloadBytes = 64 * 1024;

// Throws std::runtime_error "could not open '<path>'" or "could not read '<path>'".
LauncherImage readLauncherImage(const std::filesystem::path& executable);

// The running launcher's executable is read once per start: the run reads it here first, and
// every later look at the same path (its binding slot, its hash for the self-update check and for
// reports) takes what was read. A running executable does not change under the process (Windows
// refuses to open a mapped image for writing). Never throws: when the file cannot be read,
// nothing is remembered and the later looks read it themselves and report what fails.
void rememberRunningLauncherImage(const std::filesystem::path& executable) noexcept;

// The remembered image when `executable` is the path it was read from, else a fresh read (which
// throws as readLauncherImage does).
LauncherImage launcherImageOf(const std::filesystem::path& executable);

} // namespace vev::launcher
