#pragma once

class QCheckBox;
class QLabel;
class QLineEdit;
class QMainWindow;
class QPushButton;
class QWidget;

// The form of the data-entry window: four captioned text fields, two check
// boxes with their captions, and the button "Добавить в домен".
class Ui_Input {
public:
    QWidget* centralwidget = nullptr;
    QLabel* text1 = nullptr;       // heading
    QLabel* text2 = nullptr;       // caption of `name`
    QLineEdit* name = nullptr;     // domain name
    QLabel* text2_2 = nullptr;     // "required" marker over `name`
    QLineEdit* UZ = nullptr;       // account
    QLabel* text2_3 = nullptr;     // caption of `UZ`
    QLabel* text2_4 = nullptr;     // "required" marker over `UZ`
    QLineEdit* host = nullptr;     // short host name
    QLabel* text2_5 = nullptr;     // caption of `host`
    QPushButton* Next = nullptr;
    QLineEdit* password = nullptr;
    QLabel* text2_7 = nullptr;     // caption of `password`
    QLabel* text2_8 = nullptr;     // "required" marker over `password`
    QCheckBox* force = nullptr;    // forced join
    QLabel* text2_9 = nullptr;     // caption of `force`
    QLabel* text2_10 = nullptr;    // caption of `force_2`
    QCheckBox* force_2 = nullptr;  // join with the computer's own password

    void setupUi(QMainWindow* Input);
    void retranslateUi(QMainWindow* Input);
};
