/*
 * Builds the failure window's widgets at fixed pixel positions, then fills in their texts. setupUi
 * creates and names everything and calls retranslateUi last, because that method dereferences the
 * label and button pointers set before it.
 */
#include "gui_app/designs/Error.h"

#include <QCoreApplication>
#include <QIcon>
#include <QLabel>
#include <QMainWindow>
#include <QMenuBar>
#include <QPushButton>
#include <QStatusBar>

#include "gui_app/look.h"

void Ui_MainWindow::setupUi(QMainWindow* MainWindow)
{
    MainWindow->setObjectName(QStringLiteral("MainWindow"));
    MainWindow->resize(300, 180);
    // Equal minimum and maximum sizes stop the user from resizing the window, so the fixed
    // positions need no layout.
    MainWindow->setMinimumSize(QSize(300, 180));
    MainWindow->setMaximumSize(QSize(300, 180));
    MainWindow->setStyleSheet(QString::fromUtf8(WINDOW_STYLE));

    centralwidget = new QWidget(MainWindow);
    centralwidget->setObjectName(QStringLiteral("centralwidget"));

    // The heading starts above the central widget and runs far past the
    // window's edge; only its part inside the window shows.
    text1 = new QLabel(centralwidget);
    text1->setGeometry(QRect(70, -20, 623, 69));
    text1->setStyleSheet(QString::fromUtf8(HEADING_STYLE));
    text1->setObjectName(QStringLiteral("text1"));

    text2 = new QLabel(centralwidget);
    // Covers y 20 to 125 and so overlaps the button, which starts at y 110. The button is created
    // later and therefore lies on top, keeping its whole area clickable.
    text2->setGeometry(QRect(10, 20, 271, 105));
    text2->setMaximumSize(QSize(285, 1000));
    text2->setStyleSheet(QString::fromUtf8(MESSAGE_STYLE));
    text2->setObjectName(QStringLiteral("text2"));

    close_button = new QPushButton(centralwidget);
    close_button->setGeometry(QRect(100, 110, 89, 25));
    close_button->setCursor(QCursor(Qt::PointingHandCursor));
    close_button->setStyleSheet(QString::fromUtf8(BUTTON_STYLE));
    close_button->setObjectName(QStringLiteral("close_button"));

    MainWindow->setCentralWidget(centralwidget);

    menubar = new QMenuBar(MainWindow);
    menubar->setGeometry(QRect(0, 0, 300, 22));
    menubar->setObjectName(QStringLiteral("menubar"));
    MainWindow->setMenuBar(menubar);
    statusbar = new QStatusBar(MainWindow);
    statusbar->setObjectName(QStringLiteral("statusbar"));
    MainWindow->setStatusBar(statusbar);

    retranslateUi(MainWindow);
    // Connects only slots named on_<object>_<signal>. ErrorWindow declares none; its constructor
    // connects the button itself.
    QMetaObject::connectSlotsByName(MainWindow);
}

void Ui_MainWindow::retranslateUi(QMainWindow* MainWindow)
{
    MainWindow->setWindowTitle(QCoreApplication::translate("MainWindow", WINDOW_TITLE));
    MainWindow->setWindowIcon(QIcon(QString::fromUtf8(WINDOW_ICON_PATH)));
    text1->setText(QCoreApplication::translate("MainWindow", "Произошла ошибка"));
    // The assembled markup is the lookup key, so changing the wording or the helpers' output also
    // changes which translation matches. The temporary string behind c_str() lives until the full
    // statement ends.
    text2->setText(QCoreApplication::translate(
        "MainWindow", rich_text(centred("Произошла ошибка,") +
                                centred("Нажмите закрыть, чтобы выйти."))
                          .c_str()));
    close_button->setText(QCoreApplication::translate("MainWindow", "Закрыть"));
}
