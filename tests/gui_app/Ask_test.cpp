// The confirmation window: "Да" hands the record and the launcher on to the
// progress window. It runs nothing. (Its texts, and "Нет" and the frame
// ending the application, are in look_test.cpp's table of windows.)
#include "gui_app/Ask.h"

#include <QProgressBar>
#include <QPushButton>
#include <QtTest/QTest>

#include "domain_install/scripts.h"
#include "../join_record.h"
#include "wizard_support.h"

namespace {

TEST(AskWindow, IsBuiltHiddenCentredAndTitledOutsideTheLookup)
{
    TestMachine machine;
    expect_window_skeleton<AskWindow>({250, 200}, JoinData{}, machine.launcher());
}

TEST(AskWindow, YesTakesItsIconFromTheDesktopsIconTheme)
{
    TestMachine machine;
    expect_yes_icon_from_theme<AskWindow>("./../static/success.svg",
                                          [&] { return std::make_unique<AskWindow>(JoinData{}, machine.launcher()); });
}

TEST(AskWindow, YesHandsTheRecordAndTheLauncherToTheProgressWindowWhichRunsNothingYet)
{
    // Empty texts and characters a shell would act on travel as they are.
    const JoinData record = join_record("", " admin ", "ws 01", "it's $HOME", true, true);
    TestMachine machine;
    AskWindow window(join_record(record), machine.launcher());
    CloseCounter closes(window);
    window.show();

    QTest::mouseClick(window.Yes, Qt::LeftButton);

    ProgressWindow* progress = window.window.get();
    expect_handed_over(window, closes, progress);
    ASSERT_NE(progress, nullptr);
    EXPECT_EQ(progress->pos(), QPoint(198, 220));
    EXPECT_EQ(progress->progressBar->value(), 0);
    EXPECT_TRUE(progress->decline->isVisible());
    EXPECT_TRUE(machine.calls().empty());
    EXPECT_TRUE(window.data.password.empty()) << "the record went on whole: no copy of the password stays here";

    // The progress window runs the join of this very record through this
    // window's launcher: the join stage carries every value unchanged.
    machine.fail(3);
    QTest::mouseClick(progress->decline, Qt::LeftButton);
    const std::vector<std::string> stages = get_stages(record);
    EXPECT_EQ(machine.calls(), std::vector<std::string>(stages.begin(), stages.begin() + 3));
}



} // namespace
