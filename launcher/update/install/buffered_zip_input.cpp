#include "update/install/buffered_zip_input.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#ifdef _WIN32
#include <minizip/iowin32.h>
#endif

namespace vev::launcher {

// Keeps the input's record of the archive opened through it, for readAt.
struct BufferedZipStreams {
    static void opened(BufferedZipInput& input, void* stream) { input.openStream_ = stream; }
    static void closed(BufferedZipInput& input, const void* stream) {
        if (input.openStream_ == stream) {
            input.openStream_ = nullptr;
        }
    }
};

zlib_filefunc64_def platformZipFileFunctions() {
    zlib_filefunc64_def functions{};
#ifdef _WIN32
    fill_win32_filefunc64W(&functions);
#else
    fill_fopen64_filefunc(&functions);
#endif
    return functions;
}

namespace {

// One open archive: the platform's stream, the buffered bytes and where they lie in the file.
struct BufferedStream {
    const BufferedZipInput* owner;
    voidpf file;
    std::vector<unsigned char> buffer;
    ZPOS64_T bufferStart = 0;    // file offset of buffer[0]
    std::size_t bufferBytes = 0; // how many of buffer hold file content
    ZPOS64_T position = 0;       // what minizip takes for the file position
    ZPOS64_T filePosition = 0;   // where the platform stream stands
    bool failed = false;
};

const zlib_filefunc64_def& platform(const BufferedStream& stream) {
    return stream.owner->underlying();
}

// Puts the platform stream at the logical position, if it is not there already.
bool placePlatformStream(BufferedStream& stream) {
    if (stream.filePosition == stream.position) {
        return true;
    }
    const zlib_filefunc64_def& functions = platform(stream);
    if (functions.zseek64_file(functions.opaque, stream.file, stream.position, ZLIB_FILEFUNC_SEEK_SET) != 0) {
        stream.failed = true;
        return false;
    }
    stream.filePosition = stream.position;
    return true;
}

// Reads straight from the platform stream at the logical position.
std::size_t readPlatform(BufferedStream& stream, void* into, std::size_t size) {
    if (!placePlatformStream(stream)) {
        return 0;
    }
    const zlib_filefunc64_def& functions = platform(stream);
    const uLong got = functions.zread_file(functions.opaque, stream.file, into, static_cast<uLong>(size));
    stream.filePosition += got;
    return got;
}

voidpf ZCALLBACK openFile(voidpf opaque, const void* filename, int mode) {
    // Only reading is buffered; the launcher never writes an archive through minizip.
    if ((mode & ZLIB_FILEFUNC_MODE_READWRITEFILTER) != ZLIB_FILEFUNC_MODE_READ) {
        return nullptr;
    }
    auto* owner = static_cast<BufferedZipInput*>(opaque);
    const zlib_filefunc64_def& functions = owner->underlying();
    voidpf file = functions.zopen64_file(functions.opaque, filename, mode);
    if (file == nullptr) {
        return nullptr;
    }
    auto* stream = new (std::nothrow) BufferedStream{owner, file, {}};
    if (stream != nullptr) {
        try {
            stream->buffer.resize(owner->bufferSize());
            BufferedZipStreams::opened(*owner, stream);
            return stream;
        } catch (const std::bad_alloc&) {
            delete stream;
        }
    }
    functions.zclose_file(functions.opaque, file);
    return nullptr;
}

uLong ZCALLBACK readFile(voidpf, voidpf opaque, void* into, uLong size) {
    auto& stream = *static_cast<BufferedStream*>(opaque);
    auto* out = static_cast<unsigned char*>(into);
    std::size_t done = 0;
    while (done < size) {
        const bool buffered = stream.position >= stream.bufferStart &&
                              stream.position < stream.bufferStart + stream.bufferBytes;
        if (buffered) {
            const std::size_t offset = static_cast<std::size_t>(stream.position - stream.bufferStart);
            const std::size_t piece = std::min<std::size_t>(size - done, stream.bufferBytes - offset);
            std::memcpy(out + done, stream.buffer.data() + offset, piece);
            done += piece;
            stream.position += piece;
            continue;
        }
        // A request as large as the buffer goes straight into the caller's memory.
        if (size - done >= stream.buffer.size()) {
            const std::size_t got = readPlatform(stream, out + done, size - done);
            done += got;
            stream.position += got;
            break;
        }
        stream.bufferBytes = 0;
        stream.bufferStart = stream.position;
        const std::size_t got = readPlatform(stream, stream.buffer.data(), stream.buffer.size());
        if (got == 0) {
            break; // the end of the file, or a failure the error function reports
        }
        stream.bufferBytes = got;
    }
    return static_cast<uLong>(done);
}

uLong ZCALLBACK writeFile(voidpf, voidpf, const void*, uLong) {
    return 0;
}

ZPOS64_T ZCALLBACK tellFile(voidpf, voidpf opaque) {
    return static_cast<BufferedStream*>(opaque)->position;
}

long ZCALLBACK seekFile(voidpf, voidpf opaque, ZPOS64_T offset, int origin) {
    auto& stream = *static_cast<BufferedStream*>(opaque);
    switch (origin) {
    case ZLIB_FILEFUNC_SEEK_SET:
        stream.position = offset;
        return 0;
    case ZLIB_FILEFUNC_SEEK_CUR:
        stream.position += offset;
        return 0;
    case ZLIB_FILEFUNC_SEEK_END: {
        // Only the opening of an archive asks for its end (to find the central directory).
        const zlib_filefunc64_def& functions = platform(stream);
        if (functions.zseek64_file(functions.opaque, stream.file, offset, ZLIB_FILEFUNC_SEEK_END) != 0) {
            stream.failed = true;
            return -1;
        }
        const ZPOS64_T end = functions.ztell64_file(functions.opaque, stream.file);
        if (end == static_cast<ZPOS64_T>(-1)) {
            stream.failed = true;
            return -1;
        }
        stream.position = end;
        stream.filePosition = end;
        return 0;
    }
    default:
        return -1;
    }
}

int ZCALLBACK closeFile(voidpf owner, voidpf opaque) {
    auto* stream = static_cast<BufferedStream*>(opaque);
    BufferedZipStreams::closed(*static_cast<BufferedZipInput*>(owner), stream);
    const zlib_filefunc64_def& functions = platform(*stream);
    const int result = functions.zclose_file(functions.opaque, stream->file);
    delete stream;
    return result;
}

int ZCALLBACK testError(voidpf, voidpf opaque) {
    const auto& stream = *static_cast<BufferedStream*>(opaque);
    const zlib_filefunc64_def& functions = platform(stream);
    const int error = functions.zerror_file(functions.opaque, stream.file);
    return error != 0 ? error : (stream.failed ? -1 : 0);
}

} // namespace

BufferedZipInput::BufferedZipInput(const zlib_filefunc64_def& underlying, std::size_t bufferSize)
    : underlying_(underlying), bufferSize_(std::max<std::size_t>(bufferSize, 1)) {
    functions_.zopen64_file = openFile;
    functions_.zread_file = readFile;
    functions_.zwrite_file = writeFile;
    functions_.ztell64_file = tellFile;
    functions_.zseek64_file = seekFile;
    functions_.zclose_file = closeFile;
    functions_.zerror_file = testError;
    functions_.opaque = this;
}

bool BufferedZipInput::readAt(std::uint64_t offset, void* into, std::size_t size) {
    auto* stream = static_cast<BufferedStream*>(openStream_);
    if (stream == nullptr) {
        return false;
    }
    const ZPOS64_T kept = stream->position;
    stream->position = offset;
    const uLong got = readFile(this, stream, into, static_cast<uLong>(size));
    stream->position = kept;
    return got == size;
}

} // namespace vev::launcher
