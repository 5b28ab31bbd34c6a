# The native tree: portable code under the sanitizers, the vendor tools and the end-to-end tests
# that drive the Windows build under Wine.
option(VEV_SANITIZE "Build the native tree with AddressSanitizer and UBSan" ON)
if(VEV_SANITIZE)
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    # GCC 12 reports false "maybe uninitialized" warnings inside libstdc++ (std::regex, std::function)
    # once the sanitizers are on; the unsanitized MinGW build keeps the warning.
    add_compile_options(-Wno-maybe-uninitialized)
    add_link_options(-fsanitize=address,undefined)
endif()

find_package(GTest REQUIRED)
include(GoogleTest)

set(VEV_WIN64_BUILD_DIR "${CMAKE_SOURCE_DIR}/build/win64" CACHE PATH
    "The Windows build tree whose launcher the end-to-end tests run")

add_subdirectory(tests)
