// The record's Russian texts, where the record's own tests do not reach them.
#include "common/run_journal_texts.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>

namespace {

TEST(SignalName, NamesAKnownSignalAndNumbersAnUnknownOne)
{
    EXPECT_EQ(signal_name(SIGINT), "SIGINT");
    EXPECT_EQ(signal_name(SIGKILL), "SIGKILL");
    // Linux signal numbers end at 64, so 200 has no name and comes back as its digits.
    EXPECT_EQ(signal_name(200), "200");
}

TEST(EndedMessage, AgreesWithEachActionAndTellsWhereARunStopped)
{
    struct Case {
        Action action;
        RunEnd end;
        std::string expected;
    };
    // Each action brings its own wording and verb. An empty detail ends the sentence without a
    // colon, as in the failed state check. Stage 3 with no detail reads "after stage 3", while
    // stage 0 means that no stage had been reached, and none is named.
    const Case cases[] = {
        {Action::reboot, RunEnd::success(), "Перезагрузка компьютера запущена успешно."},
        {Action::state, RunEnd::failed_before(""), "Проверка состояния ввода в домен не пройдена."},
        {Action::join, RunEnd::stopped(3, "", SIGTERM), "Ввод компьютера в домен прерван сигналом SIGTERM после этапа 3."},
        {Action::remove, RunEnd::stopped(0, "", SIGHUP), "Вывод компьютера из домена прерван сигналом SIGHUP."},
        {Action::check, RunEnd::failed_at(2, "ports", 1),
         "Проверка перед вводом в домен не пройдена: ошибка на этапе 2: ports"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ended_message(c.action, c.end), c.expected);
}

} // namespace
