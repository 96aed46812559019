#include "gui_app/display_check.h"

#include <cctype>
#include <cstdlib>
#include <sstream>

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

} // namespace

bool display_found(const std::vector<std::string>& arguments, const Environment& environment,
                   const XProbe& probe)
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
            if (!x_display.empty() && probe(x_display))
                return true;
        } else if (name.rfind("wayland", 0) == 0) {
            if (!variable(environment, "WAYLAND_DISPLAY").empty())
                return true;
        } else {
            return true;
        }
    }
    return false;
}

bool display_found(int argc, char** argv)
{
    return display_found(std::vector<std::string>(argv, argv + argc),
                         [](const char* name) { return std::getenv(name); }, x_display_connects);
}

bool x_display_connects(const std::string& name)
{
    // Never null: a failed connection is an object in an error state.
    xcb_connection_t* connection = xcb_connect(name.c_str(), nullptr);
    const bool connected = xcb_connection_has_error(connection) == 0;
    xcb_disconnect(connection);
    return connected;
}
