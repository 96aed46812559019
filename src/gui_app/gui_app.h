#pragma once

// Starts the window wizard: creates the application from the process's
// arguments, shows the data-entry window and returns when the event loop
// has ended.
void start_gui_app(int& argc, char** argv);
