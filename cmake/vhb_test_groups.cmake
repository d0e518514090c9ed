# Included by ctest for each test binary (see vhb_test in vhb.cmake), with
#   vhb_binary    the test binary
#   vhb_label     its label
#   vhb_workdir   the working directory of its tests
#   vhb_schedule  a file of scheduled tests: one line each, the test's name, a
#                 tab, then its ctest properties (vhb_test_schedule writes it)
#
# The binary's tests run a suite to a process, a long suite in groups of at
# most kGroupSize tests: starting a sanitizer-built test binary costs about
# half a second of CPU time, more than most tests take, and the suites keep
# no state across processes. A scheduled test runs alone, with its properties.
# The groups are listed again only when the binary or the schedule changed.
set(vhb_group_size 12)
set(vhb_groups_file "${vhb_binary}.groups.cmake")

if(NOT EXISTS "${vhb_binary}")
  get_filename_component(vhb_name "${vhb_binary}" NAME)
  add_test(${vhb_name}_NOT_BUILT ${vhb_name}_NOT_BUILT)
  return()
endif()

if(NOT EXISTS "${vhb_groups_file}" OR NOT "${vhb_groups_file}" IS_NEWER_THAN "${vhb_binary}" OR
   NOT "${vhb_groups_file}" IS_NEWER_THAN "${vhb_schedule}" OR
   NOT "${vhb_groups_file}" IS_NEWER_THAN "${CMAKE_CURRENT_LIST_FILE}")
  execute_process(COMMAND "${vhb_binary}" --gtest_list_tests
    WORKING_DIRECTORY "${vhb_workdir}" TIMEOUT 120
    OUTPUT_VARIABLE vhb_listing ERROR_VARIABLE vhb_listing_error RESULT_VARIABLE vhb_listed)
  if(NOT vhb_listed EQUAL 0)
    message(FATAL_ERROR "listing the tests of ${vhb_binary} failed (${vhb_listed}):\n${vhb_listing}${vhb_listing_error}")
  endif()

  # Scheduled tests: name -> properties.
  set(vhb_alone "")
  if(EXISTS "${vhb_schedule}")
    file(STRINGS "${vhb_schedule}" vhb_schedule_lines)
    foreach(line IN LISTS vhb_schedule_lines)
      string(FIND "${line}" "\t" tab)
      string(SUBSTRING "${line}" 0 ${tab} test)
      math(EXPR after "${tab} + 1")
      string(SUBSTRING "${line}" ${after} -1 props)
      list(APPEND vhb_alone "${test}")
      set("vhb_props_${test}" "${props}")
    endforeach()
  endif()

  set(out "")
  set(suites "")
  string(REPLACE "\n" ";" lines "${vhb_listing}")
  foreach(line IN LISTS lines)
    # "Suite." or "  Test", each perhaps followed by "  # GetParam() = ...".
    string(REGEX REPLACE " +#.*$" "" line "${line}")
    if(line MATCHES "^([^ ].*)\\.$")
      set(suite "${CMAKE_MATCH_1}")
      list(APPEND suites "${suite}")
      set("tests_${suite}" "")
    elseif(line MATCHES "^  +([^ ]+)$")
      set(test "${suite}.${CMAKE_MATCH_1}")
      list(FIND vhb_alone "${test}" alone)
      if(alone GREATER -1)
        string(APPEND out "add_test([=[${test}]=] \"${vhb_binary}\" [=[--gtest_filter=${test}]=])\n")
        string(APPEND out "set_tests_properties([=[${test}]=] PROPERTIES LABELS [=[${vhb_label}]=] "
          "WORKING_DIRECTORY [=[${vhb_workdir}]=] TIMEOUT 300 SKIP_REGULAR_EXPRESSION [=[\\[  SKIPPED \\]]=] "
          "${vhb_props_${test}})\n")
      else()
        list(APPEND "tests_${suite}" "${test}")
      endif()
    endif()
  endforeach()

  foreach(suite IN LISTS suites)
    set(tests ${tests_${suite}})
    list(LENGTH tests count)
    if(count EQUAL 0)
      continue()
    endif()
    math(EXPR groups "(${count} + ${vhb_group_size} - 1) / ${vhb_group_size}")
    math(EXPR per_group "(${count} + ${groups} - 1) / ${groups}")
    set(index 0)
    set(group_no 1)
    while(index LESS count)
      list(SUBLIST tests ${index} ${per_group} group)
      list(LENGTH group in_group)
      if(groups EQUAL 1)
        set(name "${suite}")
      else()
        set(name "${suite}#${group_no}")
      endif()
      list(JOIN group ":" filter)
      # A suite's tests share a process, so its time limit grows with them.
      math(EXPR timeout "300 + 60 * (${in_group} - 1)")
      string(APPEND out "add_test([=[${name}]=] \"${vhb_binary}\" [=[--gtest_filter=${filter}]=])\n")
      string(APPEND out "set_tests_properties([=[${name}]=] PROPERTIES LABELS [=[${vhb_label}]=] "
        "WORKING_DIRECTORY [=[${vhb_workdir}]=] TIMEOUT ${timeout} COST ${in_group})\n")
      math(EXPR index "${index} + ${per_group}")
      math(EXPR group_no "${group_no} + 1")
    endwhile()
  endforeach()
  file(WRITE "${vhb_groups_file}" "${out}")
endif()
include("${vhb_groups_file}")
