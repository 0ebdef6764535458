// The state file of a part of a run: a first line naming the format, then
// one zlib stream of whole numbers (LEB128) and texts, written and read in
// order. A run cut into parts saves its accumulators in one each; a merge
// adds them up in tree order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iosfwd>
#include <string>
#include <vector>

#include <zlib.h>

namespace quellix {

// The first line of every state file; the number is the format's version.
extern const char* const stateMagic;  // "quellix state"
extern const int stateFormat;

// Deflates what it is given into out, which gets the first line at once.
class StateWriter {
  public:
    explicit StateWriter(std::ostream& out);
    ~StateWriter();
    StateWriter(const StateWriter&) = delete;
    StateWriter& operator=(const StateWriter&) = delete;
    void count(std::uint64_t value);
    void text(const std::string& value);
    // Ends the stream; nothing may follow.
    void finish();

  private:
    void flush(int mode);
    std::ostream& out;
    z_stream zs{};
    std::vector<unsigned char> pending, deflated;
};

// Reads a state file written by StateWriter. A file that cannot be opened,
// is not a state file, is of another format, ends early or is damaged stops
// the run with a message naming it.
class StateReader {
  public:
    explicit StateReader(const std::string& path);
    ~StateReader();
    StateReader(const StateReader&) = delete;
    StateReader& operator=(const StateReader&) = delete;
    std::uint64_t count();
    // A count that must not be over limit, for sizes read before allocating.
    std::uint64_t countUpTo(std::uint64_t limit, const char* what);
    std::string text();
    // Stops unless the stream ends here and nothing follows it.
    void finish();
    // Stops the run: "PATH: damaged state file: what".
    [[noreturn]] void damaged(const std::string& what) const;
    const std::string& path() const { return file; }

  private:
    unsigned char next();
    bool refill();  // false at the stream's end
    std::string file;
    std::ifstream in;
    z_stream zs{};
    std::vector<unsigned char> raw, inflated;
    std::size_t at = 0, filled = 0;
    bool ended = false;
};

}  // namespace quellix
