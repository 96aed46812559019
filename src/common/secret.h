#pragma once

#include <cstddef>
#include <optional>
#include <string>

// A secret that the program holds for a while (a password, typed, given with
// -p or sent to the wizard's stage child), so that its bytes go wherever
// their holder goes.
//
// A Secret owns its bytes alone. It overwrites them (wipe, start_up.h) when
// it is destroyed, cleared, assigned over or moved from, and a move leaves
// no copy behind in the Secret moved from. It cannot be copied: its bytes
// are read only through text(), by what must pass them on (the join tool's
// arguments, the KDC, the redactor), and a copy made of them there is its
// maker's to wipe. It does not lock its memory: a page may still be swapped
// out while it holds the bytes.
class Secret {
public:
    Secret() = default;
    // Takes the bytes of `text`, and wipes the string they came in.
    explicit Secret(std::string&& text);
    // A copy of `text`, which stays its owner's to wipe.
    explicit Secret(const std::string& text);
    ~Secret();
    Secret(Secret&& other) noexcept;
    Secret& operator=(Secret&& other) noexcept;
    Secret(const Secret&) = delete;
    Secret& operator=(const Secret&) = delete;

    // The bytes, valid until this Secret changes or ends.
    const std::string& text() const { return text_; }
    bool empty() const { return text_.empty(); }
    std::size_t size() const { return text_.size(); }

    // Appends `c`. When the bytes outgrow their buffer, they move to a larger
    // one and the old one is wiped, so that no copy stays behind in memory
    // given back (as appending to a string would leave one).
    void push_back(char c);

    // Wipes the bytes now; the Secret is then empty.
    void clear() noexcept;

private:
    std::string text_;
};

// Moves the text of `given` (an option's value, as a parser left it) into a
// Secret, leaving `given` absent and the string it held wiped. nullopt when
// `given` is absent.
std::optional<Secret> take_secret(std::optional<std::string>& given);
