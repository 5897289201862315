// Sanitizer defaults of a sanitized build: leaks are looked for at every exit, and the few that
// system libraries make by design are named here, so that a program run by hand reports only
// what our own code loses.
//
// Linked into every program, test program and fuzz target of a sanitized or fuzz build only
// (CMakeLists.txt); the sanitizer runtime asks for these functions at start-up.

extern "C" {

__attribute__((visibility("default"), used)) const char* __asan_default_options() {
  return "detect_leaks=1";
}

// A suppressed leak is expected: its tally would only add lines to stderr, which tests and
// scripts read.
__attribute__((visibility("default"), used)) const char* __lsan_default_options() {
  return "print_suppressions=0";
}

// Each line suppresses a leak whose allocation passed through the named library: caches they
// keep for the process's life and free only at an exit they never see. Our own code is never
// named here; a leak of ours is a fault to mend.
__attribute__((visibility("default"), used)) const char* __lsan_default_suppressions() {
  return
      // fontconfig's configuration and pattern caches
      "leak:libfontconfig.so\n"
      // the file stream that the sound mixer's loader opens and never closes when a file is
      // too short for the header it looks for
      "leak:libSDL2-2.0.so\n"
      // D-Bus, which SDL's video opens: its connection tables stay until a dbus_shutdown()
      // that SDL leaves to the program, and that only libdbus's own users could make
      "leak:libdbus-1.so\n"
      // GLib, under the desktop file chooser: blocks its threads and singletons keep for good
      "leak:libglib-2.0.so\n"
      // Xlib's locale tables: the converters it loads for a locale the first time the window's
      // names are converted in it, kept for the process's life
      "leak:libX11.so\n";
}

}  // extern "C"
