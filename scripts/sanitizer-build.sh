# Sourced by scripts/test and scripts/fuzz: the one sanitizer build they
# share, in build/asan. clang 16 compiles every library once with ASan +
# UBSan, those a fuzz target reads with libFuzzer's coverage instrumentation
# too, and lld links; the test binaries, the
# program the interop tests start and the fuzz targets all link those same
# objects (the fuzz targets with libFuzzer's main). The libraries are built
# at -O1, the test and fuzz-target sources at -O0. Line tables only (-g1):
# file and line in reports at half the compile time of full debug information.
sanitizer_build_dir="$root/build/asan"
sanitizer_build_args=(
  -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16
  -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS=-O1 -DCMAKE_C_FLAGS=-O1
  -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DCMAKE_C_FLAGS_DEBUG=-g1
  -DVHB_FUZZ=ON -DVHB_WERROR=ON -DVHB_BENCH=OFF -DVHB_TEST_CODE_FLAGS=-O0
)
# Leak reports for other libraries' lifetime allocations are suppressed
# (tests/lsan.supp); ours still fail the run.
sanitizer_lsan_options="suppressions=$root/tests/lsan.supp:print_suppressions=0"
# The sanitizers name functions and lines through llvm-symbolizer, found by
# its real path (through the /usr/bin link they refuse it).
if symbolizer=$(command -v llvm-symbolizer); then
  export ASAN_SYMBOLIZER_PATH=$(readlink -f "$symbolizer")
fi
