#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The redactor's search for many byte patterns at once (Aho-Corasick): one
// pass over a text finds every pattern, so the cost is linear in the text
// whatever the patterns and however many they are (plus the matches that
// run() reports). The patterns are any bytes, NUL and line ends
// included. Built once, then only read: safe to share between threads.
//
// The patterns are a password's forms: the automaton's bytes are
// overwritten when it is destroyed.
class MultiSearch {
public:
    // Finds nothing.
    MultiSearch() = default;
    // Finds each of `patterns`; empty ones are ignored.
    explicit MultiSearch(const std::vector<std::string>& patterns);
    MultiSearch(const MultiSearch&) = default;
    MultiSearch(MultiSearch&&) = default;
    MultiSearch& operator=(const MultiSearch&) = default;
    MultiSearch& operator=(MultiSearch&&) = default;
    ~MultiSearch();

    bool empty() const { return longest_ == 0; }
    // The length of the longest pattern (0 when empty).
    std::size_t longest() const { return longest_; }

    // Whether any pattern stands in `text`.
    bool found_in(std::string_view text) const;

    // Reads `text` on from `state` (0: the start; else what an earlier run
    // returned), so that a search can go on across texts: calls
    // `found(end, length)` for the longest pattern that ends at each end
    // (an offset in `text`; the pattern may begin in an earlier text), and
    // returns the state after `text`.
    template <class Found>
    uint32_t run(uint32_t state, std::string_view text, Found&& found) const
    {
        if (longest_ == 0)
            return 0;
        const bool dense = !dense_.empty();
        for (std::size_t i = 0; i < text.size(); ++i) {
            state = next(state, static_cast<unsigned char>(text[i]));
            if (dense ? (state & ENDS) != 0 : out_[state] != 0)
                found(i + 1, static_cast<std::size_t>(out_[node(state)]));
        }
        return state;
    }

private:
    // A state is a node's number or, with a table, the offset of its row,
    // with ENDS set where a pattern ends at it.
    static constexpr uint32_t ENDS = 0x80000000u;

    uint32_t node(uint32_t state) const
    {
        return dense_.empty() ? state : (state & ~ENDS) / static_cast<uint32_t>(classes_);
    }
    // The state after `state` reads `byte`.
    uint32_t next(uint32_t state, unsigned char byte) const
    {
        return dense_.empty() ? next_sparse(state, byte) : dense_[(state & ~ENDS) + class_[byte]];
    }
    uint32_t next_sparse(uint32_t state, unsigned char byte) const;
    // The table of transitions, where it fits; the classes of bytes for it
    // (false: every byte is in a pattern, none is left for class 0).
    void make_dense();
    bool make_classes();

    // Node i's edges are bytes_[first_[i]] .. bytes_[first_[i + 1] - 1], to
    // targets_, and its fail link fail_[i]; the root's are also in root_.
    std::vector<uint32_t> first_;
    std::vector<unsigned char> bytes_;
    std::vector<uint32_t> targets_;
    std::vector<uint32_t> fail_;
    std::vector<uint32_t> root_;  // 256 targets (0: the root itself)
    std::vector<uint32_t> out_;   // the longest pattern ending at the node, by its fail chain; 0: none
    // Every transition, by the byte's class (the bytes that no pattern holds
    // are class 0), while that takes at most DENSE_LIMIT entries; else empty,
    // and the edges are searched.
    std::vector<uint32_t> dense_;
    std::vector<unsigned char> class_;
    std::size_t classes_ = 0;
    std::size_t longest_ = 0;
};

// The most entries (4 bytes each) of a MultiSearch's table of transitions.
inline constexpr std::size_t DENSE_LIMIT = 4u << 20;
