/*
 * Builds an Aho-Corasick automaton from a list of byte patterns and walks texts through it byte by
 * byte. The constructor makes a trie, gives its nodes fail links and the length of the longest
 * pattern ending there, then flattens it into arrays that the searches only read. Where the table
 * fits, make_dense() turns edges and fail links into one lookup per byte; otherwise dense_ stays
 * empty and next_sparse() follows them during the search.
 */
#include "common/redact_search.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <utility>

namespace {

using Edges = std::vector<std::pair<unsigned char, uint32_t>>;

// The child of `edges` on `byte`, or 0 (the root is no one's child).
uint32_t child(const Edges& edges, unsigned char byte)
{
    for (const auto& [b, target] : edges)
        if (b == byte)
            return target;
    return 0;
}

template <class T>
void wipe_vector(std::vector<T>& v)
{
    if (!v.empty())
        std::memset(static_cast<void*>(v.data()), 0, v.size() * sizeof(T));
}

} // namespace

MultiSearch::MultiSearch(const std::vector<std::string>& patterns)
{
    // The trie.
    std::vector<Edges> trie(1);
    std::vector<uint32_t> ends(1, 0);  // the length of the pattern that ends at a node
    for (const std::string& pattern : patterns) {
        if (pattern.empty())
            continue;
        uint32_t node = 0;
        for (char c : pattern) {
            const auto byte = static_cast<unsigned char>(c);
            uint32_t next_node = child(trie[node], byte);
            if (next_node == 0) {
                next_node = static_cast<uint32_t>(trie.size());
                trie[node].emplace_back(byte, next_node);
                trie.emplace_back();
                ends.push_back(0);
            }
            node = next_node;
        }
        // A repeated pattern ends at the same node and writes the same length again; one that
        // begins another marks a node inside the longer path.
        ends[node] = static_cast<uint32_t>(pattern.size());
        longest_ = std::max(longest_, pattern.size());
    }
    const std::size_t count = trie.size();
    fail_.assign(count, 0);
    out_ = ends;

    // Fail links, breadth first: a node's fail is the longest proper suffix
    // of its text that is in the trie.
    std::deque<uint32_t> queue;
    // Nodes of depth one keep fail 0: taken through the loop below, they would be found as the
    // root's own child and fail to themselves.
    for (const auto& [byte, target] : trie[0])
        queue.push_back(target);
    while (!queue.empty()) {
        const uint32_t node = queue.front();
        queue.pop_front();
        // The fail node is shallower, so its out_ is final by now. With `abcd` and `bc`, node
        // `abc` fails to `bc` and takes its length 2; without this the `bc` inside `abcd` would be
        // missed.
        out_[node] = std::max(out_[node], out_[fail_[node]]);
        for (const auto& [byte, target] : trie[node]) {
            uint32_t f = fail_[node];
            while (f != 0 && child(trie[f], byte) == 0)
                f = fail_[f];
            fail_[target] = child(trie[f], byte);
            queue.push_back(target);
        }
    }

    // Flattened, each node's edges sorted.
    first_.reserve(count + 1);
    for (Edges& edges : trie) {
        // next_sparse() does a binary search over these bytes, which needs them in order.
        std::sort(edges.begin(), edges.end());
        first_.push_back(static_cast<uint32_t>(bytes_.size()));
        for (const auto& [byte, target] : edges) {
            bytes_.push_back(byte);
            targets_.push_back(target);
        }
    }
    first_.push_back(static_cast<uint32_t>(bytes_.size()));
    root_.assign(256, 0);
    for (const auto& [byte, target] : trie[0])
        root_[byte] = target;
    make_dense();
}

bool MultiSearch::make_classes()
{
    std::vector<bool> used(256, false);
    for (unsigned char byte : bytes_)
        used[byte] = true;
    // One more than the bytes in use, for class 0: 255 distinct bytes give 256 classes, which an
    // unsigned char can still number; 256 give 257, and no table is made.
    classes_ = 1 + static_cast<std::size_t>(std::count(used.begin(), used.end(), true));
    if (classes_ > 256)
        return false;  // no byte left for class 0
    class_.assign(256, 0);
    unsigned char next_class = 1;
    for (std::size_t b = 0; b < 256; ++b)
        if (used[b])
            class_[b] = next_class++;
    return true;
}

// With `he` and `she` there are 6 nodes and 4 classes (e 1, h 2, s 3, the rest 0), so 24 entries.
// `she` is node 5: its row starts at 20, and an entry leading to it holds 20 | ENDS.
void MultiSearch::make_dense()
{
    const std::size_t count = fail_.size();
    if (!make_classes() || count * classes_ > DENSE_LIMIT) {
        class_.clear();
        return;  // the edges are searched
    }
    std::vector<unsigned char> byte_of(classes_, 0);
    for (std::size_t b = 0; b < 256; ++b)
        byte_of[class_[b]] = static_cast<unsigned char>(b);
    // Each entry: the target's row, marked where a pattern ends there.
    auto state = [&](uint32_t target) {
        return static_cast<uint32_t>(target * classes_) | (out_[target] != 0 ? ENDS : 0);
    };
    // In breadth-first order a node's fail comes before it, so that its row
    // is there to take the missing transitions from.
    dense_.assign(count * classes_, 0);
    std::vector<uint32_t> order = {0};
    for (std::size_t k = 0; k < order.size(); ++k) {
        const uint32_t node = order[k];
        uint32_t* row = &dense_[node * classes_];
        // The fail node's finished row comes first and the node's own edges overwrite it below; in
        // the other order the longer match would be lost.
        for (std::size_t c = 0; c < classes_; ++c)
            row[c] = node == 0 ? state(c == 0 ? 0 : root_[byte_of[c]]) : dense_[fail_[node] * classes_ + c];
        for (uint32_t e = first_[node]; e < first_[node + 1]; ++e) {
            row[class_[bytes_[e]]] = state(targets_[e]);
            order.push_back(targets_[e]);
        }
    }
}

MultiSearch::~MultiSearch()
{
    wipe_vector(bytes_);
    wipe_vector(out_);
    wipe_vector(root_);
    wipe_vector(dense_);
    wipe_vector(class_);
}

uint32_t MultiSearch::next_sparse(uint32_t state, unsigned char byte) const
{
    // Each fail link leads to a shallower node, so the loop ends, at the latest at the root, where
    // root_ has an answer for any byte.
    while (state != 0) {
        const unsigned char* begin = bytes_.data() + first_[state];
        const unsigned char* end = bytes_.data() + first_[state + 1];
        const unsigned char* at = std::lower_bound(begin, end, byte);
        if (at != end && *at == byte)
            return targets_[static_cast<std::size_t>(at - bytes_.data())];
        state = fail_[state];
    }
    return root_[byte];
}

bool MultiSearch::found_in(std::string_view text) const
{
    if (longest_ == 0 || text.empty())
        return false;
    if (!dense_.empty()) {
        // The loop that most of the redactor's time is spent in.
        const uint32_t* table = dense_.data();
        const unsigned char* classes = class_.data();
        uint32_t state = 0;
        for (char c : text) {
            // No mask is needed here as in next(): a state with ENDS set has already returned.
            state = table[state + classes[static_cast<unsigned char>(c)]];
            if (state & ENDS)
                return true;
        }
        return false;
    }
    uint32_t state = 0;
    for (char c : text) {
        state = next_sparse(state, static_cast<unsigned char>(c));
        if (out_[state] != 0)
            return true;
    }
    return false;
}
