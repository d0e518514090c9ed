// The sanitizer build only. The window's libraries come with the desktop
// module, through dlopen, so their thread-local blocks are dynamic ones;
// LeakSanitizer 16 reads those through its interception of __tls_get_addr,
// which guesses at a block's bounds by an old glibc layout and crashes the
// leak check at exit on glibc 2.36. Left alone, the blocks are still
// scanned: glibc keeps them in each thread's vector on the heap, which the
// thread's own TLS block points to. An option set in ASAN_OPTIONS still wins.
extern "C" const char* __asan_default_options() { return "intercept_tls_get_addr=0"; }
