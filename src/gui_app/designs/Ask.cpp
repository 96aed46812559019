#include "gui_app/designs/Ask.h"

#include <QCoreApplication>
#include <QIcon>
#include <QLabel>
#include <QMainWindow>
#include <QMenuBar>
#include <QPushButton>
#include <QStatusBar>

#include "gui_app/look.h"

void Ui_Ask::setupUi(QMainWindow* Ask)
{
    Ask->setObjectName(QStringLiteral("Ask"));
    Ask->resize(300, 200);
    Ask->setMinimumSize(QSize(300, 200));
    // The window may be widened up to 400 pixels; nothing moves with it.
    Ask->setMaximumSize(QSize(400, 200));
    Ask->setStyleSheet(QString::fromUtf8(WINDOW_STYLE));

    centralwidget = new QWidget(Ask);
    centralwidget->setObjectName(QStringLiteral("centralwidget"));

    // The heading starts above the central widget and is wider than the
    // narrowest window; only its part inside the window shows.
    text1 = new QLabel(centralwidget);
    text1->setGeometry(QRect(20, -20, 400, 69));
    text1->setMaximumSize(QSize(400, 16777215));
    text1->setStyleSheet(QString::fromUtf8(HEADING_STYLE));
    text1->setObjectName(QStringLiteral("text1"));

    Yes = new QPushButton(centralwidget);
    Yes->setGeometry(QRect(10, 130, 89, 25));
    Yes->setCursor(QCursor(Qt::PointingHandCursor));
    Yes->setStyleSheet(QString::fromUtf8(BUTTON_STYLE));
    // A name in the desktop's icon theme, not a file: a theme without it
    // leaves the button with its text alone.
    Yes->setIcon(QIcon::fromTheme(QStringLiteral("./../static/success.svg")));
    Yes->setObjectName(QStringLiteral("Yes"));

    text2 = new QLabel(centralwidget);
    text2->setGeometry(QRect(10, 20, 271, 105));
    text2->setMaximumSize(QSize(285, 1000));
    text2->setStyleSheet(QString::fromUtf8(MESSAGE_STYLE));
    text2->setObjectName(QStringLiteral("text2"));

    No = new QPushButton(centralwidget);
    No->setGeometry(QRect(200, 130, 89, 25));
    No->setCursor(QCursor(Qt::PointingHandCursor));
    No->setStyleSheet(QString::fromUtf8(BUTTON_STYLE));
    No->setObjectName(QStringLiteral("No"));

    Ask->setCentralWidget(centralwidget);

    menubar = new QMenuBar(Ask);
    menubar->setGeometry(QRect(0, 0, 300, 22));
    menubar->setObjectName(QStringLiteral("menubar"));
    Ask->setMenuBar(menubar);
    statusbar = new QStatusBar(Ask);
    statusbar->setObjectName(QStringLiteral("statusbar"));
    Ask->setStatusBar(statusbar);

    retranslateUi(Ask);
    QMetaObject::connectSlotsByName(Ask);
}

void Ui_Ask::retranslateUi(QMainWindow* Ask)
{
    Ask->setWindowTitle(QCoreApplication::translate("Ask", WINDOW_TITLE));
    Ask->setWindowIcon(QIcon(QString::fromUtf8(WINDOW_ICON_PATH)));
    text1->setText(QCoreApplication::translate("Ask", "Подключить компьютер в домен?"));
    Yes->setText(QCoreApplication::translate("Ask", "Да"));
    text2->setText(QCoreApplication::translate(
        "Ask", rich_text(centred("Вы желаете подключить компьютер ") + centred("в домен?") +
                         centred("Нажмите &quot;Да&quot; или &quot;Нет&quot;"))
                   .c_str()));
    No->setText(QCoreApplication::translate("Ask", "Нет"));
}
