// The failure window: built centred. It has no launcher, so it cannot run
// anything. (Its texts, and "Закрыть" and the frame ending the application,
// are in look_test.cpp's table of windows.)
#include "gui_app/Error.h"

#include "wizard_support.h"

namespace {

TEST(ErrorWindow, IsBuiltHiddenCentredAndTitledOutsideTheLookup)
{
    // Centred on 800 x 600, a window of 300 x 180 stands at (800 - 300) / 2 = 250 and (600 - 180)
    // / 2 = 210.
    expect_window_skeleton<ErrorWindow>({250, 210});
}

} // namespace
