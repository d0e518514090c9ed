# BLAKE3 from the official C implementation that Debian ships inside the
# librust-blake3-dev package. Built as a static library with the x86-64
# assembly kernels and the runtime CPU dispatch of blake3_dispatch.c.
file(GLOB _blake3_dirs LIST_DIRECTORIES true "/usr/share/cargo/registry/blake3-*/c")
list(SORT _blake3_dirs)
list(POP_BACK _blake3_dirs BLAKE3_C_DIR)
if(NOT BLAKE3_C_DIR OR NOT EXISTS "${BLAKE3_C_DIR}/blake3.h")
  message(FATAL_ERROR "BLAKE3 C sources not found; run scripts/setup (package librust-blake3-dev)")
endif()
message(STATUS "BLAKE3 C sources: ${BLAKE3_C_DIR}")

set(_blake3_sources
  "${BLAKE3_C_DIR}/blake3.c"
  "${BLAKE3_C_DIR}/blake3_dispatch.c"
  "${BLAKE3_C_DIR}/blake3_portable.c")
if(CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64")
  list(APPEND _blake3_sources
    "${BLAKE3_C_DIR}/blake3_sse2_x86-64_unix.S"
    "${BLAKE3_C_DIR}/blake3_sse41_x86-64_unix.S"
    "${BLAKE3_C_DIR}/blake3_avx2_x86-64_unix.S"
    "${BLAKE3_C_DIR}/blake3_avx512_x86-64_unix.S")
else()
  set(_blake3_defs BLAKE3_NO_SSE2 BLAKE3_NO_SSE41 BLAKE3_NO_AVX2 BLAKE3_NO_AVX512)
endif()
add_library(blake3 STATIC ${_blake3_sources})
target_include_directories(blake3 SYSTEM PUBLIC "${BLAKE3_C_DIR}")
target_compile_definitions(blake3 PRIVATE ${_blake3_defs})
# The kernels are hand-written assembly; the sanitizers would only slow the C glue.
target_compile_options(blake3 PRIVATE -O3 -fno-sanitize=all)
