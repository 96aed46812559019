// The confirmation window: "Да" hands the record and the runner on to the
// progress window; "Нет" and the frame end the application. It runs nothing.
#include "gui_app/Ask.h"

#include <QProgressBar>
#include <QPushButton>
#include <QtTest/QTest>

#include "domain_install/scripts.h"
#include "wizard_support.h"

namespace {

TEST(AskWindow, IsBuiltHiddenCentredAndTitledOutsideTheLookup)
{
    // The position fits a 300 x 200 window centred on an 800 x 600 screen: (800 - 300) / 2 = 250
    // and (600 - 200) / 2 = 200. A change of the window's size moves it.
    expect_window_skeleton<AskWindow>({250, 200}, JoinData{});
}

TEST(AskWindow, ShowsItsQuestionAndTheButtonsYesAndNoSideBySide)
{
    AskWindow window(JoinData{});
    window.show();
    EXPECT_EQ(window.size(), QSize(300, 200));
    // The vectors are compared whole, so a missing, extra or reordered text fails the test as much
    // as a changed one.
    const std::vector<QString> texts{
        "Подключить компьютер в домен?",
        "Да",
        "Вы желаете подключить компьютер \nв домен?\nНажмите \"Да\" или \"Нет\"",
        "Нет",
    };
    EXPECT_EQ(shown_texts(window), texts);
    EXPECT_EQ(place_in(*window.Yes, window), QRect(10, 130, 89, 25));
    // Same top and same size as Yes; the button ends at 200 + 89 = 289, inside the window's width
    // of 300.
    EXPECT_EQ(place_in(*window.No, window), QRect(200, 130, 89, 25));
}

TEST(AskWindow, YesTakesItsIconFromTheDesktopsIconTheme)
{
    expect_yes_icon_from_theme<AskWindow>("./../static/success.svg", JoinData{});
}

TEST(AskWindow, YesHandsTheRecordAndTheRunnerToTheProgressWindowWhichRunsNothingYet)
{
    // Empty texts and characters a shell would act on travel as they are.
    const JoinData record{"", " admin ", "ws 01", "it's $HOME", true, true};
    // Declared before the window, so it is destroyed after it: the runner handed over holds a
    // reference to this fake.
    FakeRunner fake;
    AskWindow window(record, fake.runner());
    CloseCounter closes(window);
    window.show();

    QTest::mouseClick(window.Yes, Qt::LeftButton);

    ProgressWindow* progress = window.window.get();
    expect_handed_over(window, closes, progress);
    // Stops the test here if no progress window was made, since every line below reads through the
    // pointer.
    ASSERT_NE(progress, nullptr);
    EXPECT_EQ(progress->data.domain_name, record.domain_name);
    EXPECT_EQ(progress->data.login, record.login);
    EXPECT_EQ(progress->data.host, record.host);
    EXPECT_EQ(progress->data.password, record.password);
    EXPECT_EQ(progress->data.pc, record.pc);
    EXPECT_EQ(progress->data.force, record.force);
    EXPECT_EQ(progress->pos(), QPoint(198, 220));
    EXPECT_EQ(progress->progressBar->value(), 0);
    EXPECT_TRUE(progress->decline->isVisible());
    EXPECT_TRUE(fake.calls.empty());

    // The progress window runs its stages through this window's runner.
    fake.fail(1);
    // Call 1 is answered with status 1, so the run must end there: the list compared next holds
    // one command, the first stage built from the same record, and no second stage.
    QTest::mouseClick(progress->decline, Qt::LeftButton);
    EXPECT_EQ(fake.calls, std::vector<std::string>{get_stages(record).front()});
}

struct Declining {
    const char* how;
    std::function<void(AskWindow&)> decline;
};

const Declining DECLININGS[] = {
    {"Нет", [](AskWindow& w) { QTest::mouseClick(w.No, Qt::LeftButton); }},
    {"the window frame", [](AskWindow& w) { close_from_frame(w); }},
};

TEST(AskWindow, NoOrClosingTheFrameEndsTheApplicationWithoutRunningAnything)
{
    for (const Declining& declining : DECLININGS) {
        SCOPED_TRACE(declining.how);
        FakeRunner fake;
        AskWindow window(JoinData{}, fake.runner());
        window.show();
        EXPECT_TRUE(application_ends_after([&] { declining.decline(window); }));
        EXPECT_FALSE(window.isVisible());
        // The progress window is made only by Yes, so after declining the pointer is still null.
        EXPECT_EQ(window.window, nullptr);
        EXPECT_TRUE(fake.calls.empty());
    }
}

} // namespace
