# Configures a small project that applies the deployment settings check the way the launcher's
# build does, once per case, and checks which builds pass and what a refused one names.
#   cmake -DVEV_SOURCE_DIR=<repo> -DVEV_WORK_DIR=<scratch folder> -P deployment_settings_test.cmake
cmake_minimum_required(VERSION 3.25)

set(_project "${VEV_WORK_DIR}/project")
file(REMOVE_RECURSE "${VEV_WORK_DIR}")
file(MAKE_DIRECTORY "${_project}")
file(WRITE "${_project}/CMakeLists.txt" "cmake_minimum_required(VERSION 3.25)
project(deployment_settings_check NONE)
if(VEV_TEST_OLD_DEFAULTS)
    # What configures before the check left in the cache for a development tree.
    set(VEV_MANIFEST_URL \"\" CACHE STRING \"URL of the signed release manifest (empty: the local development server)\")
    set(VEV_PRIMARY_TRUSTED_MANIFEST_KEYS \"\" CACHE STRING
        \"Primary trusted Ed25519 manifest keys, unpadded base64url (empty: a generated development key)\")
    set(VEV_SECONDARY_TRUSTED_MANIFEST_KEYS \"\" CACHE STRING
        \"Secondary trusted Ed25519 manifest keys, unpadded base64url (empty: a generated development key)\")
    set(VEV_ENCRYPTED_LOG_PUBLIC_KEY_PEM_FILE \"\" CACHE FILEPATH
        \"PEM file (SubjectPublicKeyInfo) of the RSA public key of the encrypted log (empty: a generated development key)\")
    return()
endif()
set(VEV_BUILD_KIND development CACHE STRING \"\")
include(\"${VEV_SOURCE_DIR}/cmake/deployment_settings.cmake\")
vev_check_deployment_settings()
message(STATUS \"development deployment: \${VEV_DEVELOPMENT_DEPLOYMENT}\")
")

set(_failures 0)
# configure(<name> <tree> <expected: ON, OFF, FAIL, or - for any success> <text the output must
# hold> [-D...])
function(configure name tree expected text)
    execute_process(COMMAND "${CMAKE_COMMAND}" -S "${_project}" -B "${VEV_WORK_DIR}/${tree}" ${ARGN}
                    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
    string(REGEX REPLACE "[ \n]+" " " flat "${output}")
    set(ok TRUE)
    if(expected STREQUAL "FAIL")
        if(result EQUAL 0)
            set(ok FALSE)
        endif()
    elseif(NOT result EQUAL 0 OR (NOT expected STREQUAL "-" AND NOT flat MATCHES "development deployment: ${expected}"))
        set(ok FALSE)
    endif()
    if(NOT text STREQUAL "")
        string(FIND "${flat}" "${text}" at)
        if(at EQUAL -1)
            set(ok FALSE)
        endif()
    endif()
    if(NOT ok)
        message(SEND_ERROR "case '${name}': expected ${expected} with '${text}', got exit ${result}:\n${output}")
        math(EXPR count "${_failures} + 1")
        set(_failures ${count} PARENT_SCOPE)
    endif()
endfunction()

set(_key "-DVEV_PRIMARY_TRUSTED_MANIFEST_KEYS=11qYAYKxCrfVS_7TyWQHOg7hcvPapiMlrwIaaPcHURo")
set(_all -DVEV_MANIFEST_URL=http://updates.example/duv-ozurevo/beta/manifest.json "${_key}"
         -DVEV_SECONDARY_TRUSTED_MANIFEST_KEYS=2ZL7mKMdqM3sOUGdUK4UWSm2PRM2DMkWT3cuqgvPaGw
         -DVEV_ENCRYPTED_LOG_PUBLIC_KEY_PEM_FILE=/vendor/log-public.pem)

configure("nothing given" development ON "")
configure("a release kind alone" kind FAIL
          "(VEV_BUILD_KIND is 'release') must set every deployment setting, so that no development key is trusted; missing: VEV_MANIFEST_URL, VEV_PRIMARY_TRUSTED_MANIFEST_KEYS, VEV_SECONDARY_TRUSTED_MANIFEST_KEYS, VEV_ENCRYPTED_LOG_PUBLIC_KEY_PEM_FILE."
          -DVEV_BUILD_KIND=release)
configure("the primary keys alone" primary FAIL
          "(VEV_PRIMARY_TRUSTED_MANIFEST_KEYS given) must set every deployment setting, so that no development key is trusted; missing: VEV_MANIFEST_URL, VEV_SECONDARY_TRUSTED_MANIFEST_KEYS, VEV_ENCRYPTED_LOG_PUBLIC_KEY_PEM_FILE."
          "${_key}")
configure("every setting" all OFF "" ${_all} -DVEV_BUILD_KIND=release)
configure("the same tree again, without options" all OFF "")
configure("an empty secondary list" secondary-empty OFF "" ${_all} -DVEV_SECONDARY_TRUSTED_MANIFEST_KEYS=)
configure("an empty URL" url-empty FAIL "missing: VEV_MANIFEST_URL (given empty)." ${_all} -DVEV_MANIFEST_URL=)
configure("an empty primary list" primary-empty FAIL "missing: VEV_PRIMARY_TRUSTED_MANIFEST_KEYS (given empty)."
          ${_all} -DVEV_PRIMARY_TRUSTED_MANIFEST_KEYS=)
# A tree first configured for development has kept nothing the release configure could take for
# a choice.
configure("a development tree turned release" development FAIL
          "missing: VEV_MANIFEST_URL, VEV_PRIMARY_TRUSTED_MANIFEST_KEYS, VEV_SECONDARY_TRUSTED_MANIFEST_KEYS, VEV_ENCRYPTED_LOG_PUBLIC_KEY_PEM_FILE."
          -DVEV_BUILD_KIND=release)
configure("an older development tree: its cached empty defaults" old -
          "" -DVEV_TEST_OLD_DEFAULTS=ON)
configure("an older development tree, configured again" old ON "" -DVEV_TEST_OLD_DEFAULTS=OFF)
configure("an older development tree turned release" old FAIL
          "missing: VEV_MANIFEST_URL, VEV_PRIMARY_TRUSTED_MANIFEST_KEYS, VEV_SECONDARY_TRUSTED_MANIFEST_KEYS, VEV_ENCRYPTED_LOG_PUBLIC_KEY_PEM_FILE."
          -DVEV_BUILD_KIND=release)

if(_failures GREATER 0)
    message(FATAL_ERROR "${_failures} deployment settings case(s) failed")
endif()
file(REMOVE_RECURSE "${VEV_WORK_DIR}")
