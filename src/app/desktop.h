// The desktop program's start-up: single instance, the platform's GTK +
// WebKitGTK backend and its adapters, the updater, and the host's logic wired
// to the backend's signals.
#pragma once

namespace zorvi::app {

// Runs the program and gives its exit code.
int run_desktop(int argc, char** argv);

}  // namespace zorvi::app
