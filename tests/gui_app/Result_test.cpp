// The success window: "Да" runs the reboot command once, under the machine
// lock, and closes. (Its texts, and "Нет" and the frame ending the
// application without a command, are in look_test.cpp's table of windows.)
#include "gui_app/Result.h"

#include <QMessageBox>
#include <QPushButton>
#include <QtTest/QTest>

#include "domain_install/scripts.h"
#include "wizard_support.h"

namespace {

TEST(ResultWindow, IsBuiltHiddenCentredAndTitledOutsideTheLookup)
{
    TestMachine machine;
    expect_window_skeleton<ResultWindow>({235, 200}, machine.launcher());
}

TEST(ResultWindow, YesTakesItsIconFromTheDesktopsIconTheme)
{
    TestMachine machine;
    expect_yes_icon_from_theme<ResultWindow>("./../static/cansel.svg",
                                             [&] { return std::make_unique<ResultWindow>(machine.launcher()); });
}

TEST(ResultWindow, YesRunsTheRebootOnceBeforeClosingWhateverItEndsWithAndTheApplicationEnds)
{
    for (int reboot_status : {0, 1}) {
        SCOPED_TRACE("the reboot command ends with " + std::to_string(reboot_status));
        TestMachine machine;
        machine.fail(1, reboot_status, "whatever the command prints");
        ResultWindow window(machine.launcher(), "0123");
        bool open_while_running = false;
        machine.on_call = [&] { open_while_running = window.isVisible(); };
        window.show();

        EXPECT_TRUE(application_ends_after([&] { QTest::mouseClick(window.Yes, Qt::LeftButton); }));
        EXPECT_EQ(machine.calls(), std::vector<std::string>{REBOOT_SCRIPT});
        EXPECT_TRUE(open_while_running);
        EXPECT_FALSE(window.isVisible());
        const RecordingJournal journal = machine.journal();
        ASSERT_FALSE(journal.entries.empty());
        EXPECT_EQ(journal.entries.back()["KORVANA_JOIN_ACTION"], "reboot");
        EXPECT_EQ(journal.entries.back()["KORVANA_JOIN_RUN_OF"], "0123");
    }
}

TEST(ResultWindow, YesFindingTheLockTakenShowsTheRefusalAndRebootsNothing)
{
    TestMachine machine;
    MachineLock other(machine.lock_path());
    ASSERT_EQ(other.take(FrontEnd::console, "alice"), MachineLock::Attempt::taken);
    ResultWindow window(machine.launcher());
    window.show();
    bool refused = false;
    testing::internal::CaptureStderr();
    EXPECT_TRUE(application_ends_after([&] {
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            ASSERT_NE(box, nullptr);
            QString expected = QString::fromUtf8(LOCK_HELD_MESSAGE);
            expected[0] = expected[0].toUpper();
            refused = box->text().startsWith(expected);
            box->accept();
        });
        QTest::mouseClick(window.Yes, Qt::LeftButton);
    }));
    const std::string error = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(refused);
    EXPECT_NE(error.find(LOCK_HELD_MESSAGE), std::string::npos) << error;
    EXPECT_TRUE(machine.calls().empty());
    EXPECT_EQ(machine.journal().column("KORVANA_JOIN_ACTION"), (std::vector<std::string>{"reboot", "reboot"}))
        << "the refused reboot's start and its refusal";
}

} // namespace
