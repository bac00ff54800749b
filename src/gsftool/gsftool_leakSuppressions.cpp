// The gridding library keeps allocations of each session's set-up past its end, and the font
// libraries the pictures' text is set with (maps and plot -o x.png alike) keep their caches for
// the process: the leak checker of the sanitizer builds is told so. It looks the hook up in the
// program only, not in the map module that uses those libraries, so the sanitizer builds link
// this file into every program (one definition each).
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libgmt.so\nleak:libfontconfig.so\nleak:libpango\nleak:libharfbuzz.so\nleak:libglib-2.0.so\n"
           "leak:libgobject-2.0.so\n";
}
