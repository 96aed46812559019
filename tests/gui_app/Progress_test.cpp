// The progress window: nothing runs before the click; the stages run in
// order, in the launcher's stage child, the bar moving after each; the first
// failure opens the failure window at once; passes of every stage open the success
// window a second later, which runs the reboot through the same launcher.
#include "gui_app/Progress.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QtTest/QTest>

#include "domain_install/scripts.h"
#include "gui_app/Error.h"
#include "gui_app/Result.h"
#include "../join_record.h"
#include "stage_table.h"
#include "wizard_support.h"

namespace {

const JoinData RECORD = join_record("corp.example.test", "admin", "ws01", "s3cret");

TEST(ProgressWindow, IsBuiltHiddenCentredAndTitledOutsideTheLookup)
{
    TestMachine machine;
    expect_window_skeleton<ProgressWindow>({198, 220}, join_record(RECORD), machine.launcher());
}

TEST(ProgressWindow, OpensAtZeroWithItsCaptionAndButtonAndRunsNothingBeforeTheClick)
{
    TestMachine machine;
    ProgressWindow window(join_record(RECORD), machine.launcher());
    window.show();
    QCoreApplication::processEvents();

    EXPECT_EQ(window.size(), QSize(404, 160));
    EXPECT_EQ(window.progressBar->value(), 0);
    EXPECT_EQ(shown_texts(window), (std::vector<QString>{"Установка...", "Начать установку"}));
    EXPECT_TRUE(machine.calls().empty());
    EXPECT_EQ(visible_windows(), std::vector<QWidget*>{&window});
}

// The index counts from 0 and names the stage just passed, so the share done is (index + 1) /
// count.
struct BarCase {
    std::size_t index;
    std::size_t count;
    int value;
};

// For {1, 9, 22}: 2 / 9 is 0.222, times a hundred 22.2, cut to 22. Rounding to nearest would break
// {5, 9, 66}, where 6 / 9 gives 66.7.
const BarCase BAR[] = {
    {0, 9, 11}, {1, 9, 22}, {2, 9, 33}, {3, 9, 44}, {4, 9, 55},
    {5, 9, 66}, {6, 9, 77}, {7, 9, 88}, {8, 9, 100},
    {0, 3, 33}, {1, 3, 66}, {2, 3, 100},
    // The quotient first: 29 / 100 is just under 0.29, so the bar shows 28.
    {28, 100, 28},
};

TEST(ProgressWindow, BarValueIsTheWholePartOfTheQuotientTimesAHundred)
{
    for (const BarCase& c : BAR)
        EXPECT_EQ(progress_after(c.index, c.count), c.value) << c.index << " of " << c.count;
}

// The values that the bar takes from the click on, the start button hidden
// before the first: 1 before the first stage, then after each that passes.
struct BarLog {
    explicit BarLog(ProgressWindow& window)
    {
        QObject::connect(window.progressBar, &QProgressBar::valueChanged, [this, &window](int value) {
            values.push_back(value);
            button_hidden = button_hidden && window.decline->isHidden();
            since_last.start();
        });
    }
    std::vector<int> values;
    bool button_hidden = true;
    QElapsedTimer since_last;
};

// The bar's values through a whole join: 1, then after each stage
// (1, 11, 22, ... 100 for nine).
std::vector<int> bar_values()
{
    std::vector<int> values{1};
    const std::size_t count = stage_table().joins;
    for (std::size_t i = 0; i < count; ++i)
        values.push_back(progress_after(i, count));
    return values;
}

const std::vector<int> BAR_VALUES = bar_values();

TEST(ProgressWindow, StopsAtTheFirstFailingStageAndOpensTheFailureWindowAtOnce)
{
    const std::vector<std::string> stages = get_stages(RECORD);
    for (std::size_t k = 1; k <= stages.size(); ++k) {
        SCOPED_TRACE("stage " + std::to_string(k) + " fails");
        TestMachine machine;
        // The join tool's tolerated output in the console; here it changes nothing.
        machine.fail(k, 1, "server = ipa.corp.example.test\n");
        ProgressWindow window(join_record(RECORD), machine.launcher());
        CloseCounter closes(window);
        BarLog bar(window);
        window.show();

        QElapsedTimer clock;
        clock.start();
        QTest::mouseClick(window.decline, Qt::LeftButton);

        EXPECT_EQ(machine.calls(), std::vector<std::string>(stages.begin(), stages.begin() + k));
        EXPECT_EQ(bar.values, std::vector<int>(BAR_VALUES.begin(), BAR_VALUES.begin() + k));
        EXPECT_TRUE(bar.button_hidden);
        std::vector<QWidget*> visible = visible_windows();
        ASSERT_EQ(visible.size(), 1u);
        EXPECT_NE(qobject_cast<ErrorWindow*>(visible.front()), nullptr);
        expect_handed_over(window, closes, visible.front());
        // The success window's pause is a second; a loaded machine may take
        // a while to start the stage child, but not that long.
        EXPECT_LT(clock.elapsed(), 1000) << "no pause before the failure window";
    }
}

TEST(ProgressWindow, RunsAllStagesEvenForAnEmptyRecordThenShowsSuccessASecondAfterTheLast)
{
    TestMachine machine;
    ProgressWindow window(JoinData{}, machine.launcher());
    CloseCounter closes(window);
    BarLog bar(window);
    window.show();

    QTest::mouseClick(window.decline, Qt::LeftButton);

    EXPECT_GE(bar.since_last.elapsed(), 1000);
    EXPECT_LT(bar.since_last.elapsed(), 3000);
    EXPECT_EQ(machine.calls(), get_stages(JoinData{}));
    EXPECT_EQ(bar.values, BAR_VALUES);
    EXPECT_TRUE(bar.button_hidden);
    std::vector<QWidget*> visible = visible_windows();
    ASSERT_EQ(visible.size(), 1u);
    auto* result = qobject_cast<ResultWindow*>(visible.front());
    ASSERT_NE(result, nullptr);
    expect_handed_over(window, closes, result);

    // The success window got the same launcher: the reboot goes through it.
    QTest::mouseClick(result->Yes, Qt::LeftButton);
    const std::vector<std::string> calls = machine.calls();
    ASSERT_EQ(calls.size(), stage_table().joins + 1);
    EXPECT_EQ(calls.back(), REBOOT_SCRIPT);
}

TEST(ProgressWindow, RecordsTheWizardsJoinAndTheRebootThatFollowsItInTheJournal)
{
    for (std::size_t failing : {0u, 3u}) {
        SCOPED_TRACE(failing ? "stage 3 fails" : "every stage passes");
        TestMachine machine;
        if (failing)
            machine.fail(failing, 1, "server = ipa.corp.example.test\n");
        ProgressWindow window(join_record(RECORD), machine.launcher());
        window.show();
        QTest::mouseClick(window.decline, Qt::LeftButton);

        const std::size_t stages = failing ? failing : stage_table().joins;
        RecordingJournal sink = machine.journal();
        ASSERT_EQ(sink.entries.size(), stages + 2);
        const auto end = sink.entries.back();
        EXPECT_EQ(end["KORVANA_JOIN_OUTCOME"], failing ? "failed" : "success");
        EXPECT_EQ(end["KORVANA_JOIN_FAILED_STAGE"], failing ? "3" : "<absent>");
        for (const auto& entry : sink.entries) {
            EXPECT_EQ(entry["KORVANA_JOIN_FRONT_END"], "wizard");
            EXPECT_EQ(entry["KORVANA_JOIN_DOMAIN"], RECORD.domain_name);
            EXPECT_EQ(entry["KORVANA_JOIN_HOST"], RECORD.host);
            for (const std::string& field : entry.fields)
                EXPECT_EQ(field.find(RECORD.password.text()), std::string::npos) << field;
        }
        if (failing)
            continue;
        auto* result = qobject_cast<ResultWindow*>(visible_windows().front());
        ASSERT_NE(result, nullptr);
        QTest::mouseClick(result->Yes, Qt::LeftButton);
        sink = machine.journal();
        ASSERT_EQ(sink.entries.size(), stages + 2 + 3);
        EXPECT_EQ(sink.entries.back()["KORVANA_JOIN_ACTION"], "reboot");
        EXPECT_EQ(sink.entries.back()["KORVANA_JOIN_RUN_OF"], end["KORVANA_JOIN_RUN"]);
    }
}

TEST(ProgressWindow, FindingTheLockTakenShowsTheRefusalEndsTheWizardWithItsStatusAndRunsNothing)
{
    TestMachine machine;
    MachineLock other(machine.lock_path());
    ASSERT_EQ(other.take(FrontEnd::console, "alice"), MachineLock::Attempt::taken);
    ProgressWindow window(join_record(RECORD), machine.launcher());
    window.show();
    bool boxed = false;
    testing::internal::CaptureStderr();
    QTimer::singleShot(0, [&] {
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            ASSERT_NE(box, nullptr);
            boxed = box->text().contains("korvana-join");
            box->accept();
        });
        QTest::mouseClick(window.decline, Qt::LeftButton);
    });
    EXPECT_EQ(QCoreApplication::exec(), LOCK_HELD_STATUS);
    const std::string error = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(boxed);
    EXPECT_NE(error.find(LOCK_HELD_MESSAGE), std::string::npos) << error;
    EXPECT_TRUE(machine.calls().empty());
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(visible_windows(), std::vector<QWidget*>{});
    const RecordingJournal journal = machine.journal();
    ASSERT_EQ(journal.entries.size(), 2u) << "the refused join's start and its refusal";
    EXPECT_EQ(journal.entries.back()["KORVANA_JOIN_OUTCOME"], "refused");
    EXPECT_EQ(journal.entries.back()["KORVANA_JOIN_DOMAIN"], RECORD.domain_name);
}

} // namespace
