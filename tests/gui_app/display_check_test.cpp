// Making the application: Qt decides whether a display can be had, and
// make_application turns its fatal message into the hint to use the
// console and status 1, with nothing else on standard error.
#include "gui_app/display_check.h"

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace {

struct Variable {
    const char* name;
    const char* value;  // nullptr: not set
};

// Sets the platform's variables as given; every other one that steers Qt's
// choice of platform is unset.
void platform_environment(const std::vector<Variable>& variables)
{
    for (const char* name : {"QT_QPA_PLATFORM", "XDG_SESSION_TYPE", "DISPLAY", "WAYLAND_DISPLAY"})
        unsetenv(name);
    for (const Variable& variable : variables)
        if (variable.value)
            setenv(variable.name, variable.value, 1);
}

std::unique_ptr<QApplication> make_application_for(std::vector<std::string> arguments)
{
    static std::vector<std::string> storage;  // argv must outlive the application
    static std::vector<char*> argv;
    static int argc;
    storage = std::move(arguments);
    argv.clear();
    for (std::string& argument : storage)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    argc = static_cast<int>(storage.size());
    return make_application(argc, argv.data());
}

struct NoDisplayCase {
    const char* what;
    std::vector<Variable> variables;
};

const NoDisplayCase NO_DISPLAY_CASES[] = {
    {"Qt's own choice, xcb, and no DISPLAY", {}},
    {"an X display that nothing serves", {{"DISPLAY", ":65031"}}},
    {"a Wayland session without Wayland or X", {{"XDG_SESSION_TYPE", "wayland"}}},
    {"a platform Qt does not have", {{"QT_QPA_PLATFORM", "nonesuch"}}},
};

TEST(MakeApplication, WithoutADisplayEndsWithOneAndOnlyTheHintOnStandardError)
{
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    const std::string hint = std::string("korvana-join: ") + NO_DISPLAY_MESSAGE + "\n";
    for (const NoDisplayCase& c : NO_DISPLAY_CASES) {
        SCOPED_TRACE(c.what);
        EXPECT_EXIT(
            {
                platform_environment(c.variables);
                make_application_for({"korvana-join"});
            },
            testing::ExitedWithCode(1), testing::Eq(hint));
    }
}

std::vector<std::string> recorded;

void record(QtMsgType, const QMessageLogContext&, const QString& text)
{
    recorded.push_back(text.toStdString());
}

TEST(MakeApplication, HandsQtsMessagesToTheEarlierHandlerOnceMadeAndPutsThatHandlerBack)
{
    // Qt warns that it lacks the first platform and goes on to the second.
    const char* saved = std::getenv("QT_QPA_PLATFORM");
    const std::string old = saved ? saved : "";
    setenv("QT_QPA_PLATFORM", "nonesuch;offscreen", 1);
    recorded.clear();
    const QtMessageHandler before = qInstallMessageHandler(record);
    {
        const std::unique_ptr<QApplication> application = make_application_for({"korvana-join"});
        EXPECT_EQ(QGuiApplication::platformName(), "offscreen");
        ASSERT_FALSE(recorded.empty());
        EXPECT_NE(recorded.front().find("nonesuch"), std::string::npos) << recorded.front();
        qWarning("after the start");
        EXPECT_EQ(recorded.back(), "after the start");
    }
    qInstallMessageHandler(before);
    if (saved)
        setenv("QT_QPA_PLATFORM", old.c_str(), 1);
    else
        unsetenv("QT_QPA_PLATFORM");
}

} // namespace
