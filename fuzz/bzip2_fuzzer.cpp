// Our bzip2 decoder on a stream made of the input, as a single pass and with three helper
// threads, against libbz2. The two passes of ours write the same bytes and give the same
// verdict; where either libbz2 or ours reaches the stream's end, both do, with the same bytes
// (but for the obsolete randomised blocks, which ours refuses); and ours never writes a byte
// libbz2 does not. Output is capped at kMaxOutput: a few bytes can stand for gigabytes.
#include "inflate/bzip2_decoder.h"

#include <algorithm>
#include <bzlib.h>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using korvane::inflate::Bzip2Result;

constexpr std::size_t kMaxOutput = 1 << 20;

void check(bool condition) {
    if (!condition)
        std::abort();
}

struct Full {};

struct Outcome {
    bool full = false; // the cap was reached first
    Bzip2Result result = Bzip2Result::Damaged;
    std::string bytes;
};

class Capped final : public korvane::inflate::Bzip2Output {
public:
    explicit Capped(std::string& bytes) : m_bytes(bytes) {}
    unsigned char* next() override { return m_buffer; }
    void commit(std::size_t length) override {
        if (m_bytes.size() + length > kMaxOutput)
            throw Full{};
        m_bytes.append(reinterpret_cast<const char*>(m_buffer), length);
    }

private:
    std::string& m_bytes;
    // Made once: allocating and clearing it for every input was most of the run.
    static inline unsigned char* const m_buffer = new unsigned char[256 * 1024];
};

Outcome ours(const std::uint8_t* data, std::size_t size, unsigned helpers) {
    const korvane::inflate::ReadAt read = [&](std::uint64_t at, unsigned char* to,
                                              std::size_t length) {
        length = std::min<std::size_t>(length, size - at);
        std::memcpy(to, data + at, length);
        return length;
    };
    const korvane::inflate::IdleCores idle = [helpers] { return helpers; };
    korvane::inflate::Bzip2Decoder decoder;
    Outcome outcome;
    Capped out(outcome.bytes);
    try {
        outcome.result =
            decoder.decode(read, size, out, helpers > 0 ? idle : korvane::inflate::IdleCores{});
    } catch (const Full&) {
        outcome.full = true;
    }
    return outcome;
}

struct Reference {
    bool ended = false;
    bool full = false;
    std::string bytes;
};

Reference libbz2(const std::uint8_t* data, std::size_t size) {
    Reference ref;
    bz_stream b{};
    check(::BZ2_bzDecompressInit(&b, 0, 0) == BZ_OK);
    static char* const piece = new char[kMaxOutput + 1];
    b.next_in = reinterpret_cast<char*>(const_cast<std::uint8_t*>(data));
    b.avail_in = static_cast<unsigned>(size);
    b.next_out = piece;
    b.avail_out = kMaxOutput + 1;
    int rc = BZ_OK;
    while (rc == BZ_OK && b.avail_out > 0) {
        const unsigned before = b.avail_out;
        rc = ::BZ2_bzDecompress(&b);
        if (rc == BZ_OK && b.avail_in == 0 && b.avail_out == before)
            break; // it wants more input
    }
    ref.ended = rc == BZ_STREAM_END;
    ref.bytes.assign(piece, kMaxOutput + 1 - b.avail_out);
    ref.full = ref.bytes.size() > kMaxOutput;
    ::BZ2_bzDecompressEnd(&b);
    return ref;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Outcome alone = ours(data, size, 0);
    const Outcome ahead = ours(data, size, 3);
    check(alone.full == ahead.full && alone.bytes == ahead.bytes);
    check(alone.full || alone.result == ahead.result);
    const Reference ref = libbz2(data, size);
    const std::size_t common = std::min(alone.bytes.size(), ref.bytes.size());
    check(ref.bytes.compare(0, common, alone.bytes, 0, common) == 0);
    check(alone.bytes.size() <= ref.bytes.size() || ref.full);
    const bool oursEnded = !alone.full && alone.result == Bzip2Result::Ended;
    if (oursEnded)
        check(ref.ended && ref.bytes == alone.bytes);
    if (ref.ended && !ref.full && !alone.full && alone.result != Bzip2Result::Randomised)
        check(oursEnded);
    return 0;
}
