// vev-release-tool: the vendor's side of the launcher's formats. Makes the Ed25519 key that signs
// release manifests, packs a client directory into a release zip and a launcher into its bootstrap
// package, writes, signs and checks release manifests, and writes, blanks and reads the partner
// binding slot of a launcher executable.

#include <iostream>
#include <string>
#include <vector>

#include "release_tool.h"

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    const int status = vev::tools::runReleaseTool(arguments, std::cout, std::cerr);
    std::cout.flush();
    if (!std::cout) {
        std::cerr << "vev-release-tool: cannot write the output\n";
        return vev::tools::exitRefused;
    }
    return status;
}
