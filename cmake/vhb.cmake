# Helpers that give every library, test binary, fuzz target and benchmark the same shape.
#
#   vhb_library(<name> SOURCES ... [DEPS ...])   static library vhb_<name>, include root src/
#   vhb_test(<name> SOURCES ... [DEPS ...])       GoogleTest binary <name>_tests, CTest label <name>
#   vhb_fuzz(<name> SOURCE ... [DEPS ...])        libFuzzer target fuzz_<name> with corpus fuzz/corpus/<name>
#   vhb_bench(<name> SOURCES ... [DEPS ...])      Google Benchmark binary bench_<name>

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

function(vhb_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  vhb_unity_sources(vhb_${name} ${VHB_UNITY_BATCH_SIZE} sources ${ARG_SOURCES})
  add_library(vhb_${name} STATIC ${sources})
  add_library(vhb::${name} ALIAS vhb_${name})
  vhb_unity_flags(vhb_${name})
  target_include_directories(vhb_${name} PUBLIC "${VHB_SOURCE_ROOT}")
  target_compile_options(vhb_${name} PRIVATE ${VHB_WARNINGS} ${VHB_COVERAGE_FLAGS})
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
  gtest_discover_tests(${name}_tests
    DISCOVERY_MODE PRE_TEST
    PROPERTIES LABELS ${name} TIMEOUT 300)
endfunction()

function(vhb_fuzz name)
  cmake_parse_arguments(ARG "" "" "SOURCE;DEPS" ${ARGN})
  if(NOT VHB_FUZZ)
    return()
  endif()
  add_executable(fuzz_${name} ${ARG_SOURCE})
  target_compile_options(fuzz_${name} PRIVATE ${VHB_WARNINGS} ${VHB_COVERAGE_FLAGS} ${VHB_TEST_CODE_FLAGS})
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

# Scheduling of single tests that a test binary's discovery makes at ctest
# time (they do not exist at configure time): COST makes the long ones start
# first, so that a clean build's run does not end waiting on one that started
# last; PROCESSORS counts a CPU-heavy one as that many of ctest's job slots;
# TIMEOUT gives one that takes minutes on a small machine more than the default.
# Call it after the vhb_test that makes the test; every name must exist.
#
#   vhb_test_schedule(<test name> COST <seconds> [PROCESSORS <n>] [TIMEOUT <seconds>])
function(vhb_test_schedule test_name)
  cmake_parse_arguments(ARG "" "COST;PROCESSORS;TIMEOUT" "" ${ARGN})
  if(NOT VHB_TESTS)
    return()
  endif()
  set(props COST ${ARG_COST})
  if(ARG_PROCESSORS)
    list(APPEND props PROCESSORS ${ARG_PROCESSORS})
  endif()
  if(ARG_TIMEOUT)
    list(APPEND props TIMEOUT ${ARG_TIMEOUT})
  endif()
  list(JOIN props " " props)
  # One file per test, read right after the discoveries made before this call.
  string(MAKE_C_IDENTIFIER "${test_name}" file_name)
  set(file "${CMAKE_CURRENT_BINARY_DIR}/schedule/${file_name}.cmake")
  file(CONFIGURE OUTPUT "${file}" CONTENT "set_tests_properties([=[${test_name}]=] PROPERTIES ${props})\n" @ONLY)
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${file}")
endfunction()
