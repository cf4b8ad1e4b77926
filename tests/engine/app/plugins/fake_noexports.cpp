// A library that loads but exports none of the names the application looks for.
extern "C" __attribute__((visibility("default"))) int fakeNothingHere() { return 0; }
