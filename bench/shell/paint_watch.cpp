// Tells the start-up benchmark when the connect screen can be seen: it reads a strip of the
// X screen through the window's horizontal middle and prints "visible" once the strip
// shows the page's grey-50 background together with the near-black pixels of the heading
// "Connect to Firebase". The loading splash has the same background but only light grey
// text, and the window before its first frame is plain white, so neither counts. A
// window shows at the screen's top left under an X server without a window manager.
//
//   shell_paint_watch [x y width height]      (default 380 0 40 600: an 800 × 600 window)
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>

namespace {

bool near(int value, int want) { return std::abs(value - want) <= 2; }

bool connect_screen_shown(GdkPixbuf* strip) {
  const int width = gdk_pixbuf_get_width(strip);
  const int height = gdk_pixbuf_get_height(strip);
  const int stride = gdk_pixbuf_get_rowstride(strip);
  const int channels = gdk_pixbuf_get_n_channels(strip);
  const guchar* pixels = gdk_pixbuf_read_pixels(strip);
  int background = 0;
  int ink = 0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const guchar* p = pixels + y * stride + x * channels;
      if (near(p[0], 249) && near(p[1], 250) && near(p[2], 251)) ++background;
      if (p[0] + p[1] + p[2] < 3 * 64) ++ink;
    }
  }
  // The heading's letters leave far more than 20 dark pixels in a 40-pixel strip; the
  // X server's black root before the window maps has no grey-50 at all.
  return background > width * height / 4 && ink >= 20;
}

}  // namespace

int main(int argc, char** argv) {
  if (!gdk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "shell_paint_watch: cannot open the display\n");
    return 2;
  }
  int x = 380, y = 0, width = 40, height = 600;
  if (argc == 5) {
    x = std::atoi(argv[1]);
    y = std::atoi(argv[2]);
    width = std::atoi(argv[3]);
    height = std::atoi(argv[4]);
  }
  GdkWindow* root = gdk_get_default_root_window();
  std::printf("ready\n");
  std::fflush(stdout);
  for (;;) {
    GdkPixbuf* strip = gdk_pixbuf_get_from_window(root, x, y, width, height);
    const bool shown = strip && connect_screen_shown(strip);
    if (strip) g_object_unref(strip);
    if (shown) {
      std::printf("visible\n");
      std::fflush(stdout);
      return 0;
    }
    g_usleep(4000);
  }
}
