/* Rasterises an SVG to a square PNG through gdk-pixbuf's SVG loader. */
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char **argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: %s SOURCE.svg SIZE OUTPUT.png\n", argv[0]);
    return 2;
  }
  int size = atoi(argv[2]);
  GError *error = NULL;
  GdkPixbuf *image = gdk_pixbuf_new_from_file_at_size(argv[1], size, size, &error);
  /* Loading comes first, and a failed load skips the save, so at most one of the two calls sets
     error. Either failure exits with 1, wrong usage with 2. */
  if (image == NULL || !gdk_pixbuf_save(image, argv[3], "png", &error, NULL)) {
    fprintf(stderr, "%s\n", error ? error->message : "cannot render");
    return 1;
  }
  g_object_unref(image);
  return 0;
}
