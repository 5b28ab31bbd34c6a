#include "update/files/file_operation_spy.h"

#include <utility>

namespace vev::launcher {

namespace {

FileOperationSpy& installedSpy() {
    static FileOperationSpy spy;
    return spy;
}

} // namespace

void setFileOperationSpyForTesting(FileOperationSpy spy) {
    installedSpy() = std::move(spy);
}

void noteFileOperation(DurableFileOperation operation, const std::filesystem::path& path) {
    if (const FileOperationSpy& spy = installedSpy()) {
        spy(operation, path);
    }
}

} // namespace vev::launcher
