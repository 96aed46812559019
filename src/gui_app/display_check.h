#pragma once

// Whether the wizard can open its windows at all is Qt's to decide: it
// chooses its platform as it always does (QT_QPA_PLATFORM, -platform, the
// session type, its own fall-back from Wayland to X) and, when none of them
// can start, says so in a fatal message and would end the program with a
// core dump. The wizard makes its application through make_application,
// which turns that message into the user's hint to use the console, without
// a connection of its own to any display.

#include <memory>

#include <QApplication>

#include "console_app/console_hint.h"

// What the wizard says, after "korvana-join: ", when no display is found.
inline constexpr char NO_DISPLAY_MESSAGE[] =
    "не найден графический дисплей; для работы в консоли запустите программу с ключом -i.";
static_assert(ends_with_console_hint(NO_DISPLAY_MESSAGE), "the hint is the same everywhere");

// Makes the application from `argc` and `argv` (kept for its lifetime, as
// QApplication requires) with a message handler of its own in place while
// Qt starts its platform:
// - a fatal message (Qt found no platform that could start) ends the
//   process at once with status 1, after "korvana-join: " and
//   NO_DISPLAY_MESSAGE and a line feed on standard error, and nothing else:
//   the warnings Qt gave before it are dropped, and no exit handler or
//   destructor of the half-made application runs;
// - every other message is held back and, once the application is made,
//   handed in its order to the handler that was installed before, which is
//   then installed again.
std::unique_ptr<QApplication> make_application(int& argc, char** argv);
