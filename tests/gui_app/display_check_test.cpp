// The display check: which platform Qt will start, and whether it can.
#include "gui_app/display_check.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

using Variables = std::map<std::string, std::string>;
using Names = std::vector<std::string>;

struct DisplayCase {
    const char* what;
    Names arguments;     // after the program name
    Variables environment;
    bool x_connects;     // what the X probe answers
    bool found;
    Names probed;        // the X displays the probe was asked for
    bool wayland_connects = true;  // what the Wayland probe answers
    bool plugin_found = true;      // whether Qt's Wayland plugin is there
    Names sockets = {};            // the Wayland sockets the probe was asked for
};

const DisplayCase CASES[] = {
    // Qt's default platform, xcb.
    {"xcb without DISPLAY: no probe", {}, {}, true, false, {}},
    {"xcb with an empty DISPLAY: no probe", {}, {{"DISPLAY", ""}}, true, false, {}},
    {"xcb whose X server answers", {}, {{"DISPLAY", ":0"}}, true, true, {":0"}},
    {"xcb whose X server does not answer", {}, {{"DISPLAY", ":0"}}, false, false, {":0"}},
    {"xcb ignores WAYLAND_DISPLAY", {}, {{"WAYLAND_DISPLAY", "wayland-0"}}, true, false, {}},
    {"-display names the X display", {"-display", ":5"}, {{"DISPLAY", ":0"}}, true, true, {":5"}},

    // QT_QPA_PLATFORM.
    {"offscreen needs no display", {}, {{"QT_QPA_PLATFORM", "offscreen"}}, false, true, {}},
    {"minimal needs no display", {}, {{"QT_QPA_PLATFORM", "minimal"}}, false, true, {}},
    {"vnc needs no display", {}, {{"QT_QPA_PLATFORM", "vnc:size=800x600"}}, false, true, {}},
    {"an empty QT_QPA_PLATFORM counts as unset", {}, {{"QT_QPA_PLATFORM", ""}}, false, false, {}},
    {"xcb named, in any case, with options", {},
     {{"QT_QPA_PLATFORM", "XCB:nograb"}, {"DISPLAY", ":1"}}, true, true, {":1"}},
    {"wayland without WAYLAND_DISPLAY, even with an X display", {},
     {{"QT_QPA_PLATFORM", "wayland"}, {"DISPLAY", ":0"}}, true, false, {}},
    {"wayland with WAYLAND_DISPLAY", {},
     {{"QT_QPA_PLATFORM", "wayland-egl"}, {"WAYLAND_DISPLAY", "wayland-0"}, {"XDG_RUNTIME_DIR", "/run/user/0"}},
     false, true, {}, true, true, {"/run/user/0/wayland-0"}},
    {"wayland with WAYLAND_DISPLAY as a full path", {},
     {{"QT_QPA_PLATFORM", "wayland"}, {"WAYLAND_DISPLAY", "/tmp/w/socket"}}, false, true, {}, true, true,
     {"/tmp/w/socket"}},
    {"wayland without XDG_RUNTIME_DIR: no socket to try", {},
     {{"QT_QPA_PLATFORM", "wayland"}, {"WAYLAND_DISPLAY", "wayland-0"}}, false, false, {}},
    {"a list: the first that can start", {}, {{"QT_QPA_PLATFORM", "wayland;offscreen"}}, false,
     true, {}},
    {"a list: none can start", {}, {{"QT_QPA_PLATFORM", "wayland;xcb"}, {"DISPLAY", ":2"}}, false,
     false, {":2"}},

    // A Wayland session makes Qt try wayland before xcb.
    {"a Wayland session without X", {},
     {{"XDG_SESSION_TYPE", "wayland"}, {"WAYLAND_DISPLAY", "wayland-1"}, {"XDG_RUNTIME_DIR", "/run/user/0"}},
     false, true, {}, true, true, {"/run/user/0/wayland-1"}},
    {"a Wayland session whose compositor does not answer falls back to X", {},
     {{"XDG_SESSION_TYPE", "wayland"}, {"WAYLAND_DISPLAY", "wayland-9"}, {"XDG_RUNTIME_DIR", "/run/user/0"},
      {"DISPLAY", ":1"}},
     true, true, {":1"}, false, true, {"/run/user/0/wayland-9"}},
    {"a Wayland session whose compositor does not answer, without X", {},
     {{"XDG_SESSION_TYPE", "wayland"}, {"WAYLAND_DISPLAY", "wayland-9"}, {"XDG_RUNTIME_DIR", "/run/user/0"}},
     true, false, {}, false, true, {"/run/user/0/wayland-9"}},
    {"a Wayland session without Qt's Wayland plugin: no connection tried", {},
     {{"XDG_SESSION_TYPE", "wayland"}, {"WAYLAND_DISPLAY", "wayland-1"}, {"XDG_RUNTIME_DIR", "/run/user/0"}},
     true, false, {}, true, false, {}},
    {"a Wayland session falls back to X", {},
     {{"XDG_SESSION_TYPE", "wayland"}, {"DISPLAY", ":1"}}, true, true, {":1"}},
    {"an X11 session", {}, {{"XDG_SESSION_TYPE", "x11"}, {"WAYLAND_DISPLAY", "wayland-1"}}, true,
     false, {}},
    {"QT_QPA_PLATFORM over the session", {},
     {{"XDG_SESSION_TYPE", "wayland"}, {"WAYLAND_DISPLAY", "w"}, {"QT_QPA_PLATFORM", "xcb"}},
     true, false, {}},

    // -platform NAME over everything; the last one counts.
    {"-platform over QT_QPA_PLATFORM", {"-platform", "offscreen"}, {{"QT_QPA_PLATFORM", "xcb"}},
     false, true, {}},
    {"--platform as well", {"--platform", "xcb"}, {{"QT_QPA_PLATFORM", "offscreen"}}, true, false,
     {}},
    {"the last -platform", {"-platform", "offscreen", "-platform", "xcb"}, {}, true, false, {}},
    {"-platform without a value is no choice", {"-platform"}, {{"QT_QPA_PLATFORM", "offscreen"}},
     false, true, {}},
};

TEST(DisplayCheck, FindsADisplayWhereQtsChoiceOfPlatformCanStart)
{
    for (const DisplayCase& c : CASES) {
        SCOPED_TRACE(c.what);
        Names arguments{"korvana-join"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        const Environment environment = [&c](const char* name) -> const char* {
            auto value = c.environment.find(name);
            return value == c.environment.end() ? nullptr : value->second.c_str();
        };
        Names probed, sockets;
        const DisplayProbes probes{
            [&](const std::string& name) {
                probed.push_back(name);
                return c.x_connects;
            },
            [&](const std::string& path) {
                sockets.push_back(path);
                return c.wayland_connects;
            },
            [&](const std::string&) { return c.plugin_found; }};
        EXPECT_EQ(display_found(arguments, environment, probes), c.found);
        EXPECT_EQ(probed, c.probed);
        EXPECT_EQ(sockets, c.sockets);
    }
}

TEST(DisplayCheck, ConnectsToNoXServerWhereNoneListens)
{
    EXPECT_FALSE(x_display_connects(":65000"));
    EXPECT_FALSE(x_display_connects("not a display name"));
}

// A folder of the test's own, removed at the end.
class TemporaryFolder {
public:
    TemporaryFolder()
    {
        char name[] = "/tmp/korvana-display-XXXXXX";
        path_ = mkdtemp(name) ? name : "";
    }
    ~TemporaryFolder() { std::filesystem::remove_all(path_); }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

TEST(DisplayCheck, ConnectsToAWaylandSocketOnlyWhereSomethingListens)
{
    TemporaryFolder folder;
    const std::string path = folder.path() + "/wayland-7";
    int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path.c_str());
    ASSERT_EQ(bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    EXPECT_TRUE(wayland_display_connects(path));
    close(listener);
    EXPECT_FALSE(wayland_display_connects(path)) << "a socket file that nothing serves";
    EXPECT_FALSE(wayland_display_connects(folder.path() + "/wayland-8")) << "no socket at all";
    EXPECT_FALSE(wayland_display_connects("/" + std::string(200, 'x'))) << "too long for a socket";
}

TEST(DisplayCheck, FindsQtsWaylandPluginInTheFoldersQtSearches)
{
    TemporaryFolder system, own, path_entry;
    std::filesystem::create_directories(path_entry.path() + "/platforms");
    std::ofstream(own.path() + "/libqwayland-egl.so").put('\0');
    std::ofstream(path_entry.path() + "/platforms/libqwayland-generic.so").put('\0');
    std::ofstream(system.path() + "/libqxcb.so").put('\0');
    struct Case {
        const char* what;
        Variables environment;
        const char* name;
        bool found;
    } cases[] = {
        {"only other plugins", {}, "wayland", false},
        {"QT_QPA_PLATFORM_PLUGIN_PATH, any kind", {{"QT_QPA_PLATFORM_PLUGIN_PATH", own.path()}}, "wayland", true},
        {"QT_QPA_PLATFORM_PLUGIN_PATH, its kind", {{"QT_QPA_PLATFORM_PLUGIN_PATH", own.path()}}, "wayland-egl",
         true},
        {"QT_QPA_PLATFORM_PLUGIN_PATH, another kind", {{"QT_QPA_PLATFORM_PLUGIN_PATH", own.path()}},
         "wayland-xcomposite-glx", false},
        {"an entry of QT_PLUGIN_PATH", {{"QT_PLUGIN_PATH", "/nowhere:" + path_entry.path()}}, "wayland", true},
    };
    for (const Case& c : cases) {
        const Environment environment = [&c](const char* name) -> const char* {
            auto value = c.environment.find(name);
            return value == c.environment.end() ? nullptr : value->second.c_str();
        };
        EXPECT_EQ(qt_platform_plugin_found(c.name, environment, system.path()), c.found) << c.what;
    }
}

TEST(DisplayCheck, ForThisProcessReadsItsEnvironment)
{
    const char* old = std::getenv("QT_QPA_PLATFORM");
    const std::string saved = old ? old : "";
    char name[] = "korvana-join";
    char* argv[] = {name, nullptr};

    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    EXPECT_TRUE(display_found(1, argv));
    // An X display that nothing serves, so the real connection fails.
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    const char* display = std::getenv("DISPLAY");
    const std::string saved_display = display ? display : "";
    setenv("DISPLAY", ":65000", 1);
    EXPECT_FALSE(display_found(1, argv));

    if (display)
        setenv("DISPLAY", saved_display.c_str(), 1);
    else
        unsetenv("DISPLAY");
    if (old)
        setenv("QT_QPA_PLATFORM", saved.c_str(), 1);
    else
        unsetenv("QT_QPA_PLATFORM");
}

} // namespace
