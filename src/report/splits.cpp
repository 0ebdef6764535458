#include <algorithm>
#include <cstring>
#include <iostream>
#include <numeric>
#include <ostream>
#include <string_view>

#include "report/ratio_text.h"
#include "report/splits.h"
#include "state/state.h"
#include "tree/tree.h"

namespace quellix {

namespace {

// A polynomial hash of a text, modulo 2^64: the sum of (byte + 1) * B^(bytes
// after it), kept with B^length so that the hash of two texts one after the
// other is formed from theirs.
const std::uint64_t hashBase = 0x9E3779B97F4A7C15ull;
struct TextHash {
    std::uint64_t hash = 0, power = 1;
};
TextHash hashText(std::string_view text) {
    TextHash h;
    for (char c : text) {
        h.hash = h.hash * hashBase + static_cast<unsigned char>(c) + 1;
        h.power *= hashBase;
    }
    return h;
}
TextHash joined(const TextHash& a, const TextHash& b) { return {a.hash * b.power + b.hash, a.power * b.power}; }

// A 64-bit mix whose outputs look independent of each other.
std::uint64_t mixed(std::uint64_t z) {
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

const std::string_view listSeparator = ", ";
const std::string_view sideSeparator = " | ";
const std::string_view keyEnd = " | all other samples";

// Clade codes: a tag byte, then either the places in name order as gaps
// (LEB128: the first place, then each place less the one before less 1), or
// a bit set of all places, bit p of byte p / 8 for place p.
enum CodeTag : unsigned char { gapList = 0, bitSet = 1 };

std::size_t varintBytes(std::uint64_t value) {
    std::size_t bytes = 1;
    while (value >= 0x80) {
        value >>= 7;
        ++bytes;
    }
    return bytes;
}
void appendVarint(std::vector<unsigned char>& out, std::uint64_t value) {
    while (value >= 0x80) {
        out.push_back(static_cast<unsigned char>(value | 0x80));
        value >>= 7;
    }
    out.push_back(static_cast<unsigned char>(value));
}

// Appends the code of ascending places of `leaves` places: the gap list
// unless the bit set is shorter. The choice depends on the places alone, so
// a clade has one code.
void appendCode(std::vector<unsigned char>& out, const std::vector<int>& places, int leaves) {
    const std::size_t setBytes = (static_cast<std::size_t>(leaves) + 7) / 8;
    std::size_t listBytes = 0;
    long last = -1;
    for (int place : places) {
        listBytes += varintBytes(static_cast<std::uint64_t>(place - last - 1));
        last = place;
    }
    if (listBytes <= setBytes) {
        out.push_back(gapList);
        last = -1;
        for (int place : places) {
            appendVarint(out, static_cast<std::uint64_t>(place - last - 1));
            last = place;
        }
        return;
    }
    out.push_back(bitSet);
    const std::size_t start = out.size();
    out.resize(start + setBytes, 0);
    for (int place : places) out[start + place / 8] |= static_cast<unsigned char>(1u << (place % 8));
}

// The places of a clade code, ascending. An empty code is an empty clade.
class PlaceCursor {
  public:
    PlaceCursor() = default;
    PlaceCursor(const unsigned char* code, std::size_t size) : at(code), end(code + size) {
        if (at != end) bits = *at++ == bitSet;
    }
    // On a fresh cursor: passes over the places below `place`; a bit set
    // goes straight to its byte.
    void skipTo(int place) {
        if (bits) {
            const std::size_t skipped = std::min(static_cast<std::size_t>(place / 8), static_cast<std::size_t>(end - at));
            at += skipped;
            byte = static_cast<long>(skipped);
            if (at != end && place % 8 != 0) {
                pending = *at++ & (0xFFu << (place % 8)) & 0xFFu;
                byte += 1;
            }
            return;
        }
        int found;
        while (next(found))
            if (found >= place) {
                held = found;
                return;
            }
    }
    bool next(int& place) {
        if (held >= 0) {
            place = held;
            held = -1;
            return true;
        }
        if (bits) {
            while (pending == 0) {
                if (at == end) return false;
                pending = *at++;
                byte += 1;
            }
            const int bit = __builtin_ctz(pending);
            pending &= pending - 1;
            place = static_cast<int>((byte - 1) * 8 + bit);
            return true;
        }
        if (at == end) return false;
        std::uint64_t gap = 0;
        int shift = 0;
        unsigned char b;
        do {
            b = *at++;
            gap |= static_cast<std::uint64_t>(b & 0x7f) << shift;
            shift += 7;
        } while (b & 0x80);
        last += static_cast<long>(gap) + 1;
        place = static_cast<int>(last);
        return true;
    }

  private:
    const unsigned char* at = nullptr;
    const unsigned char* end = nullptr;
    bool bits = false;
    unsigned pending = 0;
    long byte = 0;
    long last = -1;
    int held = -1;  // a place read ahead by skipTo
};

// The least place in one clade's code and not the other's, false when the
// two hold the same places; common tells whether they share a place below it.
bool firstDifference(const unsigned char* a, std::size_t aSize, const unsigned char* b, std::size_t bSize, int& place,
                     bool& common) {
    common = false;
    if (aSize == bSize && aSize > 0 && a[0] == bitSet && b[0] == bitSet) {
        // two bit sets: their first differing bit, eight bytes at a time up to it
        std::size_t at = 1;
        for (; at + 8 <= aSize && std::memcmp(a + at, b + at, 8) == 0; at += 8) {
            std::uint64_t word = 0;
            std::memcpy(&word, a + at, 8);
            common = common || word != 0;
        }
        for (; at < aSize; ++at) {
            if (a[at] != b[at]) {
                const int bit = __builtin_ctz(static_cast<unsigned>(a[at] ^ b[at]));
                place = static_cast<int>((at - 1) * 8) + bit;
                common = common || (a[at] & ((1u << bit) - 1)) != 0;
                return true;
            }
            common = common || a[at] != 0;
        }
        return false;
    }
    PlaceCursor x(a, aSize), y(b, bSize);
    int p = 0, q = 0;
    for (;;) {
        const bool more = x.next(p), moreToo = y.next(q);
        if (!more && !moreToo) return false;
        if (!more || !moreToo || p != q) {
            place = !more ? q : !moreToo ? p : std::min(p, q);
            return true;
        }
        common = true;
    }
}

// The text of a key as a run of pieces: names, separators and the end.
class SplitKeyReader {
  public:
    SplitKeyReader(const std::vector<std::string>& names, const std::vector<int>& nameOfPlace,
                   const unsigned char* first, std::size_t firstSize, const unsigned char* second,
                   std::size_t secondSize)
        : names(names), nameOfPlace(nameOfPlace), cursor(first, firstSize), second(second), secondSize(secondSize) {}
    // Goes on from the place `from` of one side (0 or 1): what comes before
    // it is left out. Before the first piece only; common tells whether the
    // side has places below `from`.
    void startAt(int side, int from, bool common) {
        if (side == 1) {
            this->side = 1;
            cursor = PlaceCursor(second, secondSize);
        }
        cursor.skipTo(from);
        startOfSide = !common;
    }
    // The next piece, perhaps empty; false after the last.
    bool next(std::string_view& piece) {
        if (nameDue) {
            piece = names[nameOfPlace[place]];
            nameDue = false;
            return true;
        }
        if (side == 2) return false;
        if (cursor.next(place)) {
            if (startOfSide) {
                startOfSide = false;
                piece = names[nameOfPlace[place]];
            } else {
                piece = listSeparator;
                nameDue = true;
            }
            return true;
        }
        if (side == 0) {
            side = 1;
            cursor = PlaceCursor(second, secondSize);
            startOfSide = true;
            piece = sideSeparator;
            return true;
        }
        side = 2;
        piece = keyEnd;
        return true;
    }

  private:
    const std::vector<std::string>& names;
    const std::vector<int>& nameOfPlace;
    PlaceCursor cursor;
    const unsigned char* second;
    std::size_t secondSize;
    int side = 0;
    bool startOfSide = true;
    bool nameDue = false;
    int place = 0;
};

}  // namespace

SplitTable::SplitTable(const std::vector<std::string>& leafNames) : leaves(static_cast<int>(leafNames.size())) {
    // Leaves in byte-wise order of their names: a clade's name list is its
    // leaves' names in this order, as sorting them would give.
    std::vector<int> byName(leaves);
    std::iota(byName.begin(), byName.end(), 0);
    std::stable_sort(byName.begin(), byName.end(), [&](int a, int b) { return leafNames[a] < leafNames[b]; });
    placeOfLeaf.resize(leaves);
    nameOfPlace.resize(leaves);
    for (int place = 0; place < leaves; ++place) {
        const int leaf = byName[place];
        placeOfLeaf[leaf] = place;
        if (names.empty() || names.back() != leafNames[leaf]) {
            names.push_back(leafNames[leaf]);
            firstPlace.push_back(place);
        }
        nameOfPlace[place] = static_cast<int>(names.size()) - 1;
    }
    std::vector<std::uint32_t> nameStart;
    for (const std::string& name : names) {
        nameStart.push_back(static_cast<std::uint32_t>(nameText.size()));
        nameText += name;
    }
    nameText.append(16, '\0');
    placeStart.resize(leaves);
    placeSize.resize(leaves);
    for (int place = 0; place < leaves; ++place) {
        placeStart[place] = nameStart[nameOfPlace[place]];
        placeSize[place] = static_cast<std::uint32_t>(names[nameOfPlace[place]].size());
    }
    slotNames = true;
    for (const std::string& name : names)
        if (name.size() + listSeparator.size() > 16) slotNames = false;
    if (slotNames) {
        placeSlots.assign(static_cast<std::size_t>(leaves) * 16 + 16, '\0');
        slotSize.resize(leaves);
        for (int place = 0; place < leaves; ++place) {
            const std::string& name = names[nameOfPlace[place]];
            char* slot = &placeSlots[static_cast<std::size_t>(place) * 16];
            std::memcpy(slot, listSeparator.data(), listSeparator.size());
            std::memcpy(slot + listSeparator.size(), name.data(), name.size());
            slotSize[place] = static_cast<unsigned char>(listSeparator.size() + name.size());
        }
    }
    const TextHash separator = hashText(listSeparator);
    for (const std::string& name : names) {
        const TextHash own = hashText(name);
        const TextHash after = joined(separator, own);
        nameHash.push_back(own.hash);
        namePower.push_back(own.power);
        joinHash.push_back(after.hash);
        joinPower.push_back(after.power);
    }
    // Names none empty (a childless inner node's clade has the text "") and
    // none holding ',' or '|': then every ", " and " | " of a key's text is a
    // separator, so two keys have one text exactly when they have the same
    // codes (names may recur: a code holds the first places of each name's
    // run, so equal codes are equal lists of names), and a clade's hash may
    // be any function of its leaves' names.
    distinctNames = names.size() == static_cast<std::size_t>(leaves);
    plainNames = true;
    for (const std::string& name : names)
        if (name.empty() || name.find_first_of(",|") != std::string::npos) plainNames = false;
    if (plainNames) {
        placeHash.resize(leaves);
        for (int place = 0; place < leaves; ++place)
            placeHash[place] = mixed(static_cast<std::uint64_t>(firstPlace[nameOfPlace[place]]) + 1);
    }
}

SplitTable::Tree SplitTable::describe(const int* parent, int N) const {
    Tree tree;
    if (N <= 0) return tree;
    const int m = leaves;
    tree.clades.resize(N);
    std::vector<int> firstChild(static_cast<std::size_t>(N) + 1, -1), secondChild(static_cast<std::size_t>(N) + 1, -1);
    std::vector<int> pending(static_cast<std::size_t>(N) + 1, 0);
    auto attached = [&](int x) { return parent[x] >= m && parent[x] <= N; };
    for (int p = 0; p < N; ++p) {
        if (!attached(p)) continue;
        const int v = parent[p];
        pending[v] += 1;
        if (firstChild[v] < 0)
            firstChild[v] = p;
        else if (secondChild[v] < 0)
            secondChild[v] = p;
    }
    // The leaves below each inner node below the root, as bits of their
    // places, from the children up: a node is done when all its children are.
    const std::size_t words = (static_cast<std::size_t>(m) + 63) / 64;
    std::vector<std::uint64_t> sets(N > m ? static_cast<std::size_t>(N - m) * words : 0, 0);
    std::vector<int> ready;
    for (int x = 0; x < N; ++x)
        if (pending[x] == 0) ready.push_back(x);
    std::vector<int> places;
    const std::size_t setBytes = (static_cast<std::size_t>(m) + 7) / 8;
    std::vector<std::uint64_t> leafSum(plainNames ? static_cast<std::size_t>(N) + 1 : 0, 0);
    // With recurring names the sets hold each clade's code places: a name
    // joins a set at the first free place of its run, and the smaller of two
    // sets joins the larger one, so a chain's clade is not rebuilt leaf by
    // leaf from the one below it.
    const bool merged = plainNames && !distinctNames;
    std::vector<int> setCount(merged && N > m ? static_cast<std::size_t>(N - m) : 0, 0);
    std::vector<std::uint64_t> held(merged ? words : 0);
    auto insertName = [&](std::uint64_t* set, int place) {
        int at = firstPlace[nameOfPlace[place]];
        for (;;) {
            const std::uint64_t free = ~set[at / 64] >> (at % 64);
            if (free != 0) {
                at += __builtin_ctzll(free);
                break;
            }
            at = (at / 64 + 1) * 64;
        }
        set[at / 64] |= std::uint64_t{1} << (at % 64);
    };
    while (!ready.empty()) {
        const int x = ready.back();
        ready.pop_back();
        Clade& clade = tree.clades[x];
        clade.code = tree.codes.size();
        places.clear();
        TextHash text;
        if (plainNames) {
            // A clade's hash is the sum of its leaves' and its code the bit
            // set itself whenever it has more places than the set has bytes
            // (each place takes a byte or more in the gap list).
            if (x < m) {
                clade.hash = placeHash[placeOfLeaf[x]];
                places.push_back(firstPlace[nameOfPlace[placeOfLeaf[x]]]);
                appendCode(tree.codes, places, m);
            } else {
                const std::uint64_t* set = &sets[static_cast<std::size_t>(x - m) * words];
                clade.hash = leafSum[x];
                std::size_t count = 0;
                if (merged)
                    count = static_cast<std::size_t>(setCount[x - m]);
                else
                    for (std::size_t w = 0; w < words; ++w)
                        count += static_cast<std::size_t>(__builtin_popcountll(set[w]));
                if (count > setBytes) {
                    const std::size_t start = tree.codes.size();
                    tree.codes.resize(start + 1 + setBytes);
                    unsigned char* out = &tree.codes[start];
                    out[0] = bitSet;
                    for (std::size_t b = 0; b < setBytes; ++b)
                        out[1 + b] = static_cast<unsigned char>(set[b / 8] >> (8 * (b % 8)));
                } else {
                    for (std::size_t w = 0; w < words; ++w)
                        for (std::uint64_t bits = set[w]; bits != 0; bits &= bits - 1)
                            places.push_back(static_cast<int>(w * 64) + __builtin_ctzll(bits));
                    appendCode(tree.codes, places, m);
                }
            }
            clade.size = tree.codes.size() - clade.code;
        } else if (x < m) {
            const int name = nameOfPlace[placeOfLeaf[x]];
            text = {nameHash[name], namePower[name]};
            places.push_back(firstPlace[name]);
        } else {
            // equal names take the first places of their run
            const std::uint64_t* set = &sets[static_cast<std::size_t>(x - m) * words];
            int lastName = -1, run = 0;
            for (std::size_t w = 0; w < words; ++w) {
                for (std::uint64_t bits = set[w]; bits != 0; bits &= bits - 1) {
                    const int place = static_cast<int>(w * 64) + __builtin_ctzll(bits);
                    const int name = nameOfPlace[place];
                    run = name == lastName ? run + 1 : 0;
                    places.push_back(firstPlace[name] + run);
                    if (lastName < 0)
                        text = {nameHash[name], namePower[name]};
                    else
                        text = {text.hash * joinPower[name] + joinHash[name], text.power * joinPower[name]};
                    lastName = name;
                }
            }
        }
        if (!plainNames) {
            clade.hash = text.hash;
            clade.power = text.power;
            appendCode(tree.codes, places, m);
            clade.size = tree.codes.size() - clade.code;
        }
        if (!attached(x) || parent[x] == N) continue;
        const int v = parent[x];
        if (plainNames) leafSum[v] += clade.hash;
        std::uint64_t* into = &sets[static_cast<std::size_t>(v - m) * words];
        if (merged) {
            int& count = setCount[v - m];
            if (x < m) {
                insertName(into, placeOfLeaf[x]);
                count += 1;
            } else {
                const std::uint64_t* from = &sets[static_cast<std::size_t>(x - m) * words];
                const int fromCount = setCount[x - m];
                if (fromCount > count) {
                    std::copy(into, into + words, held.begin());
                    std::copy(from, from + words, into);
                    from = held.data();
                }
                for (std::size_t w = 0; w < words; ++w)
                    for (std::uint64_t bits = from[w]; bits != 0; bits &= bits - 1)
                        insertName(into, static_cast<int>(w * 64) + __builtin_ctzll(bits));
                count += fromCount;
            }
        } else if (x < m) {
            const int place = placeOfLeaf[x];
            into[place / 64] |= std::uint64_t{1} << (place % 64);
        } else {
            const std::uint64_t* from = &sets[static_cast<std::size_t>(x - m) * words];
            for (std::size_t w = 0; w < words; ++w) into[w] |= from[w];
        }
        if (--pending[v] == 0) ready.push_back(v);
    }
    const TextHash middle = hashText(sideSeparator), end = hashText(keyEnd);
    auto keyHash = [&](const Clade& a, const Clade& b) {
        if (plainNames) return mixed(mixed(a.hash) * hashBase + b.hash);
        return joined(joined(joined({a.hash, a.power}, middle), {b.hash, b.power}), end).hash;
    };
    for (int v = m; v < N; ++v) {
        if (secondChild[v] < 0) continue;  // fewer than two children: no pair of clades to name
        const Clade& first = tree.clades[firstChild[v]];
        const Clade& second = tree.clades[secondChild[v]];
        tree.splits.push_back({firstChild[v], secondChild[v], keyHash(first, second), keyHash(second, first)});
    }
    return tree;
}

SplitTable::KeyView SplitTable::view(const Entry& entry) {
    const unsigned char* code = reinterpret_cast<const unsigned char*>(entry.code.data());
    return {code, code + entry.firstSize, entry.firstSize, entry.code.size() - entry.firstSize};
}

SplitTable::KeyView SplitTable::view(const Tree& tree, int first, int second) {
    const Clade& a = tree.clades[first];
    const Clade& b = tree.clades[second];
    return {tree.codes.data() + a.code, tree.codes.data() + b.code, a.size, b.size};
}

int SplitTable::compare(const KeyView& a, const KeyView& b) const {
    SplitKeyReader x(names, nameOfPlace, a.first, a.firstSize, a.second, a.secondSize);
    SplitKeyReader y(names, nameOfPlace, b.first, b.firstSize, b.second, b.secondSize);
    // A side's text follows from its places, so the texts agree up to the
    // least place in which the first sides differ, or failing that the
    // second sides: the texts are compared from there on. Keys of deep
    // trees share long runs of places, which this passes over in their codes.
    int from = 0;
    bool common = false;
    if (firstDifference(a.first, a.firstSize, b.first, b.firstSize, from, common)) {
        x.startAt(0, from, common);
        y.startAt(0, from, common);
    } else if (firstDifference(a.second, a.secondSize, b.second, b.secondSize, from, common)) {
        x.startAt(1, from, common);
        y.startAt(1, from, common);
    } else {
        return 0;
    }
    std::string_view p, q;
    for (;;) {
        bool more = true;
        while (more && p.empty()) more = x.next(p);
        bool moreToo = true;
        while (moreToo && q.empty()) moreToo = y.next(q);
        if (!more || !moreToo) return more ? 1 : moreToo ? -1 : 0;
        const std::size_t common = std::min(p.size(), q.size());
        const int order = std::memcmp(p.data(), q.data(), common);
        if (order != 0) return order;
        p.remove_prefix(common);
        q.remove_prefix(common);
    }
}

long SplitTable::find(std::uint64_t hash, const KeyView& key) const {
    auto range = index.equal_range(hash);
    for (auto it = range.first; it != range.second; ++it) {
        const KeyView held = view(entries[it->second]);
        const bool sameCodes = held.firstSize == key.firstSize && held.secondSize == key.secondSize &&
                               std::memcmp(held.first, key.first, key.firstSize) == 0 &&
                               std::memcmp(held.second, key.second, key.secondSize) == 0;
        if (sameCodes || (!plainNames && compare(held, key) == 0)) return it->second;
    }
    return -1;
}

void SplitTable::add(const Tree& tree) {
    for (const Tree::Split& split : tree.splits) {
        const KeyView forward = view(tree, split.first, split.second);
        long found = find(split.forward, forward);
        if (found < 0) found = find(split.reverse, view(tree, split.second, split.first));
        if (found >= 0) {
            entries[found].count += 1;
            continue;
        }
        Entry entry;
        entry.hash = split.forward;
        entry.count = 1;
        entry.firstSize = static_cast<std::uint32_t>(forward.firstSize);
        entry.code.assign(reinterpret_cast<const char*>(forward.first), forward.firstSize);
        entry.code.append(reinterpret_cast<const char*>(forward.second), forward.secondSize);
        index.emplace(split.forward, static_cast<std::uint32_t>(entries.size()));
        entries.push_back(std::move(entry));
    }
}

void SplitTable::save(StateWriter& out) const {
    out.count(static_cast<std::uint64_t>(leaves));
    out.count(entries.size());
    for (const Entry& entry : entries) {
        out.count(entry.firstSize);
        out.text(entry.code);
        out.count(static_cast<std::uint64_t>(entry.count));
    }
}

// Entries met first in a later part come after those of the parts before,
// in the order met, and one met before in the other orientation keeps that:
// the table is the one the trees of all parts in order would have made.
void SplitTable::addSaved(StateReader& in) {
    if (in.count() != static_cast<std::uint64_t>(leaves)) in.damaged("the splits are for another cell count");
    const std::uint64_t saved = in.countUpTo(std::uint64_t{1} << 32, "the number of splits");
    auto keyHash = [&](const KeyView& key) {
        TextHash text;
        keyPieces(key, [&](std::string_view piece) { text = joined(text, hashText(piece)); });
        return text.hash;
    };
    for (std::uint64_t k = 0; k < saved; ++k) {
        Entry entry;
        entry.firstSize = static_cast<std::uint32_t>(in.countUpTo(std::uint64_t{1} << 32, "a clade's code length"));
        entry.code = in.text();
        entry.count = static_cast<int>(in.countUpTo(0x7fffffff, "a split count"));
        if (entry.firstSize > entry.code.size()) in.damaged("a split's code is shorter than its first clade");
        const KeyView forward = view(entry);
        const KeyView reverse{forward.second, forward.first, forward.secondSize, forward.firstSize};
        entry.hash = keyHash(forward);
        long found = find(entry.hash, forward);
        if (found < 0) found = find(keyHash(reverse), reverse);
        if (found >= 0) {
            entries[found].count += entry.count;
            continue;
        }
        index.emplace(entry.hash, static_cast<std::uint32_t>(entries.size()));
        entries.push_back(std::move(entry));
    }
}

std::vector<std::uint32_t> SplitTable::order() const {
    std::vector<std::uint32_t> sorted(entries.size());
    std::iota(sorted.begin(), sorted.end(), 0);
    std::sort(sorted.begin(), sorted.end(),
              [&](std::uint32_t a, std::uint32_t b) { return compare(view(entries[a]), view(entries[b])) < 0; });
    return sorted;
}

template <class Piece>
void SplitTable::keyPieces(const KeyView& key, Piece piece) const {
    SplitKeyReader reader(names, nameOfPlace, key.first, key.firstSize, key.second, key.secondSize);
    std::string_view text;
    while (reader.next(text)) piece(text);
}

// A side's names joined by ", ": its length first, then the names copied
// 16 bytes at a time (the spare bytes of nameText and of out make that safe)
// with each one's end kept.
void SplitTable::appendSide(std::string& out, const unsigned char* code, std::size_t size) const {
    std::size_t length = 0, count = 0;
    int place;
    for (PlaceCursor cursor(code, size); cursor.next(place); ++count) length += placeSize[place];
    if (count == 0) return;
    length += (count - 1) * listSeparator.size();
    const std::size_t start = out.size();
    out.resize(start + length + 16);
    char* at = &out[start];
    const char* text = nameText.data();
    bool first = true;
    for (PlaceCursor cursor(code, size); cursor.next(place);) {
        if (!first) {
            std::memcpy(at, listSeparator.data(), listSeparator.size());
            at += listSeparator.size();
        }
        first = false;
        const std::uint32_t nameSize = placeSize[place];
        if (nameSize <= 16)
            std::memcpy(at, text + placeStart[place], 16);
        else
            std::memcpy(at, text + placeStart[place], nameSize);
        at += nameSize;
    }
    out.resize(start + length);
}

// Bytes a side's text may take at most in slots: 16 a place.
std::size_t SplitTable::sideBound(const unsigned char* code, std::size_t size) {
    if (size == 0) return 0;
    return (code[0] == bitSet ? (size - 1) * 8 : size - 1) * 16;
}

// A side's names joined by ", ", a slot each (the first without its ", "),
// stored 16 bytes at a time: the caller leaves room for sideBound and 16. A
// bit set is read a word at a time; a gap list as every reader reads it.
char* SplitTable::writeSide(char* at, const unsigned char* code, std::size_t size) const {
    if (size == 0) return at;
    const char* slots = placeSlots.data();
    bool first = true;
    auto put = [&](std::size_t place) {
        const char* slot = slots + place * 16;
        if (first) {
            std::memcpy(at, slot + listSeparator.size(), 16);
            at += slotSize[place] - listSeparator.size();
            first = false;
        } else {
            std::memcpy(at, slot, 16);
            at += slotSize[place];
        }
    };
    const unsigned char* bytes = code + 1;
    const std::size_t count = size - 1;
    if (code[0] == bitSet) {
        for (std::size_t b = 0; b < count; b += 8) {
            std::uint64_t word = 0;
            std::memcpy(&word, bytes + b, std::min<std::size_t>(8, count - b));
            for (; word != 0; word &= word - 1) put(b * 8 + static_cast<std::size_t>(__builtin_ctzll(word)));
        }
        return at;
    }
    int place;
    for (PlaceCursor cursor(code, size); cursor.next(place);) put(static_cast<std::size_t>(place));
    return at;
}

void SplitTable::appendKey(std::string& out, std::uint32_t entry) const {
    const KeyView key = view(entries[entry]);
    appendSide(out, key.first, key.firstSize);
    out.append(sideSeparator.data(), sideSeparator.size());
    appendSide(out, key.second, key.secondSize);
    out.append(keyEnd.data(), keyEnd.size());
}

std::string SplitTable::keyText(std::uint32_t entry) const {
    std::string text;
    appendKey(text, entry);
    return text;
}

std::vector<std::pair<std::string, int>> SplitTable::keyedCounts() const {
    std::vector<std::pair<std::string, int>> keyed;
    for (std::uint32_t entry : order()) keyed.emplace_back(keyText(entry), entries[entry].count);
    return keyed;
}

namespace {
// Bytes of the longest code of a clade of m places.
double codeBytes(int m) { return 1 + (m + 7) / 8; }
}  // namespace

double SplitTable::treeBytes(int m) {
    const double nodes = 2.0 * m;
    const double words = (m + 63) / 64;
    const double kept = nodes * sizeof(Clade) + m * 5.0 + m * codeBytes(m) + m * sizeof(Tree::Split);
    // describe's scratch: the inner nodes' leaf sets, four ints and a leaf
    // sum a node, and a leaf's place and an inner node's set count
    const double scratch = m * words * 8 + nodes * (4 * sizeof(int) + sizeof(std::uint64_t)) + 2.0 * m * sizeof(int);
    return kept + scratch;
}

double SplitTable::growthPerTree(int m) {
    // an entry, its code on the heap and its index node
    return m * (sizeof(Entry) + 16.0 + 48.0) + 2.0 * m * codeBytes(m);
}

// The lines are formed in pieces of about 64 KB (and a key), each written at
// once; with names that fit slots, straight into one buffer that only grows.
void writeSplitReport(std::ostream& out, const SplitTable& table, int trees) {
    RatioText ratio{trees, false, {}, {}};
    if (table.slotNames) {
        std::vector<char> buffer(1u << 17);
        std::size_t used = 0;
        for (std::uint32_t entry : table.order()) {
            const std::string share = ratioText(ratio, table.count(entry));
            const SplitTable::KeyView key = SplitTable::view(table.entries[entry]);
            const std::size_t need = share.size() + 1 + SplitTable::sideBound(key.first, key.firstSize) +
                                     SplitTable::sideBound(key.second, key.secondSize) + sideSeparator.size() +
                                     keyEnd.size() + 1 + 16;
            if (used + need > buffer.size()) {
                out.write(buffer.data(), static_cast<std::streamsize>(used));
                used = 0;
                if (need > buffer.size()) buffer.resize(need);
            }
            char* at = buffer.data() + used;
            std::memcpy(at, share.data(), share.size());
            at += share.size();
            *at++ = '\t';
            at = table.writeSide(at, key.first, key.firstSize);
            std::memcpy(at, sideSeparator.data(), sideSeparator.size());
            at += sideSeparator.size();
            at = table.writeSide(at, key.second, key.secondSize);
            std::memcpy(at, keyEnd.data(), keyEnd.size());
            at += keyEnd.size();
            *at++ = '\n';
            used = static_cast<std::size_t>(at - buffer.data());
            if (used >= (1u << 16)) {
                out.write(buffer.data(), static_cast<std::streamsize>(used));
                used = 0;
            }
        }
        out.write(buffer.data(), static_cast<std::streamsize>(used));
        return;
    }
    std::string lines;
    auto flush = [&] {
        out.write(lines.data(), static_cast<std::streamsize>(lines.size()));
        lines.clear();
    };
    for (std::uint32_t entry : table.order()) {
        lines += ratioText(ratio, table.count(entry));
        lines += '\t';
        table.appendKey(lines, entry);
        lines += '\n';
        if (lines.size() >= (1u << 16)) flush();
    }
    flush();
}

}  // namespace quellix
