# Helpers that give every library, test binary, fuzz target and benchmark the same shape.
#
#   vhb_library(<name> SOURCES ... [DEPS ...])   static library vhb_<name>, include root src/
#   vhb_test(<name> SOURCES ... [DEPS ...])       GoogleTest binary <name>_tests, CTest label <name>
#   vhb_fuzz(<name> SOURCE ... [DEPS ...] [MAX_LEN bytes])
#                                                 libFuzzer target fuzz_<name> with corpus fuzz/corpus/<name>;
#                                                 MAX_LEN: the longest input scripts/fuzz lets it make, every
#                                                 length up to it from the start (without it libFuzzer's own
#                                                 default: 4096 bytes, reached slowly from short inputs)
#   vhb_bench(<name> SOURCES ... [DEPS ...])      Google Benchmark binary bench_<name>
#   vhb_window_test(<name> SCRIPT <file.py> [ARGS ...] [LABELS ...] [TIMEOUT s] [COST s])
#                                                 a Python script that starts the desktop window
#                                                 (desktop/shell/tests/window_harness.py)

set(VHB_SOURCE_ROOT "${PROJECT_SOURCE_DIR}/src")

# Flags for the sources of test binaries and fuzz targets only, after the
# build's own: the sanitizer build compiles them at -O0, a third of the
# compile time at -O1, while the libraries under test keep the build's level.
set(VHB_TEST_CODE_FLAGS "" CACHE STRING "Extra compile flags for test and fuzz-target sources")
set(VHB_FUZZ_TARGETS "" CACHE INTERNAL "")

# Unity batches: most of a translation unit's compile time is the same Asio,
# coroutine and GoogleTest template work, so a target's sources compile a few
# files to a unit. The generated unit includes each file by its path from the
# project root, never an absolute one, so ccache serves a clone in another folder.
# Sixteen files to a unit cost a quarter less CPU time than eight (measured
# on the node and agent libraries and tests with the sanitizers), since each
# unit parses the same headers and emits the same inline code once.
option(VHB_UNITY "Compile each target's sources in unity batches" ON)
set(VHB_UNITY_BATCH_SIZE 16 CACHE STRING "Library sources per unity batch")
set(VHB_UNITY_TEST_BATCH_SIZE 16 CACHE STRING "Test sources per unity batch")

# A unit of sixteen test files takes up to about 3 GB to compile with the
# sanitizers: compile no more units at once than the memory holds.
cmake_host_system_information(RESULT vhb_memory_mib QUERY TOTAL_PHYSICAL_MEMORY)
math(EXPR vhb_compile_jobs "${vhb_memory_mib} / 3500")
if(vhb_compile_jobs LESS 1)
  set(vhb_compile_jobs 1)
endif()
set_property(GLOBAL APPEND PROPERTY JOB_POOLS vhb_compile=${vhb_compile_jobs})
set(CMAKE_JOB_POOL_COMPILE vhb_compile)

# Sets <out_var> to the sources that <target> compiles: the C++ files of
# ARGN grouped <batch_size> to a generated unit; other files as they are.
function(vhb_unity_sources target batch_size out_var)
  if(NOT VHB_UNITY OR batch_size LESS 2)
    set(${out_var} ${ARGN} PARENT_SCOPE)
    return()
  endif()
  set(result "")
  set(batch "")
  set(index 0)
  set(cpp_files "")
  foreach(src IN LISTS ARGN)
    if(src MATCHES "\\.cpp$")
      list(APPEND cpp_files "${src}")
    else()
      list(APPEND result "${src}")
    endif()
  endforeach()
  list(LENGTH cpp_files count)
  if(count LESS 2)
    set(${out_var} ${ARGN} PARENT_SCOPE)
    return()
  endif()
  # Even batches: ceil(count / batch_size) units of nearly equal size.
  math(EXPR units "(${count} + ${batch_size} - 1) / ${batch_size}")
  math(EXPR per_unit "(${count} + ${units} - 1) / ${units}")
  set(lines "")
  set(in_unit 0)
  foreach(src IN LISTS cpp_files)
    get_filename_component(abs "${src}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    file(RELATIVE_PATH rel "${PROJECT_SOURCE_DIR}" "${abs}")
    string(APPEND lines "#include \"${rel}\"\n")
    math(EXPR in_unit "${in_unit} + 1")
    if(in_unit EQUAL per_unit)
      set(unit "${CMAKE_CURRENT_BINARY_DIR}/unity/${target}_${index}.cpp")
      file(CONFIGURE OUTPUT "${unit}" CONTENT "${lines}" @ONLY)
      list(APPEND result "${unit}")
      math(EXPR index "${index} + 1")
      set(lines "")
      set(in_unit 0)
    endif()
  endforeach()
  if(NOT lines STREQUAL "")
    set(unit "${CMAKE_CURRENT_BINARY_DIR}/unity/${target}_${index}.cpp")
    file(CONFIGURE OUTPUT "${unit}" CONTENT "${lines}" @ONLY)
    list(APPEND result "${unit}")
  endif()
  set(${out_var} ${result} PARENT_SCOPE)
endfunction()

# What a target compiled in unity batches needs: the project root on its
# include path, and no g++ warning about anonymous-namespace types in "headers"
# (inside a unit every source file after the first looks like one).
function(vhb_unity_flags target)
  if(NOT VHB_UNITY)
    return()
  endif()
  target_include_directories(${target} PRIVATE "${PROJECT_SOURCE_DIR}")
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
endfunction()

# Puts the sources of a target made with add_executable or add_library into
# unity batches, as vhb_test and vhb_library do: for the targets that need a
# shape of their own (another main, a session bus around each test group,
# the GTK window library kept apart from the runtime's templates).
function(vhb_unity_target target batch_size)
  get_target_property(sources ${target} SOURCES)
  vhb_unity_sources(${target} ${batch_size} batched ${sources})
  set_property(TARGET ${target} PROPERTY SOURCES ${batched})
  vhb_unity_flags(${target})
endfunction()

function(vhb_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  vhb_unity_sources(vhb_${name} ${VHB_UNITY_BATCH_SIZE} sources ${ARG_SOURCES})
  add_library(vhb_${name} STATIC ${sources})
  add_library(vhb::${name} ALIAS vhb_${name})
  vhb_unity_flags(vhb_${name})
  target_include_directories(vhb_${name} PUBLIC "${VHB_SOURCE_ROOT}")
  target_compile_options(vhb_${name} PRIVATE ${VHB_WARNINGS})
  target_link_libraries(vhb_${name} PUBLIC ${ARG_DEPS})
endfunction()

function(vhb_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  if(NOT VHB_TESTS)
    return()
  endif()
  vhb_unity_sources(${name}_tests ${VHB_UNITY_TEST_BATCH_SIZE} sources ${ARG_SOURCES})
  add_executable(${name}_tests ${sources})
  vhb_unity_flags(${name}_tests)
  target_compile_options(${name}_tests PRIVATE ${VHB_WARNINGS} ${VHB_TEST_CODE_FLAGS})
  if(VHB_SANITIZE)
    # Test code goes without UBSan's null and alignment checks: they take a
    # third of each test unit's compile time. The code under test keeps every
    # check, and a null dereference in a test still crashes it.
    target_compile_options(${name}_tests PRIVATE -fno-sanitize=null,alignment)
  endif()
  # Where the tests find the source tree: a path relative to the test binary,
  # so that no absolute path enters the compile flags.
  file(RELATIVE_PATH source_from_binary "${CMAKE_CURRENT_BINARY_DIR}" "${PROJECT_SOURCE_DIR}")
  target_compile_definitions(${name}_tests PRIVATE VHB_SOURCE_FROM_TEST_BINARY="${source_from_binary}")
  target_link_libraries(${name}_tests PRIVATE ${ARG_DEPS} GTest::gmock GTest::gtest_main)
  # The tests are listed when ctest starts (the binary knows them), a suite
  # to a ctest test: see vhb_test_groups.cmake.
  set(schedule "${CMAKE_CURRENT_BINARY_DIR}/schedule/${name}_tests.txt")
  set_property(GLOBAL PROPERTY VHB_SCHEDULE_${name}_tests "")
  set(VHB_LAST_TEST_BINARY ${name}_tests PARENT_SCOPE)
  # A deferred call's arguments are read when it runs: put the values in now.
  cmake_language(EVAL CODE "cmake_language(DEFER CALL vhb_write_schedule [[${name}_tests]] [[${schedule}]])")
  set(include "${CMAKE_CURRENT_BINARY_DIR}/${name}_tests_groups.cmake")
  file(GENERATE OUTPUT "${include}" CONTENT "set(vhb_binary [==[$<TARGET_FILE:${name}_tests>]==])
set(vhb_label [==[${name}]==])
set(vhb_workdir [==[${CMAKE_CURRENT_BINARY_DIR}]==])
set(vhb_schedule [==[${schedule}]==])
include([==[${PROJECT_SOURCE_DIR}/cmake/vhb_test_groups.cmake]==])
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include}")
endfunction()

# Writes a test binary's schedule at the end of its directory, touching the
# file only when it changed (the groups are listed again when it did).
function(vhb_write_schedule binary file)
  get_property(lines GLOBAL PROPERTY VHB_SCHEDULE_${binary})
  file(CONFIGURE OUTPUT "${file}" CONTENT "${lines}" @ONLY)
endfunction()

function(vhb_fuzz name)
  cmake_parse_arguments(ARG "" "MAX_LEN" "SOURCE;DEPS" ${ARGN})
  if(NOT VHB_FUZZ)
    return()
  endif()
  # Read by scripts/fuzz: a reader's limits are only reached by inputs longer
  # than them.
  set(max_len_file "${PROJECT_BINARY_DIR}/fuzz/max_len/${name}")
  if(ARG_MAX_LEN)
    file(CONFIGURE OUTPUT "${max_len_file}" CONTENT "${ARG_MAX_LEN}\n" @ONLY)
  else()
    file(REMOVE "${max_len_file}")
  endif()
  add_executable(fuzz_${name} ${ARG_SOURCE})
  target_compile_options(fuzz_${name} PRIVATE ${VHB_WARNINGS} ${VHB_COVERAGE_FLAGS} ${VHB_TEST_CODE_FLAGS})
  # Coverage guides the fuzzer through the libraries a target feeds its input
  # to; the instrumentation costs a third of a library's compile time, so the
  # libraries no target names go without it.
  foreach(dep IN LISTS ARG_DEPS)
    if(dep MATCHES "^vhb::(.+)$")
      target_compile_options(vhb_${CMAKE_MATCH_1} PRIVATE ${VHB_COVERAGE_FLAGS})
    endif()
  endforeach()
  target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(fuzz_${name} PRIVATE ${ARG_DEPS})
  set(VHB_FUZZ_TARGETS "${VHB_FUZZ_TARGETS};${name}" CACHE INTERNAL "")
endfunction()

function(vhb_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  if(NOT VHB_BENCH OR VHB_FUZZ)
    return()
  endif()
  add_executable(bench_${name} ${ARG_SOURCES})
  target_compile_options(bench_${name} PRIVATE ${VHB_WARNINGS})
  target_link_libraries(bench_${name} PRIVATE ${ARG_DEPS} benchmark::benchmark)
endfunction()

# Scheduling of single tests of the test binary made last in this directory:
# such a test runs alone instead of with its suite. COST makes the long ones
# start first, so that a clean build's run does not end waiting on one that
# started last; PROCESSORS counts a CPU-heavy one as that many of ctest's job
# slots; TIMEOUT gives one that takes minutes on a small machine more than the
# default. Call it after the vhb_test that makes the test.
#
#   vhb_test_schedule(<test name> COST <seconds> [PROCESSORS <n>] [TIMEOUT <seconds>])
function(vhb_test_schedule test_name)
  cmake_parse_arguments(ARG "" "COST;PROCESSORS;TIMEOUT" "" ${ARGN})
  if(NOT VHB_TESTS)
    return()
  endif()
  if(NOT VHB_LAST_TEST_BINARY)
    message(FATAL_ERROR "vhb_test_schedule(${test_name}) before any vhb_test in this directory")
  endif()
  set(props COST ${ARG_COST})
  if(ARG_PROCESSORS)
    list(APPEND props PROCESSORS ${ARG_PROCESSORS})
  endif()
  if(ARG_TIMEOUT)
    list(APPEND props TIMEOUT ${ARG_TIMEOUT})
  endif()
  list(JOIN props " " props)
  set_property(GLOBAL APPEND_STRING PROPERTY VHB_SCHEDULE_${VHB_LAST_TEST_BINARY} "${test_name}\t${props}\n")
endfunction()

# A test of the desktop window: a Python script on the window harness, in a
# network namespace with loopback only. It shares the machine's process ids
# and /tmp: the X server's lock files there are how two servers find each
# other's display numbers taken (a server in another PID namespace would
# take a locked one as stale), and the tree itself may live under /tmp. It
# finds the program in VHB_WINDOW_PROGRAM and writes screenshots and the
# program's output to <build dir>/<name>.out.
# Windows take the one lock, so no two such runs share a machine's cores:
# each has its own namespace, X server, bus and folders, but a window's
# start and page loads come in bursts, and two or four at once on two busy
# cores stretched program starts past the harness's 30-second waits. One
# after another they are the longest line of a run (six to ten minutes on two
# cores), so COST (default 150 seconds) starts them with the longest tests
# and the next as soon as one ends, not after everything else.
function(vhb_window_test name)
  cmake_parse_arguments(ARG "" "SCRIPT;TIMEOUT;COST" "ARGS;LABELS" ${ARGN})
  if(NOT VHB_TESTS)
    return()
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  if(NOT ARG_COST)
    set(ARG_COST 150)
  endif()
  if(NOT ARG_LABELS)
    set(ARG_LABELS window)
  endif()
  get_filename_component(script "${ARG_SCRIPT}" ABSOLUTE)
  add_test(NAME ${name}
    COMMAND unshare --map-root-user --net /usr/bin/python3 "${script}" ${ARG_ARGS})
  set_tests_properties(${name} PROPERTIES
    LABELS "${ARG_LABELS}" RESOURCE_LOCK window TIMEOUT ${ARG_TIMEOUT} COST ${ARG_COST}
    ENVIRONMENT "PYTHONPATH=${PROJECT_SOURCE_DIR}/desktop/shell/tests;VHB_WINDOW_PROGRAM=$<TARGET_FILE:vantlerhub>;VHB_WINDOW_OUT=${CMAKE_CURRENT_BINARY_DIR}/${name}.out")
endfunction()
