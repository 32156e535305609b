# What makes the many test and benchmark executables quick to build. A newcomer's first run
# compiles everything: Qt's headers come from the libraries' precompiled ones, lld links, and
# -g1 keeps functions and lines for a backtrace but not the locals.

find_program(QM_LLD ld.lld)

# ccache caches a unit that uses a precompiled header only when told to trust it (the header's
# own defines and time macros), and reads it through -fpch-preprocess when the preprocessor runs.
if(CMAKE_CXX_COMPILER_LAUNCHER MATCHES "ccache")
  set(CMAKE_CXX_COMPILER_LAUNCHER ${CMAKE_COMMAND} -E env CCACHE_SLOPPINESS=pch_defines,time_macros
    ${CMAKE_CXX_COMPILER_LAUNCHER})
  add_compile_options(-fpch-preprocess)
endif()

# qm_fast_build(TARGET...): for executables that link quillmere_core or quillmere_ui.
function(qm_fast_build)
  foreach(target ${ARGN})
    get_target_property(libs ${target} LINK_LIBRARIES)
    set(pch quillmere_core)
    if("quillmere_ui" IN_LIST libs)
      set(pch quillmere_ui)
    endif()
    target_precompile_headers(${target} REUSE_FROM ${pch})
    # Most tests' moc file is empty: loading the header would be all of its compile time.
    get_target_property(dir ${target} BINARY_DIR)
    set_source_files_properties(${dir}/${target}_autogen/mocs_compilation.cpp TARGET_DIRECTORY ${target}
      PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
    # The libraries' headers are precompiled with -fPIC (which Qt asks for); -fPIE beside it
    # would make gcc refuse them.
    set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE OFF)
    target_compile_options(${target} PRIVATE -g1)
    if(QM_LLD)
      target_link_options(${target} PRIVATE -fuse-ld=lld)
    endif()
  endforeach()
endfunction()
