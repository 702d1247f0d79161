// The application's start-up: assembles the window shell and runs its event loop.
#pragma once

namespace quorvanta {

// Never returns on a normal quit: the process ends inside the event loop. A failed
// start-up step ends the process with a message on standard error and exit status 101.
void run();

}  // namespace quorvanta
