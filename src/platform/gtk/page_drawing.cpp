#include "platform/gtk/page_drawing.h"

namespace zorvi::gtk {
namespace {

// Whether the switch in the environment is ours rather than the user's.
bool chosen_here = false;

}  // namespace

// The pages are plain documents: lists, text, small transitions. The
// compositing mode sets up GL in the program and in its web process and keeps
// layer textures for every page; where GL is emulated in software (virtual
// machines, machines without a GPU driver) that is about 70 MiB more and a
// slower start, for nothing these pages draw differently. Drawn without it,
// backdrop filters are left out (a dialog's backdrop still dims, unblurred).
void choose_page_drawing() {
  if (g_getenv(kCompositingSwitch) != nullptr) return;
  g_setenv(kCompositingSwitch, "1", TRUE);
  chosen_here = true;
}

void keep_page_drawing_out(GAppLaunchContext* launch) {
  if (chosen_here) g_app_launch_context_unsetenv(launch, kCompositingSwitch);
}

void forget_page_drawing() {
  if (!chosen_here) return;
  g_unsetenv(kCompositingSwitch);
  chosen_here = false;
}

}  // namespace zorvi::gtk
