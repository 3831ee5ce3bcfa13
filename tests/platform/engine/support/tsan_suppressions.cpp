// ThreadSanitizer reads this when a test runs under it. The local test servers use the prebuilt
// HTTP server library, which is not built with ThreadSanitizer, so half of its own
// synchronisation is invisible and its worker threads show races among themselves. Only stacks
// inside that library are excused; the engine's code never runs on its threads.
extern "C" const char* __tsan_default_suppressions() { return "race:libcpp-httplib.so\n"; }
