#include "common/secret.h"

#include <utility>

#include "common/start_up.h"  // wipe

Secret::Secret(std::string&& text)
    : text_(std::move(text))
{
    wipe(text);  // a short text's bytes were copied out of it, not moved
}

Secret::Secret(const std::string& text)
    : text_(text)
{
}

Secret::~Secret()
{
    wipe(text_);
}

Secret::Secret(Secret&& other) noexcept
    : text_(std::move(other.text_))
{
    wipe(other.text_);
}

Secret& Secret::operator=(Secret&& other) noexcept
{
    if (this != &other) {
        wipe(text_);
        text_ = std::move(other.text_);
        // A string moved into may hand its old buffer to the one moved from.
        wipe(other.text_);
    }
    return *this;
}

void Secret::push_back(char c)
{
    if (text_.size() == text_.capacity()) {
        std::string larger;
        larger.reserve(2 * text_.capacity() + 32);
        larger = text_;
        wipe(text_);
        text_.swap(larger);  // both on the heap: their buffers change hands
    }
    text_.push_back(c);
}

void Secret::clear() noexcept
{
    wipe(text_);
}

std::optional<Secret> take_secret(std::optional<std::string>& given)
{
    if (!given)
        return std::nullopt;
    Secret secret(std::move(*given));
    given.reset();
    return secret;
}
