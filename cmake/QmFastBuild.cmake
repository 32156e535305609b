# What makes the many test and benchmark executables quicker to build: lld links them in about
# half the time ld.bfd takes, and -g1 keeps functions and lines for a backtrace but not the locals.
# (Qt's headers precompiled did not pay: gcc's header file is about 200 MB, and loading it cost a
# unit about as much as parsing the headers it includes.)

find_program(QM_LLD ld.lld)

# qm_fast_build(TARGET...): for the tests' and the benchmarks' executables.
function(qm_fast_build)
  foreach(target ${ARGN})
    target_compile_options(${target} PRIVATE -g1)
    if(QM_LLD)
      target_link_options(${target} PRIVATE -fuse-ld=lld)
    endif()
  endforeach()
endfunction()
