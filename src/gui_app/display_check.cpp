#include "gui_app/display_check.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include <QDir>
#include <QLibraryInfo>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/xcb.h>

namespace {

std::string variable(const Environment& environment, const char* name)
{
    const char* value = environment(name);
    return value ? value : "";
}

std::vector<std::string> split(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    std::istringstream in(text);
    for (std::string part; std::getline(in, part, separator);)
        parts.push_back(part);
    return parts;
}

// Qt takes "--name" for "-name".
std::string single_dash(const std::string& argument)
{
    return argument.rfind("--", 0) == 0 ? argument.substr(1) : argument;
}

// The compositor's socket that Qt's Wayland platform would connect to, or ""
// when there is none to try.
std::string wayland_socket(const Environment& environment)
{
    const std::string display = variable(environment, "WAYLAND_DISPLAY");
    if (display.empty())
        return "";
    if (display[0] == '/')
        return display;
    const std::string folder = variable(environment, "XDG_RUNTIME_DIR");
    return folder.empty() ? "" : folder + "/" + display;
}

} // namespace

bool display_found(const std::vector<std::string>& arguments, const Environment& environment,
                   const DisplayProbes& probes)
{
    std::string choice = "xcb";
    if (variable(environment, "XDG_SESSION_TYPE") == "wayland")
        choice = "wayland;xcb";
    if (!variable(environment, "QT_QPA_PLATFORM").empty())
        choice = variable(environment, "QT_QPA_PLATFORM");
    std::string x_display = variable(environment, "DISPLAY");
    for (std::size_t i = 1; i + 1 < arguments.size(); ++i) {
        const std::string argument = single_dash(arguments[i]);
        if (argument == "-platform")
            choice = arguments[++i];
        else if (argument == "-display")
            x_display = arguments[++i];
    }

    for (const std::string& entry : split(choice, ';')) {
        std::string name = entry.substr(0, entry.find(':'));
        for (char& c : name)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (name == "xcb") {
            if (!x_display.empty() && probes.x(x_display))
                return true;
        } else if (name.rfind("wayland", 0) == 0) {
            const std::string socket = wayland_socket(environment);
            if (!socket.empty() && probes.plugin(name) && probes.wayland(socket))
                return true;
        } else {
            return true;
        }
    }
    return false;
}

bool display_found(int argc, char** argv)
{
    const Environment environment = [](const char* name) { return std::getenv(name); };
    const DisplayProbes probes{
        x_display_connects, wayland_display_connects,
        [&](const std::string& name) { return qt_platform_plugin_found(name, environment); }};
    return display_found(std::vector<std::string>(argv, argv + argc), environment, probes);
}

bool x_display_connects(const std::string& name)
{
    // Never null: a failed connection is an object in an error state.
    xcb_connection_t* connection = xcb_connect(name.c_str(), nullptr);
    const bool connected = xcb_connection_has_error(connection) == 0;
    xcb_disconnect(connection);
    return connected;
}

bool wayland_display_connects(const std::string& path)
{
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const bool connected = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return connected;
}

bool qt_platform_plugin_found(const std::string& name, const Environment& environment,
                              const std::string& system_folder)
{
    // "wayland" is served by any of the Wayland plugins, each other name by
    // its own.
    const std::string kind = name.size() > 8 && name[7] == '-' ? name.substr(8) : "*";
    const QString pattern = QString::fromStdString("libqwayland-" + kind + ".so");
    std::vector<std::string> folders;
    if (!variable(environment, "QT_QPA_PLATFORM_PLUGIN_PATH").empty())
        folders.push_back(variable(environment, "QT_QPA_PLATFORM_PLUGIN_PATH"));
    for (const std::string& folder : split(variable(environment, "QT_PLUGIN_PATH"), ':')) {
        if (!folder.empty())
            folders.push_back(folder + "/platforms");
    }
    folders.push_back(system_folder);
    for (const std::string& folder : folders) {
        if (!QDir(QString::fromStdString(folder)).entryList({pattern}, QDir::Files).isEmpty())
            return true;
    }
    return false;
}

bool qt_platform_plugin_found(const std::string& name, const Environment& environment)
{
    return qt_platform_plugin_found(
        name, environment, QLibraryInfo::location(QLibraryInfo::PluginsPath).toStdString() + "/platforms");
}
