#pragma once

#include <optional>
#include <string>

// The console's question for a password that was not given with -p, so that
// it stays out of the shell's history and the process list.

// The prompt: "Пароль: ", or "Пароль учетной записи ACCOUNT: " when a
// non-empty account was given (as given, before the escape rule).
std::string password_prompt(const std::optional<std::string>& account);

// Writes `prompt` to `out` and reads one line from the terminal `in` with
// its echo off; `in` and `out` may be the same descriptor, neither is
// closed. Returns the line without its line end (at the end of input, what
// was typed so far), and writes the line end that the terminal did not show.
//
// The terminal's settings are restored before returning. SIGINT, SIGTERM,
// SIGHUP and SIGQUIT arriving meanwhile restore them too and then end the
// program as killed by that signal (a signal the program ignores stays
// ignored). Returns nullopt, having read and written nothing, when `in` is
// not a terminal or its echo cannot be turned off.
std::optional<std::string> read_password(int in, int out, const std::string& prompt);

// When standard input is a terminal, asks for the password on the
// controlling terminal (/dev/tty; never on standard output, which carries
// the echo of the stages) with read_password. Without a controlling
// terminal it reads standard input and prompts on standard error instead.
// Returns nullopt, having read and written nothing, when standard input is
// not a terminal (scripts, pipes, automation).
std::optional<std::string> ask_password(const std::optional<std::string>& account);
