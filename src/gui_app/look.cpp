#include "gui_app/look.h"

#include <cmath>

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

std::string paragraph(const std::string& text)
{
    return "<p>" + text + "</p>";
}

std::string centred(const std::string& text)
{
    return "<p align=\"center\">" + text + "</p>";
}

std::string rich_text(const std::string& paragraphs)
{
    return "<html><head/><body>" + paragraphs + "</body></html>";
}

std::string plain_paragraph(const std::string& text)
{
    return rich_text(paragraph(text));
}

std::string centred_paragraph(const std::string& text)
{
    return rich_text(centred(text));
}

namespace {

int centred_coordinate(int screen, int window)
{
    // Cut toward zero, not down: 300 - 302.5 gives -2.
    return static_cast<int>(std::trunc(screen / 2.0 - window / 2.0));
}

} // namespace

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
    const QRect screen_geometry = screen ? screen->geometry() : QRect();
    window.move(centred_position(screen_geometry, window.geometry().size()));
}
