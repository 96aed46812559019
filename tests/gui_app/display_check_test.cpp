// The display check: which platform Qt will start, and whether it can.
#include "gui_app/display_check.h"

#include <cstdlib>
#include <map>

#include <gtest/gtest.h>

namespace {

using Variables = std::map<std::string, std::string>;
using Names = std::vector<std::string>;

struct DisplayCase {
    const char* what;
    Names arguments;     // after the program name
    Variables environment;
    bool x_connects;     // what the probe answers
    bool found;
    Names probed;        // the X displays the probe was asked for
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
     {{"QT_QPA_PLATFORM", "wayland-egl"}, {"WAYLAND_DISPLAY", "wayland-0"}}, false, true, {}},
    {"a list: the first that can start", {}, {{"QT_QPA_PLATFORM", "wayland;offscreen"}}, false,
     true, {}},
    {"a list: none can start", {}, {{"QT_QPA_PLATFORM", "wayland;xcb"}, {"DISPLAY", ":2"}}, false,
     false, {":2"}},

    // A Wayland session makes Qt try wayland before xcb.
    {"a Wayland session without X", {},
     {{"XDG_SESSION_TYPE", "wayland"}, {"WAYLAND_DISPLAY", "wayland-1"}}, false, true, {}},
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
        Names probed;
        const XProbe probe = [&](const std::string& name) {
            probed.push_back(name);
            return c.x_connects;
        };
        EXPECT_EQ(display_found(arguments, environment, probe), c.found);
        EXPECT_EQ(probed, c.probed);
    }
}

TEST(DisplayCheck, ConnectsToNoXServerWhereNoneListens)
{
    EXPECT_FALSE(x_display_connects(":65000"));
    EXPECT_FALSE(x_display_connects("not a display name"));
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
