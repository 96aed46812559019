// The failure window's form, against its table.
#include "gui_app/designs/Error.h"

#include "form_check.h"

namespace {

// Describes the failure form as data for check_form to compare with a built Ui_MainWindow. Equal
// size, minimum and maximum mean a window fixed at 300 x 180, and the first row, which gives no
// maximum or cursor, expects the defaults of WidgetRow.
const FormTable ERROR_FORM{
    "MainWindow", {300, 180}, {300, 180}, {300, 180}, true,
    {
        {"text1", "QLabel", {70, -20, 623, 69}, HEADING_STYLE, "Произошла ошибка"},
        {"text2", "QLabel", {10, 20, 271, 105}, MESSAGE_STYLE,
         "<html><head/><body><p align=\"center\">Произошла ошибка,</p>"
         "<p align=\"center\">Нажмите закрыть, чтобы выйти.</p></body></html>",
         {285, 1000}},
        {"close_button", "QPushButton", {100, 110, 89, 25}, BUTTON_STYLE, "Закрыть",
         {NO_LIMIT, NO_LIMIT}, Qt::PointingHandCursor},
    },
    {"text1", "text2", "close_button"},
};

TEST(ErrorForm, BuildsEveryWidgetAsItsTableSaysAndLooksUpEveryTextUnderMainWindow)
{
    check_form<Ui_MainWindow>(ERROR_FORM);
}

} // namespace
