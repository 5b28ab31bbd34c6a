# The native tree's settings and libraries: Debian's packages, and the sanitizers over all our code.
option(VEV_SANITIZE "Build the native tree with AddressSanitizer and UBSan" ON)
if(VEV_SANITIZE)
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        # GCC 12 reports false "maybe uninitialized" warnings inside libstdc++ (std::regex,
        # std::function) once the sanitizers are on; the unsanitized MinGW build keeps the warning.
        add_compile_options(-Wno-maybe-uninitialized)
    endif()
    add_link_options(-fsanitize=address,undefined)
endif()

# Fills the C and C++ flags of a build type of our own. CMake creates these entries empty for a
# build type it does not know; an empty one is filled, one set by hand is kept.
function(vev_build_type_flags type flags)
    foreach(_vev_language IN ITEMS C CXX)
        if("${CMAKE_${_vev_language}_FLAGS_${type}}" STREQUAL "")
            set(CMAKE_${_vev_language}_FLAGS_${type} "${flags}" CACHE STRING
                "${_vev_language} flags of the ${type} build type" FORCE)
        endif()
    endforeach()
endfunction()

# The build type the Makefile gives the native tree: -O1 as the sanitizers advise, with line tables
# only, enough for their stack traces. Its units compile in well under half the time of
# RelWithDebInfo's -O2 -g (gtest, json and httplib under ASan), which is most of `make test` on a
# small machine.
vev_build_type_flags(SANITIZE "-O1 -g1 -DNDEBUG")

# The fuzz tree (build/fuzz, configured by `make fuzz`) is this tree built with clang, with
# libFuzzer's coverage instrumentation on top of the sanitizers in all of our code, so that the
# fuzzers are guided by the branches of the readers they drive.
option(VEV_FUZZ "Build the libFuzzer targets of the readers of outside input (needs clang)" OFF)
if(VEV_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang" OR NOT VEV_SANITIZE)
        message(FATAL_ERROR "VEV_FUZZ needs clang (CMAKE_CXX_COMPILER=clang++) and VEV_SANITIZE")
    endif()
    add_compile_options(-fsanitize=fuzzer-no-link)
    # The build type of the fuzz tree: -O1 as libFuzzer advises, and line tables only, enough for
    # the sanitizers' stack traces; it compiles in far less time than RelWithDebInfo.
    vev_build_type_flags(FUZZ "-O1 -gline-tables-only")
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
add_library(vev_dep_httplib INTERFACE)
target_link_libraries(vev_dep_httplib INTERFACE PkgConfig::VEV_HTTPLIB OpenSSL::SSL OpenSSL::Crypto ZLIB::ZLIB
                                                PkgConfig::VEV_BROTLI)
# minizip is compiled from the zlib source the Windows tree's minizip comes from (fetched into
# .deps/src by the bootstrap), not taken from Debian's libminizip1, an older minizip whose unzip.c
# looks for the ZIP64 marker 0xFFFFFFFF as (unsigned long)-1, 64 bits wide on Linux, so it never
# reads a ZIP64 field's sizes and offsets there, and whose zip.c writes no ZIP64 end records for
# more than 65,535 entries. The launcher's extraction and the release tool's writer then read and
# write natively what the launcher reads on Windows.
file(GLOB _vev_zlib_source "${CMAKE_SOURCE_DIR}/.deps/src/zlib_*/zlib_*.orig.tar.*")
list(FILTER _vev_zlib_source EXCLUDE REGEX "\\.asc$")
list(LENGTH _vev_zlib_source _vev_zlib_source_count)
if(NOT _vev_zlib_source_count EQUAL 1)
    message(FATAL_ERROR "zlib's source archive missing in .deps/src: run scripts/bootstrap-deps.sh (make deps)")
endif()
set(_vev_minizip_dir "${CMAKE_BINARY_DIR}/minizip-source")
file(ARCHIVE_EXTRACT INPUT "${_vev_zlib_source}" DESTINATION "${_vev_minizip_dir}"
     PATTERNS "*/contrib/minizip/unzip.[ch]" "*/contrib/minizip/zip.[ch]" "*/contrib/minizip/ioapi.[ch]"
              "*/contrib/minizip/crypt.h")
file(GLOB _vev_minizip_contrib "${_vev_minizip_dir}/*/contrib")
add_library(vev_dep_minizip STATIC "${_vev_minizip_contrib}/minizip/unzip.c" "${_vev_minizip_contrib}/minizip/zip.c"
                                   "${_vev_minizip_contrib}/minizip/ioapi.c")
# Both spellings the code uses: <minizip/unzip.h> and <unzip.h>, <zip.h>.
target_include_directories(vev_dep_minizip SYSTEM PUBLIC "${_vev_minizip_contrib}" "${_vev_minizip_contrib}/minizip")
# Third-party code: its own warnings are not ours to fix. UBSan stays off for it as for the
# Debian library it replaces; AddressSanitizer still checks its memory use.
target_compile_options(vev_dep_minizip PRIVATE -w -fno-sanitize=undefined)
target_link_libraries(vev_dep_minizip PUBLIC ZLIB::ZLIB)
