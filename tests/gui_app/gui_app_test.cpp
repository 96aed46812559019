// The wizard as the program starts it: start_gui_app keeps Qt off a
// session bus of its own, makes the application (or ends without a
// display), refuses without root or while the lock is taken, and otherwise
// shows the data-entry window and returns when the application has ended. Each test
// works inside that event loop through a startup hook, with the program's
// launcher on a test machine (test_machine.h), whose stage child runs a fake
// runner in place of run_command.
#include "gui_app/gui_app.h"

#include <cstdlib>
#include <optional>
#include <sstream>

#include <QCheckBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QtTest/QTest>

#include "domain_install/root.h"
#include "domain_install/scripts.h"
#include "gui_app/Ask.h"
#include "gui_app/Error.h"
#include "gui_app/Input.h"
#include "gui_app/Progress.h"
#include "gui_app/Result.h"
#include "stage_table.h"
#include "gui_app/display_check.h"
#include "wizard_support.h"

namespace {

// What the test does once the wizard's event loop runs.
std::function<void()> inside_wizard;

void schedule_inside_wizard()
{
    QTimer::singleShot(0, [] {
        if (inside_wizard)
            inside_wizard();
    });
    // A wizard that never ends fails its test instead of hanging it.
    QTimer::singleShot(20000, [] {
        ADD_FAILURE() << "the wizard did not end";
        QCoreApplication::exit(1);
    });
}

// Calls `start` with `arguments` as argc and argv, running `inside` once
// the event loop runs; returns what `start` returns.
template <typename Start>
auto with_arguments(const std::vector<std::string>& arguments, std::function<void()> inside,
                    Start start)
{
    inside_wizard = std::move(inside);
    std::vector<std::string> storage = arguments;
    std::vector<char*> argv;
    for (std::string& argument : storage)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    int argc = static_cast<int>(storage.size());
    auto result = start(argc, argv.data());
    inside_wizard = nullptr;
    return result;
}

// start_gui_app as root, with `arguments`; returns its status.
int start_wizard(const std::vector<std::string>& arguments, TestMachine& machine,
                 std::function<void()> inside)
{
    return with_arguments(arguments, std::move(inside), [&](int& argc, char** argv) {
        return start_gui_app(argc, argv, machine.launcher(), true);
    });
}

// start_gui_app, its standard error captured into `error`.
int start_wizard_as(bool as_root, TestMachine& machine, std::string& error, std::function<void()> inside)
{
    testing::internal::CaptureStderr();
    const int status = with_arguments({"korvana-join"}, std::move(inside), [&](int& argc, char** argv) {
        return start_gui_app(argc, argv, machine.launcher(), as_root);
    });
    error = testing::internal::GetCapturedStderr();
    return status;
}

// The lines of standard error that the program wrote itself; Qt adds
// warnings of its own.
std::vector<std::string> own_lines(const std::string& error)
{
    std::vector<std::string> lines;
    std::istringstream in(error);
    for (std::string line; std::getline(in, line);)
        if (line.rfind("korvana-join: ", 0) == 0)
            lines.push_back(line);
    return lines;
}

// Sets an environment variable, or unsets it for nullopt, until the end of
// the scope.
class ScopedVariable {
public:
    ScopedVariable(const char* name, std::optional<std::string> value)
        : name_(name)
    {
        if (const char* old = std::getenv(name))
            old_ = old;
        set(value);
    }
    ~ScopedVariable() { set(old_); }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    void set(const std::optional<std::string>& value)
    {
        if (value)
            setenv(name_, value->c_str(), 1);
        else
            unsetenv(name_);
    }

    const char* name_;
    std::optional<std::string> old_;
};

template <typename Window>
Window* the_one_visible_window()
{
    std::vector<QWidget*> visible = visible_windows();
    EXPECT_EQ(visible.size(), 1u);
    auto* window = visible.empty() ? nullptr : qobject_cast<Window*>(visible.front());
    EXPECT_NE(window, nullptr) << "the visible window is a " << Window::staticMetaObject.className();
    return window;
}

// Types `text` into `field` key by key. QTest::keyClicks passes Latin-1
// only, so each character goes as a key event carrying its text.
void type(QWidget* field, const QString& text)
{
    for (QChar c : text)
        QTest::sendKeyEvent(QTest::Click, field, Qt::Key_unknown, QString(c), Qt::NoModifier);
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(schedule_inside_wizard)

namespace {

TEST(StartGuiApp, OpensTheEmptyDataEntryWindowCentredWhateverTheOptionsAndEndsWhenItCloses)
{
    bool looked = false;
    TestMachine machine;
    const std::vector<std::string> options = {"korvana-join", "-c", "corp.test", "-u", "admin",
                                              "-p", "pw", "-d", "ws01"};
    const int status = start_wizard(options, machine, [&] {
        InputWindow* input = the_one_visible_window<InputWindow>();
        ASSERT_NE(input, nullptr);
        EXPECT_EQ(input->pos(), QPoint(125, -2));
        for (QLineEdit* field : {input->name, input->UZ, input->host, input->password})
            EXPECT_TRUE(field->text().isEmpty());
        looked = true;
        close_from_frame(*input);
    });
    EXPECT_TRUE(looked);
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(machine.calls().empty());
}

// Presses "Добавить в домен" and then "Да"; returns the progress window that
// shows then, or null (and a failure) where the chain broke.
ProgressWindow* on_to_progress(InputWindow& input)
{
    QTest::mouseClick(input.Next, Qt::LeftButton);
    AskWindow* ask = the_one_visible_window<AskWindow>();
    EXPECT_NE(ask, nullptr);
    if (!ask)
        return nullptr;
    QTest::mouseClick(ask->Yes, Qt::LeftButton);
    ProgressWindow* progress = the_one_visible_window<ProgressWindow>();
    EXPECT_NE(progress, nullptr);
    return progress;
}

struct Journey {
    const char* what;
    QString domain, account, host, password;
    bool force, pc;
    bool reboot;                          // the answer in the success window
    std::vector<std::string> join_words;  // what the join tool receives
};

const Journey JOURNEYS[] = {
    {"account, forced join", " corp.example.test", "Администратор ", "ws01", "Па'ро ль $x\\`€",
     true, false, true,
     {"/usr/bin/velto-freeipa-client", "-d", " corp.example.test", "-u", "Администратор ", "-p",
      "Па'ро ль $x\\`€", "-y", "--par", "--hostname=ws01. corp.example.test  --force-join"}},
    {"machine password", "corp.example.test", "admin", "ws 02", "", false, true, false,
     {"/usr/bin/velto-freeipa-client", "-d", "corp.example.test", "-u", "admin", "-pc", "-p", "",
      "-y", "--par", "--hostname=ws 02.corp.example.test "}},
};

TEST(StartGuiApp, CarriesTheTypedValuesAndItsLauncherThroughEveryWindowToTheJoinAndTheReboot)
{
    for (const Journey& journey : JOURNEYS) {
        SCOPED_TRACE(journey.what);
        TestMachine machine;
        bool ended_in_success = false;
        start_wizard({"korvana-join"}, machine, [&] {
            InputWindow* input = the_one_visible_window<InputWindow>();
            ASSERT_NE(input, nullptr);
            type(input->name, journey.domain);
            type(input->UZ, journey.account);
            type(input->host, journey.host);
            type(input->password, journey.password);
            if (journey.force)
                QTest::mouseClick(input->force, Qt::LeftButton);
            if (journey.pc)
                QTest::mouseClick(input->force_2, Qt::LeftButton);
            ProgressWindow* progress = on_to_progress(*input);
            ASSERT_NE(progress, nullptr);
            QTest::mouseClick(progress->decline, Qt::LeftButton);

            ResultWindow* result = the_one_visible_window<ResultWindow>();
            ASSERT_NE(result, nullptr);
            ended_in_success = true;
            QTest::mouseClick(journey.reboot ? result->Yes : result->No, Qt::LeftButton);
        });
        EXPECT_TRUE(ended_in_success);
        const std::vector<std::string> calls = machine.calls();
        ASSERT_EQ(calls.size(), stage_table().joins + (journey.reboot ? 1 : 0));
        EXPECT_EQ(shell_words(calls[JOIN_STAGE_INDEX]), journey.join_words);
        if (journey.reboot) {
            EXPECT_EQ(calls.back(), REBOOT_SCRIPT);
        }
    }
}

TEST(StartGuiApp, AsRootRunsTheWizardWithItsLauncherAndEndsWithZeroWhenItsWindowCloses)
{
    TestMachine machine;
    std::string error;
    bool looked = false;
    const int status = start_wizard_as(true, machine, error, [&] {
        InputWindow* input = the_one_visible_window<InputWindow>();
        ASSERT_NE(input, nullptr);
        ProgressWindow* progress = on_to_progress(*input);
        ASSERT_NE(progress, nullptr);
        machine.fail(1);
        QTest::mouseClick(progress->decline, Qt::LeftButton);
        ErrorWindow* failure = the_one_visible_window<ErrorWindow>();
        ASSERT_NE(failure, nullptr);
        looked = true;
        QTest::mouseClick(failure->close_button, Qt::LeftButton);
    });
    EXPECT_TRUE(looked);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(machine.calls(), std::vector<std::string>{get_stages(JoinData{}).front()});
    EXPECT_EQ(own_lines(error), std::vector<std::string>{});
}

// Calls `look` with the modal box once it shows; gives up after a second.
void when_box_shows(std::function<void(QMessageBox*)> look, int tries = 100)
{
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
        look(box);
        return;
    }
    if (tries == 0) {
        ADD_FAILURE() << "no message box showed";
        QCoreApplication::exit(1);
        return;
    }
    QTimer::singleShot(10, [look, tries] { when_box_shows(look, tries - 1); });
}

// A sentence of its own in the box: the text's first letter capitalised.
QString boxed(const std::string& text)
{
    QString sentence = QString::fromStdString(text);
    sentence[0] = sentence[0].toUpper();
    return sentence;
}

struct Refusal {
    const char* why;
    bool as_root;
    bool lock_taken;
    std::string message;  // the start of the refusal, after "korvana-join: "
    std::vector<std::string> journal;  // the outcomes recorded
    int status;
};

const Refusal REFUSALS[] = {
    {"without root", false, false, ROOT_REQUIRED_MESSAGE, {}, 1},
    {"while another run holds the lock", true, true, LOCK_HELD_MESSAGE, {"<absent>", "refused"}, LOCK_HELD_STATUS},
};

TEST(StartGuiApp, RefusesInABoxAndOnStandardErrorOpensNoWindowAndEndsWithTheRefusalsStatus)
{
    for (const Refusal& refusal : REFUSALS) {
        SCOPED_TRACE(refusal.why);
        TestMachine machine;
        MachineLock other(machine.lock_path());
        if (refusal.lock_taken) {
            ASSERT_EQ(other.take(FrontEnd::console, "alice"), MachineLock::Attempt::taken);
        }
        std::string error;
        bool looked = false;
        const int status = start_wizard_as(refusal.as_root, machine, error, [&] {
            when_box_shows([&](QMessageBox* box) {
                EXPECT_EQ(box->windowTitle(), QString::fromUtf8(WINDOW_TITLE));
                EXPECT_TRUE(box->text().startsWith(boxed(refusal.message))) << box->text().toStdString();
                EXPECT_EQ(box->icon(), QMessageBox::Critical);
                ASSERT_EQ(box->buttons().size(), 1);
                EXPECT_EQ(box->buttons().front()->text(), "Закрыть");
                EXPECT_EQ(visible_windows(), std::vector<QWidget*>{box});
                for (QWidget* widget : QApplication::topLevelWidgets())
                    EXPECT_EQ(qobject_cast<QMainWindow*>(widget), nullptr) << "a wizard window was made";
                looked = true;
                // Return presses the box's one button, as a user would.
                QTest::keyClick(box, Qt::Key_Return);
            });
        });
        EXPECT_TRUE(looked);
        EXPECT_EQ(status, refusal.status);
        const std::vector<std::string> lines = own_lines(error);
        ASSERT_EQ(lines.size(), 1u) << error;
        EXPECT_EQ(lines.front().rfind("korvana-join: " + refusal.message, 0), 0u) << lines.front();
        EXPECT_TRUE(machine.calls().empty());
        EXPECT_EQ(machine.journal().column("KORVANA_JOIN_OUTCOME"), refusal.journal);
    }
}

TEST(StartGuiApp, WithoutADisplayEndsWithOneBeforeAskingForRootOrRunningAnything)
{
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    // Qt's own choice, xcb, with no X display to connect to.
    ScopedVariable platform("QT_QPA_PLATFORM", std::nullopt);
    ScopedVariable session("XDG_SESSION_TYPE", std::nullopt);
    ScopedVariable display("DISPLAY", std::nullopt);
    for (bool as_root : {true, false}) {
        SCOPED_TRACE(as_root ? "as root" : "not as root");
        TestMachine machine;
        // The runner fails the test from the dying child, the hook as well.
        machine.on_call = [] { std::abort(); };
        EXPECT_EXIT(
            with_arguments({"korvana-join"}, [] { std::abort(); },
                           [&](int& argc, char** argv) {
                               return start_gui_app(argc, argv, machine.launcher(), as_root);
                           }),
            testing::ExitedWithCode(1),
            testing::Eq(std::string("korvana-join: ") + NO_DISPLAY_MESSAGE + "\n"));
    }
}

TEST(StartGuiApp, KeepsToTheSessionBusGivenAndStartsNoneOfItsOwn)
{
    for (const char* given : {"unix:path=/run/user/0/bus", static_cast<const char*>(nullptr)}) {
        SCOPED_TRACE(given ? given : "no bus given");
        std::optional<std::string> bus;
        if (given)
            bus = given;
        ScopedVariable address("DBUS_SESSION_BUS_ADDRESS", bus);
        TestMachine machine;
        std::string error;
        std::string seen;
        start_wizard_as(true, machine, error, [&] {
            const char* now = std::getenv("DBUS_SESSION_BUS_ADDRESS");
            seen = now ? now : "(not set)";
            QApplication::closeAllWindows();
        });
        EXPECT_EQ(seen, given ? given : "disabled:");
    }
}

} // namespace
