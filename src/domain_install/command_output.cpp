/*
 * Copies text into a malloc'd, NUL-terminated buffer or takes one over, and frees it with the
 * object.
 */
#include "domain_install/command_output.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <ostream>

CommandOutput::CommandOutput(std::string_view text)
{
    // No allocation for empty text: bytes_ stays null and data() gives "".
    if (text.empty())
        return;
    bytes_ = static_cast<char*>(std::malloc(text.size() + 1));
    if (!bytes_)
        throw std::bad_alloc();
    std::memcpy(bytes_, text.data(), text.size());
    bytes_[text.size()] = '\0';
    size_ = text.size();
}

CommandOutput::~CommandOutput()
{
    std::free(bytes_);
}

CommandOutput CommandOutput::adopt(char* bytes, std::size_t size) noexcept
{
    // Starts without a buffer, so overwriting the pointer leaks nothing.
    CommandOutput output;
    output.bytes_ = bytes;
    output.size_ = size;
    return output;
}

std::ostream& operator<<(std::ostream& out, const CommandOutput& output)
{
    return out.write(output.data(), static_cast<std::streamsize>(output.size()));
}
