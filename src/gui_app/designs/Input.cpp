/*
 * Lays out the data-entry form by absolute coordinates: four text rows, two checkbox rows and the
 * button that submits them. setupUi creates the widgets, fixes their stacking order and then calls
 * retranslateUi for the captions. The input window reads the fields through the member pointers
 * set here, so setupUi has to run before any of them is used.
 */
#include "gui_app/designs/Input.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QTabWidget>

#include "gui_app/look.h"

void Ui_Input::setupUi(QMainWindow* Input)
{
    Input->setObjectName(QStringLiteral("Input"));
    Input->resize(550, 605);
    // Only a minimum is set, so the window can grow, but the widgets keep their coordinates
    // because no layout manages them.
    Input->setMinimumSize(QSize(550, 605));
    QFont font;
    font.setPointSize(15);
    font.setBold(false);
    font.setItalic(false);
    // 50 is QFont::Normal on the 0 to 99 weight scale of Qt 5, in agreement with setBold(false).
    font.setWeight(50);
    Input->setFont(font);
    Input->setAutoFillBackground(false);
    Input->setStyleSheet(QString::fromUtf8(WINDOW_STYLE));
    Input->setIconSize(QSize(32, 32));
    Input->setDocumentMode(true);
    Input->setTabShape(QTabWidget::Rounded);

    centralwidget = new QWidget(Input);
    centralwidget->setMinimumSize(QSize(550, 600));
    centralwidget->setMaximumSize(QSize(500, 580));
    centralwidget->setObjectName(QStringLiteral("centralwidget"));

    text1 = new QLabel(centralwidget);
    text1->setGeometry(QRect(20, 0, 500, 69));
    text1->setMaximumSize(QSize(500, 16777215));
    text1->setStyleSheet(QString::fromUtf8(HEADING_STYLE));
    text1->setObjectName(QStringLiteral("text1"));

    text2 = new QLabel(centralwidget);
    text2->setGeometry(QRect(10, 70, 285, 31));
    text2->setMaximumSize(QSize(285, 1000));
    text2->setStyleSheet(QString::fromUtf8(CAPTION_STYLE));
    text2->setObjectName(QStringLiteral("text2"));

    name = new QLineEdit(centralwidget);
    // Each text field spans x 10 to 431, with its caption above it on the left. Moving a row means
    // changing the caption, the field and, where there is one, the marker together, since nothing
    // ties them.
    name->setGeometry(QRect(10, 100, 421, 41));
    name->setStyleSheet(QString::fromUtf8(FIELD_STYLE));
    // Left empty so that the placeholder, which Qt shows only in an empty field, is visible at
    // first.
    name->setText(QString());
    name->setObjectName(QStringLiteral("name"));

    text2_2 = new QLabel(centralwidget);
    // The marker starts at x 320, clear of the caption that ends at 295, and its bottom edge at y
    // 80 + 20 = 100 meets the top of the field.
    text2_2->setGeometry(QRect(320, 80, 121, 20));
    text2_2->setMaximumSize(QSize(285, 1000));
    text2_2->setStyleSheet(QString::fromUtf8(REQUIRED_MARK_STYLE));
    text2_2->setObjectName(QStringLiteral("text2_2"));

    UZ = new QLineEdit(centralwidget);
    UZ->setGeometry(QRect(10, 200, 421, 41));
    UZ->setStyleSheet(QString::fromUtf8(FIELD_STYLE));
    UZ->setText(QString());
    UZ->setObjectName(QStringLiteral("UZ"));

    text2_3 = new QLabel(centralwidget);
    text2_3->setGeometry(QRect(10, 160, 285, 31));
    text2_3->setMaximumSize(QSize(285, 1000));
    text2_3->setStyleSheet(QString::fromUtf8(CAPTION_STYLE));
    text2_3->setObjectName(QStringLiteral("text2_3"));

    // Kept apart from the caption because InputWindow::enable_disable_UZ blanks this label alone
    // when the account is not needed.
    text2_4 = new QLabel(centralwidget);
    text2_4->setGeometry(QRect(320, 180, 121, 20));
    text2_4->setMaximumSize(QSize(285, 1000));
    text2_4->setStyleSheet(QString::fromUtf8(REQUIRED_MARK_STYLE));
    text2_4->setObjectName(QStringLiteral("text2_4"));

    // This row has a caption but no required marker, unlike the other three text rows.
    host = new QLineEdit(centralwidget);
    host->setGeometry(QRect(10, 290, 421, 41));
    host->setStyleSheet(QString::fromUtf8(FIELD_STYLE));
    host->setText(QString());
    host->setObjectName(QStringLiteral("host"));

    text2_5 = new QLabel(centralwidget);
    text2_5->setGeometry(QRect(10, 260, 285, 31));
    text2_5->setMaximumSize(QSize(285, 1000));
    text2_5->setStyleSheet(QString::fromUtf8(CAPTION_STYLE));
    text2_5->setObjectName(QStringLiteral("text2_5"));

    // No tab order is set here, so Qt follows the order of creation: this button comes after
    // `host` and before `password`. Moving the block changes keyboard navigation, not the picture.
    Next = new QPushButton(centralwidget);
    Next->setGeometry(QRect(10, 560, 161, 25));
    Next->setCursor(QCursor(Qt::PointingHandCursor));
    Next->setStyleSheet(QString::fromUtf8(BUTTON_STYLE));
    Next->setObjectName(QStringLiteral("Next"));

    password = new QLineEdit(centralwidget);
    password->setGeometry(QRect(10, 390, 421, 41));
    password->setStyleSheet(QString::fromUtf8(FIELD_STYLE));
    password->setText(QString());
    // Masks only the display; text() still returns the typed characters, which is what
    // next_clicked reads.
    password->setEchoMode(QLineEdit::Password);
    password->setObjectName(QStringLiteral("password"));

    text2_7 = new QLabel(centralwidget);
    text2_7->setGeometry(QRect(10, 360, 285, 31));
    text2_7->setMaximumSize(QSize(285, 1000));
    text2_7->setStyleSheet(QString::fromUtf8(CAPTION_STYLE));
    text2_7->setObjectName(QStringLiteral("text2_7"));

    text2_8 = new QLabel(centralwidget);
    text2_8->setGeometry(QRect(320, 370, 121, 20));
    text2_8->setMaximumSize(QSize(285, 1000));
    text2_8->setStyleSheet(QString::fromUtf8(REQUIRED_MARK_STYLE));
    text2_8->setObjectName(QStringLiteral("text2_8"));

    // The boxes carry no text: their captions are the labels above them,
    // so only the 16 x 16 box itself toggles.
    force = new QCheckBox(centralwidget);
    // The caption `text2_9` covers y 450 to 481, so it shares one pixel row with this box, which
    // starts at 480. The raises below put the box on top there.
    force->setGeometry(QRect(20, 480, 16, 16));
    force->setMinimumSize(QSize(10, 10));
    force->setCursor(QCursor(Qt::ArrowCursor));
    force->setAutoFillBackground(false);
    force->setStyleSheet(QString::fromUtf8(CHECKBOX_STYLE));
    force->setText(QString());
    force->setIconSize(QSize(32, 32));
    force->setChecked(false);
    // With two states only, stateChanged can report just 0 or 2, never the partial state 1.
    force->setTristate(false);
    force->setObjectName(QStringLiteral("force"));

    text2_9 = new QLabel(centralwidget);
    text2_9->setGeometry(QRect(10, 450, 285, 31));
    text2_9->setMaximumSize(QSize(285, 1000));
    text2_9->setStyleSheet(QString::fromUtf8(CAPTION_STYLE));
    text2_9->setObjectName(QStringLiteral("text2_9"));

    text2_10 = new QLabel(centralwidget);
    text2_10->setGeometry(QRect(10, 500, 290, 31));
    // The cap is 290 here, not 285 as for the other captions, because it would otherwise cut the
    // 290-pixel width set above.
    text2_10->setMaximumSize(QSize(290, 1000));
    text2_10->setStyleSheet(QString::fromUtf8(CAPTION_STYLE));
    text2_10->setObjectName(QStringLiteral("text2_10"));

    force_2 = new QCheckBox(centralwidget);
    force_2->setGeometry(QRect(20, 530, 16, 16));
    force_2->setMinimumSize(QSize(10, 10));
    force_2->setCursor(QCursor(Qt::ArrowCursor));
    force_2->setAutoFillBackground(false);
    force_2->setStyleSheet(QString::fromUtf8(CHECKBOX_STYLE));
    force_2->setText(QString());
    force_2->setIconSize(QSize(32, 32));
    // Matches the initial false of InputWindow::PC_KEY. Starting ticked would need the slot run
    // once as well, or the account field would stay enabled.
    force_2->setChecked(false);
    force_2->setTristate(false);
    force_2->setObjectName(QStringLiteral("force_2"));

    // The stacking, bottom to top, is the order of these raises.
    text2_9->raise();
    // raise() puts a widget above all its siblings, so the last one called ends on top. All the
    // children created above are listed; one left out would sink beneath the rest.
    text2_7->raise();
    text2_2->raise();
    text2->raise();
    text1->raise();
    name->raise();
    UZ->raise();
    text2_3->raise();
    text2_4->raise();
    host->raise();
    text2_5->raise();
    Next->raise();
    password->raise();
    text2_8->raise();
    force->raise();
    text2_10->raise();
    force_2->raise();

    // No menu bar and no status bar: the fields take the whole window.
    Input->setCentralWidget(centralwidget);

    retranslateUi(Input);
    // Finds slots by the pattern on_<object>_<signal>, which relies on the object names given
    // above. InputWindow has no such slots and connects its signals explicitly.
    QMetaObject::connectSlotsByName(Input);
}

// Sets texts, title and icon but never the contents of the fields, so a repeated call loses no
// input. The placeholders are not covered: they come from InputWindow::set_placeholders.
void Ui_Input::retranslateUi(QMainWindow* Input)
{
    Input->setWindowTitle(QCoreApplication::translate("Input", WINDOW_TITLE));
    Input->setWindowIcon(QIcon(QString::fromUtf8(WINDOW_ICON_PATH)));
    text1->setText(QCoreApplication::translate(
        "Input", "Заполните все поля для подключения компьютера в домен"));
    text2->setText(
        QCoreApplication::translate("Input", plain_paragraph("Наименование домена").c_str()));
    name->setToolTip(
        QCoreApplication::translate("Input", plain_paragraph("csaxsaxsaxsa").c_str()));
    text2_2->setText(
        QCoreApplication::translate("Input", centred_paragraph("Обязательно").c_str()));
    text2_3->setText(
        QCoreApplication::translate("Input", plain_paragraph("Учетная запись").c_str()));
    // InputWindow::enable_disable_UZ restores this text from its own literal, so new wording has
    // to be changed in both places. Calling retranslateUi while `force_2` is ticked would bring
    // the hidden marker back.
    text2_4->setText(
        QCoreApplication::translate("Input", centred_paragraph("Обязательно").c_str()));
    text2_5->setText(QCoreApplication::translate("Input", plain_paragraph("Хост").c_str()));
    Next->setText(QCoreApplication::translate("Input", "Добавить в домен"));
    text2_7->setText(QCoreApplication::translate("Input", plain_paragraph("Пароль").c_str()));
    text2_8->setText(
        QCoreApplication::translate("Input", centred_paragraph("Обязательно").c_str()));
    text2_9->setText(QCoreApplication::translate(
        "Input", plain_paragraph("Принудительный ввод в домен").c_str()));
    text2_10->setText(QCoreApplication::translate(
        "Input", plain_paragraph("Ввод в домен по паролю компьютера").c_str()));
}
