#pragma once

class QLabel;
class QMainWindow;
class QMenuBar;
class QPushButton;
class QStatusBar;
class QWidget;

// The form of the confirmation window: a heading, the question whether to
// join, and the buttons "Да" and "Нет".
class Ui_Ask {
public:
    QWidget* centralwidget = nullptr;
    QLabel* text1 = nullptr;
    QPushButton* Yes = nullptr;
    QLabel* text2 = nullptr;
    QPushButton* No = nullptr;
    QMenuBar* menubar = nullptr;
    QStatusBar* statusbar = nullptr;

    void setupUi(QMainWindow* Ask);
    void retranslateUi(QMainWindow* Ask);
};
