#include "gui_app/gui_app.h"

#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <QApplication>
#include <QIcon>
#include <QMessageBox>
#include <QPushButton>

#include "common/output.h"
#include "domain_install/machine_lock.h"  // LOCK_HELD_STATUS
#include "domain_install/root.h"
#include "gui_app/Input.h"
#include "gui_app/display_check.h"
#include "gui_app/look.h"

namespace {

// The wizard in an application that exists already; returns the event
// loop's status.
int show_wizard(Launcher& launcher)
{
    // Held here until the event loop ends; through the chain of windows it
    // holds every later window too. The application quits when the last
    // visible window is closed, Qt's standard rule, kept on.
    InputWindow window(launcher);
    window.show();
    return QApplication::exec();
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

int start_gui_app(int& argc, char** argv, Launcher& launcher, bool as_root)
{
    keep_to_the_given_session_bus();
    const std::unique_ptr<QApplication> app = make_application(argc, argv);
    if (!as_root) {
        refuse_without_root();
        return 1;
    }
    // Another run holds the machine: no data is asked for that could not be
    // used.
    if (const std::optional<std::string> refusal = launcher.refusal_at_start()) {
        refuse_while_locked(*refusal);
        return LOCK_HELD_STATUS;
    }
    return show_wizard(launcher);
}

namespace {

// A refusal in a modal box, as refuse_without_root shows it.
void refusal_box(const std::string& text)
{
    QMessageBox box(QMessageBox::Critical, QString::fromUtf8(WINDOW_TITLE),
                    QString::fromStdString(text), QMessageBox::Ok);
    box.setTextFormat(Qt::PlainText);
    // Russian like every text of the wizard, and as in its failure window;
    // no translator would turn Qt's own "OK" into Russian.
    box.button(QMessageBox::Ok)->setText(QStringLiteral("Закрыть"));
    box.setWindowIcon(QIcon(QString::fromUtf8(WINDOW_ICON_PATH)));
    box.exec();
}

} // namespace

void refuse_without_root()
{
    // Written first: a box may go unseen, and scripts read standard error.
    complain() << ROOT_REQUIRED_MESSAGE << std::endl;
    refusal_box(ROOT_REQUIRED_MESSAGE);
}

void refuse_while_locked(const std::string& refusal)
{
    // A sentence of its own in the box, where no "korvana-join: " leads it.
    QString text = QString::fromStdString(refusal);
    if (!text.isEmpty())
        text[0] = text[0].toUpper();
    refusal_box(text.toStdString());
}
