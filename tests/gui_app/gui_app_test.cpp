// The wizard as the program starts it: start_gui_app makes the application,
// shows the data-entry window and returns when the application has ended.
// Each test works inside that event loop through a startup hook, with a
// fake runner in place of run_command.
#include "gui_app/gui_app.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest/QTest>

#include "gui_app/Ask.h"
#include "gui_app/Error.h"
#include "gui_app/Input.h"
#include "gui_app/Progress.h"
#include "gui_app/Result.h"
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

void run_wizard(const std::vector<std::string>& arguments, std::function<void()> inside)
{
    inside_wizard = std::move(inside);
    std::vector<std::string> storage = arguments;
    std::vector<char*> argv;
    for (std::string& argument : storage)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    int argc = static_cast<int>(storage.size());
    start_gui_app(argc, argv.data());
    inside_wizard = nullptr;
}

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
    run_wizard({"korvana-join", "-c", "corp.test", "-u", "admin", "-p", "pw", "-d", "ws01"}, [&] {
        InputWindow* input = the_one_visible_window<InputWindow>();
        ASSERT_NE(input, nullptr);
        EXPECT_EQ(input->pos(), QPoint(125, -2));
        for (QLineEdit* field : {input->name, input->UZ, input->host, input->password})
            EXPECT_TRUE(field->text().isEmpty());
        looked = true;
        close_from_frame(*input);
    });
    EXPECT_TRUE(looked);
}

struct Journey {
    const char* what;
    QString domain, account, host, password;
    bool force, pc;
    std::vector<std::string> join_words;  // what the join tool receives
};

const Journey JOURNEYS[] = {
    {"account, forced join", " corp.example.test", "Администратор ", "ws01", "Па'ро ль $x\\`€",
     true, false,
     {"/usr/bin/velto-freeipa-client", "-d", " corp.example.test", "-u", "Администратор ", "-p",
      "Па'ро ль $x\\`€", "-y", "--par", "--hostname=ws01. corp.example.test  --force-join"}},
    {"machine password", "corp.example.test", "admin", "ws 02", "", false, true,
     {"/usr/bin/velto-freeipa-client", "-d", "corp.example.test", "-u", "admin", "-pc", "-p", "",
      "-y", "--par", "--hostname=ws 02.corp.example.test "}},
};

TEST(StartGuiApp, CarriesTheTypedValuesThroughEveryWindowToTheJoinToolExactlyAsTyped)
{
    for (const Journey& journey : JOURNEYS) {
        SCOPED_TRACE(journey.what);
        FakeRunner runner;
        bool ended_in_success = false;
        run_wizard({"korvana-join"}, [&] {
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
            QTest::mouseClick(input->Next, Qt::LeftButton);

            AskWindow* ask = the_one_visible_window<AskWindow>();
            ASSERT_NE(ask, nullptr);
            QTest::mouseClick(ask->Yes, Qt::LeftButton);

            ProgressWindow* progress = the_one_visible_window<ProgressWindow>();
            ASSERT_NE(progress, nullptr);
            QTest::mouseClick(progress->decline, Qt::LeftButton);

            ResultWindow* result = the_one_visible_window<ResultWindow>();
            ASSERT_NE(result, nullptr);
            ended_in_success = true;
            QTest::mouseClick(result->No, Qt::LeftButton);
        });
        EXPECT_TRUE(ended_in_success);
        ASSERT_EQ(runner.commands.size(), 9u);
        EXPECT_EQ(shell_words(runner.commands[1]), journey.join_words);
    }
}

} // namespace
