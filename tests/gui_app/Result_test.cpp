// The success window: "Да" runs the reboot command once and closes, "Нет"
// and the frame only close; each ends the application.
#include "gui_app/Result.h"

#include <QPushButton>
#include <QtTest/QTest>

#include "domain_install/scripts.h"
#include "wizard_support.h"

namespace {

// Checks the success window from its looks to its answers. The last test is driven by the ANSWERS
// table: each row answers a fresh window in one way, and the commands its fake runner received are
// compared with the row's list, which is empty where no reboot may run.
TEST(ResultWindow, IsBuiltHiddenCentredAndTitledOutsideTheLookup)
{
    expect_window_skeleton<ResultWindow>({235, 200});
}

TEST(ResultWindow, ShowsTheNewsAndAsksWhetherToRebootWithYesAndNo)
{
    // Built without a fake runner, so this test only looks and presses nothing.
    ResultWindow window;
    window.show();
    EXPECT_EQ(window.size(), QSize(330, 200));
    const std::vector<QString> texts{
        "Установка произошла успешно!",
        "Установка произошла успешно!\nПерезагрузить компьютер?",
        "Да",
        "Нет",
    };
    EXPECT_EQ(shown_texts(window), texts);
    EXPECT_EQ(place_in(*window.Yes, window), QRect(10, 130, 89, 25));
    EXPECT_EQ(place_in(*window.No, window), QRect(200, 130, 89, 25));
}

TEST(ResultWindow, YesTakesItsIconFromTheDesktopsIconTheme)
{
    expect_yes_icon_from_theme<ResultWindow>("./../static/cansel.svg");
}

struct Answer {
    const char* how;
    std::function<void(ResultWindow&)> answer;
    int reboot_status;  // what the reboot command would end with
    std::vector<std::string> commands;
};

// The row with status 1 shows that a failing reboot command still closes the window and ends the
// application.
const Answer ANSWERS[] = {
    {"Да", [](ResultWindow& w) { QTest::mouseClick(w.Yes, Qt::LeftButton); }, 0,
     {REBOOT_SCRIPT}},
    {"Да, the reboot command failing", [](ResultWindow& w) { QTest::mouseClick(w.Yes, Qt::LeftButton); },
     1, {REBOOT_SCRIPT}},
    {"Нет", [](ResultWindow& w) { QTest::mouseClick(w.No, Qt::LeftButton); }, 0, {}},
    {"the window frame", [](ResultWindow& w) { close_from_frame(w); }, 0, {}},
};

TEST(ResultWindow, YesRunsTheRebootOnceBeforeClosingAndEveryAnswerEndsTheApplication)
{
    for (const Answer& answer : ANSWERS) {
        SCOPED_TRACE(answer.how);
        FakeRunner fake;
        // The answer to the first call; it goes unused in the rows that run no command.
        fake.answers[1] = CommandResult{"whatever the command prints", answer.reboot_status};
        ResultWindow window(fake.runner());
        // Stays false when no command runs, so the check below covers both kinds of row.
        bool open_while_running = false;
        fake.on_call = [&] { open_while_running = window.isVisible(); };
        window.show();

        EXPECT_TRUE(application_ends_after([&] { answer.answer(window); }));
        EXPECT_EQ(fake.calls, answer.commands);
        EXPECT_EQ(open_while_running, !answer.commands.empty());
        EXPECT_FALSE(window.isVisible());
    }
}

} // namespace
