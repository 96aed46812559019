#pragma once

// The look that the five wizard windows share: the title, the icon, the
// style sheets and where they go, and the rule that places each window in
// the middle of the primary screen.

#include <memory>
#include <utility>

#include <QIcon>
#include <QMainWindow>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QWidget>

// The title of every window.
inline constexpr char WINDOW_TITLE[] = "Ввод компьютера в домен Korvana";

// The icon of every window. It belongs to the desktop's icon set and is not
// shipped; it is read as an image file, so a missing file only leaves the
// window without an icon.
inline constexpr char WINDOW_ICON_PATH[] = "/usr/share/icons/nimre-velto/128x128/apps/"
                                           "korvana.png";

// The style sheets. Each is set whole on the widgets named with it, and no
// window class changes one. Some declarations (position, line-height,
// box-sizing, ...) are not Qt style sheet properties and Qt ignores them;
// the sheets are kept whole, as the design wrote them.

// The window itself, in all five forms.
inline constexpr char WINDOW_STYLE[] =
    "background: #020D21;\n"
    "border-radius: 10px;";

// The heading label `text1` of the data-entry, confirmation and outcome forms.
inline constexpr char HEADING_STYLE[] =
    "position: absolute;\n"
    "left: 42.18%;\n"
    "right: 38.45%;\n"
    "top: 45.42%;\n"
    "bottom: 52.41%;\n"
    "\n"
    "font-family: Inter;\n"
    "font-style: normal;\n"
    "font-weight: 500;\n"
    "font-size: 14px;\n"
    "line-height: 130%;\n"
    "/* or 18px */\n"
    "\n"
    "text-align: center;\n"
    "\n"
    "color: #FFFFFF;\n"
    "\n"
    "opacity: 0.8;";

// The sheets below are built from shared pieces, as the design builds them:
// the start button's sheet is the button sheet plus a hover rule, and the
// caption, marker and field sheets share the message sheet's first lines.
#define KORVANA_BUTTON_LINES \
    "font-family: Inter;\n" \
    "font-style: normal;\n" \
    "font-weight: 500;\n" \
    "font-size: 14px;\n" \
    "line-height: 130%;\n" \
    "/* or 18px */\n" \
    "\n" \
    "text-align: center;\n" \
    "\n" \
    "color: #FFFFFF;\n" \
    "border: 1px solid #3684F6;\n" \
    "box-sizing: border-box;\n" \
    "border-radius: 4px;\n" \
    "\n" \
    "opacity: 0.8;"
#define KORVANA_MESSAGE_LINES \
    "font: 75 8pt \"Chandas\";\n" \
    "color: rgb(255, 255, 255);\n" \
    "margin-left: 5px;\n" \
    "font-family: Inter;\n" \
    "font-style: normal;\n"

// Every push button but the progress window's start button.
inline constexpr char BUTTON_STYLE[] = KORVANA_BUTTON_LINES;

// The start button of the progress window: a button that turns green
// under the mouse.
inline constexpr char START_BUTTON_STYLE[] =
    KORVANA_BUTTON_LINES "\n"
    "QPushButton::hover\n"
    "{\n"
    "background-color : lightgreen;\n"
    "}";

// The message label `text2` of the confirmation and outcome forms.
inline constexpr char MESSAGE_STYLE[] = KORVANA_MESSAGE_LINES "font-size: 12px;";

// The field captions of the data-entry form and the progress caption.
inline constexpr char CAPTION_STYLE[] = KORVANA_MESSAGE_LINES "font-size: 14px;";

// The "required" markers over the data-entry fields.
inline constexpr char REQUIRED_MARK_STYLE[] = KORVANA_MESSAGE_LINES "font-size: 11px;";

// The four text fields of the data-entry form.
inline constexpr char FIELD_STYLE[] =
    "background: #051128;\n"
    "border-bottom: 4px solid #3684F6;\n"
    "border-radius: 1px;\n"
    KORVANA_MESSAGE_LINES "font-size: 12px;";

#undef KORVANA_BUTTON_LINES
#undef KORVANA_MESSAGE_LINES

// The two check boxes of the data-entry form.
inline constexpr char CHECKBOX_STYLE[] =
    "border-radius: 10px;\n"
    "background: rgba(199, 186, 247, 50);";

// The progress bar of the progress window.
inline constexpr char PROGRESS_STYLE[] =
    "background: #020D21;\n"
    "border: 1px solid #3684F6;\n"
    "border-radius: 10px;";

// Dresses a window built by one of the five forms: WINDOW_STYLE on the
// window, and on each of the form's widgets its sheet above, found by the
// form's and the widget's object names. The forms carry no sheets, so that
// each sheet has this one home. Returns the object names of the widgets
// that the look names for the form and the window lacks (none for the five
// forms; a form unknown here gets the window's sheet alone).
QStringList apply_look(QMainWindow& window);

// Where a window of `window` size goes on a screen of `screen` geometry:
// half the screen's size less half the window's, in double and cut toward
// zero. The screen's origin is not added and nothing is clamped, so a
// window larger than the screen gets a negative coordinate.
QPoint centred_position(const QRect& screen, const QSize& window);

// Moves the window to the centred position on the primary screen, by the
// size that it has now.
void center_on_screen(QWidget& window);

// What every window constructor does after making its main window, in this
// order: the form builds itself on the window (`setupUi`, which also sets
// the texts through the translation lookup); the look dresses it
// (apply_look); the title is set directly, so that no translator can change
// it, and the icon; `before_centring`, where given, runs; the window is
// centred by its own centerOnScreen, at the size that the form gave it.
// `Window` derives from QMainWindow and its form.
template <typename Window>
void set_up_window(Window& window, void (Window::*before_centring)() = nullptr)
{
    window.setupUi(&window);
    apply_look(window);
    window.setWindowTitle(QString::fromUtf8(WINDOW_TITLE));
    window.setWindowIcon(QIcon(QString::fromUtf8(WINDOW_ICON_PATH)));
    if (before_centring)
        (window.*before_centring)();
    window.centerOnScreen();
}

// A step of the window chain: `from` hands over to `next`, which `slot` (a
// member of `from`) then owns. `next` is shown before `from` is hidden, so
// that a wizard window is always visible and the application does not
// quit; `from` is hidden, not closed, and is never shown again.
template <typename Slot, typename Next>
void hand_over(QWidget& from, std::unique_ptr<Slot>& slot, std::unique_ptr<Next> next)
{
    slot = std::move(next);
    slot->show();
    from.hide();
}
