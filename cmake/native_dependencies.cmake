# The native tree's settings and libraries: Debian's packages, and the sanitizers over all our code.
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

find_package(OpenSSL 3 REQUIRED)
add_library(vev_dep_crypto INTERFACE)
target_link_libraries(vev_dep_crypto INTERFACE OpenSSL::Crypto)

find_package(nlohmann_json 3 REQUIRED)
add_library(vev_dep_headers INTERFACE)
target_link_libraries(vev_dep_headers INTERFACE nlohmann_json::nlohmann_json)
target_compile_definitions(vev_dep_headers INTERFACE FMT_HEADER_ONLY)
