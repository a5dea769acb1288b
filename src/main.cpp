#include "platform/gtk/desktop.h"

int main(int argc, char** argv) {
  return zorvi::gtk::run_desktop(argc, argv);
}
