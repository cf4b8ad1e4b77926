// Sanitizer settings of the test programs: refused allocations are part of what the tests
// check, so the address sanitizer hands them back as null instead of stopping.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }
