#include <algorithm>
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__)) && !defined(QUELLIX_PORTABLE)
#include <immintrin.h>
#endif
#include <cmath>
#include <cstring>
#include <ostream>

#include "report/cooccurrence.h"
#include "report/report_file.h"
#include "state/state.h"
#include "workers/workers.h"

namespace quellix {

namespace {

// [group][member]: the mutations on the member's private path in one tree.
struct TreePrivatePaths : TreeContribution {
    PrivatePathMutations paths;
};

// Buffers the workers format matrix rows into, one per chunk, each on cache
// lines of its own; kept from round to round and file to file, so that their
// pages are faulted in once.
struct alignas(64) RowBuffer {
    std::unique_ptr<char[]> bytes;
    std::size_t capacity = 0;
    std::size_t used = 0;
};

// The scratch space for the counts of a chunk's rows, on cache lines of its
// own.
struct alignas(64) RowCounts {
    std::vector<std::uint32_t> block;
};

// What a file written at once holds: the row buffers of a round in two
// halves, one formatted into while the other is written, and the scratch of
// each chunk of a round, which the worker that formats it uses. They belong
// to the chunks, not to the workers, so that what is touched is as much as
// the chunks formatted at once, however many workers there are.
struct Lane {
    std::vector<RowBuffer> text;    // [half * chunksAtOnce + k]
    std::vector<RowCounts> counts;  // [k]
};

// What writing the group files needs, and the buffers the files share.
struct GroupWriting {
    const CooccurrenceCounts& counts;
    int trees;
    const std::vector<std::string>& mutIds;
    const std::vector<std::string>& texts;  // of 1 - S / trees for every S
    WorkerPool& pool;
    std::vector<Lane> lanes;  // [file written at once]

    // Writes the matrices of the groups from firstGroup on to outs, a lane each.
    void matrices(const std::vector<std::ostream*>& outs, std::size_t firstGroup);
    // Writes the group files names[first..first+count) at once, printing nothing;
    // false when they cannot all be opened as different files, or one could not
    // be written.
    bool filesAtOnce(const std::vector<std::string>& names, std::size_t first, int count);
};

// Writes the matrices of the groups from firstGroup on to outs, a lane each.
// Rows are formatted in rounds of chunks: stage r of a lane writes the round
// before (the header at first) while the workers format round r into the
// other half of its buffers. Each file is written by one worker at a time, in
// row order.
void GroupWriting::matrices(const std::vector<std::ostream*>& outs, std::size_t firstGroup) {
    const int count = static_cast<int>(outs.size());
    std::string header;
    appendColourGroupHeader(header, mutIds);
    const int rows = static_cast<int>(mutIds.size());
    const ColourGroupWriting shape = colourGroupWriting(rows, outs.size(), pool.size());
    const int chunkRows = shape.chunkRows;
    const int chunksAtOnce = shape.chunksAtOnce;
    const int roundRows = chunkRows * chunksAtOnce;
    const int rounds = (rows + roundRows - 1) / roundRows;
    // Every buffer takes the room of the largest chunk, so that it is taken
    // once rather than again for each chunk with longer identifiers (the
    // pages of each one left behind would stay resident).
    std::size_t room = 0;
    for (int begin = 0; begin < rows; begin += chunkRows)
        room = std::max(room, colourGroupRowsBound(mutIds, texts, begin, std::min(rows, begin + chunkRows)));
    std::vector<int> chunks;
    for (int lane = 0; lane < count; ++lane) {
        lanes[lane].text.resize(2 * static_cast<std::size_t>(chunksAtOnce));
        lanes[lane].counts.resize(static_cast<std::size_t>(chunksAtOnce));
        for (int round = 0; round <= rounds; ++round) chunks.push_back(1 + (round < rounds ? chunksAtOnce : 0));
    }
    pool.runLanes(count, rounds + 1, chunks, nullptr, [&](int lane, int round, int task, int) {
        std::ostream& out = *outs[lane];
        Lane& buffers = lanes[lane];
        auto half = [&](int r) { return buffers.text.begin() + (r % 2) * chunksAtOnce; };
        if (task == 0) {
            if (round == 0) out << header;
            if (round > 0)
                for (auto buffer = half(round - 1); buffer != half(round - 1) + chunksAtOnce; ++buffer)
                    out.write(buffer->bytes.get(), static_cast<std::streamsize>(buffer->used));
            if (round == rounds) out << '\n';
            return;
        }
        const int k = task - 1;
        RowBuffer& buffer = half(round)[k];
        int begin = std::min(rows, round * roundRows + k * chunkRows);
        int end = std::min(rows, begin + chunkRows);
        if (room > buffer.capacity) {
            buffer.bytes.reset(new char[room]);  // every byte used is written before it is read
            buffer.capacity = room;
        }
        buffer.used = formatColourGroupRows(buffer.bytes.get(), counts, firstGroup + lane, mutIds, texts, trees, begin,
                                            end, buffers.counts[k].block);
    });
}

// Writes the group files names[first..first+count) at once, printing nothing;
// false when they cannot all be opened as different files, or one could not
// be written.
bool GroupWriting::filesAtOnce(const std::vector<std::string>& names, std::size_t first, int count) {
    const std::vector<std::string> wave(names.begin() + first, names.begin() + first + count);
    if (!distinctFiles(wave)) return false;
    std::vector<ReportFile> files;
    std::vector<std::ostream*> outs;
    for (int k = 0; k < count; ++k) {
        files.emplace_back(wave[k]);
        if (!files[k].isOpen()) return false;
        outs.push_back(&files[k].stream());
    }
    matrices(outs, first);
    bool written = true;
    for (ReportFile& file : files) written = written && file.commit();
    return written;
}

}  // namespace

CooccurrenceReport::CooccurrenceReport(const InputTables& in)
    : in(in), cooccurrence(createCooccurrenceCounts(in.sameColour, in.leafStatements, in.mutations())) {}

std::vector<std::string> CooccurrenceReport::fileNames(const std::string& prefix) const {
    std::vector<std::string> names;
    for (const ColourGroup& group : cooccurrence.groups) names.push_back(colourGroupFileName(prefix, group.colour));
    return names;
}

std::string CooccurrenceReport::fileTitle(std::size_t file) const {
    return "colour group " + quoteField(cooccurrence.groups[file].colour);
}

// The line of the group's first cell, which gives the group its colour.
long CooccurrenceReport::descriptionLine(std::size_t file) const {
    return in.sampleOfLeaf[cooccurrence.groups[file].representative] + 1;
}

std::unique_ptr<TreeContribution> CooccurrenceReport::prepare(const PlacedTree& tree) const {
    auto paths = std::make_unique<TreePrivatePaths>();
    paths->paths = getPrivatePathMutations(cooccurrence, *tree.placements, tree.parent, in.leaves());
    return paths;
}

// Ranges of rows of the pair triangle; they add integers to their own rows,
// so splitting them changes no count.
int CooccurrenceReport::chunks(int workers) {
    rowChunks = cooccurrence.groups.empty() ? 0 : std::min(in.mutations(), 8 * workers);
    return rowChunks;
}

void CooccurrenceReport::add(const std::vector<BatchTree>& batch, int chunk) {
    const int n = in.mutations();
    // rows near the top of the triangle hold more pairs: cut it into equal areas
    auto rowAt = [&](int k) {
        double fraction = static_cast<double>(k) / rowChunks;
        return k == 0 ? 0 : k == rowChunks ? n : static_cast<int>(n - n * std::sqrt(1 - fraction));
    };
    for (const BatchTree& tree : batch)
        addPrivatePathPairs(cooccurrence, static_cast<const TreePrivatePaths*>(tree.own)->paths, rowAt(chunk),
                            rowAt(chunk + 1));
}

// Per group its pair counts, in pair order, in blocks of pairs, each a
// segment of its own, so that a merge adds the blocks of all the parts on
// several workers at once; most pairs never share a private path, so only
// the counts that are not 0 are saved, each after the number of 0s before
// it in its block.
namespace {

// The pair of one count that is not 0, written at to: the number of 0s
// since after, then the count; returns the end.
template <class Count>
inline unsigned char* putHeldCount(unsigned char* to, const Count* count, const Count* after) {
    const std::uint64_t zeros = static_cast<std::uint64_t>(count - after), value = *count;
    if ((zeros | value) < 0x80) {  // one byte each, the common case
        to[0] = static_cast<unsigned char>(zeros);
        to[1] = static_cast<unsigned char>(value);
        return to + 2;
    }
    return putStateCount(putStateCount(to, zeros), value);
}

// Where encodeHeldCounts is: the bytes written up to to, room for a chunk's
// counts up to roomEnd, the end of the last count held.
template <class Count>
struct HeldEncoding {
    std::vector<unsigned char>& out;
    unsigned char* to;
    unsigned char* roomEnd;
    const Count* after;
    std::size_t held;
    // what one chunk's counts take at most: a cache line of bytes, or a word
    static constexpr std::size_t chunkBytes = 2 * longestStateCount * 64;
    // out doubled, for an encoding loop that keeps where it writes (at)
    // and its room's end in plain locals
    void makeRoom(unsigned char*& at, unsigned char*& end) {
        const std::size_t written = static_cast<std::size_t>(at - out.data());
        out.resize(2 * out.size());
        to = at = out.data() + written;
        roomEnd = end = out.data() + out.size() - chunkBytes;
    }
    // where an encoding loop, which keeps these in plain locals, left off
    void settle(unsigned char* at, unsigned char* end, const Count* last, std::size_t count) {
        to = at;
        roomEnd = end;
        after = last;
        held = count;
    }
};

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__)) && !defined(QUELLIX_PORTABLE)
// The counts of whole cache lines from at on, a line's counts that are not 0
// found from one test of its 64 bytes; returns where the lines end.
template <class Count>
__attribute__((target("avx512bw"))) const Count* encodeHeldLinesAvx512(const Count* at, const Count* last,
                                                                       HeldEncoding<Count>& state) {
    constexpr std::ptrdiff_t perLine = 64 / sizeof(Count);
    // plain locals: stores through the bytes written could alias the state's
    unsigned char* to = state.to;
    unsigned char* roomEnd = state.roomEnd;
    const Count* after = state.after;
    std::size_t held = state.held;
    for (; last - at >= perLine; at += perLine) {
        const __m512i line = _mm512_loadu_si512(static_cast<const void*>(at));
        std::uint64_t bits = sizeof(Count) == 1   ? _mm512_test_epi8_mask(line, line)
                             : sizeof(Count) == 2 ? _mm512_test_epi16_mask(line, line)
                                                  : _mm512_test_epi32_mask(line, line);
        if (bits == 0) continue;
        if (to > roomEnd) state.makeRoom(to, roomEnd);
        for (; bits != 0; bits &= bits - 1) {
            const Count* const count = at + __builtin_ctzll(bits);
            to = putHeldCount(to, count, after);
            after = count + 1;
            ++held;
        }
    }
    state.settle(to, roomEnd, after, held);
    return at;
}

// The same for one-byte counts on AVX-512 VBMI2, a line's counts written
// at once: the first one's pair as above; the rest, each less than 64 after
// the one before, as the 0s between them (their compressed positions less
// the position before, less 1) interleaved with the counts (compressed
// too), a byte each. A line with a count of 128 or more, which takes two
// bytes, goes one count at a time.
__attribute__((target("avx512bw,avx512vbmi,avx512vbmi2,popcnt,lzcnt,bmi"))) const std::uint8_t*
encodeHeldByteLinesVbmi2(const std::uint8_t* at, const std::uint8_t* last, HeldEncoding<std::uint8_t>& state) {
    alignas(64) unsigned char iota[64], before[64], firstHalf[64], secondHalf[64];
    for (int k = 0; k < 64; ++k) {
        iota[k] = static_cast<unsigned char>(k);
        before[k] = static_cast<unsigned char>(k == 0 ? 0 : k - 1);
        // byte 2j: the 0s before count j + 1 (or j + 33), from the first
        // table; byte 2j + 1: that count, from the second
        const int from = k % 2 == 0 ? 0 : 64;
        firstHalf[k] = static_cast<unsigned char>(from + k / 2 + 1);
        secondHalf[k] = static_cast<unsigned char>(from + ((k / 2 + 33) & 63));
    }
    const __m512i positions = _mm512_load_si512(iota), previous = _mm512_load_si512(before);
    const __m512i pairs1 = _mm512_load_si512(firstHalf), pairs2 = _mm512_load_si512(secondHalf);
    const __m512i one = _mm512_set1_epi8(1);
    // plain locals: stores through the bytes written could alias the state's
    unsigned char* to = state.to;
    unsigned char* roomEnd = state.roomEnd;
    const std::uint8_t* after = state.after;
    std::size_t held = state.held;
    for (; last - at >= 64; at += 64) {
        const __m512i line = _mm512_loadu_si512(static_cast<const void*>(at));
        std::uint64_t bits = _mm512_test_epi8_mask(line, line);
        if (bits == 0) continue;
        if (to > roomEnd) state.makeRoom(to, roomEnd);
        const int counts = __builtin_popcountll(bits);
        held += static_cast<std::size_t>(counts);
        if (_mm512_movepi8_mask(line) != 0) {
            for (; bits != 0; bits &= bits - 1) {
                const std::uint8_t* const count = at + __builtin_ctzll(bits);
                to = putHeldCount(to, count, after);
                after = count + 1;
            }
            continue;
        }
        to = putHeldCount(to, at + __builtin_ctzll(bits), after);
        after = at + 64 - __builtin_clzll(bits);
        if (counts == 1) continue;
        const __m512i where = _mm512_maskz_compress_epi8(bits, positions);
        const __m512i values = _mm512_maskz_compress_epi8(bits, line);
        const __m512i zeros = _mm512_sub_epi8(
            _mm512_sub_epi8(where, _mm512_maskz_permutexvar_epi8(~std::uint64_t{0}, previous, where)), one);
        _mm512_storeu_si512(static_cast<void*>(to), _mm512_permutex2var_epi8(zeros, pairs1, values));
        if (counts > 33)
            _mm512_storeu_si512(static_cast<void*>(to + 64), _mm512_permutex2var_epi8(zeros, pairs2, values));
        to += 2 * (counts - 1);
    }
    state.settle(to, roomEnd, after, held);
    return at;
}
#endif

// Goes on from state with the counts of [at, last). Most counts are 0: they
// are passed over a cache line (on AVX-512) or a 64-bit word at a time, and
// the counts of a line or word that holds any are found from the set bits of
// a mask rather than one by one.
template <class Count>
void encodeHeldPiece(const Count* at, const Count* last, HeldEncoding<Count>& state, bool lines) {
    constexpr std::ptrdiff_t perWord = sizeof(std::uint64_t) / sizeof(Count);
    constexpr int countBits = 8 * sizeof(Count);
    // every bit of every count in a word but its top one
    constexpr std::uint64_t lowBits = ~std::uint64_t{0} / ((std::uint64_t{1} << (countBits - 1) << 1) - 1) *
                                      ((std::uint64_t{1} << (countBits - 1)) - 1);
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__)) && !defined(QUELLIX_PORTABLE)
    static const bool avx512 = __builtin_cpu_supports("avx512bw");
    static const bool vbmi2 = avx512 && __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("avx512vbmi2");
    if constexpr (sizeof(Count) == 1) {
        if (vbmi2 && lines) at = encodeHeldByteLinesVbmi2(at, last, state);
    }
    if (avx512 && lines) at = encodeHeldLinesAvx512(at, last, state);
#else
    (void)lines;
#endif
    // plain locals rather than the state's: stores through the bytes written
    // could alias them, and would keep them out of registers
    unsigned char* to = state.to;
    unsigned char* roomEnd = state.roomEnd;
    const Count* after = state.after;
    std::size_t held = state.held;
    for (; last - at >= perWord; at += perWord) {
        std::uint64_t bits;
        std::memcpy(&bits, at, sizeof bits);
        if (bits == 0) continue;
        if (to > roomEnd) state.makeRoom(to, roomEnd);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
        // count k of the word is its bits [k countBits, (k + 1) countBits);
        // the top bit of each count that is not 0, set without a carry from
        // one count into the next
        bits = (((bits & lowBits) + lowBits) | bits) & ~lowBits;
        for (; bits != 0; bits &= bits - 1) {
            const Count* const count = at + __builtin_ctzll(bits) / countBits;
#else
        for (const Count* count = at; count != at + perWord; ++count) {
            if (*count == 0) continue;
#endif
            to = putHeldCount(to, count, after);
            after = count + 1;
            ++held;
        }
    }
    if (to > roomEnd) state.makeRoom(to, roomEnd);  // fewer than a word's counts are left
    for (; at != last; ++at) {
        if (*at == 0) continue;
        to = putHeldCount(to, at, after);
        after = at + 1;
        ++held;
    }
    state.settle(to, roomEnd, after, held);
}
}  // namespace

template <class Count>
HeldCounts encodeHeldCounts(const Count* first, const Count* last, std::vector<unsigned char>& out, bool lines,
                            const std::vector<std::pair<std::size_t, std::size_t>>& zeroRuns) {
    constexpr std::size_t chunkBytes = HeldEncoding<Count>::chunkBytes;
    if (out.size() < chunkBytes) out.resize(chunkBytes);
    HeldEncoding<Count> state{out, out.data(), out.data() + out.size() - chunkBytes, first, 0};
    const Count* at = first;
    for (const auto& run : zeroRuns) {
        encodeHeldPiece(at, first + run.first, state, lines);
        at = first + run.second;
    }
    encodeHeldPiece(at, last, state, lines);
    return {state.held, static_cast<std::size_t>(state.to - out.data())};
}
template HeldCounts encodeHeldCounts(const std::uint8_t*, const std::uint8_t*, std::vector<unsigned char>&, bool,
                                     const std::vector<std::pair<std::size_t, std::size_t>>&);
template HeldCounts encodeHeldCounts(const std::uint16_t*, const std::uint16_t*, std::vector<unsigned char>&, bool,
                                     const std::vector<std::pair<std::size_t, std::size_t>>&);
template HeldCounts encodeHeldCounts(const std::uint32_t*, const std::uint32_t*, std::vector<unsigned char>&, bool,
                                     const std::vector<std::pair<std::size_t, std::size_t>>&);

namespace {

template <class Count>
void saveGroupCounts(StateWriter& out, const PairCountsOf<Count>& pairs) {
    out.count(pairs.size());
    const std::size_t blocks = stateBlockCount(pairs.size());
    out.count(blocks);
    std::vector<unsigned char> held;  // a block's (zeros before, count) pairs, written
    // the pages no tree added to, passed over unread (reading them would map
    // each in): a third of those of a part of C
    const std::vector<std::pair<std::size_t, std::size_t>> unwritten =
        unwrittenPages(pairs.data(), pairs.size() * sizeof(Count));
    auto run = unwritten.begin();
    std::vector<std::pair<std::size_t, std::size_t>> zeroRuns;  // of the block
    for (std::size_t block = 0; block < blocks; ++block) {
        out.cut(Packing::stored);
        const std::size_t begin = stateBlockStart(pairs.size(), blocks, block);
        const std::size_t end = stateBlockStart(pairs.size(), blocks, block + 1);
        zeroRuns.clear();
        for (; run != unwritten.end() && run->first / sizeof(Count) < end; ++run) {
            // the whole counts of the run within the block
            const std::size_t from = std::max(begin, (run->first + sizeof(Count) - 1) / sizeof(Count));
            const std::size_t to = std::min(end, run->second / sizeof(Count));
            if (from < to) zeroRuns.emplace_back(from - begin, to - begin);
            if (run->second / sizeof(Count) > end) break;  // goes on into the next block
        }
        const HeldCounts written = encodeHeldCounts(pairs.data() + begin, pairs.data() + end, held, true, zeroRuns);
        out.count(written.held);
        out.encoded(held.data(), written.bytes);
    }
    out.cut();
}
}  // namespace

void CooccurrenceReport::saveState(StateWriter& out) const {
    const std::size_t groups = cooccurrence.groups.size();
    out.count(groups);
    for (std::size_t g = 0; g < groups; ++g)
        visitGroupCounts(cooccurrence, g, [&](const auto& pairs) { saveGroupCounts(out, pairs); });
}

// Notes where each block lies; addSavedBlocks reads them.
void CooccurrenceReport::addState(StateReader& saved) {
    if (saved.count() != cooccurrence.pairs.size())
        saved.damaged("the co-occurrence counts are for other colour groups");
    savedBlocks.resize(cooccurrence.pairs.size());
    for (std::size_t g = 0; g < cooccurrence.pairs.size(); ++g) {
        const std::size_t pairs = cooccurrence.pairs[g].size();
        if (saved.count() != pairs) saved.damaged("the co-occurrence counts are for other mutations");
        const std::size_t blocks = stateBlockCount(pairs);
        if (saved.count() != blocks) saved.damaged("the co-occurrence counts are in other blocks");
        savedBlocks[g].resize(blocks);
        for (std::vector<StateSegment>& block : savedBlocks[g]) block.push_back(saved.skipSegment());
    }
}

namespace {

// The pairs of a saved block are checked in rounds of this many: a number
// that cannot be read anywhere in a round is named before a pair of the
// round that does not fit its block.
const std::uint64_t savedRound = 512;

// Stops on a pair that does not fit its block, once the numbers of the rest
// of its round (done is the pair's index) have been read.
[[noreturn]] void misfitPair(StateReader& saved, std::uint64_t done, std::uint64_t held, const std::string& what) {
    const std::uint64_t roundEnd = std::min(held, (done / savedRound + 1) * savedRound);
    for (std::uint64_t k = done + 1; k < roundEnd; ++k) {
        saved.count();
        saved.count();
    }
    saved.damaged(what);
}

// Adds the counts of one saved block, pairs [begin, end) of counts: each
// (zeros before, count) pair decoded where it lies in the reader's bytes and
// added at once, four pairs of one-byte numbers at a time where they are.
void addSavedBlock(const StateSegment& segment, std::uint32_t* counts, std::size_t begin, std::size_t end) {
    StateReader saved(segment);
    const std::uint64_t held = saved.countUpTo(end - begin, "the number of co-occurrence counts");
    const char* const pastLast = "a co-occurrence count past the last pair of its block";
    std::uint32_t* at = counts + begin;
    std::uint32_t* const last = counts + end;
    std::uint64_t done = 0;
    while (done < held) {
        const std::pair<const unsigned char*, std::size_t> unread = saved.unread();
        const unsigned char* const bytes = unread.first;
        const std::size_t size = unread.second;
        std::size_t place = 0;
        // where a pair is surely whole in the bytes at hand
        while (done < held && size - place >= 2 * longestStateCount) {
            if (held - done >= 4) {
                std::uint64_t word;
                std::memcpy(&word, bytes + place, sizeof word);
                if ((word & 0x8080808080808080u) == 0) {
                    // four pairs of numbers under 128: checked at once when they
                    // cannot reach past the block's last pair, else one by one
                    const unsigned char* const four = bytes + place;
                    if (last - at > 4 * 128) {
                        at += four[0];
                        *at++ += four[1];
                        at += four[2];
                        *at++ += four[3];
                        at += four[4];
                        *at++ += four[5];
                        at += four[6];
                        *at++ += four[7];
                    } else {
                        for (int k = 0; k < 4; ++k) {
                            if (four[2 * k] >= last - at) {
                                saved.pass(place + 2 * k + 2);
                                misfitPair(saved, done + k, held, pastLast);
                            }
                            at += four[2 * k];
                            *at++ += four[2 * k + 1];
                        }
                    }
                    place += 8;
                    done += 4;
                    continue;
                }
            }
            std::uint64_t zeros, trees;
            if (!takeStateCount(bytes, place, zeros) || !takeStateCount(bytes, place, trees)) {
                saved.pass(place);
                saved.damaged("a number is too long");
            }
            if (zeros >= static_cast<std::uint64_t>(last - at) || trees > 0xffffffffu) {
                saved.pass(place);
                misfitPair(saved, done, held,
                           zeros >= static_cast<std::uint64_t>(last - at)
                               ? pastLast
                               : "a co-occurrence count is " + std::to_string(trees) + ", over 4294967295");
            }
            at += zeros;
            *at++ += static_cast<std::uint32_t>(trees);
            ++done;
        }
        saved.pass(place);
        if (done == held) break;
        // a pair that may go on past the bytes at hand
        const std::uint64_t zeros = saved.count(), trees = saved.count();
        if (zeros >= static_cast<std::uint64_t>(last - at)) misfitPair(saved, done, held, pastLast);
        if (trees > 0xffffffffu)
            misfitPair(saved, done, held, "a co-occurrence count is " + std::to_string(trees) + ", over 4294967295");
        at += zeros;
        *at++ += static_cast<std::uint32_t>(trees);
        ++done;
    }
    saved.finish();
}

}  // namespace

// Each block of pairs is one task, which adds that block of every part in
// part order; the blocks are apart, so no two tasks add to one count. Of
// several damaged blocks the one a reading in turn meets first is named.
void CooccurrenceReport::addSavedBlocks(WorkerPool& pool) {
    struct Failure {
        std::size_t part = 0;
        std::string message;
    };
    std::vector<std::pair<std::size_t, std::size_t>> tasks;  // (group, block)
    for (std::size_t g = 0; g < savedBlocks.size(); ++g)
        for (std::size_t block = 0; block < savedBlocks[g].size(); ++block) tasks.emplace_back(g, block);
    std::vector<Failure> failures(tasks.size());
    pool.parallelFor(static_cast<int>(tasks.size()), [&](int task, int) {
        const std::size_t g = tasks[task].first, block = tasks[task].second;
        GroupPairCounts& pairs = cooccurrence.pairs[g];
        const std::size_t blocks = savedBlocks[g].size();
        const std::size_t begin = stateBlockStart(pairs.size(), blocks, block);
        const std::size_t end = stateBlockStart(pairs.size(), blocks, block + 1);
        const std::vector<StateSegment>& parts = savedBlocks[g][block];
        for (std::size_t part = 0; part < parts.size(); ++part) {
            try {
                addSavedBlock(parts[part], pairs.data(), begin, end);
            } catch (const QuellixError& error) {
                failures[task] = {part + 1, error.what()};
                return;
            }
        }
    });
    savedBlocks.clear();
    const Failure* first = nullptr;
    for (const Failure& failure : failures)
        if (failure.part != 0 && (first == nullptr || failure.part < first->part)) first = &failure;
    if (first != nullptr) throw QuellixError(first->message);
}

// Writes every group's matrix file, its listing printed before it. The files
// go in waves of up to one per worker (at most 16), written at once; a wave
// that cannot be is written again one file after another, so that the
// messages and what is left on disk are those of writing the files in turn.
bool CooccurrenceReport::write(ReportOutput& out) const {
    const std::vector<ColourGroup>& groups = cooccurrence.groups;
    const std::vector<std::string> names = fileNames(out.prefix);
    const std::vector<std::string> texts = complementTexts(out.trees);
    WorkerPool& pool = *out.pool;
    const ColourGroupWriting plan = colourGroupWriting(in.mutations(), groups.size(), pool.size());
    const std::size_t width = static_cast<std::size_t>(plan.filesAtOnce);
    GroupWriting writing{cooccurrence, out.trees, in.mutIds, texts, pool, std::vector<Lane>(width)};
    bool ok = true;
    for (std::size_t first = 0; first < groups.size(); first += width) {
        const int count = static_cast<int>(std::min(width, groups.size() - first));
        if (count > 1 && writing.filesAtOnce(names, first, count)) {
            for (int k = 0; k < count; ++k) {
                writeColourGroupListing(*out.trace, groups[first + k], in.leafStatements);
                out.settled.push_back(names[first + k]);
            }
            continue;
        }
        for (int k = 0; k < count; ++k) {
            writeColourGroupListing(*out.trace, groups[first + k], in.leafStatements);
            ok &= out.file(names[first + k], [&](std::ostream& file) { writing.matrices({&file}, first + k); });
        }
    }
    return ok;
}

namespace {

std::unique_ptr<Report> makeCooccurrence(const ReportContext& context) {
    return std::make_unique<CooccurrenceReport>(context.in);
}

// The pair counts; a tree's private-path mutations (each mutation on at most
// one member's path per group); the rows formatted at once (for each file
// written at once its buffer, two rounds of chunks of text at most 16 bytes
// a cell, and a round's counts of the cells left of the diagonal).
ReportMemory cooccurrenceMemory(const InputTables& in, const ReportRequest& request, int workers, double trees) {
    const double m = in.leaves(), n = in.mutations();
    const double groups = static_cast<double>(in.groups.size());
    const ColourGroupWriting plan = colourGroupWriting(in.mutations(), in.groups.size(), workers);
    const double chunkCells = std::min(plan.chunkRows, in.mutations()) * n;
    const double round = plan.chunksAtOnce * chunkCells * (2.0 * 16 + sizeof(std::uint32_t));
    const int countBytes = cooccurrenceCountBytes(treesOfAPart(trees, request.parts));
    return {cooccurrenceBytes(in.groups.size(), in.mutations(), countBytes), groups * n * sizeof(int) + m * 32,
            plan.filesAtOnce * ((1 << 17) + round)};
}

}  // namespace

// Its files are named from the colours of the description table.
extern const ReportType cooccurrenceReport{
    "cooccurrence",                                      // name
    nullptr,                                             // option
    "PREFIX_COLOUR.txt",                                 // shownAs
    "private-path co-occurrence, one per colour group",  // usage
    {},                                                  // reads
    nullptr,                                             // wanted
    makeCooccurrence,                                    // make
    cooccurrenceMemory,                                  // memory
    nullptr,                                             // fixedFiles
};

}  // namespace quellix
