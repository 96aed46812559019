#include "gui_app/gui_app.h"

#include <QApplication>

#include "gui_app/Input.h"

void start_gui_app(int& argc, char** argv)
{
    QApplication app(argc, argv);
    // Held here until the event loop ends; through the chain of windows it
    // holds every later window too. The application quits when the last
    // visible window is closed, Qt's standard rule, kept on.
    InputWindow window;
    window.show();
    app.exec();
}
