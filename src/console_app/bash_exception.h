#pragma once

#include <stdexcept>
#include <string>

// A stage that failed and was not tolerated. Built from the stage's command
// line as shown to the user (the join stage with its password masked).
class BashException : public std::runtime_error {
public:
    explicit BashException(const std::string& command)
        : std::runtime_error("Команда " + command + " завершилась с ошибкой.")
    {
    }
};
