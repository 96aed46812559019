// The success window's form, against its table.
#include "gui_app/designs/Result.h"

#include <QPushButton>

#include "form_check.h"

namespace {

// Lays down the success form as a table, which check_form compares with a built Ui_Result. The
// window is fixed at 330 x 200, and its widgets are stacked in the order they were created. The
// second test covers the icon, for which the table has no column.
const FormTable RESULT_FORM{
    "Result", {330, 200}, {330, 200}, {330, 200}, true,
    {
        {"text1", "QLabel", {30, -20, 623, 69}, HEADING_STYLE, "Установка произошла успешно!"},
        {"text2", "QLabel", {10, 20, 271, 105}, MESSAGE_STYLE,
         "<html><head/><body><p align=\"center\">Установка произошла успешно!</p>"
         "<p align=\"center\">Перезагрузить компьютер?</p></body></html>",
         {285, 1000}},
        {"Yes", "QPushButton", {10, 130, 89, 25}, BUTTON_STYLE, "Да", {NO_LIMIT, NO_LIMIT},
         Qt::PointingHandCursor},
        {"No", "QPushButton", {200, 130, 89, 25}, BUTTON_STYLE, "Нет", {NO_LIMIT, NO_LIMIT},
         Qt::PointingHandCursor},
    },
    {"text1", "text2", "Yes", "No"},
};

TEST(ResultForm, BuildsEveryWidgetAsItsTableSaysAndLooksUpEveryTextUnderResult)
{
    check_form<Ui_Result>(RESULT_FORM);
}

TEST(ResultForm, TakesTheYesIconFromTheIconThemeByNameAndShowsTheTextAloneWithoutIt)
{
    // The helper also expects the No button to have no icon, with the theme or without it.
    expect_yes_icon_from_theme<Ui_Result>("./../static/cansel.svg");
}

} // namespace
