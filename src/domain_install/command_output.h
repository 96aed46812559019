#pragma once

#include <cstddef>
#include <iosfwd>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

// A command's captured standard output: bytes held in a buffer of its own.
//
// run_command reads straight into this buffer and hands it over, so a large
// output is never copied. Callers search and compare it through
// std::string_view; fakes build it from a string or a literal. The bytes are
// kept exactly (NUL bytes included), with one NUL after the last so that
// data() is also a C string.
class CommandOutput {
public:
    CommandOutput() = default;
    CommandOutput(const char* text) : CommandOutput(std::string_view(text)) {}
    CommandOutput(const std::string& text) : CommandOutput(std::string_view(text)) {}
    CommandOutput(const CommandOutput& other) : CommandOutput(other.view()) {}
    CommandOutput(CommandOutput&& other) noexcept : bytes_(other.bytes_), size_(other.size_)
    {
        other.bytes_ = nullptr;
        other.size_ = 0;
    }
    CommandOutput& operator=(CommandOutput other) noexcept
    {
        std::swap(bytes_, other.bytes_);
        std::swap(size_, other.size_);
        return *this;
    }
    ~CommandOutput();

    // Takes over `bytes`, a malloc'd block of at least `size` + 1 bytes.
    static CommandOutput adopt(char* bytes, std::size_t size) noexcept;

    const char* data() const { return bytes_ ? bytes_ : ""; }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    std::string_view view() const { return {data(), size_}; }
    operator std::string_view() const { return view(); }

    friend bool operator==(const CommandOutput& a, std::string_view b) { return a.view() == b; }
    friend bool operator==(std::string_view a, const CommandOutput& b) { return a == b.view(); }
    friend bool operator!=(const CommandOutput& a, std::string_view b) { return a.view() != b; }
    friend bool operator!=(std::string_view a, const CommandOutput& b) { return a != b.view(); }
    // Output against output; a template, so that a literal or a string on
    // one side picks the string_view forms above without ambiguity.
    template <class T, class = std::enable_if_t<std::is_same_v<T, CommandOutput>>>
    friend bool operator==(const CommandOutput& a, const T& b) { return a.view() == b.view(); }
    template <class T, class = std::enable_if_t<std::is_same_v<T, CommandOutput>>>
    friend bool operator!=(const CommandOutput& a, const T& b) { return a.view() != b.view(); }

private:
    explicit CommandOutput(std::string_view text);

    char* bytes_ = nullptr;  // malloc'd, size_ + 1 bytes, or null when empty
    std::size_t size_ = 0;
};

// Writes the bytes unchanged (for test messages).
std::ostream& operator<<(std::ostream& out, const CommandOutput& output);
