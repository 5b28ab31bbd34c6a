# The Windows tree: the launcher itself, its Win32 code, the Windows unit tests run under Wine,
# and the Windows helpers of the end-to-end tests.
enable_language(RC)

add_library(vev_win32 STATIC
    launcher/client/client_launch.cpp
    launcher/client/process_start.cpp
    launcher/command_line_win32.cpp
    launcher/desktop_shortcut.cpp
    launcher/diagnostics_report_win32.cpp
    launcher/installed_files_repair.cpp
    launcher/launcher_paths_win32.cpp
    launcher/relocation.cpp
    launcher/reports/reports_win32.cpp
    launcher/run_phases.cpp
    launcher/run_sequence.cpp
    launcher/single_instance.cpp
    launcher/startup_fallback.cpp
    launcher/test_manifest_url_win32.cpp
    launcher/test_pause_points_win32.cpp
    launcher/update_phase.cpp
    launcher/ui/message_window.cpp
    launcher/ui/progress_window.cpp
)
# shell32 and comctl32 are not linked: it is loaded from System32 at run time (system_library.h).
target_link_libraries(vev_win32 PUBLIC vev_portable user32 gdi32 ole32 uuid)
# The kill points of the end-to-end tests, and the manifest URL they may name, exist in
# development builds only.
if(VEV_BUILD_KIND STREQUAL "development")
    target_compile_definitions(vev_win32 PRIVATE VEV_TEST_PAUSE_POINTS VEV_TEST_MANIFEST_URL)
endif()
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
# windres reports no dependencies of its own: a changed manifest or icon must still rebuild it.
set_source_files_properties("${CMAKE_BINARY_DIR}/generated/launcher.rc" PROPERTIES OBJECT_DEPENDS
                            "${VEV_RESOURCE_DIR}/launcher.manifest;${VEV_RESOURCE_DIR}/launcher.ico")

# The partner binding slot lives in the launcher executable only.
add_executable(RARIzovezur WIN32 launcher/main.cpp launcher/source_binding_slot.cpp
                                 "${CMAKE_BINARY_DIR}/generated/launcher.rc")
target_link_libraries(RARIzovezur PRIVATE vev_win32)
# Sections start at page boundaries in the file as in memory, so that the loader can map them
# from the file rather than read them into fresh memory (about 1.5 MiB less resident under Wine).
target_link_options(RARIzovezur PRIVATE -municode -mwindows -Wl,--file-alignment,4096 -Wl,--gc-sections)
set_target_properties(RARIzovezur PROPERTIES OUTPUT_NAME RARIzovezur)
vev_strict_warnings(RARIzovezur)
# The launcher as it leaves the build tree (installed, packed for self-update, handed out by
# partners) carries no debug sections: they make it several times larger for every download, and
# Wine and Windows map them at every start. They are kept beside it in RARIzovezur.exe.debug,
# which the exe names by .gnu_debuglink (with a CRC of it), so gdb and addr2line can still put
# names to a crash address of the shipped file. Archive that file with each release.
add_custom_command(TARGET RARIzovezur POST_BUILD
    COMMAND "${CMAKE_OBJCOPY}" --only-keep-debug "$<TARGET_FILE_NAME:RARIzovezur>"
            "$<TARGET_FILE_NAME:RARIzovezur>.debug"
    COMMAND "${CMAKE_STRIP}" --strip-all "$<TARGET_FILE_NAME:RARIzovezur>"
    COMMAND "${CMAKE_OBJCOPY}" "--add-gnu-debuglink=$<TARGET_FILE_NAME:RARIzovezur>.debug"
            "$<TARGET_FILE_NAME:RARIzovezur>"
    WORKING_DIRECTORY "$<TARGET_FILE_DIR:RARIzovezur>"
    COMMENT "Stripping RARIzovezur.exe (debug information in RARIzovezur.exe.debug)"
    VERBATIM)

# Shows every state of the launcher's windows with the real window code, for screenshots.
add_executable(ui_preview WIN32 tools/ui_preview/ui_preview.cpp)
target_link_libraries(ui_preview PRIVATE vev_win32)
target_link_options(ui_preview PRIVATE -municode -mwindows)
vev_strict_warnings(ui_preview)

add_subdirectory(tools/demo_client)
add_subdirectory(bench/windows)
add_subdirectory(tests)
