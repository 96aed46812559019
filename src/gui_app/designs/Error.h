#pragma once

class QLabel;
class QMainWindow;
class QMenuBar;
class QPushButton;
class QStatusBar;
class QWidget;

// The form of the failure window: a heading, a message and one button.
class Ui_MainWindow {
public:
    QWidget* centralwidget = nullptr;
    QLabel* text1 = nullptr;
    QLabel* text2 = nullptr;
    QPushButton* close_button = nullptr;
    QMenuBar* menubar = nullptr;
    QStatusBar* statusbar = nullptr;

    void setupUi(QMainWindow* MainWindow);
    void retranslateUi(QMainWindow* MainWindow);
};
