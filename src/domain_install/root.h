#pragma once

#include <unistd.h>

// Every stage changes the system and needs root, so both front ends refuse
// to start without it: as an ordinary user the first stages may still pass
// (systemctl can ask polkit) and leave a half-changed machine behind.

inline constexpr char ROOT_REQUIRED_MESSAGE[] =
    "Для ввода компьютера в домен и вывода из него нужны права администратора. "
    "Запустите программу через pkexec или sudo.";

inline bool running_as_root()
{
    return geteuid() == 0;
}
