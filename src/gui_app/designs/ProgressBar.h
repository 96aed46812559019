#pragma once

class QLabel;
class QMainWindow;
class QMenuBar;
class QProgressBar;
class QPushButton;
class QStatusBar;
class QWidget;

// The form of the progress window: a caption, the bar and the start button.
class Ui_ProgressBar {
public:
    QWidget* centralwidget = nullptr;
    QLabel* text2 = nullptr;
    QProgressBar* progressBar = nullptr;
    // The start button, whatever its name says.
    QPushButton* decline = nullptr;
    QMenuBar* menubar = nullptr;
    QStatusBar* statusbar = nullptr;

    void setupUi(QMainWindow* ProgressBar);
    void retranslateUi(QMainWindow* ProgressBar);
};
