// Sanitizer settings of the test programs (and of the game in the sanitizer build): refused allocations are part of what the tests
// check, so the sanitizer's allocator hands them back as null instead of stopping.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }
extern "C" const char* __tsan_default_options() { return "allocator_may_return_null=1"; }
// Mesa's GL driver keeps blocks of its own to the end of the process, where the leak check finds
// them: they are the driver's, not the program's. Qt's platform plug-in and its screens stay
// made after the application object goes, by Qt's design.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:swrast_dri.so\nleak:libgallium\nleak:libGLX_mesa.so\nleak:libEGL_mesa.so\nleak:libglapi.so\n"
         "leak:libqoffscreen.so\nleak:libqxcb.so\nleak:libQt5XcbQpa.so\nleak:libQt5Gui.so\nleak:libQt5Core.so\n"
         "leak:libQt5Widgets.so\nleak:libqscintilla2_qt5.so\n";
}
// OpenAL Soft hands its mixer new source properties through atomics of its own, which the
// thread sanitizer cannot see in the uninstrumented library: the copies it then makes are
// the library's, not races of the program's.
extern "C" const char* __tsan_default_suppressions() { return "race:libopenal.so.1\n"; }
