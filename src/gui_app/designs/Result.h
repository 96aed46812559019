#pragma once

class QLabel;
class QMainWindow;
class QMenuBar;
class QPushButton;
class QStatusBar;
class QWidget;

// The form of the success window: a heading, the question whether to
// reboot, and the buttons "Да" and "Нет".
class Ui_Result {
public:
    QWidget* centralwidget = nullptr;
    QLabel* text1 = nullptr;
    QLabel* text2 = nullptr;
    QPushButton* Yes = nullptr;
    QPushButton* No = nullptr;
    QMenuBar* menubar = nullptr;
    QStatusBar* statusbar = nullptr;

    void setupUi(QMainWindow* Result);
    void retranslateUi(QMainWindow* Result);
};
