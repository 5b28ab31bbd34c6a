# Our own code compiles with warnings as errors; third-party code keeps its own flags. The fuzz
# tree (clang) shows its warnings without failing on them: GCC in the native and the MinGW tree is
# the compiler that gates the code, and a clang-only warning must not stop the fuzz pass of
# `make test`.
function(vev_strict_warnings target)
    set(_vev_werror -Werror)
    if(VEV_FUZZ)
        set(_vev_werror)
    endif()
    target_compile_options(${target} PRIVATE
        $<$<COMPILE_LANGUAGE:CXX>:-Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast
                                   -Wcast-align -Woverloaded-virtual ${_vev_werror}>
        $<$<COMPILE_LANGUAGE:C>:-Wall -Wextra ${_vev_werror}>)
endfunction()
