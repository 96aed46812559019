// The progress window's form, against its table.
#include "gui_app/designs/ProgressBar.h"

#include "form_check.h"

namespace {

const FormTable PROGRESS_FORM{
    "ProgressBar", {404, 160}, {404, 160}, {404, 160}, true,
    {
        {"text2", "QLabel", {10, 0, 91, 31}, CAPTION_STYLE,
         "<html><head/><body><p>Установка...</p></body></html>", {285, 1000}},
        // The form's own value, 24, shown as the default percentage text.
        {"progressBar", "QProgressBar", {50, 50, 301, 21}, PROGRESS_STYLE, "24%"},
        {"decline", "QPushButton", {90, 90, 221, 25}, START_BUTTON_STYLE, "Начать установку",
         {NO_LIMIT, NO_LIMIT}, Qt::PointingHandCursor},
    },
    {"text2", "decline", "progressBar"},
};

TEST(ProgressBarForm, BuildsEveryWidgetAsItsTableSaysAndLooksUpEveryTextUnderProgressBar)
{
    check_form<Ui_ProgressBar>(PROGRESS_FORM);
}

} // namespace
