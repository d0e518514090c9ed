// Linked into the test programs that load GStreamer: they walk every
// allocation's stack in full instead of by frame pointers. GLib is built
// without frame pointers, so the quick walk stops inside g_malloc and a
// lifetime allocation of GLib cannot be told from one of ours; walked in
// full, its stack reaches the GLib or GStreamer call that tests/lsan.supp
// names. Ten frames reach those calls; a deeper walk of every allocation
// cost a third of these programs' processor time. An option set in
// ASAN_OPTIONS still wins.
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0:malloc_context_size=10"; }
