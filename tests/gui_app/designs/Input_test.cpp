// The data-entry window's form, against its table.
#include "gui_app/designs/Input.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QTabWidget>

#include "form_check.h"

namespace {

// Checks the data-entry form in two steps. INPUT_FORM lists what the shared check_form can compare
// for any widget: geometry, style, text, cursor and order. The second test builds the form once
// more and looks at properties the table has no column for, such as echo modes, the tool tip and
// the state of the check boxes.
constexpr QSize CAPTION_LIMIT{285, 1000};
// Row values are given by position, so a row that names a cursor must fill in the maximum before
// it, even when there is no limit.
constexpr QSize NONE{NO_LIMIT, NO_LIMIT};

// Unlike the other windows this one can grow without limit from 550 x 605, and the false makes the
// check insist that there is no menu bar or status bar. The two orders differ: text1 is created
// first but lies fifth from the bottom, so a new widget needs its place in both lists.
const FormTable INPUT_FORM{
    "Input", {550, 605}, {550, 605}, {NO_LIMIT, NO_LIMIT}, false,
    {
        {"text1", "QLabel", {20, 0, 500, 69}, HEADING_STYLE,
         "Заполните все поля для подключения компьютера в домен", {500, NO_LIMIT}},
        {"text2", "QLabel", {10, 70, 285, 31}, CAPTION_STYLE,
         "<html><head/><body><p>Наименование домена</p></body></html>", CAPTION_LIMIT},
        {"name", "QLineEdit", {10, 100, 421, 41}, FIELD_STYLE, ""},
        {"text2_2", "QLabel", {320, 80, 121, 20}, REQUIRED_MARK_STYLE,
         "<html><head/><body><p align=\"center\">Обязательно</p></body></html>", CAPTION_LIMIT},
        {"UZ", "QLineEdit", {10, 200, 421, 41}, FIELD_STYLE, ""},
        {"text2_3", "QLabel", {10, 160, 285, 31}, CAPTION_STYLE,
         "<html><head/><body><p>Учетная запись</p></body></html>", CAPTION_LIMIT},
        {"text2_4", "QLabel", {320, 180, 121, 20}, REQUIRED_MARK_STYLE,
         "<html><head/><body><p align=\"center\">Обязательно</p></body></html>", CAPTION_LIMIT},
        {"host", "QLineEdit", {10, 290, 421, 41}, FIELD_STYLE, ""},
        {"text2_5", "QLabel", {10, 260, 285, 31}, CAPTION_STYLE,
         "<html><head/><body><p>Хост</p></body></html>", CAPTION_LIMIT},
        {"Next", "QPushButton", {10, 560, 161, 25}, BUTTON_STYLE, "Добавить в домен", NONE,
         Qt::PointingHandCursor},
        {"password", "QLineEdit", {10, 390, 421, 41}, FIELD_STYLE, ""},
        {"text2_7", "QLabel", {10, 360, 285, 31}, CAPTION_STYLE,
         "<html><head/><body><p>Пароль</p></body></html>", CAPTION_LIMIT},
        {"text2_8", "QLabel", {320, 370, 121, 20}, REQUIRED_MARK_STYLE,
         "<html><head/><body><p align=\"center\">Обязательно</p></body></html>", CAPTION_LIMIT},
        {"force", "QCheckBox", {20, 480, 16, 16}, CHECKBOX_STYLE, "", NONE, Qt::ArrowCursor},
        {"text2_9", "QLabel", {10, 450, 285, 31}, CAPTION_STYLE,
         "<html><head/><body><p>Принудительный ввод в домен</p></body></html>", CAPTION_LIMIT},
        {"text2_10", "QLabel", {10, 500, 290, 31}, CAPTION_STYLE,
         "<html><head/><body><p>Ввод в домен по паролю компьютера</p></body></html>",
         {290, 1000}},
        {"force_2", "QCheckBox", {20, 530, 16, 16}, CHECKBOX_STYLE, "", NONE, Qt::ArrowCursor},
    },
    {"text2_9", "text2_7", "text2_2", "text2", "text1", "name", "UZ", "text2_3", "text2_4",
     "host", "text2_5", "Next", "password", "text2_8", "force", "text2_10", "force_2"},
};

TEST(InputForm, BuildsEveryWidgetAsItsTableSaysAndLooksUpEveryTextUnderInput)
{
    check_form<Ui_Input>(INPUT_FORM);
}

TEST(InputForm, SetsTheWindowFieldAndCheckBoxPropertiesBeyondTheTable)
{
    // Has to exist before setupUi, which looks the texts up while it builds the form.
    TaggingTranslator tagging;
    QMainWindow window;
    Ui_Input ui;
    ui.setupUi(&window);

    EXPECT_EQ(window.font().pointSize(), 15);
    EXPECT_EQ(window.font().weight(), QFont::Normal);
    EXPECT_FALSE(window.font().bold());
    EXPECT_FALSE(window.font().italic());
    EXPECT_FALSE(window.autoFillBackground());
    EXPECT_EQ(window.iconSize(), QSize(32, 32));
    EXPECT_TRUE(window.documentMode());
    EXPECT_EQ(window.tabShape(), QTabWidget::Rounded);
    EXPECT_EQ(ui.centralwidget->minimumSize(), QSize(550, 600));
    EXPECT_EQ(ui.centralwidget->maximumSize(), QSize(500, 580));

    // The [Input] in front comes from the tagging translator and shows that the tool tip went
    // through the lookup too; check_form does not look at tool tips.
    EXPECT_EQ(ui.name->toolTip(),
              "[Input]<html><head/><body><p>csaxsaxsaxsa</p></body></html>");
    for (QLineEdit* field : {ui.name, ui.UZ, ui.host})
        EXPECT_EQ(field->echoMode(), QLineEdit::Normal) << field->objectName().toStdString();
    // The password is the one field that must hide what is typed.
    EXPECT_EQ(ui.password->echoMode(), QLineEdit::Password);

    for (QCheckBox* box : {ui.force, ui.force_2}) {
        SCOPED_TRACE(box->objectName().toStdString());
        EXPECT_EQ(box->minimumSize(), QSize(10, 10));
        EXPECT_FALSE(box->autoFillBackground());
        EXPECT_EQ(box->iconSize(), QSize(32, 32));
        // Both options start switched off, so a forced join or one by machine password takes a
        // deliberate click.
        EXPECT_FALSE(box->isChecked());
        // Two states only: a box is ticked or not, with no third value to carry on.
        EXPECT_FALSE(box->isTristate());
    }
}

} // namespace
