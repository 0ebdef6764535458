// gzip members made in memory with zlib, for the tests of compressed inputs.
#pragma once

#include <zlib.h>

#include <stdexcept>
#include <string>

namespace testfiles {

// One gzip member holding text, as gzip -level writes it.
inline std::string gzipBytes(const std::string& text, int level = Z_DEFAULT_COMPRESSION) {
    z_stream zs{};
    if (deflateInit2(&zs, level, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2 failed");
    std::string out(deflateBound(&zs, static_cast<uLong>(text.size())), '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    zs.avail_in = static_cast<uInt>(text.size());
    zs.next_out = reinterpret_cast<Bytef*>(&out[0]);
    zs.avail_out = static_cast<uInt>(out.size());
    int status = deflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    if (status != Z_STREAM_END) throw std::runtime_error("deflate did not finish");
    return out;
}

// One bgzip block holding text (at most 64 KiB): a gzip member whose extra
// field is bgzip's "BC" subfield with the block's size less one. The block
// of an empty text is bgzip's end-of-file block.
inline std::string bgzfBlock(const std::string& text) {
    z_stream zs{};
    if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2 failed");
    std::string data(deflateBound(&zs, static_cast<uLong>(text.size())), '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    zs.avail_in = static_cast<uInt>(text.size());
    zs.next_out = reinterpret_cast<Bytef*>(&data[0]);
    zs.avail_out = static_cast<uInt>(data.size());
    int status = deflate(&zs, Z_FINISH);
    data.resize(zs.total_out);
    deflateEnd(&zs);
    if (status != Z_STREAM_END) throw std::runtime_error("deflate did not finish");
    auto little = [](unsigned long value, int bytes) {
        std::string out;
        for (int k = 0; k < bytes; ++k) out += static_cast<char>((value >> (8 * k)) & 0xff);
        return out;
    };
    const std::size_t size = 18 + data.size() + 8;
    std::string block("\x1f\x8b\x08\x04\0\0\0\0\0\xff\x06\0BC\x02\0", 16);
    block += little(size - 1, 2) + data;
    block += little(crc32(0, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size())), 4);
    return block + little(text.size(), 4);
}

}  // namespace testfiles
