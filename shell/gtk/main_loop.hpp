// The one way back to the GTK main loop from other threads.
#pragma once

#include <functional>

namespace shell::gtk {

// Runs `fn` on the main loop's thread; callable from any thread. From the main thread it
// runs at the next iteration, never re-entrantly.
void post_to_main(std::function<void()> fn);

}  // namespace shell::gtk
