#pragma once

#include <string>

#include "gui_app/launcher.h"

// The wizard as main starts it (without -i), and the status to end with:
// 1. Where DBUS_SESSION_BUS_ADDRESS is not set, it sets it to "disabled:"
//    (in this process, and so for every command it runs), so that Qt starts
//    no session bus that would outlive the program.
// 2. It makes the application from the arguments, unchanged, through
//    make_application: without a display on which Qt's platform can start,
//    the process ends there with status 1 after "korvana-join: " and
//    NO_DISPLAY_MESSAGE on standard error.
// 3. Unless `as_root` (main: running_as_root()), it refuses
//    (refuse_without_root) and returns 1 without opening any wizard window:
//    every join stage needs root.
// 4. When another run holds the machine lock (Launcher::refusal_at_start,
//    which writes the refusal on standard error and records it), it shows
//    the refusal (refuse_while_locked) and returns 1 without opening any
//    wizard window.
// 5. Otherwise it shows the data-entry window, which it holds (and through
//    the window chain every later window) until the event loop has ended,
//    and returns 0 whichever window the wizard ended in, or 1 when the start
//    button found the lock taken (see ProgressWindow). `launcher` (main: the
//    program's own) runs the join and the reboot, handed from window to
//    window with the record; it must outlive the call.
int start_gui_app(int& argc, char** argv, Launcher& launcher, bool as_root);

// Tells the user that the wizard needs root: writes "korvana-join: " and
// ROOT_REQUIRED_MESSAGE on standard error, then shows the message in a
// modal box with a critical icon, WINDOW_TITLE and one button, "Закрыть",
// and returns when the box is closed. Needs the application.
void refuse_without_root();

// Shows `refusal` (lock_refusal's text, which the caller has already written
// on standard error), its first letter capitalised, as refuse_without_root
// shows its message, and returns when the box is closed. Needs the
// application.
void refuse_while_locked(const std::string& refusal);
