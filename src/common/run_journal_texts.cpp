/*
 * Builds the Russian sentences for a run's start, stages, checks and end, and writes the warning
 * for a stalled journal to standard error. The start and end sentences take their phrases from one
 * table keyed by action, so that both name a run in the same words. The stage and end sentences
 * name a signal through the same helper. The builders keep no state between calls: what a sentence
 * says follows from its arguments alone.
 */
#include "common/run_journal_texts.h"

#include <string.h>
#include <unistd.h>

#include "common/output.h"         // ERROR_PREFIX
#include "common/stage_signals.h"  // write_unless_stopped

namespace {

// The Russian words for an action: its noun phrase and the endings that
// agree with it.
struct ActionWords {
    const char* started;    // "Начат ввод компьютера в домен"
    const char* noun;       // "Ввод компьютера в домен"
    const char* succeeded;  // "завершен успешно"
    const char* failed;     // "не удался"
    const char* stopped;    // "прерван"
    const char* refused;    // "отклонен"
};

// Whole phrases are kept for each action because the verb must agree with the noun's gender:
// «ввод» takes «не удался», but «перезагрузка» takes «не удалась».
ActionWords words(Action action)
{
    switch (action) {
    case Action::join:
        return {"Начат ввод компьютера в домен", "Ввод компьютера в домен", "завершен успешно",
                "не удался", "прерван", "отклонен"};
    case Action::remove:
        return {"Начат вывод компьютера из домена", "Вывод компьютера из домена",
                "завершен успешно", "не удался", "прерван", "отклонен"};
    case Action::reboot:
        return {"Начата перезагрузка компьютера", "Перезагрузка компьютера",
                "запущена успешно", "не удалась", "прервана", "отклонена"};
    case Action::check:
        return {"Начата проверка перед вводом в домен", "Проверка перед вводом в домен",
                "пройдена", "не пройдена", "прервана", "отклонена"};
    case Action::state:
        return {"Начата проверка состояния ввода в домен", "Проверка состояния ввода в домен",
                "пройдена", "не пройдена", "прервана", "отклонена"};
    }
    // Reached only by a value outside the enumerators; empty texts keep the pointers valid for the
    // strings built from them.
    return {"", "", "", "", "", ""};
}

} // namespace

std::string signal_name(int sig)
{
    // Null for a number that has no abbreviation, such as a real-time signal, so the number itself
    // is shown then.
    const char* abbrev = sigabbrev_np(sig);
    return abbrev ? std::string("SIG") + abbrev : std::to_string(sig);
}

std::string started_message(Action action, const RunSubject& subject, const std::string& admin)
{
    std::string message = words(action).started;
    const char* separator = ": ";
    // A skipped part leaves the separator alone, so the colon comes before the first part written
    // and commas before the rest. With no subject at all, the colon goes straight before the
    // administrator.
    auto detail = [&](const char* what, const std::optional<std::string>& value) {
        if (value && !value->empty()) {
            message += separator + std::string(what) + " «" + *value + "»";
            separator = ", ";
        }
    };
    detail("домен", subject.domain);
    detail("компьютер", subject.host);
    detail("учетная запись", subject.account);
    message += separator + std::string("администратор ") + admin + ".";
    return message;
}

std::string stage_message(std::size_t number, std::size_t count, int status, Verdict verdict,
                          const std::string& shown)
{
    std::string message = "Этап " + std::to_string(number) + " из " + std::to_string(count);
    // A negative status is a signal number negated: -15 reads as SIGTERM, while 0 and above are
    // exit codes.
    if (status < 0)
        message += " завершился по сигналу " + signal_name(-status);
    else
        message += " завершился с кодом " + std::to_string(status);
    if (verdict == Verdict::tolerated)
        message += " (допускается: программа ввода в домен назвала сервер)";
    return message + ": " + shown;
}

std::string ended_message(Action action, const RunEnd& end)
{
    const ActionWords w = words(action);
    std::string message = w.noun;
    switch (end.outcome) {
    case Outcome::success:
        message += std::string(" ") + w.succeeded + ".";
        break;
    case Outcome::failed:
        message += std::string(" ") + w.failed;
        // A stage number above 0 takes precedence and uses the detail as the stage's line; with 0
        // the detail is the reason, and a full stop closes the sentence only when there is none.
        if (end.stage > 0)
            message += ": ошибка на этапе " + std::to_string(end.stage) + ": " + end.detail;
        else if (!end.detail.empty())
            message += ": " + end.detail;
        else
            message += ".";
        break;
    case Outcome::stopped:
        message += std::string(" ") + w.stopped + " сигналом " + signal_name(end.signal);
        // The detail only chooses the wording here and is not printed: for stage 2, an empty one
        // gives «после этапа 2», any other «на этапе 2». Stage 0 names no stage.
        if (end.stage > 0)
            message += (end.detail.empty() ? " после этапа " : " на этапе ") + std::to_string(end.stage);
        message += ".";
        break;
    case Outcome::refused:
        message += std::string(" ") + w.refused + (end.detail.empty() ? "." : ": " + end.detail);
        break;
    }
    return message;
}

std::string check_message(const std::string& id, CheckVerdict verdict, const std::string& detail)
{
    return "Проверка " + id + ": " + verdict_name(verdict) + ": " + detail;
}

void tell_journal_stalled()
{
    // The line is put together first, so that it is handed over in one call.
    const std::string warning = std::string(ERROR_PREFIX) +
                                "системный журнал не принимает записи; запись об этом запуске "
                                "будет неполной, работа продолжается.\n";
    // A reader of ours that has stopped reading must not hold a stop.
    write_unless_stopped(STDERR_FILENO, warning.data(), warning.size());
}
