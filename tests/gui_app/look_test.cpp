// The shared look: every widget of every window gets its sheet, the
// centring rule, and the hand-over from window to window.
#include "gui_app/look.h"

#include <QScreen>
#include <QWidget>
#include <QtTest/QTest>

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
    // findChildren() searches the whole tree below the central widget, so nested widgets are
    // checked too, and the window needs its own check above.
    for (QWidget* widget : window.centralWidget()->findChildren<QWidget*>())
        EXPECT_FALSE(widget->styleSheet().isEmpty())
            << window.objectName().toStdString() << "." << widget->objectName().toStdString();
}

// The machine is declared before the windows that were given its launcher, so it is destroyed
// after them. ErrorWindow takes no launcher.
TEST(Look, DressesEveryWidgetOfTheFiveWindowsByName)
{
    TestMachine machine;
    InputWindow input(machine.launcher());
    expect_dressed(input);
    AskWindow ask(JoinData{}, machine.launcher());
    expect_dressed(ask);
    ProgressWindow progress(JoinData{}, machine.launcher());
    expect_dressed(progress);
    ResultWindow result(machine.launcher());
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

// Each coordinate is half the screen less half the window. In the first case x is 400 - 275 = 125
// and y is 300 - 302.5 = -2.5, which becomes -2, where rounding down would give -3. In the second
// x is 960 - 150 = 810, and adding the origin would give 2730. In the third x is 320 - 500.5 =
// -180.5, cut to -180, and y is 240 - 1000 = -760.
const CentringCase CENTRING[] = {
    {"-2.5 is cut toward zero", {0, 0, 800, 600}, {550, 605}, {125, -2}},
    {"the screen's origin is not added", {1920, 0, 1920, 1080}, {300, 180}, {810, 450}},
    {"nothing is clamped", {0, 0, 640, 480}, {1001, 2000}, {-180, -760}},
};

// What the confirmation and the two outcome windows show, and how each ends.
struct WindowCase {
    const char* name;
    // A factory and not a window, because the table is filled before main() has made the
    // QApplication that widgets need, and because each way of closing needs a fresh window.
    std::function<std::unique_ptr<QMainWindow>(Launcher&)> make;
    QSize size;
    std::vector<QString> texts;  // in the order of their creation
    // Object names for findChild(), not the texts on the buttons.
    std::vector<const char*> closing_buttons;  // each closes it, running nothing
};

// "Да" appears among the texts of the first two windows but not among their closing buttons, since
// those may only be buttons that end the application without running anything.
const WindowCase WINDOWS[] = {
    {"confirmation", [](Launcher& l) { return std::make_unique<AskWindow>(JoinData{}, l); }, {300, 200},
     {"Подключить компьютер в домен?", "Да",
      "Вы желаете подключить компьютер \nв домен?\nНажмите \"Да\" или \"Нет\"", "Нет"},
     {"No"}},
    {"success", [](Launcher& l) { return std::make_unique<ResultWindow>(l); }, {330, 200},
     {"Установка произошла успешно!", "Установка произошла успешно!\nПерезагрузить компьютер?", "Да",
      "Нет"},
     {"No"}},
    {"failure", [](Launcher&) { return std::make_unique<ErrorWindow>(); }, {300, 180},
     {"Произошла ошибка", "Произошла ошибка,\nНажмите закрыть, чтобы выйти.", "Закрыть"},
     {"close_button"}},
};

TEST(Look, TheConfirmationAndOutcomeWindowsShowTheirTextsAsWrittenAtTheirSizes)
{
    TestMachine machine;
    for (const WindowCase& c : WINDOWS) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<QMainWindow> window = c.make(machine.launcher());
        // The window must be shown before its texts are read, as shown_texts() leaves out widgets
        // that are not visible.
        window->show();
        EXPECT_EQ(window->size(), c.size);
        EXPECT_EQ(shown_texts(*window), c.texts);
    }
}

TEST(Look, ClosingTheConfirmationOrAnOutcomeWindowByButtonOrFrameEndsTheApplicationAndRunsNothing)
{
    for (const WindowCase& c : WINDOWS) {
        std::vector<std::pair<std::string, std::function<void(QMainWindow&)>>> ways;
        // The frame is added to the buttons as one more way, so the confirmation is closed twice:
        // by "No" and by its frame. Each lambda copies the button's name, because it runs after
        // this loop has ended.
        for (const char* button : c.closing_buttons)
            ways.emplace_back(button, [button](QMainWindow& w) {
                QTest::mouseClick(w.findChild<QAbstractButton*>(button), Qt::LeftButton);
            });
        ways.emplace_back("the window frame", [](QMainWindow& w) { close_from_frame(w); });
        for (const auto& [how, close] : ways) {
            SCOPED_TRACE(std::string(c.name) + ", " + how);
            // A new machine for each way starts with no calls, so the empty list checked at the
            // end speaks for this window alone.
            TestMachine machine;
            std::unique_ptr<QMainWindow> window = c.make(machine.launcher());
            // Showing creates the native window that close_from_frame() sends its event to, and
            // gives the event loop a last visible window whose closing can end it.
            window->show();
            // True only if the loop ended with status 0. A window that stays open is given up on
            // after three seconds with status 1, so the test fails and does not hang.
            EXPECT_TRUE(application_ends_after([&] { close(*window); }));
            EXPECT_FALSE(window->isVisible());
            EXPECT_EQ(visible_windows(), std::vector<QWidget*>{}) << "no next window";
            EXPECT_TRUE(machine.calls().empty());
        }
    }
}

TEST(Look, CentringHalvesScreenAndWindowInDoubleAndCutsTowardZero)
{
    for (const CentringCase& c : CENTRING)
        EXPECT_EQ(centred_position(c.screen, c.window), c.expected) << c.what;
}

TEST(Look, CenterOnScreenMovesAWindowByThePrimaryScreensSize)
{
    // The expected position holds only for a screen of this size, so the test stops here on any
    // other. The numbers are those of the first centring case, now applied to a real widget.
    ASSERT_EQ(QGuiApplication::primaryScreen()->geometry(), QRect(0, 0, 800, 600));
    QWidget window;
    window.resize(550, 605);
    center_on_screen(window);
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
        // False lets the event go on to the widget, so watching does not change how it is shown or
        // hidden.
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
    // Drops the "from shown" entry of the setup, which leaves only what the hand-over itself
    // causes.
    log.events.clear();
    auto next = std::make_unique<QWidget>();
    next->setObjectName("next");
    next->installEventFilter(&log);
    // Kept as a plain pointer because `next` is null once it has been moved into the call.
    QWidget* next_window = next.get();
    std::unique_ptr<QWidget> slot;

    hand_over(from, slot, std::move(next));

    EXPECT_EQ(slot.get(), next_window);
    // The order matters: with the next window shown first, there is no moment at which neither
    // window is visible.
    EXPECT_EQ(log.events, (Lines{"next shown", "from hidden"}));
    EXPECT_EQ(visible_windows(), std::vector<QWidget*>{next_window});
}

} // namespace
