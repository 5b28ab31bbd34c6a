# Settings that belong to a deployment rather than to the code: where the signed manifest lives,
# which Ed25519 keys may sign it, which RSA key wraps the encrypted log's file keys, and the
# launcher's build identifier. A vendor sets them on the cmake command line, all of them
# (deployment_settings.cmake); a development build sets none and gets the development server and
# keys generated once into the build tree. Private keys never leave that folder: the launcher
# embeds only the public halves.

set(VEV_DEV_SERVER_PORT "47613" CACHE STRING "Port of the local development update server")
set(VEV_RELEASE_ID "" CACHE STRING "Build identifier of the launcher (empty: derived from the build)")
set(VEV_BUILD_KIND "development" CACHE STRING
    "Build kind named in the derived build identifier; any other than development needs every deployment setting")
set(VEV_DEV_KEY_DIR "${CMAKE_SOURCE_DIR}/build/dev-keys" CACHE PATH
    "Where development keys are generated; shared by the Windows and the native build trees")

include("${CMAKE_CURRENT_LIST_DIR}/deployment_settings.cmake")
vev_check_deployment_settings()

if(VEV_DEVELOPMENT_DEPLOYMENT)
    execute_process(
        COMMAND bash "${CMAKE_SOURCE_DIR}/scripts/generate-dev-keys.sh" "${VEV_DEV_KEY_DIR}"
        RESULT_VARIABLE _vev_keys_result)
    if(NOT _vev_keys_result EQUAL 0)
        message(FATAL_ERROR "could not generate development keys into ${VEV_DEV_KEY_DIR}")
    endif()
    set(VEV_EFFECTIVE_MANIFEST_URL "http://127.0.0.1:${VEV_DEV_SERVER_PORT}/duv-ozurevo/beta/manifest.json")
    file(STRINGS "${VEV_DEV_KEY_DIR}/manifest-primary.pub.b64url" VEV_EFFECTIVE_PRIMARY_KEYS LIMIT_COUNT 1)
    file(STRINGS "${VEV_DEV_KEY_DIR}/manifest-secondary.pub.b64url" VEV_EFFECTIVE_SECONDARY_KEYS LIMIT_COUNT 1)
    set(VEV_EFFECTIVE_LOG_KEY_FILE "${VEV_DEV_KEY_DIR}/log-rsa.pub.pem")
else()
    set(VEV_EFFECTIVE_MANIFEST_URL "${VEV_MANIFEST_URL}")
    set(VEV_EFFECTIVE_PRIMARY_KEYS "${VEV_PRIMARY_TRUSTED_MANIFEST_KEYS}")
    set(VEV_EFFECTIVE_SECONDARY_KEYS "${VEV_SECONDARY_TRUSTED_MANIFEST_KEYS}")
    set(VEV_EFFECTIVE_LOG_KEY_FILE "${VEV_ENCRYPTED_LOG_PUBLIC_KEY_PEM_FILE}")
endif()
if(NOT EXISTS "${VEV_EFFECTIVE_LOG_KEY_FILE}" OR IS_DIRECTORY "${VEV_EFFECTIVE_LOG_KEY_FILE}")
    message(FATAL_ERROR "the encrypted log's public key file ${VEV_EFFECTIVE_LOG_KEY_FILE} does not exist")
endif()
file(READ "${VEV_EFFECTIVE_LOG_KEY_FILE}" VEV_EFFECTIVE_LOG_KEY_PEM)
string(STRIP "${VEV_EFFECTIVE_LOG_KEY_PEM}" VEV_EFFECTIVE_LOG_KEY_PEM)
if(NOT VEV_EFFECTIVE_LOG_KEY_PEM MATCHES "^-----BEGIN PUBLIC KEY-----\n")
    message(FATAL_ERROR "${VEV_EFFECTIVE_LOG_KEY_FILE} is not a SubjectPublicKeyInfo PEM public key")
endif()
# The PEM text goes into C++ source as a raw string; keep its line ends as LF.
string(REPLACE "\r" "" VEV_EFFECTIVE_LOG_KEY_PEM "${VEV_EFFECTIVE_LOG_KEY_PEM}")

foreach(_key IN ITEMS "${VEV_EFFECTIVE_PRIMARY_KEYS}" "${VEV_EFFECTIVE_SECONDARY_KEYS}")
    # Only the secondary list may be empty (the check above refuses an empty primary one).
    if(NOT _key STREQUAL "" AND NOT _key MATCHES "^[A-Za-z0-9_-]+([ ,;\n][A-Za-z0-9_-]+)*$")
        message(FATAL_ERROR "trusted manifest key list '${_key}' is not unpadded base64url text")
    endif()
endforeach()

if(VEV_RELEASE_ID STREQUAL "")
    # kind-yyyymmdd-hhmmss-branch-commit, lower-case words, digits and hyphens only.
    string(TIMESTAMP _vev_build_time "%Y%m%d-%H%M%S" UTC)
    execute_process(COMMAND git -C "${CMAKE_SOURCE_DIR}" rev-parse --abbrev-ref HEAD
                    OUTPUT_VARIABLE _vev_branch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    execute_process(COMMAND git -C "${CMAKE_SOURCE_DIR}" rev-parse --short=12 HEAD
                    OUTPUT_VARIABLE _vev_commit OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(_vev_branch STREQUAL "" OR _vev_branch STREQUAL "HEAD")
        set(_vev_branch "detached")
    endif()
    if(_vev_commit STREQUAL "")
        set(_vev_commit "uncommitted")
    endif()
    set(_vev_release_id "${VEV_BUILD_KIND}-${_vev_build_time}-${_vev_branch}-${_vev_commit}")
    # A new commit or branch configures again, so the identifier never names an older commit.
    foreach(_vev_ref IN ITEMS HEAD "refs/heads/${_vev_branch}" packed-refs)
        execute_process(COMMAND git -C "${CMAKE_SOURCE_DIR}" rev-parse --path-format=absolute --git-path "${_vev_ref}"
                        OUTPUT_VARIABLE _vev_ref_file OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
        if(_vev_ref_file AND EXISTS "${_vev_ref_file}")
            set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_vev_ref_file}")
        endif()
    endforeach()
    string(TOLOWER "${_vev_release_id}" _vev_release_id)
    string(REGEX REPLACE "[^a-z0-9-]+" "-" _vev_release_id "${_vev_release_id}")
    set(VEV_EFFECTIVE_RELEASE_ID "${_vev_release_id}")
else()
    set(VEV_EFFECTIVE_RELEASE_ID "${VEV_RELEASE_ID}")
endif()
if(NOT VEV_EFFECTIVE_RELEASE_ID MATCHES "^[a-z0-9-]+$")
    message(FATAL_ERROR "release id '${VEV_EFFECTIVE_RELEASE_ID}' must be lower-case ASCII letters, digits and hyphens")
endif()

configure_file("${CMAKE_SOURCE_DIR}/launcher/build_deployment.h.in"
               "${CMAKE_BINARY_DIR}/generated/build_deployment.h" @ONLY)
configure_file("${CMAKE_SOURCE_DIR}/launcher/build_release_id.cpp.in"
               "${CMAKE_BINARY_DIR}/generated/build_release_id.cpp" @ONLY)
message(STATUS "manifest URL: ${VEV_EFFECTIVE_MANIFEST_URL}")
message(STATUS "release id: ${VEV_EFFECTIVE_RELEASE_ID}")
