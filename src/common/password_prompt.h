#pragma once

#include <optional>
#include <string>

#include "common/secret.h"

// The question for a password that was not given with -p, asked on the
// terminal by the console (korvana-join -i) and by the check
// (korvana-join-check -u), so that it stays out of the shell's history and
// out of the program's own arguments. It does not keep it out of the process
// list during a join: the join tool gets it in its arguments, readable by any
// local user while that stage runs.

// What the console says, after "korvana-join: ", when the user ends the
// input at the prompt before typing anything (Ctrl-D).
inline constexpr char PASSWORD_CANCELLED_MESSAGE[] =
    "Ввод пароля отменён: ни одна команда не выполнена.";

// The prompt: "Пароль: ", or "Пароль учетной записи ACCOUNT: " when a
// non-empty account was given (as given, before the escape rule).
std::string password_prompt(const std::optional<std::string>& account);

// What the prompt got.
struct TypedPassword {
    enum Outcome {
        NotAsked,   // no terminal to ask on: nothing was read or written
        Typed,      // a line, maybe empty (Enter alone), is in `text`
        Cancelled,  // the input ended before any character: run nothing
    };
    Outcome outcome = NotAsked;
    Secret text;
};

// Writes `prompt` to `out` and reads one line from the terminal `in` with
// its echo off; `in` and `out` may be the same descriptor, neither is
// closed. Typed: the line without its line end, or, at the end of input
// after some characters, what was typed so far. Cancelled: the input ended
// (Ctrl-D) before any character. Either way it writes the line end that the
// terminal did not show. NotAsked, having read and written nothing, when
// `in` is not a terminal or its echo cannot be turned off.
//
// The terminal's settings are restored before returning. The STOP_SIGNALS
// arriving meanwhile restore them too and then end the program as killed by
// that signal (a signal the program ignores stays ignored). Job control
// works as with getpass: SIGTSTP (Ctrl-Z), SIGTTIN or SIGTTOU restore the
// settings and stop the program; when it is continued in the terminal's
// foreground, the echo goes off again and the prompt shows again, and the
// line starts anew (the terminal dropped what was typed before the stop).
TypedPassword read_password(int in, int out, const std::string& prompt);

// When standard input is a terminal, asks for the password on the
// controlling terminal (/dev/tty; never on standard output, which carries
// the echo of the stages) with read_password. Without a controlling
// terminal it reads standard input and prompts on standard error instead.
// NotAsked, having read and written nothing, when standard input is not a
// terminal (scripts, pipes, automation).
TypedPassword ask_password(const std::optional<std::string>& account);
