# The Windows tree: the launcher itself, its Win32 code, the Windows unit tests run under Wine,
# and the Windows helpers of the end-to-end tests.
enable_language(RC)

set(VEV_DEPS_PREFIX "${CMAKE_SOURCE_DIR}/.deps/win64" CACHE PATH "Prefix of the dependencies built for MinGW")
if(NOT EXISTS "${VEV_DEPS_PREFIX}/STAMP")
    message(FATAL_ERROR "MinGW dependencies missing in ${VEV_DEPS_PREFIX}: run scripts/bootstrap-deps.sh (make deps)")
endif()

set(CMAKE_CROSSCOMPILING_EMULATOR "${VEV_WINE_RUN};--state;${VEV_WINE_STATE_DIR}")

# Windows 10 API level; the launcher checks nothing newer at run time.
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 UNICODE _UNICODE NOMINMAX WIN32_LEAN_AND_MEAN)
# A player has no MinGW runtime: everything but Windows' own DLLs is linked in.
add_link_options(-static -static-libgcc -static-libstdc++)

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

add_library(vev_win32 STATIC
    launcher/command_line_win32.cpp
    launcher/launcher_paths_win32.cpp
    launcher/run_sequence.cpp
    launcher/startup_fallback.cpp
    launcher/system_library.cpp
    launcher/ui/text_utils_win32.cpp
)
# shell32 is not linked: it is loaded from System32 at run time (system_library.h).
target_link_libraries(vev_win32 PUBLIC vev_portable ole32 uuid)
vev_strict_warnings(vev_win32)

# Version information and the manifest carry the launcher's build text.
file(STRINGS "${CMAKE_SOURCE_DIR}/launcher/build_config.h" _vev_build_line
     REGEX "std::string_view build = \"[0-9.]+\"")
string(REGEX MATCH "\"([0-9.]+)\"" _ "${_vev_build_line}")
set(VEV_BUILD "${CMAKE_MATCH_1}")
string(REPLACE "." "," VEV_BUILD_VERSION_COMMAS "${VEV_BUILD}")
string(REGEX MATCHALL "," _vev_commas "${VEV_BUILD_VERSION_COMMAS}")
list(LENGTH _vev_commas _vev_comma_count)
while(_vev_comma_count LESS 3)
    string(APPEND VEV_BUILD_VERSION_COMMAS ",0")
    math(EXPR _vev_comma_count "${_vev_comma_count} + 1")
endwhile()
set(VEV_RESOURCE_DIR "${CMAKE_SOURCE_DIR}/launcher/resources")
configure_file(launcher/resources/launcher.rc.in "${CMAKE_BINARY_DIR}/generated/launcher.rc" @ONLY)

add_executable(RARIzovezur WIN32 launcher/main.cpp "${CMAKE_BINARY_DIR}/generated/launcher.rc")
target_link_libraries(RARIzovezur PRIVATE vev_win32)
target_link_options(RARIzovezur PRIVATE -municode -mwindows)
set_target_properties(RARIzovezur PROPERTIES OUTPUT_NAME RARIzovezur)
vev_strict_warnings(RARIzovezur)

add_subdirectory(tests)
