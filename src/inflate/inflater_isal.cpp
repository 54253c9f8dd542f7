/*
 * Wraps ISA-L's igzip inflate state behind the stream interface. reset() reinitialises the state
 * for raw deflate, feed() points it at the caller's bytes, and inflate() runs it into the caller's
 * buffer, turning its result into More, End or Damaged. atBlockStart() and resumeAt() read and set
 * the state's fields directly, so that a stream can be split between two blocks and its latter
 * part decoded from a given bit with a preset dictionary.
 */
#include "inflate/inflater.h"

#include <climits>
#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>

namespace korvane::inflate {

// ISA-L's state is about 40 KiB, buffers included; one per worker, reset per entry.
struct IsalInflater::State {
    inflate_state s{};
};

IsalInflater::IsalInflater() : m_state(std::make_unique<State>()) {
    reset();
}

IsalInflater::~IsalInflater() = default;

void IsalInflater::reset() {
    isal_inflate_init(&m_state->s);
    // Selects raw deflate, so no gzip or zlib header or trailer is parsed or checked.
    m_state->s.crc_flag = ISAL_DEFLATE;
}

void IsalInflater::feed(const unsigned char* data, std::size_t length) {
    m_state->s.next_in = const_cast<std::uint8_t*>(data);
    m_state->s.avail_in = static_cast<std::uint32_t>(length);
}

std::size_t IsalInflater::inputLeft() const {
    return m_state->s.avail_in;
}

InflateStep IsalInflater::inflate(unsigned char* out, std::size_t capacity) {
    inflate_state& s = m_state->s;
    // Once the final block is done, later calls hand back End with nothing written and leave the
    // library alone.
    if (s.block_state == ISAL_BLOCK_FINISH)
        return {0, InflateStatus::End};
    s.next_out = out;
    // avail_out is 32 bits wide, so a larger buffer is only partly offered; the caller learns how
    // much was used from written.
    s.avail_out = static_cast<std::uint32_t>(capacity < UINT_MAX ? capacity : UINT_MAX);
    const std::uint32_t offered = s.avail_out;
    const int rc = isal_inflate(&s);
    InflateStep step{offered - s.avail_out, InflateStatus::More};
    // Any negative code counts as damage; otherwise End comes only once the state has reached the
    // finish of the last block.
    if (rc < 0)
        step.status = InflateStatus::Damaged;
    else if (s.block_state == ISAL_BLOCK_FINISH)
        step.status = InflateStatus::End;
    return step;
}

// These read ISA-L's state, which its header lays open: it has no call to stop at a block.
bool IsalInflater::atBlockStart(std::uint64_t& bitsHeld) const {
    const inflate_state& s = m_state->s;
    // Only the states that wait for a block header lie between two blocks.
    if (s.block_state != ISAL_BLOCK_NEW_HDR && s.block_state != ISAL_BLOCK_HDR)
        return false;
    // Input not yet consumed, or output still held in the overflow or temporary buffers, means the
    // decode is not cleanly between blocks.
    if (s.avail_in != 0 || s.write_overflow_len != 0 || s.copy_overflow_length != 0 ||
        s.tmp_out_valid != s.tmp_out_processed)
        return false;
    // The bits still in the bit buffer plus the staged input bytes: for example, 13 buffered bits
    // and 2 staged bytes give 29.
    bitsHeld =
        static_cast<std::uint64_t>(s.read_in_length) + 8u * static_cast<unsigned>(s.tmp_in_size);
    return true;
}

void IsalInflater::resumeAt(const unsigned char* window, std::size_t windowLength,
                            unsigned char byte, unsigned usedBits) {
    // The dictionary is set on a freshly initialised state.
    reset();
    inflate_state& s = m_state->s;
    isal_inflate_set_dict(&s, const_cast<std::uint8_t*>(window),
                          static_cast<std::uint32_t>(windowLength));
    // Deflate reads bits from the low end, so dropping usedBits leaves the block's own bits: byte
    // 0xB4 with usedBits 3 gives read_in 0x16 and read_in_length 5.
    s.read_in = std::uint64_t{byte} >> usedBits;
    s.read_in_length = static_cast<std::int32_t>(8 - usedBits);
}

std::uint32_t isalCrc32(std::uint32_t crc, const unsigned char* data, std::size_t length) {
    // The reflected gzip CRC-32, the same checksum zlib's crc32 gives, so crc32For can hand out
    // either one.
    return crc32_gzip_refl(crc, data, length);
}

} // namespace korvane::inflate
