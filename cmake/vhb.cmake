# Helpers that give every library, test binary, fuzz target and benchmark the same shape.
#
#   vhb_library(<name> SOURCES ... [DEPS ...])   static library vhb_<name>, include root src/
#   vhb_test(<name> SOURCES ... [DEPS ...])       GoogleTest binary <name>_tests, CTest label <name>
#   vhb_fuzz(<name> SOURCE ... [DEPS ...])        libFuzzer target fuzz_<name> with corpus fuzz/corpus/<name>
#   vhb_bench(<name> SOURCES ... [DEPS ...])      Google Benchmark binary bench_<name>

set(VHB_SOURCE_ROOT "${PROJECT_SOURCE_DIR}/src")
set(VHB_FUZZ_TARGETS "" CACHE INTERNAL "")

function(vhb_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(vhb_${name} STATIC ${ARG_SOURCES})
  add_library(vhb::${name} ALIAS vhb_${name})
  target_include_directories(vhb_${name} PUBLIC "${VHB_SOURCE_ROOT}")
  target_compile_options(vhb_${name} PRIVATE ${VHB_WARNINGS})
  target_link_libraries(vhb_${name} PUBLIC ${ARG_DEPS})
endfunction()

function(vhb_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  if(NOT VHB_TESTS OR VHB_FUZZ)
    return()
  endif()
  add_executable(${name}_tests ${ARG_SOURCES})
  target_compile_options(${name}_tests PRIVATE ${VHB_WARNINGS})
  target_compile_definitions(${name}_tests PRIVATE
    VHB_TESTDATA_DIR="${PROJECT_SOURCE_DIR}/testdata"
    VHB_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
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
  target_compile_options(fuzz_${name} PRIVATE ${VHB_WARNINGS})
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
