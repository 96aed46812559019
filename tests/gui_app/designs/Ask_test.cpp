// The confirmation window's form, against its table.
#include "gui_app/designs/Ask.h"

#include <QPushButton>

#include "form_check.h"

namespace {

// Holds the expected confirmation form as data and has check_form compare a freshly built Ui_Ask
// with it. The window may widen from 300 to 400, while its height is fixed at 200. Rows without a
// cursor expect the one their widget class brings.
const FormTable ASK_FORM{
    "Ask", {300, 200}, {300, 200}, {400, 200}, true,
    {
        {"text1", "QLabel", {20, -20, 400, 69}, HEADING_STYLE, "Подключить компьютер в домен?",
         {400, NO_LIMIT}},
        {"Yes", "QPushButton", {10, 130, 89, 25}, BUTTON_STYLE, "Да", {NO_LIMIT, NO_LIMIT},
         Qt::PointingHandCursor},
        {"text2", "QLabel", {10, 20, 271, 105}, MESSAGE_STYLE,
         "<html><head/><body><p align=\"center\">Вы желаете подключить компьютер </p>"
         "<p align=\"center\">в домен?</p>"
         "<p align=\"center\">Нажмите &quot;Да&quot; или &quot;Нет&quot;</p></body></html>",
         {285, 1000}},
        {"No", "QPushButton", {200, 130, 89, 25}, BUTTON_STYLE, "Нет", {NO_LIMIT, NO_LIMIT},
         Qt::PointingHandCursor},
    },
    {"text1", "Yes", "text2", "No"},
};

TEST(AskForm, BuildsEveryWidgetAsItsTableSaysAndLooksUpEveryTextUnderAsk)
{
    check_form<Ui_Ask>(ASK_FORM);
}

TEST(AskForm, TakesTheYesIconFromTheIconThemeByNameAndShowsTheTextAloneWithoutIt)
{
    // The name is looked up in the icon theme as it stands, path included.
    expect_yes_icon_from_theme<Ui_Ask>("./../static/success.svg");
}

} // namespace
