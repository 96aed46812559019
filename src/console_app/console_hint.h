#pragma once

#include <string_view>

// Where a start without -i cannot open the wizard, the program sends the
// user to the console with the same hint, after "korvana-join: " and a
// reason.
inline constexpr char CONSOLE_HINT[] = "для работы в консоли запустите программу с ключом -i.";

// What a build without the wizard (KORVANA_GUI=OFF) says when started
// without -i; it then ends with status 1.
inline constexpr char NO_WIZARD_MESSAGE[] =
    "эта сборка не содержит окон мастера; для работы в консоли запустите программу с ключом -i.";

// Whether `message` ends with the console hint.
constexpr bool ends_with_console_hint(std::string_view message)
{
    const std::string_view hint = CONSOLE_HINT;
    return message.size() >= hint.size() && message.substr(message.size() - hint.size()) == hint;
}
static_assert(ends_with_console_hint(NO_WIZARD_MESSAGE), "the hint is the same everywhere");
