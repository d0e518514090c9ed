// Linked into the test programs that load GStreamer: they walk every
// allocation's stack in full instead of by frame pointers. GLib is built
// without frame pointers, so the quick walk stops inside g_malloc and a
// lifetime allocation of a GLib constructor cannot be told from one of ours;
// walked in full, its stack reaches the dynamic loader's initialiser, which
// tests/lsan.supp names. Costs these programs about a second; an option set
// in ASAN_OPTIONS still wins.
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }
