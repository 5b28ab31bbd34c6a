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

# Debian builds cpp-httplib as a library (the header only declares it). Its pkg-config flags
# carry the options that library was built with (CPPHTTPLIB_OPENSSL_SUPPORT, _ZLIB_SUPPORT and
# _BROTLI_SUPPORT), which every unit including httplib.h must share, or the class layouts differ.
find_package(ZLIB REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(VEV_HTTPLIB REQUIRED IMPORTED_TARGET GLOBAL cpp-httplib)
pkg_check_modules(VEV_BROTLI REQUIRED IMPORTED_TARGET GLOBAL libbrotlienc libbrotlidec)
pkg_check_modules(VEV_MINIZIP REQUIRED IMPORTED_TARGET GLOBAL minizip)
add_library(vev_dep_httplib INTERFACE)
target_link_libraries(vev_dep_httplib INTERFACE PkgConfig::VEV_HTTPLIB OpenSSL::SSL OpenSSL::Crypto ZLIB::ZLIB
                                                PkgConfig::VEV_BROTLI)
add_library(vev_dep_minizip INTERFACE)
target_link_libraries(vev_dep_minizip INTERFACE PkgConfig::VEV_MINIZIP ZLIB::ZLIB)
