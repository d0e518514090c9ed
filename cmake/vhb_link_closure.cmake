# What targets link, split into the static libraries this project builds and
# everything else (imported libraries, system libraries, flags). The
# program's two halves are cut along it: app/CMakeLists.txt.
#
#   vhb_link_closure(<archives_var> <others_var> [DIRECT] <target>...)
#
# <archives_var>: the project's static library targets reached, by their
# real names (aliases resolved), each once. <others_var>: the other link
# items reached, each once, in the order found. With DIRECT, <target>s are
# static libraries and only their own link items are followed: a static
# library they name is neither listed nor followed (the project's interface
# libraries still are).
function(vhb_link_closure archives_var others_var)
  set(direct FALSE)
  set(queue ${ARGN})
  if(queue AND "${ARGV2}" STREQUAL "DIRECT")
    set(direct TRUE)
    list(POP_FRONT queue)
  endif()
  set(roots ${queue})
  set(archives "")
  set(others "")
  set(seen "")
  while(queue)
    list(POP_FRONT queue item)
    # A private dependency of a static library shows as $<LINK_ONLY:...>.
    if(item MATCHES "^\\$<LINK_ONLY:(.+)>$")
      set(item "${CMAKE_MATCH_1}")
    endif()
    if(item IN_LIST seen)
      continue()
    endif()
    list(APPEND seen "${item}")
    if(NOT TARGET "${item}")
      list(APPEND others "${item}")
      continue()
    endif()
    get_target_property(aliased "${item}" ALIASED_TARGET)
    if(aliased)
      list(APPEND queue "${aliased}")
      continue()
    endif()
    get_target_property(imported "${item}" IMPORTED)
    if(imported)
      list(APPEND others "${item}")
      continue()
    endif()
    get_target_property(type "${item}" TYPE)
    if(type STREQUAL "STATIC_LIBRARY")
      if(direct AND NOT item IN_LIST roots)
        continue()
      endif()
      list(APPEND archives "${item}")
      get_target_property(deps "${item}" LINK_LIBRARIES)
    else()
      get_target_property(deps "${item}" INTERFACE_LINK_LIBRARIES)
    endif()
    if(deps)
      list(APPEND queue ${deps})
    endif()
  endwhile()
  set(${archives_var} ${archives} PARENT_SCOPE)
  set(${others_var} ${others} PARENT_SCOPE)
endfunction()
