// Sanitizer settings of the test programs: refused allocations are part of what the tests
// check, so the sanitizer's allocator hands them back as null instead of stopping.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }
extern "C" const char* __tsan_default_options() { return "allocator_may_return_null=1"; }
