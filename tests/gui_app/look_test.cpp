// The shared look: every widget of every window gets its sheet, the
// centring rule, and the hand-over from window to window.
#include "gui_app/look.h"

#include <QScreen>
#include <QWidget>

#include "gui_app/Ask.h"
#include "gui_app/Error.h"
#include "gui_app/Input.h"
#include "gui_app/Progress.h"
#include "gui_app/Result.h"
#include "wizard_support.h"

namespace {

using Lines = std::vector<std::string>;

// Each widget of the window's form, and the window itself, has a sheet, and
// the look names no widget that the form lacks.
void expect_dressed(QMainWindow& window)
{
    EXPECT_EQ(apply_look(window), QStringList()) << window.objectName().toStdString();
    EXPECT_FALSE(window.styleSheet().isEmpty());
    // The search goes down through every level, so a nested widget needs a sheet set on itself:
    // one that only inherits its parent's look still has an empty styleSheet().
    for (QWidget* widget : window.centralWidget()->findChildren<QWidget*>())
        EXPECT_FALSE(widget->styleSheet().isEmpty())
            << window.objectName().toStdString() << "." << widget->objectName().toStdString();
}

TEST(Look, DressesEveryWidgetOfTheFiveWindowsByName)
{
    InputWindow input;
    expect_dressed(input);
    // The braces matter: with JoinData() in their place the line would declare a function, not a
    // window.
    AskWindow ask(JoinData{});
    expect_dressed(ask);
    ProgressWindow progress(JoinData{});
    expect_dressed(progress);
    ResultWindow result;
    expect_dressed(result);
    ErrorWindow error;
    expect_dressed(error);
}

struct CentringCase {
    const char* what;
    QRect screen;
    QSize window;
    QPoint expected;
};

// Each coordinate is half the screen less half the window. For the first row x = 960 - 275 = 685
// and y = 540 - 302.5 = 237.5, cut to 237; halving 605 as an integer would give 238 instead.
const CentringCase CENTRING[] = {
    {"data entry, 1920 x 1080", {0, 0, 1920, 1080}, {550, 605}, {685, 237}},
    {"confirmation, 1920 x 1080", {0, 0, 1920, 1080}, {300, 200}, {810, 440}},
    {"progress, 1920 x 1080", {0, 0, 1920, 1080}, {404, 160}, {758, 460}},
    {"success, 1920 x 1080", {0, 0, 1920, 1080}, {330, 200}, {795, 440}},
    {"failure, 1920 x 1080", {0, 0, 1920, 1080}, {300, 180}, {810, 450}},
    {"data entry, 1366 x 768", {0, 0, 1366, 768}, {550, 605}, {408, 81}},
    {"confirmation, 1366 x 768", {0, 0, 1366, 768}, {300, 200}, {533, 284}},
    {"progress, 1366 x 768", {0, 0, 1366, 768}, {404, 160}, {481, 304}},
    {"success, 1366 x 768", {0, 0, 1366, 768}, {330, 200}, {518, 284}},
    {"failure, 1366 x 768", {0, 0, 1366, 768}, {300, 180}, {533, 294}},
    {"-2.5 is cut toward zero", {0, 0, 800, 600}, {550, 605}, {125, -2}},
    {"the screen's origin is not added", {1920, 0, 1920, 1080}, {300, 180}, {810, 450}},
    {"nothing is clamped", {0, 0, 640, 480}, {1001, 2000}, {-180, -760}},
};

TEST(Look, CentringHalvesScreenAndWindowInDoubleAndCutsTowardZero)
{
    for (const CentringCase& c : CENTRING)
        EXPECT_EQ(centred_position(c.screen, c.window), c.expected) << c.what;
}

TEST(Look, CenterOnScreenMovesAWindowByThePrimaryScreensSize)
{
    // The point expected below holds only for this screen size, so another size ends the test
    // here.
    ASSERT_EQ(QGuiApplication::primaryScreen()->geometry(), QRect(0, 0, 800, 600));
    QWidget window;
    window.resize(550, 605);
    center_on_screen(window);
    // x = 400 - 275 = 125 and y = 300 - 302.5 = -2.5, cut to -2, so the top edge lies above the
    // screen.
    EXPECT_EQ(window.pos(), QPoint(125, -2));
}

} // namespace

namespace {

// Notes the show and hide events of the widgets it watches, in order.
class ShowHideLog : public QObject {
public:
    Lines events;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show || event->type() == QEvent::Hide)
            events.push_back(watched->objectName().toStdString() +
                             (event->type() == QEvent::Show ? " shown" : " hidden"));
        // False lets the event go on to the widget, so watching does not change how it shows or
        // hides.
        return false;
    }
};

TEST(Look, HandOverStoresAndShowsTheNextWindowBeforeHidingTheCurrentOne)
{
    ShowHideLog log;
    QWidget from;
    from.setObjectName("from");
    from.installEventFilter(&log);
    from.show();
    // Drops the "from shown" entry of the set-up, leaving only what hand_over causes.
    log.events.clear();
    auto next = std::make_unique<QWidget>();
    next->setObjectName("next");
    next->installEventFilter(&log);
    // Taken before the move, since next is null afterwards and slot must be compared with the same
    // object.
    QWidget* next_window = next.get();
    std::unique_ptr<QWidget> slot;

    hand_over(from, slot, std::move(next));

    EXPECT_EQ(slot.get(), next_window);
    // The order is the point: hiding first would leave a moment with no window visible.
    EXPECT_EQ(log.events, (Lines{"next shown", "from hidden"}));
    EXPECT_EQ(visible_windows(), std::vector<QWidget*>{next_window});
}

} // namespace
