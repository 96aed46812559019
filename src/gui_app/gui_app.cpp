#include "gui_app/gui_app.h"

#include <cstdlib>
#include <iostream>
#include <memory>
#include <utility>

#include <QApplication>
#include <QIcon>
#include <QMessageBox>
#include <QPushButton>

#include "domain_install/root.h"
#include "gui_app/Input.h"
#include "gui_app/display_check.h"
#include "gui_app/look.h"

namespace {

// The wizard in an application that exists already.
void show_wizard(Runner run)
{
    // Held here until the event loop ends; through the chain of windows it
    // holds every later window too. The application quits when the last
    // visible window is closed, Qt's standard rule, kept on.
    InputWindow window(std::move(run));
    window.show();
    QApplication::exec();
}

// Without a session bus in the environment (as root under pkexec or sudo),
// Qt's D-Bus clients, the accessibility bridge among them, would have
// libdbus autolaunch a session bus of its own, a dbus-daemon that outlives
// the program, one more for every run. "disabled:" makes them go without.
// A bus that was given is left alone, so accessibility works there.
void keep_to_the_given_session_bus()
{
    setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 0);
}

} // namespace

int run_wizard(int& argc, char** argv, const Runner& run, bool as_root)
{
    keep_to_the_given_session_bus();
    const std::unique_ptr<QApplication> app = make_application(argc, argv);
    if (!as_root) {
        refuse_without_root();
        return 1;
    }
    show_wizard(run);
    return 0;
}

int run_wizard(int& argc, char** argv, const Runner& run)
{
    return run_wizard(argc, argv, run, running_as_root());
}

void start_gui_app(int& argc, char** argv, Runner run)
{
    QApplication app(argc, argv);
    show_wizard(std::move(run));
}

void refuse_without_root()
{
    // Written first: a box may go unseen, and scripts read standard error.
    std::cerr << "korvana-join: " << ROOT_REQUIRED_MESSAGE << std::endl;
    QMessageBox box(QMessageBox::Critical, QString::fromUtf8(WINDOW_TITLE),
                    QString::fromUtf8(ROOT_REQUIRED_MESSAGE), QMessageBox::Ok);
    box.setTextFormat(Qt::PlainText);
    // Russian like every text of the wizard, and as in its failure window;
    // no translator would turn Qt's own "OK" into Russian.
    box.button(QMessageBox::Ok)->setText(QStringLiteral("Закрыть"));
    box.setWindowIcon(QIcon(QString::fromUtf8(WINDOW_ICON_PATH)));
    box.exec();
}
