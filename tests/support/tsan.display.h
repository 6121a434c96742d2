// ThreadSanitizer settings for the display tests' programs. Qt, GLib and
// Mesa are not built with ThreadSanitizer: their locks (futex-based QMutex,
// the raster painter's thread pool, the GLib event loop, the D-Bus thread,
// llvmpipe's rasteriser threads) are invisible to it, so their internal
// hand-offs look like races, Mesa's own mutexes look misused (destroyed while
// locked), and Mesa holds more locks at once than the deadlock detector can
// track. Our own code stays checked. Included once
// per program: by tests/main/tsan.display.cpp in the display test programs,
// and by the test beds; without ThreadSanitizer this header adds nothing.
#pragma once

#if defined(__SANITIZE_THREAD__)
extern "C" const char* __tsan_default_suppressions() {
    return "called_from_lib:libQt6Core.so.6\n"
           "called_from_lib:libQt6Gui.so.6\n"
           "called_from_lib:libQt6Widgets.so.6\n"
           "called_from_lib:libQt6OpenGL.so.6\n"
           "called_from_lib:libQt6OpenGLWidgets.so.6\n"
           "called_from_lib:libQt6XcbQpa.so.6\n"
           "called_from_lib:libQt6DBus.so.6\n"
           "called_from_lib:libglib-2.0.so.0\n"
           "race_top:libQt6Core.so.6\n"
           "race_top:libQt6DBus.so.6\n"
           "race_top:libglib-2.0.so.0\n"
           "race_top:libQt6Gui.so.6\n"
           "race_top:libQt6Widgets.so.6\n"
           "race:swrast_dri.so\n"
           "mutex:swrast_dri.so\n"
           "mutex:libxcb.so.1\n";
}
extern "C" const char* __tsan_default_options() { return "detect_deadlocks=0"; }
#endif
