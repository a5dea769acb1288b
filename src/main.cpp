/*
 * Passes the command line to run_desktop, whose result becomes the exit code.
 */
#include "app/desktop.h"

int main(int argc, char** argv) {
  return zorvi::app::run_desktop(argc, argv);
}
