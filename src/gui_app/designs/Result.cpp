/*
 * Builds the fixed-size window that reports success and asks whether to reboot, with two labels
 * above two buttons at pixel positions. setupUi creates and names the widgets, hands them to the
 * main window and only then calls retranslateUi, which uses the labels and buttons without a null
 * check. The buttons get no action here beyond slots matched by name.
 */
#include "gui_app/designs/Result.h"

#include <QCoreApplication>
#include <QIcon>
#include <QLabel>
#include <QMainWindow>
#include <QMenuBar>
#include <QPushButton>
#include <QStatusBar>

#include "gui_app/look.h"

void Ui_Result::setupUi(QMainWindow* Result)
{
    Result->setObjectName(QStringLiteral("Result"));
    Result->resize(330, 200);
    Result->setMinimumSize(QSize(330, 200));
    Result->setMaximumSize(QSize(330, 200));
    Result->setStyleSheet(QString::fromUtf8(WINDOW_STYLE));

    centralwidget = new QWidget(Result);
    centralwidget->setObjectName(QStringLiteral("centralwidget"));

    // The heading starts above the central widget and runs far past the
    // window's edge; only its part inside the window shows.
    text1 = new QLabel(centralwidget);
    text1->setGeometry(QRect(30, -20, 623, 69));
    text1->setStyleSheet(QString::fromUtf8(HEADING_STYLE));
    text1->setObjectName(QStringLiteral("text1"));

    text2 = new QLabel(centralwidget);
    // Made after text1, so it lies above it where both cover the rows from 20 to 48. It ends at
    // 125, five pixels above the buttons.
    text2->setGeometry(QRect(10, 20, 271, 105));
    text2->setMaximumSize(QSize(285, 1000));
    text2->setStyleSheet(QString::fromUtf8(MESSAGE_STYLE));
    text2->setObjectName(QStringLiteral("text2"));

    Yes = new QPushButton(centralwidget);
    Yes->setGeometry(QRect(10, 130, 89, 25));
    Yes->setCursor(QCursor(Qt::PointingHandCursor));
    Yes->setStyleSheet(QString::fromUtf8(BUTTON_STYLE));
    // A name in the desktop's icon theme, not a file: a theme without it
    // leaves the button with its text alone.
    Yes->setIcon(QIcon::fromTheme(QStringLiteral("./../static/cansel.svg")));
    Yes->setObjectName(QStringLiteral("Yes"));

    No = new QPushButton(centralwidget);
    No->setGeometry(QRect(200, 130, 89, 25));
    No->setCursor(QCursor(Qt::PointingHandCursor));
    No->setStyleSheet(QString::fromUtf8(BUTTON_STYLE));
    No->setObjectName(QStringLiteral("No"));

    Result->setCentralWidget(centralwidget);

    menubar = new QMenuBar(Result);
    // The main window's own layout places the menu bar, so this rectangle does not last.
    menubar->setGeometry(QRect(0, 0, 330, 22));
    menubar->setObjectName(QStringLiteral("menubar"));
    Result->setMenuBar(menubar);
    statusbar = new QStatusBar(Result);
    statusbar->setObjectName(QStringLiteral("statusbar"));
    Result->setStatusBar(statusbar);

    retranslateUi(Result);
    // A slot of the window named on_Yes_clicked would be connected here; with an explicit connect
    // beside it, it would run twice per click.
    QMetaObject::connectSlotsByName(Result);
}

void Ui_Result::retranslateUi(QMainWindow* Result)
{
    // set_up_window sets the title again without a lookup, so a translated title does not stay.
    Result->setWindowTitle(QCoreApplication::translate("Result", WINDOW_TITLE));
    Result->setWindowIcon(QIcon(QString::fromUtf8(WINDOW_ICON_PATH)));
    text1->setText(QCoreApplication::translate("Result", "Установка произошла успешно!"));
    // The whole marked-up string is the lookup key, so a change of the markup alone would miss an
    // existing translation.
    text2->setText(QCoreApplication::translate(
        "Result", rich_text(centred("Установка произошла успешно!") +
                            centred("Перезагрузить компьютер?"))
                      .c_str()));
    Yes->setText(QCoreApplication::translate("Result", "Да"));
    No->setText(QCoreApplication::translate("Result", "Нет"));
}
