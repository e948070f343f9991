# zolvex_present_sources(OUT a.cpp b.cpp ...): the listed sources of the current folder that exist. The
# lists stay explicit; modules that have not landed yet are simply not compiled.
function(zolvex_present_sources out)
  set(present)
  foreach(source ${ARGN})
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${source})
      list(APPEND present ${source})
    endif()
  endforeach()
  set(${out} ${present} PARENT_SCOPE)
endfunction()
