#pragma once

#include <cstddef>
#include <string>

#include "common/run_journal.h"

// The Russian texts of the run's record (each entry's MESSAGE, before
// message_text makes it one line), and the line the program says when the
// journal stops taking the record. RunJournal builds its entries' fields;
// what they say to people lives here.

// "Начат ввод компьютера в домен: домен «…», компьютер «…», учетная запись
// «…», администратор NAME." (the subject's parts that are not empty).
std::string started_message(Action action, const RunSubject& subject, const std::string& admin);

// "Этап N из M завершился с кодом S: SHOWN" (or "по сигналу SIGNAME" for a
// negative status), with the reason a tolerated stage passes.
std::string stage_message(std::size_t number, std::size_t count, int status, Verdict verdict,
                          const std::string& shown);

// The end of a run of `action`: its noun phrase, how it ended and, by
// end.outcome, where it failed or stopped and why (see RunJournal::ended).
std::string ended_message(Action action, const RunEnd& end);

// "Проверка ID: VERDICT: DETAIL".
std::string check_message(const std::string& id, CheckVerdict verdict, const std::string& detail);

// "SIGINT" for SIGINT; the number for a signal without a name.
std::string signal_name(int sig);

// Tells on standard error, in one line after "korvana-join: ", that the
// journal does not take the record and the run goes on: the system
// journal's stall notice (NativeJournal's `on_stall`). Never waits past a
// stop signal (write_unless_stopped).
void tell_journal_stalled();
