// Pruning a list of unordered name pairs down to its 2-core.
//
// The pairs are undirected edges between names. After trimming the names,
// self-pairs go, each pair is written with the larger name first, and
// duplicates go. Then rounds follow: every name that lies on only one pair
// (counted at the start of the round) loses that pair, in the order in which
// the names first appear in the list, until a round removes nothing. What is
// left is the part of the graph in which every name lies on at least two
// pairs: chains and trees vanish, cycles and what joins them remain.
//
// Removing a pair frees its two strings, moves the last pair into the hole
// and nulls the vacated last slot, so the surviving pairs are packed at the
// front. The result, slot order included, is that of recounting every name
// from scratch in each round; it is computed incrementally instead: names are
// numbered once, each name's pairs are listed once, and after a round only
// the names whose count dropped to one are looked at again. A round's
// singletons are taken in table order, which for a name on a single pair is
// the order of (slot of that pair, first or second name).
#include "vesk_lib.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <set>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace vesk {
namespace {

// The caller's two parallel arrays, with the current pair count.
struct PairSlots {
    char **first;
    char **second;
    int n;

    // Frees pair i's strings and fills the hole with the last pair.
    void remove(int i) {
        std::free(first[i]);
        std::free(second[i]);
        const int last = n - 1;
        first[i] = first[last];
        second[i] = second[last];
        first[last] = nullptr;
        second[last] = nullptr;
        --n;
    }
};

// Trims both names, drops self-pairs (and pairs missing a name) and puts the
// larger name first.
void normalise(PairSlots &pairs) {
    for (int i = 0; i < pairs.n;) {
        if (!pairs.first[i] || !pairs.second[i]) {
            pairs.remove(i);
            continue;
        }
        pack(pairs.first[i]);
        pack(pairs.second[i]);
        const int order = std::strcmp(pairs.first[i], pairs.second[i]);
        if (order == 0) {
            pairs.remove(i);
            continue;
        }
        if (order < 0) std::swap(pairs.first[i], pairs.second[i]);
        ++i;
    }
}

// Numbers the distinct names of the current pairs; name ids per slot.
struct NameIds {
    std::vector<int> first, second;
    int names = 0;
};

NameIds number_names(const PairSlots &pairs) {
    NameIds ids;
    std::unordered_map<std::string_view, int> table;
    table.reserve(static_cast<size_t>(pairs.n) * 2);
    ids.first.resize(static_cast<size_t>(pairs.n));
    ids.second.resize(static_cast<size_t>(pairs.n));
    auto id_of = [&](const char *name) {
        auto [it, added] = table.try_emplace(std::string_view(name), ids.names);
        if (added) ++ids.names;
        return it->second;
    };
    for (int i = 0; i < pairs.n; ++i) {
        ids.first[static_cast<size_t>(i)] = id_of(pairs.first[i]);
        ids.second[static_cast<size_t>(i)] = id_of(pairs.second[i]);
    }
    return ids;
}

uint64_t pair_key(const NameIds &ids, int slot) {
    return (static_cast<uint64_t>(ids.first[static_cast<size_t>(slot)]) << 32) |
           static_cast<uint32_t>(ids.second[static_cast<size_t>(slot)]);
}

// Removes every later copy of each pair. Going up the slots, the copies of
// pair i are removed lowest slot first; a copy that the hole-filling moves
// down lands in the slot being examined and is taken next. Keys and slots
// are kept in one ordered set so that the next copy is found directly.
void remove_duplicates(PairSlots &pairs, NameIds &ids) {
    std::set<std::pair<uint64_t, int>> by_key;
    for (int i = 0; i < pairs.n; ++i) by_key.emplace(pair_key(ids, i), i);
    for (int i = 0; i < pairs.n; ++i) {
        const uint64_t key = pair_key(ids, i);
        for (;;) {
            const auto copy = by_key.upper_bound({key, i});
            if (copy == by_key.end() || copy->first != key) break;
            const int j = copy->second;
            const int last = pairs.n - 1;
            by_key.erase(copy);
            if (j != last) {
                // The set is updated before the arrays: should it fail for
                // want of memory, the pairs are still consistent.
                const uint64_t moved = pair_key(ids, last);
                by_key.emplace(moved, j);
                by_key.erase({moved, last});
                ids.first[static_cast<size_t>(j)] = ids.first[static_cast<size_t>(last)];
                ids.second[static_cast<size_t>(j)] = ids.second[static_cast<size_t>(last)];
            }
            pairs.remove(j);
        }
    }
    ids.first.resize(static_cast<size_t>(pairs.n));
    ids.second.resize(static_cast<size_t>(pairs.n));
}

// The pairs as a graph for the pruning rounds. Pairs keep the id they had
// when it was built; slot_of and pair_at map between ids and current slots.
class PairGraph {
public:
    PairGraph(const NameIds &ids, int pair_count)
        : first_(ids.first), second_(ids.second), alive_(static_cast<size_t>(pair_count), 1),
          slot_of_(static_cast<size_t>(pair_count)), pair_at_(static_cast<size_t>(pair_count)),
          count_(static_cast<size_t>(ids.names), 0), start_(static_cast<size_t>(ids.names) + 1, 0),
          incident_(static_cast<size_t>(pair_count) * 2) {
        for (int p = 0; p < pair_count; ++p) {
            slot_of_[static_cast<size_t>(p)] = p;
            pair_at_[static_cast<size_t>(p)] = p;
            ++count_[static_cast<size_t>(first_[static_cast<size_t>(p)])];
            ++count_[static_cast<size_t>(second_[static_cast<size_t>(p)])];
        }
        for (size_t x = 0; x < count_.size(); ++x) start_[x + 1] = start_[x] + count_[x];
        std::vector<int> fill(start_.begin(), start_.end() - 1);
        for (int p = 0; p < pair_count; ++p) {
            incident_[static_cast<size_t>(fill[static_cast<size_t>(first_[static_cast<size_t>(p)])]++)] = p;
            incident_[static_cast<size_t>(fill[static_cast<size_t>(second_[static_cast<size_t>(p)])]++)] = p;
        }
    }

    int count(int name) const { return count_[static_cast<size_t>(name)]; }
    bool alive(int pair) const { return alive_[static_cast<size_t>(pair)] != 0; }
    int first(int pair) const { return first_[static_cast<size_t>(pair)]; }
    int second(int pair) const { return second_[static_cast<size_t>(pair)]; }
    int slot_of(int pair) const { return slot_of_[static_cast<size_t>(pair)]; }
    int pair_at(int slot) const { return pair_at_[static_cast<size_t>(slot)]; }

    // The one pair still holding a name whose count is 1.
    int only_pair(int name) const {
        for (int k = start_[static_cast<size_t>(name)]; k < start_[static_cast<size_t>(name) + 1]; ++k)
            if (alive(incident_[static_cast<size_t>(k)])) return incident_[static_cast<size_t>(k)];
        return -1;
    }

    // Removes a pair from the graph and the slots; names whose count drops
    // to exactly 1 are noted in became_single.
    void remove(int pair, PairSlots &pairs, std::vector<int> &became_single) {
        alive_[static_cast<size_t>(pair)] = 0;
        for (int name : {first(pair), second(pair)})
            if (--count_[static_cast<size_t>(name)] == 1) became_single.push_back(name);
        const int slot = slot_of(pair);
        const int moved = pair_at(pairs.n - 1);
        pair_at_[static_cast<size_t>(slot)] = moved;
        slot_of_[static_cast<size_t>(moved)] = slot;
        pairs.remove(slot);
    }

private:
    std::vector<int> first_, second_;
    std::vector<char> alive_;
    std::vector<int> slot_of_, pair_at_;
    std::vector<int> count_;
    std::vector<int> start_, incident_;  // each name's pairs
};

// A name due for pruning, with its pair and where it appears.
struct Single {
    int slot, side, name, pair;
    bool operator<(const Single &o) const { return slot != o.slot ? slot < o.slot : side < o.side; }
};

void prune(PairSlots &pairs, const NameIds &ids) {
    PairGraph graph(ids, pairs.n);
    const size_t names = static_cast<size_t>(ids.names);
    std::vector<Single> round;
    std::vector<int> became_single;
    round.reserve(names);
    became_single.reserve(names);

    // The first round's singletons in table order: a scan of the slots.
    for (int slot = 0; slot < pairs.n; ++slot) {
        const int pair = graph.pair_at(slot);
        if (graph.count(graph.first(pair)) == 1) round.push_back({slot, 0, graph.first(pair), pair});
        if (graph.count(graph.second(pair)) == 1) round.push_back({slot, 1, graph.second(pair), pair});
    }
    while (!round.empty()) {
        became_single.clear();
        for (const Single &s : round)
            if (graph.alive(s.pair)) graph.remove(s.pair, pairs, became_single);
        // A name can drop to 1 and then to 0 within the round; only those
        // still at 1 are next round's singletons.
        round.clear();
        for (int name : became_single) {
            if (graph.count(name) != 1) continue;
            const int pair = graph.only_pair(name);
            round.push_back({graph.slot_of(pair), graph.first(pair) == name ? 0 : 1, name, pair});
        }
        std::sort(round.begin(), round.end());
    }
}

}  // namespace

int eliminate_singleton(char **first, char **second, int n) {
    if (n <= 0) return 0;
    if (!first || !second) return -1;
    PairSlots pairs{first, second, n};
    try {
        normalise(pairs);
        NameIds ids = number_names(pairs);
        remove_duplicates(pairs, ids);
        prune(pairs, ids);
    } catch (const std::bad_alloc &) {
        return -1;  // pairs removed so far stay removed
    }
    return pairs.n;
}

}  // namespace vesk
