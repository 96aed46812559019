/*
 * Holds the table of which sheet goes on which widget, and the arithmetic that centres a window.
 * apply_look picks a form by the window's object name and finds its widgets by theirs, so setupUi
 * must have named them first. center_on_screen reads the primary screen and the window's current
 * size, and centred_position turns them into a corner.
 */
#include "gui_app/look.h"

#include <cmath>
#include <vector>

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace {

// A widget of a form and its sheet.
struct Dress {
    const char* widget;
    const char* sheet;
};

// The forms, by the window's object name, and the sheet of each widget.
struct FormLook {
    const char* form;
    std::vector<Dress> widgets;
};

// The names must match the forms' setObjectName calls letter for letter: a widget renamed only
// there is reported by apply_look instead of dressed.
const FormLook FORM_LOOKS[] = {
    {"Input",
     {{"text1", HEADING_STYLE},     {"text2", CAPTION_STYLE},    {"name", FIELD_STYLE},
      {"text2_2", REQUIRED_MARK_STYLE}, {"UZ", FIELD_STYLE},     {"text2_3", CAPTION_STYLE},
      {"text2_4", REQUIRED_MARK_STYLE}, {"host", FIELD_STYLE},   {"text2_5", CAPTION_STYLE},
      {"Next", BUTTON_STYLE},       {"password", FIELD_STYLE},   {"text2_7", CAPTION_STYLE},
      {"text2_8", REQUIRED_MARK_STYLE}, {"force", CHECKBOX_STYLE}, {"text2_9", CAPTION_STYLE},
      {"text2_10", CAPTION_STYLE},  {"force_2", CHECKBOX_STYLE}}},
    {"Ask",
     {{"text1", HEADING_STYLE}, {"Yes", BUTTON_STYLE}, {"text2", MESSAGE_STYLE},
      {"No", BUTTON_STYLE}}},
    {"ProgressBar",
     {{"text2", CAPTION_STYLE}, {"progressBar", PROGRESS_STYLE},
      {"decline", START_BUTTON_STYLE}}},
    {"Result",
     {{"text1", HEADING_STYLE}, {"text2", MESSAGE_STYLE}, {"Yes", BUTTON_STYLE},
      {"No", BUTTON_STYLE}}},
    {"MainWindow",
     {{"text1", HEADING_STYLE}, {"text2", MESSAGE_STYLE}, {"close_button", BUTTON_STYLE}}},
};

int centred_coordinate(int screen, int window)
{
    // Cut toward zero, not down: 300 - 302.5 gives -2.
    return static_cast<int>(std::trunc(screen / 2.0 - window / 2.0));
}

} // namespace

QStringList apply_look(QMainWindow& window)
{
    window.setStyleSheet(QString::fromUtf8(WINDOW_STYLE));
    QStringList missing;
    for (const FormLook& look : FORM_LOOKS) {
        if (window.objectName() != QLatin1String(look.form))
            continue;
        for (const Dress& dress : look.widgets) {
            const QString name = QString::fromLatin1(dress.widget);
            // The search covers the whole tree below the window; the forms' widgets are children
            // of centralwidget, not of the window.
            if (auto* widget = window.findChild<QWidget*>(name))
                widget->setStyleSheet(QString::fromUtf8(dress.sheet));
            else
                missing << name;
        }
    }
    // A form that is not in the table gives an empty list too, so an empty result does not prove a
    // match.
    return missing;
}

// A 404 by 160 window on a 1920 by 1080 screen goes to 960 - 202 = 758 and 540 - 80 = 460.
QPoint centred_position(const QRect& screen, const QSize& window)
{
    return {centred_coordinate(screen.width(), window.width()),
            centred_coordinate(screen.height(), window.height())};
}

void center_on_screen(QWidget& window)
{
    // The primary screen's geometry is what QDesktopWidget::screenGeometry()
    // gives without a screen number, without the deprecated call.
    const QScreen* screen = QGuiApplication::primaryScreen();
    // With no screen the size counts as 0 by 0, and the coordinates come out negative.
    const QRect screen_geometry = screen ? screen->geometry() : QRect();
    window.move(centred_position(screen_geometry, window.geometry().size()));
}
