// The progress window: nothing runs before the click; the stages run in
// order, the bar moving after each; the first failure opens the failure
// window at once; nine passes open the success window a second later, which
// runs the reboot through the same runner.
#include "gui_app/Progress.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QtTest/QTest>

#include "domain_install/scripts.h"
#include "gui_app/Error.h"
#include "gui_app/Result.h"
#include "../recording_journal.h"
#include "wizard_support.h"

namespace {

const JoinData RECORD{"corp.example.test", "admin", "ws01", "s3cret", false, false};

TEST(ProgressWindow, IsBuiltHiddenCentredAndTitledOutsideTheLookup)
{
    // The position fits a 404 x 160 window centred on an 800 x 600 screen: (800 - 404) / 2 = 198
    // and (600 - 160) / 2 = 220.
    expect_window_skeleton<ProgressWindow>({198, 220}, RECORD);
}

TEST(ProgressWindow, OpensAtZeroWithItsCaptionAndButtonAndRunsNothingBeforeTheClick)
{
    FakeRunner fake;
    ProgressWindow window(RECORD, fake.runner());
    window.show();
    // Work that the window might have queued on showing gets its turn here; without this the empty
    // call list below would prove less.
    QCoreApplication::processEvents();

    EXPECT_EQ(window.size(), QSize(404, 160));
    EXPECT_EQ(window.progressBar->value(), 0);
    EXPECT_EQ(place_in(*window.progressBar, window), QRect(50, 50, 301, 21));
    EXPECT_EQ(place_in(*window.decline, window), QRect(90, 90, 221, 25));
    EXPECT_EQ(shown_texts(window), (std::vector<QString>{"Установка...", "Начать установку"}));
    EXPECT_TRUE(fake.calls.empty());
    EXPECT_EQ(window.window, nullptr);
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

// The bar's value while each stage runs, and once the last one has passed.
const std::vector<int> BAR_BEFORE_STAGE{1, 11, 22, 33, 44, 55, 66, 77, 88};

TEST(ProgressWindow, StopsAtTheFirstFailingStageAndOpensTheFailureWindowAtOnce)
{
    const std::vector<std::string> stages = get_stages(RECORD);
    // Stages count from 1 here, as in fake.fail. With k = 3 the runner must see the first three
    // commands and no fourth, and the bar must stay at BAR_BEFORE_STAGE[2], 22, since a failed
    // stage does not move it.
    for (std::size_t k = 1; k <= stages.size(); ++k) {
        SCOPED_TRACE("stage " + std::to_string(k) + " fails");
        FakeRunner fake;
        // The join tool's tolerated output in the console; here it changes nothing.
        fake.fail(k, 1, "server = ipa.corp.example.test\n");
        ProgressWindow window(RECORD, fake.runner());
        CloseCounter closes(window);
        window.show();

        QElapsedTimer clock;
        clock.start();
        QTest::mouseClick(window.decline, Qt::LeftButton);

        EXPECT_EQ(fake.calls, std::vector<std::string>(stages.begin(), stages.begin() + k));
        EXPECT_EQ(window.progressBar->value(), BAR_BEFORE_STAGE[k - 1]);
        EXPECT_NE(qobject_cast<ErrorWindow*>(window.window.get()), nullptr);
        expect_handed_over(window, closes, window.window.get());
        // The clock started before the click, so this bounds the whole run; half a second is well
        // below the pause of the success path.
        EXPECT_LT(clock.elapsed(), 500) << "no pause before the failure window";
    }
}

TEST(ProgressWindow, RunsAllStagesEvenForAnEmptyRecordThenShowsSuccessASecondAfterTheLast)
{
    const JoinData empty{};
    FakeRunner fake;
    ProgressWindow window(empty, fake.runner());
    CloseCounter closes(window);
    std::vector<int> bar;
    std::vector<bool> button_hidden;
    QElapsedTimer since_last_stage;
    // The clock restarts at each stage, so after the run it counts from the ninth one.
    fake.on_call = [&] {
        bar.push_back(window.progressBar->value());
        button_hidden.push_back(window.decline->isHidden());
        since_last_stage.start();
    };
    window.show();

    QTest::mouseClick(window.decline, Qt::LeftButton);

    // The lower bound proves the pause; the upper one leaves room for a slow machine.
    EXPECT_GE(since_last_stage.elapsed(), 1000);
    EXPECT_LT(since_last_stage.elapsed(), 3000);
    EXPECT_EQ(fake.calls, get_stages(empty));
    EXPECT_EQ(bar, BAR_BEFORE_STAGE);
    EXPECT_EQ(button_hidden, std::vector<bool>(9, true));
    EXPECT_EQ(window.progressBar->value(), 100);
    auto* result = qobject_cast<ResultWindow*>(window.window.get());
    ASSERT_NE(result, nullptr);
    expect_handed_over(window, closes, result);

    // The success window got the same runner: the reboot goes through it.
    fake.on_call = nullptr;
    QTest::mouseClick(result->Yes, Qt::LeftButton);
    // Nine stages and the reboot.
    ASSERT_EQ(fake.calls.size(), 10u);
    EXPECT_EQ(fake.calls.back(), REBOOT_SCRIPT);
}

TEST(ProgressWindow, RecordsTheWizardsJoinAndTheRebootThatFollowsItInTheJournal)
{
    // 0 means that no stage fails; other values are the 1-based number of the failing stage.
    for (std::size_t failing : {0u, 3u}) {
        SCOPED_TRACE(failing ? "stage 3 fails" : "every stage passes");
        FakeRunner fake;
        if (failing)
            fake.fail(failing, 1, "server = ipa.corp.example.test\n");
        // Declared before the window, which writes to it, so that it outlives the window.
        RecordingJournal sink;
        ProgressWindow window(RECORD, fake.runner(), sink);
        window.show();
        QTest::mouseClick(window.decline, Qt::LeftButton);

        // One entry for each stage that ran, and two more for the run as a whole: 3 + 2 = 5 when
        // stage 3 fails, 9 + 2 = 11 when all pass.
        const std::size_t stages = failing ? failing : 9;
        ASSERT_EQ(sink.entries.size(), stages + 2);
        const auto& end = sink.entries.back();
        EXPECT_EQ(end["KORVANA_JOIN_OUTCOME"], failing ? "failed" : "success");
        EXPECT_EQ(end["KORVANA_JOIN_FAILED_STAGE"], failing ? "3" : "<absent>");
        for (const auto& entry : sink.entries) {
            EXPECT_EQ(entry["KORVANA_JOIN_FRONT_END"], "wizard");
            EXPECT_EQ(entry["KORVANA_JOIN_DOMAIN"], RECORD.domain_name);
            EXPECT_EQ(entry["KORVANA_JOIN_HOST"], RECORD.host);
            for (const std::string& field : entry.fields)
                EXPECT_EQ(field.find(RECORD.password), std::string::npos) << field;
        }
        // A failed run opens no success window, so there is no reboot to follow.
        if (failing)
            continue;
        auto* result = qobject_cast<ResultWindow*>(window.window.get());
        ASSERT_NE(result, nullptr);
        QTest::mouseClick(result->Yes, Qt::LeftButton);
        // The reboot adds three entries to the eleven of the join, 14 in all.
        ASSERT_EQ(sink.entries.size(), stages + 2 + 3);
        EXPECT_EQ(sink.entries.back()["KORVANA_JOIN_ACTION"], "reboot");
        EXPECT_EQ(sink.entries.back()["KORVANA_JOIN_RUN_OF"], end["KORVANA_JOIN_RUN"]);
    }
}

} // namespace
