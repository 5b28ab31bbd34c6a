# The native tree: portable code under the sanitizers, the vendor tools and the end-to-end tests
# that drive the Windows build under Wine.
set(VEV_WIN64_BUILD_DIR "${CMAKE_SOURCE_DIR}/build/win64" CACHE PATH
    "The Windows build tree whose launcher the end-to-end tests run")

add_subdirectory(tools/log_reader)
add_subdirectory(tools/release_tool)
add_subdirectory(tools/dev_server)
add_subdirectory(bench)
add_subdirectory(tests)

if(VEV_FUZZ)
    add_subdirectory(fuzz)
endif()
