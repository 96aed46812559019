// The failure window: built centred, and every way of closing it ends the
// application. It has no runner, so it cannot run anything.
#include "gui_app/Error.h"

#include <QPushButton>
#include <QtTest/QTest>

#include "wizard_support.h"

namespace {

TEST(ErrorWindow, IsBuiltHiddenCentredAndTitledOutsideTheLookup)
{
    expect_window_skeleton<ErrorWindow>({250, 210});
}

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
        ErrorWindow window;
        window.show();
        EXPECT_TRUE(application_ends_after([&] { closing.close(window); }));
        EXPECT_FALSE(window.isVisible());
    }
}

} // namespace
