/*
 * Compresses a whole buffer in one libbz2 call, and decodes a stream piece by piece up to a byte
 * limit, reporting whether the stream reached its proper end.
 */
#include "bzip2_streams.h"
#include "zip_builder.h"

#include <bzlib.h>
#include <stdexcept>

namespace korvane::test {

std::string bzip2(const std::string& data, int level) {
    // Room for the largest output libbz2 can produce for this input: its size, one percent more
    // and 600 bytes.
    std::string out(data.size() + data.size() / 100 + 600, '\0');
    auto length = static_cast<unsigned>(out.size());
    if (::BZ2_bzBuffToBuffCompress(out.data(), &length, const_cast<char*>(data.data()),
                                   static_cast<unsigned>(data.size()), level, 0, 0) != BZ_OK)
        throw std::runtime_error("bzip2 failed");
    out.resize(length);
    return out;
}

Libbz2Decoded libbz2Decode(const std::string& stream, std::size_t most) {
    bz_stream b{};
    if (::BZ2_bzDecompressInit(&b, 0, 0) != BZ_OK)
        throw std::runtime_error("no libbz2 decoder");
    Libbz2Decoded decoded;
    std::string piece(1 << 16, '\0');
    b.next_in = const_cast<char*>(stream.data());
    b.avail_in = static_cast<unsigned>(stream.size());
    int rc = BZ_OK;
    // The limit is checked between pieces, so the result can run up to 65,536 bytes past most.
    while (rc == BZ_OK && decoded.bytes.size() < most) {
        b.next_out = piece.data();
        b.avail_out = static_cast<unsigned>(piece.size());
        rc = ::BZ2_bzDecompress(&b);
        decoded.bytes.append(piece.data(), piece.size() - b.avail_out);
        // Its input used up and nothing more to give: the stream was cut short.
        if (rc == BZ_OK && b.avail_in == 0 && b.avail_out > 0)
            break;
    }
    // A cut stream or a decoding error leaves ended false.
    decoded.ended = rc == BZ_STREAM_END;
    ::BZ2_bzDecompressEnd(&b);
    return decoded;
}

} // namespace korvane::test
