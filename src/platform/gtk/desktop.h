// The desktop program: single instance, the platform on GTK + WebKitGTK, and
// the host's logic wired to its signals.
#pragma once

namespace zorvi::gtk {

// Runs the program and gives its exit code.
int run_desktop(int argc, char** argv);

}  // namespace zorvi::gtk
