/*
 * Builds a small fixed-size window by hand: a caption, a bar and a button, placed by pixel without
 * a layout. setupUi makes and names the widgets, fits them into the main window and then calls
 * retranslateUi, which can be called again later to refresh the texts alone. Each widget is given
 * a parent when it is made, and Qt deletes it with that parent.
 */
#include "gui_app/designs/ProgressBar.h"

#include <QCoreApplication>
#include <QIcon>
#include <QLabel>
#include <QMainWindow>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>

#include "gui_app/look.h"

void Ui_ProgressBar::setupUi(QMainWindow* ProgressBar)
{
    ProgressBar->setObjectName(QStringLiteral("ProgressBar"));
    ProgressBar->resize(404, 160);
    // Minimum and maximum equal the size above, so the user cannot resize the window and the fixed
    // coordinates below keep fitting.
    ProgressBar->setMinimumSize(QSize(404, 160));
    ProgressBar->setMaximumSize(QSize(404, 160));
    ProgressBar->setStyleSheet(QString::fromUtf8(WINDOW_STYLE));

    centralwidget = new QWidget(ProgressBar);
    centralwidget->setObjectName(QStringLiteral("centralwidget"));

    text2 = new QLabel(centralwidget);
    text2->setGeometry(QRect(10, 0, 91, 31));
    text2->setMaximumSize(QSize(285, 1000));
    text2->setStyleSheet(QString::fromUtf8(CAPTION_STYLE));
    text2->setObjectName(QStringLiteral("text2"));

    // The form's own value; the window sets the bar to 0 before it is seen.
    progressBar = new QProgressBar(centralwidget);
    progressBar->setGeometry(QRect(50, 50, 301, 21));
    progressBar->setStyleSheet(QString::fromUtf8(PROGRESS_STYLE));
    progressBar->setProperty("value", QVariant(24));
    progressBar->setObjectName(QStringLiteral("progressBar"));

    decline = new QPushButton(centralwidget);
    decline->setGeometry(QRect(90, 90, 221, 25));
    decline->setCursor(QCursor(Qt::PointingHandCursor));
    decline->setStyleSheet(QString::fromUtf8(START_BUTTON_STYLE));
    decline->setObjectName(QStringLiteral("decline"));

    // The last one raised lies on top, here the bar. The three rectangles do not overlap: the bar
    // ends at 71 and the button starts at 90.
    text2->raise();
    decline->raise();
    progressBar->raise();

    ProgressBar->setCentralWidget(centralwidget);

    menubar = new QMenuBar(ProgressBar);
    menubar->setGeometry(QRect(0, 0, 404, 22));
    menubar->setObjectName(QStringLiteral("menubar"));
    ProgressBar->setMenuBar(menubar);
    statusbar = new QStatusBar(ProgressBar);
    statusbar->setObjectName(QStringLiteral("statusbar"));
    ProgressBar->setStatusBar(statusbar);

    retranslateUi(ProgressBar);
    // Slots are matched by the children's object names, so this has to come after the
    // setObjectName calls.
    QMetaObject::connectSlotsByName(ProgressBar);
}

void Ui_ProgressBar::retranslateUi(QMainWindow* ProgressBar)
{
    ProgressBar->setWindowTitle(QCoreApplication::translate("ProgressBar", WINDOW_TITLE));
    ProgressBar->setWindowIcon(QIcon(QString::fromUtf8(WINDOW_ICON_PATH)));
    text2->setText(
        QCoreApplication::translate("ProgressBar", plain_paragraph("Установка...").c_str()));
    decline->setText(QCoreApplication::translate("ProgressBar", "Начать установку"));
}
