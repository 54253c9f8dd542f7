#!/usr/bin/env python3
"""Writes hostile archives into FOLDER, for bench/hostile/run.sh.

Overlap bombs, whose entries all decode one shared compressed kernel:
  overlap-extra-deflate.zip  20 local headers 31 bytes apart, each extra field running on to a
                             shared deflate kernel of 16 MiB; the central sizes are 0
  overlap-extra-bzip2.zip    the same with honest central sizes and a bzip2 kernel of 48 MiB
  overlap-stored-skip.zip    20 local headers 36 bytes apart, each entry's data a stored block
                             over the headers after it and then the shared deflate kernel; the
                             local compressed size says so, the central sizes are 0
A deflated entry that makes the two-part search work hard:
  scan-one.zip               one entry of 9 MiB, stored blocks whose middle 256 KiB hold
                             thousands of dynamic block headers that decode, each leading to
                             the next, until an invalid block ends them all
  scan-ten-shared.zip        that entry's data shared by 10 entries (the overlap trick)
  scan-ten-copies.zip        10 entries, each with its own copy of it (an honest archive)
Sizes and names:
  bzip2-honest.zip           one honest bzip2 entry of 200 MiB of zeros, a few hundred bytes
  deep-names.zip             16 folder entries named "a/" 32,497 times (65 KB each)
  deep-names-fitting.zip     16 files 1,990 folders deep, just within the system's path limit
"""
import os
import random
import struct
import sys
import zlib

OUT = sys.argv[1] if len(sys.argv) > 1 else "."


def local_header(method, crc, csize, usize, name, extra_length, flags=0):
    return struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, flags, method, 0x6000, 0x5A21, crc,
                       csize, usize, len(name), extra_length) + name


def central_header(method, crc, csize, usize, name, offset):
    return struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 0x031E, 20, 0, method, 0x6000, 0x5A21,
                       crc, csize, usize, len(name), 0, 0, 0, 0, 0o100644 << 16, offset) + name


def finish(body, central_records):
    directory = b"".join(central_records)
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(central_records),
                      len(central_records), len(directory), len(body), 0)
    return body + directory + end


def write(name, data):
    with open(os.path.join(OUT, name), "wb") as f:
        f.write(data)


def raw_deflate(data, level=9):
    c = zlib.compressobj(level, zlib.DEFLATED, -15)
    return c.compress(data) + c.flush()


def zeros_crc(size):
    crc = 0
    block = bytes(1 << 20)
    for _ in range(size >> 20):
        crc = zlib.crc32(block, crc)
    return zlib.crc32(bytes(size & ((1 << 20) - 1)), crc)


def extra_skip(name, count, method, kernel, size, crc, honest_central):
    """Each local header's extra field runs on to the kernel after the last header."""
    spacing = 30 + len(kernel) if honest_central else 31
    assert spacing >= 31 and spacing * count < 65535
    body = bytearray()
    central = []
    for i in range(count):
        offset = spacing * i
        header = local_header(method, crc, len(kernel), size, b"a", spacing * count - offset - 31)
        body += header + bytes(spacing - len(header))
        central_size = (len(kernel), size) if honest_central else (0, 0)
        central.append(central_header(method, crc, *central_size, b"f%02d.bin" % i, offset))
    write(name, finish(bytes(body) + kernel, central))


def stored_skip(name, count, kernel, size, kernel_crc):
    """Each entry's data starts with a stored block over the headers after it."""
    spacing = 36
    later = b""  # the bytes from the next header to the kernel
    records = []
    for i in reversed(range(count)):
        content = later
        block = b"\x00" + struct.pack("<HH", len(content), len(content) ^ 0xFFFF)
        crc = zlib.crc32(content)
        crc = zlib.crc32(b"", crc) if size == 0 else combine(crc, kernel_crc, size)
        header = local_header(8, crc, len(block) + len(content) + len(kernel),
                              len(content) + size, b"a", 0)
        assert len(header) + len(block) == spacing
        later = header + block + content
        records.append((i, crc))
    body = later + kernel
    central = [central_header(8, crc, 0, 0, b"f%02d.bin" % i, spacing * i)
               for i, crc in sorted(records)]
    write(name, finish(body, central))


def combine(crc1, crc2, len2):
    # zlib's crc32_combine, which Python does not expose: shifts crc1 past len2 zero bytes by
    # matrix squaring over GF(2).
    def gf2_times(mat, vec):
        s = 0
        i = 0
        while vec:
            if vec & 1:
                s ^= mat[i]
            vec >>= 1
            i += 1
        return s

    def square(mat):
        return [gf2_times(mat, mat[n]) for n in range(32)]

    odd = [0xEDB88320] + [1 << n for n in range(31)]
    even = square(odd)
    odd = square(even)
    while True:
        even = square(odd)
        if len2 & 1:
            crc1 = gf2_times(even, crc1)
        len2 >>= 1
        if not len2:
            break
        odd = square(even)
        if len2 & 1:
            crc1 = gf2_times(odd, crc1)
        len2 >>= 1
        if not len2:
            break
    return crc1 ^ crc2


class BitWriter:
    def __init__(self):
        self.bits = []

    def put(self, value, count):  # least significant bit first, as deflate packs fields
        for i in range(count):
            self.bits.append((value >> i) & 1)

    def code(self, code, length):  # Huffman codes go most significant bit first
        for i in reversed(range(length)):
            self.bits.append((code >> i) & 1)

    def tobytes(self):
        bits = self.bits + [0] * (-len(self.bits) % 8)
        return bytes(sum(bits[i + k] << k for k in range(8)) for i in range(0, len(bits), 8))


def decoy_blocks(count, matches):
    """Dynamic blocks that each decode (a few length-3 copies at distance 1), one after the
    other, then an invalid block: every one is a start the search has to follow to the end."""
    w = BitWriter()
    for _ in range(count):
        w.put(0, 1)  # not final
        w.put(2, 2)  # dynamic codes
        w.put(1, 5)  # 258 literal/length codes: 0..257
        w.put(0, 5)  # 1 distance code
        w.put(14, 4)  # 18 code length code lengths, in the order 16 17 18 0 8 7 ... 14 1
        order = [16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1]
        for symbol in order:
            w.put(1 if symbol in (1, 18) else 0, 3)
        # The code length code: 1 is "0", 18 is "1".
        w.code(1, 1)
        w.put(138 - 11, 7)  # 138 zero lengths
        w.code(1, 1)
        w.put(118 - 11, 7)  # 118 more: literals 0..255 unused
        w.code(0, 1)  # end of block: length 1, code "0"
        w.code(0, 1)  # 257 (length 3): length 1, code "1"
        w.code(0, 1)  # the one distance code (1): length 1, code "0"
        for _ in range(matches):
            w.code(1, 1)  # length 3
            w.code(0, 1)  # distance 1
        w.code(0, 1)  # end of block
    w.put(1, 1)
    w.put(3, 2)  # block type 3: invalid
    return w.tobytes()


def scan_entry(compressed_size=9 << 20, search=256 << 10):
    """A valid deflate stream of stored blocks whose middle holds the decoy blocks as data."""
    rng = random.Random(17)
    block_total = 5 + 65535
    count = compressed_size // block_total
    middle = count * block_total // 2
    decoys = decoy_blocks(4000, 1)
    assert len(decoys) < 65535
    stream = bytearray()
    data = bytearray()
    for k in range(count):
        start = k * block_total
        if middle - block_total < start < middle + search:
            content = decoys + rng.randbytes(65535 - len(decoys))
        else:
            content = rng.randbytes(65535)
        final = 1 if k == count - 1 else 0
        stream += bytes([final]) + struct.pack("<HH", 65535, 0)
        stream += content
        data += content
    return bytes(stream), bytes(data)


def scan_archives():
    stream, data = scan_entry()
    crc = zlib.crc32(data)
    # One entry.
    header = local_header(8, crc, len(stream), len(data), b"big.bin", 0)
    write("scan-one.zip",
          finish(header + stream, [central_header(8, crc, len(stream), len(data), b"big.bin", 0)]))
    # Ten copies.
    body = bytearray()
    central = []
    for i in range(10):
        name = b"big%d.bin" % i
        central.append(central_header(8, crc, len(stream), len(data), name, len(body)))
        body += local_header(8, crc, len(stream), len(data), name, 0) + stream
    write("scan-ten-copies.zip", finish(bytes(body), central))
    # Ten sharing one copy.
    extra_skip("scan-ten-shared.zip", 10, 8, stream, len(data), crc, honest_central=False)


def main():
    os.makedirs(OUT, exist_ok=True)
    deflate_size = 16 << 20
    kernel = raw_deflate(bytes(deflate_size))
    kernel_crc = zeros_crc(deflate_size)
    extra_skip("overlap-extra-deflate.zip", 20, 8, kernel, deflate_size, kernel_crc, False)
    bzip2_size = 48 << 20
    import bz2
    extra_skip("overlap-extra-bzip2.zip", 20, 12, bz2.compress(bytes(bzip2_size), 9),
               bzip2_size, zeros_crc(bzip2_size), True)
    stored_skip("overlap-stored-skip.zip", 20, kernel, deflate_size, kernel_crc)
    scan_archives()
    names_and_sizes()


def stored_entries(names_and_data):
    body = bytearray()
    central = []
    for name, data in names_and_data:
        crc = zlib.crc32(data)
        central.append(central_header(0, crc, len(data), len(data), name, len(body)))
        body += local_header(0, crc, len(data), len(data), name, 0) + data
    return finish(bytes(body), central)


def names_and_sizes():
    import bz2
    size = 200 << 20
    data = bz2.compress(bytes(size), 9)
    crc = zeros_crc(size)
    name = b"zeros.bin"
    write("bzip2-honest.zip",
          finish(local_header(12, crc, len(data), size, name, 0) + data,
                 [central_header(12, crc, len(data), size, name, 0)]))
    write("deep-names.zip", stored_entries([(b"a/" * 32497, b"")] * 16))
    write("deep-names-fitting.zip",
          stored_entries([(b"a/" * 1990 + b"f%d" % i, b"x") for i in range(16)]))


if __name__ == "__main__":
    main()
