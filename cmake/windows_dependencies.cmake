# The MinGW builds of the third-party libraries, made by scripts/bootstrap-deps.sh.
set(VEV_DEPS_PREFIX "${CMAKE_SOURCE_DIR}/.deps/win64" CACHE PATH "Prefix of the dependencies built for MinGW")
if(NOT EXISTS "${VEV_DEPS_PREFIX}/STAMP")
    message(FATAL_ERROR "MinGW dependencies missing in ${VEV_DEPS_PREFIX}: run scripts/bootstrap-deps.sh (make deps)")
endif()

set(CMAKE_CROSSCOMPILING_EMULATOR "${VEV_WINE_RUN};--state;${VEV_WINE_STATE_DIR}")

# Windows 10 API level; the launcher checks nothing newer at run time.
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 UNICODE _UNICODE NOMINMAX WIN32_LEAN_AND_MEAN)
# A player has no MinGW runtime: everything but Windows' own DLLs is linked in.
add_link_options(-static -static-libgcc -static-libstdc++ -Wl,--stack,8388608)

function(vev_import_static name file)
    add_library(${name} STATIC IMPORTED GLOBAL)
    set_target_properties(${name} PROPERTIES
        IMPORTED_LOCATION "${VEV_DEPS_PREFIX}/lib/${file}"
        INTERFACE_INCLUDE_DIRECTORIES "${VEV_DEPS_PREFIX}/include")
endfunction()
vev_import_static(vev_dep_crypto libcrypto.a)
vev_import_static(vev_dep_ssl libssl.a)
vev_import_static(vev_dep_brotlicommon libbrotlicommon.a)
vev_import_static(vev_dep_brotlidec libbrotlidec.a)
vev_import_static(vev_dep_brotlienc libbrotlienc.a)
vev_import_static(vev_dep_minizip libminizip.a)
vev_import_static(vev_dep_gtest libgtest.a)
vev_import_static(vev_dep_gmock libgmock.a)
set_target_properties(vev_dep_crypto PROPERTIES INTERFACE_LINK_LIBRARIES "ws2_32;crypt32;advapi32;user32")
set_target_properties(vev_dep_ssl PROPERTIES INTERFACE_LINK_LIBRARIES "vev_dep_crypto")
# httplib.h includes the brotli encoder's header too, so its symbols must resolve.
set_target_properties(vev_dep_brotlienc PROPERTIES INTERFACE_LINK_LIBRARIES "vev_dep_brotlicommon")
set_target_properties(vev_dep_brotlidec PROPERTIES INTERFACE_LINK_LIBRARIES "vev_dep_brotlienc;vev_dep_brotlicommon")
set_target_properties(vev_dep_minizip PROPERTIES INTERFACE_LINK_LIBRARIES "z")
set_target_properties(vev_dep_gmock PROPERTIES INTERFACE_LINK_LIBRARIES "vev_dep_gtest")

# cpp-httplib is header-only here; every unit that includes it must see the same options.
# The library reads a body in pieces of CPPHTTPLIB_RECV_BUFSIZ, each after a wait for the socket
# to be readable. Under Wine both the wait and the read are requests to the Wine server, whose
# answer waits for the scheduler on a busy machine: a download is bound by the number of reads
# rather than by the network (bench/windows/http_download_bench: about 11 MiB/s from a local
# server at the default of 4 KiB, about 290 MiB/s at 256 KiB on an idle machine, and far less on a
# loaded one, where curl from the same server still reaches 450 MiB/s). At 1 MiB a read takes
# whatever the socket holds, up to a megabyte. The buffer lives on the stack of the requesting
# thread, so every Windows program of the tree reserves 8 MiB of stack for its main thread
# (memory is committed only as it is used). Under Wine the top megabyte of every thread's stack is
# resident whatever the thread does, so a 1 MiB buffer costs no memory there; 2 or 4 MiB read
# 10-17 % faster but add 1 or 3 MiB of resident memory.
add_library(vev_dep_httplib INTERFACE)
target_compile_definitions(vev_dep_httplib INTERFACE
    CPPHTTPLIB_OPENSSL_SUPPORT CPPHTTPLIB_ZLIB_SUPPORT CPPHTTPLIB_BROTLI_SUPPORT
    "CPPHTTPLIB_RECV_BUFSIZ=size_t(1048576u)")
target_include_directories(vev_dep_httplib SYSTEM INTERFACE "${VEV_DEPS_PREFIX}/include")
target_link_libraries(vev_dep_httplib INTERFACE vev_dep_ssl vev_dep_brotlidec z ws2_32)


# fmt and nlohmann-json are header-only here: Debian's headers, seen through a folder of their
# own so that the cross compiler never searches /usr/include as a whole.
set(_vev_header_dir "${CMAKE_BINARY_DIR}/third-party/include")
file(MAKE_DIRECTORY "${_vev_header_dir}")
foreach(_vev_library IN ITEMS fmt nlohmann)
    if(NOT EXISTS "/usr/include/${_vev_library}")
        message(FATAL_ERROR "/usr/include/${_vev_library} is missing: run scripts/bootstrap-deps.sh")
    endif()
    file(CREATE_LINK "/usr/include/${_vev_library}" "${_vev_header_dir}/${_vev_library}" SYMBOLIC)
endforeach()
add_library(vev_dep_headers INTERFACE)
target_include_directories(vev_dep_headers SYSTEM INTERFACE "${_vev_header_dir}")
target_compile_definitions(vev_dep_headers INTERFACE FMT_HEADER_ONLY)
