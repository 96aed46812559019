#pragma once

#include <unistd.h>

// Every stage changes the system and needs root, so both front ends refuse
// to start without it: as an ordinary user the first stages may still pass
// (systemctl can ask polkit) and leave a half-changed machine behind.
// pkexec is named with the program's full path: only that matches the
// program's polkit action, which keeps the display for the wizard.

inline constexpr char ROOT_REQUIRED_MESSAGE[] =
    "Для ввода компьютера в домен и вывода из него нужны права администратора. "
    "Запустите программу через pkexec /usr/sbin/korvana-join или sudo.";

inline bool running_as_root()
{
    return geteuid() == 0;
}
