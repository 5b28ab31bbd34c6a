#include "launcher_image.h"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "launcher_paths.h"
#include "source_binding_slot_layout.h"
#include "ui/text_utils.h"
#include "update/files/sha256.h"

namespace vev::launcher {

namespace {

constexpr std::size_t readChunkBytes = 256 * 1024;

// The slot the scan currently takes for the last one: found at its begin marker, then (once the
// first end marker after it has passed) hashed on as the file would be with its payload blanked.
struct SlotCandidate {
    std::uint64_t payloadStart = 0;
    Sha256Hasher blanked; // the file's bytes before payloadStart, then spaces for the payload
    bool endFound = false;
    std::string payload;
    bool payloadTooLarge = false;
};

class ImageScan {
public:
    ImageScan() : begin_(sourceBindingBeginMarker()), end_(sourceBindingEndMarker()) {}

    // The bytes [base, base + chunk.size()) of the file, in order.
    void add(std::uint64_t base, std::string_view chunk) {
        // The carried tail of the last chunk lets a marker that straddles the two be found; a
        // marker is new when it ends inside this chunk.
        const std::string window = carry_ + std::string(chunk);
        const std::uint64_t windowStart = base - carry_.size();
        std::vector<Event> events;
        for (std::size_t at = window.find(begin_); at != std::string::npos;
             at = window.find(begin_, at + 1)) {
            if (windowStart + at + begin_.size() > base) {
                events.push_back({windowStart + at + begin_.size(), true});
            }
        }
        for (std::size_t at = window.find(end_); at != std::string::npos; at = window.find(end_, at + 1)) {
            if (windowStart + at + end_.size() > base) {
                events.push_back({windowStart + at, false});
            }
        }
        // In file order; a payload that starts where an end marker starts is the new slot's.
        std::sort(events.begin(), events.end(), [](const Event& a, const Event& b) {
            return a.position != b.position ? a.position < b.position : a.beginsPayload && !b.beginsPayload;
        });
        std::uint64_t cursor = base;
        for (const Event& event : events) {
            if (event.position > cursor) {
                pass(chunk.substr(static_cast<std::size_t>(cursor - base),
                                  static_cast<std::size_t>(event.position - cursor)));
                cursor = event.position;
            }
            if (event.beginsPayload) {
                // The last begin marker wins: an earlier slot no longer counts.
                candidate_.emplace(SlotCandidate{event.position, plain_.copy(), false, {}, false});
            } else if (candidate_ && !candidate_->endFound && event.position >= candidate_->payloadStart) {
                endSlot(event.position, cursor);
            }
        }
        pass(chunk.substr(static_cast<std::size_t>(cursor - base)));
        const std::size_t keep = std::min(window.size(), std::max(begin_.size(), end_.size()) - 1);
        carry_ = window.substr(window.size() - keep);
    }

    LauncherImage finish() {
        LauncherImage image;
        if (candidate_ && candidate_->endFound) {
            image.hashWithoutBinding = candidate_->blanked.finishHex();
            if (candidate_->payloadTooLarge) {
                image.bindingPayloadTooLarge = true;
            } else {
                image.bindingPayload = std::move(candidate_->payload);
            }
        } else {
            image.hashWithoutBinding = plain_.finishHex();
        }
        return image;
    }

private:
    struct Event {
        std::uint64_t position; // where the payload starts, or where the end marker starts
        bool beginsPayload;
    };

    // Bytes after everything hashed so far.
    void pass(std::string_view bytes) {
        if (bytes.empty()) {
            return;
        }
        plain_.update(bytes.data(), bytes.size());
        if (!candidate_) {
            return;
        }
        if (candidate_->endFound) {
            candidate_->blanked.update(bytes.data(), bytes.size());
        } else if (!candidate_->payloadTooLarge) {
            // Room for the first bytes of an end marker that is recognised only in the next chunk.
            if (candidate_->payload.size() + bytes.size() > maxBindingPayloadBytes + end_.size()) {
                candidate_->payloadTooLarge = true;
                candidate_->payload.clear();
            } else {
                candidate_->payload.append(bytes);
            }
        }
    }

    // The end marker starts at `position`; everything before `passed` has gone through pass(),
    // which for a marker that straddled two chunks includes its first bytes.
    void endSlot(std::uint64_t position, std::uint64_t passed) {
        SlotCandidate& slot = *candidate_;
        const std::uint64_t payloadBytes = position - slot.payloadStart;
        if (payloadBytes > maxBindingPayloadBytes) {
            slot.payloadTooLarge = true;
            slot.payload.clear();
        } else {
            slot.payload.resize(static_cast<std::size_t>(payloadBytes));
        }
        const std::string spaces(std::min<std::uint64_t>(payloadBytes, readChunkBytes), ' ');
        for (std::uint64_t left = payloadBytes; left > 0;) {
            const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(left, spaces.size()));
            slot.blanked.update(spaces.data(), piece);
            left -= piece;
        }
        // The marker's bytes that went by before it was recognised.
        slot.blanked.update(end_.data(), static_cast<std::size_t>(passed - position));
        slot.endFound = true;
    }

    const std::string begin_;
    const std::string end_;
    Sha256Hasher plain_;
    std::optional<SlotCandidate> candidate_;
    std::string carry_;
};

} // namespace

namespace {

struct RememberedImage {
    std::mutex mutex;
    std::optional<std::filesystem::path> path;
    LauncherImage image;
};

RememberedImage& rememberedImage() {
    static RememberedImage remembered;
    return remembered;
}

} // namespace

LauncherImage readLauncherImage(const std::filesystem::path& executable) {
    std::ifstream file(executable, std::ios::binary);
    if (!file.is_open()) {
        throw std::runtime_error("could not open '" + pathToUtf8(executable) + "'");
    }
    ImageScan scan;
    std::vector<char> chunk(readChunkBytes);
    std::uint64_t position = 0;
    for (;;) {
        file.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        const std::streamsize count = file.gcount();
        if (count > 0) {
            scan.add(position, std::string_view(chunk.data(), static_cast<std::size_t>(count)));
            position += static_cast<std::uint64_t>(count);
        }
        if (!file) {
            break;
        }
    }
    if (file.bad() || !file.eof()) {
        throw std::runtime_error("could not read '" + pathToUtf8(executable) + "'");
    }
    return scan.finish();
}

} // namespace vev::launcher

namespace vev::launcher {

void rememberRunningLauncherImage(const std::filesystem::path& executable) noexcept {
    try {
        LauncherImage image = readLauncherImage(executable);
        RememberedImage& remembered = rememberedImage();
        const std::lock_guard lock(remembered.mutex);
        remembered.image = std::move(image);
        remembered.path = executable;
    } catch (const std::exception&) {
        // Nothing remembered: whoever needs the image reads it and reports the failure.
    }
}

LauncherImage launcherImageOf(const std::filesystem::path& executable) {
    {
        RememberedImage& remembered = rememberedImage();
        const std::lock_guard lock(remembered.mutex);
        if (remembered.path && *remembered.path == executable) {
            return remembered.image;
        }
    }
    return readLauncherImage(executable);
}

} // namespace vev::launcher
