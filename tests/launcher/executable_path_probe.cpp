// Started by the unit tests from folders of chosen depth: writes the path the launcher resolves for
// its own executable into the file named by its only argument.
#include <fstream>
#include <string>

#include <windows.h>

#include "launcher_paths.h"
#include "ui/text_utils.h"

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) {
        return 2;
    }
    try {
        const std::string path = vev::launcher::toUtf8(vev::launcher::currentExecutablePath().wstring());
        std::ofstream out(std::filesystem::path(argv[1]), std::ios::binary);
        out << path;
        return out ? 0 : 4;
    } catch (...) {
        return 3;
    }
}
