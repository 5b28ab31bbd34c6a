# Which deployment settings a configure was given, and whether the build may fill the rest for
# local development. A development build names none of them and keeps VEV_BUILD_KIND at
# "development": it gets the development server's URL and keys generated into the build tree. Any
# other build is one that players may receive, so it must name every setting itself: a setting
# left out must never fall back to a development key whose private half lies in a build folder.
#
# "Given" means present in the cache: a value passed with -D (also an empty one) stays there for
# later configures of the same tree. The development defaults are therefore never written to the
# cache, or a tree configured once for development could not tell them from a choice.

set(VEV_DEPLOYMENT_SETTINGS
    VEV_MANIFEST_URL
    VEV_PRIMARY_TRUSTED_MANIFEST_KEYS
    VEV_SECONDARY_TRUSTED_MANIFEST_KEYS
    VEV_ENCRYPTED_LOG_PUBLIC_KEY_PEM_FILE)

set(_vev_help_VEV_MANIFEST_URL "URL of the signed release manifest (deployment setting)")
set(_vev_help_VEV_PRIMARY_TRUSTED_MANIFEST_KEYS
    "Primary trusted Ed25519 manifest keys, unpadded base64url (deployment setting)")
set(_vev_help_VEV_SECONDARY_TRUSTED_MANIFEST_KEYS
    "Secondary trusted Ed25519 manifest keys, unpadded base64url; may be empty (deployment setting)")
set(_vev_help_VEV_ENCRYPTED_LOG_PUBLIC_KEY_PEM_FILE
    "PEM file (SubjectPublicKeyInfo) of the RSA public key of the encrypted log (deployment setting)")

# Trees configured before this check kept the development defaults in the cache as empty
# entries with these help texts; those entries were never a choice.
set(_vev_old_help_VEV_MANIFEST_URL "URL of the signed release manifest (empty: the local development server)")
set(_vev_old_help_VEV_PRIMARY_TRUSTED_MANIFEST_KEYS
    "Primary trusted Ed25519 manifest keys, unpadded base64url (empty: a generated development key)")
set(_vev_old_help_VEV_SECONDARY_TRUSTED_MANIFEST_KEYS
    "Secondary trusted Ed25519 manifest keys, unpadded base64url (empty: a generated development key)")
set(_vev_old_help_VEV_ENCRYPTED_LOG_PUBLIC_KEY_PEM_FILE
    "PEM file (SubjectPublicKeyInfo) of the RSA public key of the encrypted log (empty: a generated development key)")

# Sets VEV_DEVELOPMENT_DEPLOYMENT to ON for a development build, OFF for a deployment build whose
# settings are all given; stops the configure naming every missing setting otherwise. Only the
# secondary key list may be given empty: the launcher trusts the keys of both lists together.
function(vev_check_deployment_settings)
    set(_given "")
    foreach(_setting IN LISTS VEV_DEPLOYMENT_SETTINGS)
        if(DEFINED CACHE{${_setting}})
            get_property(_help CACHE ${_setting} PROPERTY HELPSTRING)
            if("$CACHE{${_setting}}" STREQUAL "" AND _help STREQUAL "${_vev_old_help_${_setting}}")
                unset(${_setting} CACHE)
                continue()
            endif()
            list(APPEND _given ${_setting})
            # A -D without a type becomes a typed entry with its help text; the value is kept.
            if(_setting STREQUAL "VEV_ENCRYPTED_LOG_PUBLIC_KEY_PEM_FILE")
                set(${_setting} "$CACHE{${_setting}}" CACHE FILEPATH "${_vev_help_${_setting}}")
            else()
                set(${_setting} "$CACHE{${_setting}}" CACHE STRING "${_vev_help_${_setting}}")
            endif()
        endif()
    endforeach()

    if(_given STREQUAL "" AND VEV_BUILD_KIND STREQUAL "development")
        set(VEV_DEVELOPMENT_DEPLOYMENT ON PARENT_SCOPE)
        return()
    endif()

    set(_missing "")
    foreach(_setting IN LISTS VEV_DEPLOYMENT_SETTINGS)
        if(NOT DEFINED CACHE{${_setting}})
            list(APPEND _missing "${_setting}")
        elseif("$CACHE{${_setting}}" STREQUAL "" AND NOT _setting STREQUAL "VEV_SECONDARY_TRUSTED_MANIFEST_KEYS")
            list(APPEND _missing "${_setting} (given empty)")
        endif()
    endforeach()
    if(_missing)
        if(_given STREQUAL "")
            set(_why "VEV_BUILD_KIND is '${VEV_BUILD_KIND}'")
        else()
            list(JOIN _given ", " _given_text)
            set(_why "${_given_text} given")
        endif()
        list(JOIN _missing ", " _missing_text)
        message(FATAL_ERROR
            "a deployment build (${_why}) must set every deployment setting, so that no development key "
            "is trusted; missing: ${_missing_text}. Pass each with -D (VEV_SECONDARY_TRUSTED_MANIFEST_KEYS "
            "may be given empty), or give none with VEV_BUILD_KIND=development for a development build.")
    endif()
    set(VEV_DEVELOPMENT_DEPLOYMENT OFF PARENT_SCOPE)
endfunction()
