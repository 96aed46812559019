#pragma once

// Whether the wizard can open its windows at all. Qt ends the program with
// a core dump when its platform finds no display, so the wizard asks first,
// before the application is made, and sends the user to the console instead.

#include <functional>
#include <string>
#include <vector>

#include "console_app/console_hint.h"

// What the wizard says, after "korvana-join: ", when no display is found.
inline constexpr char NO_DISPLAY_MESSAGE[] =
    "не найден графический дисплей; для работы в консоли запустите программу с ключом -i.";
static_assert(ends_with_console_hint(NO_DISPLAY_MESSAGE), "the hint is the same everywhere");

// An environment variable's value, or nullptr when it is not set.
using Environment = std::function<const char*(const char* name)>;

// Whether an X server accepts a connection on the display `name` (never
// empty).
using XProbe = std::function<bool(const std::string& name)>;

// Whether a Wayland compositor accepts a connection on the socket `path`.
using WaylandProbe = std::function<bool(const std::string& path)>;

// Whether Qt can find its plugin for the Wayland platform `name` ("wayland",
// "wayland-egl", ...).
using PluginProbe = std::function<bool(const std::string& name)>;

// What display_found asks the machine.
struct DisplayProbes {
    XProbe x;
    WaylandProbe wayland;
    PluginProbe plugin;
};

// Whether the platform that Qt will choose can open windows, for the
// program's `arguments` (the program name first) and environment. Qt's
// choice: "xcb", or "wayland;xcb" in a session whose XDG_SESSION_TYPE is
// "wayland"; QT_QPA_PLATFORM in its place when set; the last
// `-platform NAME` (or `--platform NAME`) argument above both. A choice may
// list several platforms, split by ";", which Qt tries in turn; text after
// a ":" is the platform's options. So the display is found when one of them
// can start:
// - xcb when `probes.x` connects to the X display named by the last
//   `-display NAME` argument, else by DISPLAY (not set: not found, and no
//   probe);
// - a wayland platform when `probes.plugin` finds Qt's plugin for it and
//   `probes.wayland` connects to the compositor's socket: WAYLAND_DISPLAY
//   when it is a full path, else XDG_RUNTIME_DIR/WAYLAND_DISPLAY (either
//   variable not set or empty: not found, and no probe). Qt would abort on
//   a socket that nothing serves, and without the plugin it goes on to the
//   next platform;
// - any other (offscreen, minimal, vnc, eglfs, ...), which needs no display
//   to start, always.
bool display_found(const std::vector<std::string>& arguments, const Environment& environment,
                   const DisplayProbes& probes);

// The same for this process: its arguments and environment, real
// connections (closed at once) and Qt's plugin folders.
bool display_found(int argc, char** argv);

// Whether the X server of display `name` accepts a connection; connects
// and disconnects. Blocks as long as the connection takes to fail.
bool x_display_connects(const std::string& name);

// Whether something accepts a connection on the Unix socket `path`;
// connects and disconnects.
bool wayland_display_connects(const std::string& path);

// Whether Qt would find its plugin for the Wayland platform `name`: for
// "wayland" any libqwayland-*.so, for "wayland-KIND" libqwayland-KIND.so, in
// the folder QT_QPA_PLATFORM_PLUGIN_PATH, in the "platforms" folder of each
// QT_PLUGIN_PATH entry, or in `system_folder` (Qt's own by default).
bool qt_platform_plugin_found(const std::string& name, const Environment& environment,
                              const std::string& system_folder);
bool qt_platform_plugin_found(const std::string& name, const Environment& environment);
