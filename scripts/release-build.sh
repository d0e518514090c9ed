# Sourced by scripts/run and scripts/test: the optimised program, built with
# g++ in build/release (warnings reported, never fatal). scripts/test starts it
# in the two-agent runs, as a user runs it.
release_build_dir="$root/build/release"
build_release_program() {  # [ninja arguments...]
  cmake -S "$root" -B "$release_build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVHB_TESTS=OFF -DVHB_BENCH=OFF \
    >/dev/null && ninja -C "$release_build_dir" "$@" vantlerhub
}
