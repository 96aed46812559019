// The failure window: built centred, and every way of closing it ends the
// application. It has no runner, so it cannot run anything.
#include "gui_app/Error.h"

#include <QPushButton>
#include <QtTest/QTest>

#include "wizard_support.h"

namespace {

TEST(ErrorWindow, IsBuiltHiddenCentredAndTitledOutsideTheLookup)
{
    // Centred on 800 x 600, a window of 300 x 180 stands at (800 - 300) / 2 = 250 and (600 - 180)
    // / 2 = 210.
    expect_window_skeleton<ErrorWindow>({250, 210});
}

TEST(ErrorWindow, ShowsTheNewsAndTheButtonClose)
{
    ErrorWindow window;
    window.show();
    EXPECT_EQ(window.size(), QSize(300, 180));
    const std::vector<QString> texts{
        "Произошла ошибка",
        "Произошла ошибка,\nНажмите закрыть, чтобы выйти.",
        "Закрыть",
    };
    EXPECT_EQ(shown_texts(window), texts);
    EXPECT_EQ(place_in(*window.close_button, window), QRect(100, 110, 89, 25));
}

// One way of closing the window: the label names the failing case in the trace, the function acts
// on the window that the loop passes in.
struct Closing {
    const char* how;
    std::function<void(ErrorWindow&)> close;
};

const Closing CLOSINGS[] = {
    {"Закрыть", [](ErrorWindow& w) { QTest::mouseClick(w.close_button, Qt::LeftButton); }},
    {"the window frame", [](ErrorWindow& w) { close_from_frame(w); }},
};

TEST(ErrorWindow, ClosingItByItsButtonOrItsFrameEndsTheApplication)
{
    for (const Closing& closing : CLOSINGS) {
        SCOPED_TRACE(closing.how);
        // Each way gets a new window, because the one before is already hidden when its pass ends.
        ErrorWindow window;
        window.show();
        EXPECT_TRUE(application_ends_after([&] { closing.close(window); }));
        EXPECT_FALSE(window.isVisible());
    }
}

} // namespace
