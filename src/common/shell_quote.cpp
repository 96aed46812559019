/*
 * Each quote inside the value closes the quoted word, adds an escaped quote and opens it again.
 */
#include "common/shell_quote.h"

std::string shell_quote(const std::string& value)
{
    std::string out = "'";
    for (char c : value) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    out += '\'';
    return out;
}
