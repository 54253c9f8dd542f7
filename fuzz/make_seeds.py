#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets into fuzz/seeds/<target>/.

Small, hand-shaped inputs that reach each path once: every body framing, redirects on the
same and on a new connection, cookies, interim answers, odd redirect targets and schemes,
several responses on one kept connection; catalogues with ticks and tables; archives of every
method the engine reads, with folders, descriptors and Zip64; bzip2 streams of every shape the
decoder takes apart.
"""
import base64
import bz2
import io
import pathlib
import random
import shutil
import struct
import zipfile
import zlib

ROOT = pathlib.Path(__file__).resolve().parent / "seeds"


def write(target, name, data):
    folder = ROOT / target
    folder.mkdir(parents=True, exist_ok=True)
    (folder / name).write_bytes(data if isinstance(data, bytes) else data.encode("latin-1"))


def http_seeds():
    ok = "HTTP/1.1 200 OK\r\n"
    seeds = {
        "length": ok + "Content-Length: 5\r\n\r\nhello",
        "length-short": ok + "Content-Length: 100\r\n\r\nhalf",
        "chunked": ok + "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n3;x=y\r\nabc\r\n0\r\n\r\n",
        "until-close": ok + "\r\n" + "x" * 33000,
        "no-content": "HTTP/1.1 204 No Content\r\nContent-Length: 3\r\n\r\n",
        "continue": "HTTP/1.1 100 Continue\r\n\r\n" + ok + "Content-Length: 2\r\n\r\nok",
        "not-found": "HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\nnot here.",
        "not-modified": "HTTP/1.1 304 Not Modified\r\n\r\n",
        "head-cut": ok + "Content-Length: 5\r\n",
        "redirect-same-connection": "HTTP/1.1 301 Moved\r\nLocation: files/a.zip\r\n"
        "Content-Length: 3\r\n\r\nabc" + ok + "Content-Length: 2\r\n\r\nok",
        "redirect-new-connection": "HTTP/1.1 302 Found\r\nLocation: http://other:81/../x?q#f\r\n"
        "Connection: close\r\nContent-Length: 0\r\n\r\n",
        "redirect-loop": "HTTP/1.1 307 Again\r\nLocation: /again\r\nContent-Length: 0\r\n\r\n",
        "ok-with-location": ok + "Location: /elsewhere\r\nContent-Length: 1\r\n\r\nz",
        "cookies": ok + "Set-Cookie: a=1; path=/\r\nSet-Cookie: b=2; domain=.127.0.0.1; path=/dir; "
        "Max-Age=99999999999\r\nSet-cookie2: c=3; expires=Wed, 09 Jun 2021 10:18:14 GMT; path=/\r\n"
        "Set-Cookie: s=4; secure; path=/\r\nContent-Length: 0\r\n\r\n",
        "cookie-then-redirect": "HTTP/1.1 302 Found\r\nSet-Cookie: id=7; path=/\r\n"
        "Location: /next\r\nContent-Length: 0\r\n\r\n" + ok + "Content-Length: 1\r\n\r\n!",
        "close-asked": ok + "Connection: close\r\nContent-Length: 4\r\n\r\nbye.",
        "no-status-code": "HTTP/1.1 OK\r\n\r\n",
        "bare-lf": "HTTP/1.1 200 OK\nContent-Length: 2\n\nhi",
        "https-redirect": "HTTP/1.1 301 Moved\r\nLocation: https://host/\r\n\r\n",
        "ftp-redirect": "HTTP/1.1 302 Found\r\nLocation: ftp://host:21/a.zip\r\n\r\n",
        "file-redirect-no-host": "HTTP/1.1 302 Found\r\nLocation: file://:80/\r\n\r\n",
        "redirect-no-host": "HTTP/1.1 302 Found\r\nLocation: http://@:80/x\r\n"
        "Content-Length: 0\r\n\r\n",
        "redirect-raw-target": "HTTP/1.1 302 Found\r\nLocation: /a b/\xc5\xbc\"{%zz}?q=%4\r\n"
        "Content-Length: 0\r\n\r\n" + ok + "Content-Length: 2\r\n\r\nok",
        "early-hints": "HTTP/1.1 103 Early Hints\r\nLink: </s.css>; rel=preload\r\n"
        "Set-Cookie: e=1; path=/\r\n\r\nHTTP/1.1 102 Processing\r\n\r\n" + ok +
        "Content-Length: 2\r\n\r\nok",
        "switching-protocols": "HTTP/1.1 101 Switching Protocols\r\nUpgrade: x\r\n\r\nbytes",
        "many-tiny-fields": ok + "a:b\r\n" * 600 + ":\r\nX:\x01\x9b\r\nContent-Length: 2\r\n\r\nok",
    }
    for name, text in seeds.items():
        write("http_client_fuzzer", name, text)
        write("http_response_fuzzer", name, text)
    # One connection kept across retrievals: each response ends where the next begins.
    kept = {
        "kept-length-chunked-until-close": ok + "Content-Length: 5\r\n\r\nhello" + ok +
        "Transfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n" + ok + "\r\nrest",
        "kept-error-redirect-success": "HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\n\r\ngone"
        "HTTP/1.1 301 Moved\r\nLocation: /b\r\nSet-Cookie: k=v; path=/\r\nContent-Length: 2\r\n\r\n"
        "mvHTTP/1.1 204 No Content\r\n\r\n" + ok + "Content-Length: 2\r\n\r\nok",
        "kept-continue-then-close": "HTTP/1.1 100 Continue\r\n\r\n" + ok +
        "Content-Length: 1\r\n\r\n1" + ok + "Connection: close\r\nContent-Length: 1\r\n\r\n2",
    }
    for name, text in kept.items():
        write("http_response_fuzzer", name, text)


def catalogue_seeds():
    seeds = {
        "three-rows": "[items]\r\nQuake=1\r\nDoom=0\r\nScumm=1\r\n[FileServer]\r\n"
        "FileServer0=http://h/q.zip\r\nFileServer2=http://h/s.zip\r\nFileServer1=\r\n"
        "[FileLocal]\r\nFileLocal0=q.zip\r\nFileLocal1=d.zip\r\n",
        "ticks": "[ITEMS]\n a = -1 \nb=0x10\nc=$FFFFFFFF\nd=X1f\ne=1.0\nf=yes\ng=2147483648\n"
        "h=-2147483648\ni=\nj=+0\n",
        "odd-syntax": "\xEF\xBB\xBFtext before\n; comment\n[items\n[items]\nnoequals\n=empty\n"
        "q=\"1\"\nq=0\n[other]\nx=1\n[items]\nlater=1\n",
        "nul": "[items]\na\x00b=1\nc=1\x00junk\n[FileServer]\nFileServer0=http://h/\x00x\n",
        "long-value": "[items]\nA=1\n[FileServer]\nFileServer0=" + "v" * 3000 + "\n",
    }
    for name, text in seeds.items():
        write("catalogue_fuzzer", name, text)


def zip_bytes(entries, **kwargs):
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", **kwargs) as archive:
        for name, data, method in entries:
            archive.writestr(zipfile.ZipInfo(name) if method is None else name, data,
                             compress_type=method or zipfile.ZIP_STORED)
    return buffer.getvalue()


def streamed_entry():
    # One deflated entry with a data descriptor, as a streaming writer makes it.
    data = b"streamed " * 20
    packed = zlib.compressobj(9, zlib.DEFLATED, -15)
    body = packed.compress(data) + packed.flush()
    crc = zlib.crc32(data)
    name = b"s.txt"
    local = struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 8, 8, 0, 0, 0, 0, 0, len(name), 0)
    descriptor = struct.pack("<IIII", 0x08074B50, crc, len(body), len(data))
    central = struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 20, 20, 8, 8, 0, 0, crc, len(body),
                          len(data), len(name), 0, 0, 0, 0, 0, 0)
    records = local + name + body + descriptor
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 1, 1, len(central) + len(name),
                      len(records), 0)
    return records + central + name + end


def zip64_entry(data):
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", zipfile.ZIP_DEFLATED) as archive:
        with archive.open("z.txt", "w", force_zip64=True) as entry:
            entry.write(data)
    return buffer.getvalue()


def zip_seeds():
    text = b"The quick brown fox jumps over the lazy dog.\n" * 8
    seeds = {
        "stored": zip_bytes([("a.txt", b"hello", zipfile.ZIP_STORED)]),
        "deflated-folders": zip_bytes([("dir/", b"", None), ("dir/sub/b.txt", text,
                                       zipfile.ZIP_DEFLATED)]),
        "bzip2": zip_bytes([("c.txt", text, zipfile.ZIP_BZIP2)]),
        "zip64": zip64_entry(text),
        "two-entries": zip_bytes([("one", b"1", zipfile.ZIP_STORED),
                                  ("two", text, zipfile.ZIP_DEFLATED)]),
        "streamed": streamed_entry(),
        "end-record-only": struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 0, 0, 0, 0, 0),
    }
    for name, data in seeds.items():
        write("zip_fuzzer", name + ".zip", data)


def local_header(name, method, crc, csize, usize, flags=0, extra=b""):
    return struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, flags, method, 0x6000, 0x5A21, crc, csize,
                       usize, len(name), len(extra)) + name + extra


def central_header(name, method, crc, csize, usize, offset):
    return struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 0x031E, 20, 0, method, 0x6000, 0x5A21,
                       crc, csize, usize, len(name), 0, 0, 0, 0, 0o100644 << 16, offset) + name


class Expanded:
    """An archive written as the ZIP target's template: pieces, some of them repeated."""

    def __init__(self, workers):
        self.workers = workers
        self.pieces = []  # (bytes, times)
        self.central = []

    def size(self):
        return sum(len(piece) * times for piece, times in self.pieces)

    def add(self, piece, times=1):
        self.pieces.append((piece, times))

    def entry(self, name, method, parts, crc, usize):
        """parts: (compressed bytes, times) in order."""
        offset = self.size()
        csize = sum(len(p) * t for p, t in parts)
        self.add(local_header(name, method, crc, csize, usize))
        for piece, times in parts:
            self.add(piece, times)
        self.central.append(central_header(name, method, crc, csize, usize, offset))

    def template(self):
        directory = b"".join(self.central)
        end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(self.central), len(self.central),
                          len(directory), self.size(), 0)
        self.add(directory + end)
        repeats = []
        body = b""
        for piece, times in self.pieces:
            if times != 1:
                repeats.append(struct.pack("<I", len(body))[:3] + struct.pack("<H", len(piece)) +
                               struct.pack("<I", times)[:3])
            body += piece
        assert len(repeats) <= 4 and len(body) < 65536
        return bytes([0xE5, self.workers - 1, len(repeats)]) + b"".join(repeats) + body


def text_lines(size, seed):
    """Lines of base64 letters: they compress to about three quarters."""
    rng = random.Random(seed)
    out = bytearray()
    while len(out) < size:
        out += base64.b64encode(rng.randbytes(57)) + b"\n"
    return bytes(out[:size])


def flushed_unit(data):
    """Data compressed on its own, ending on a byte boundary without the stream's end."""
    compressor = zlib.compressobj(6, zlib.DEFLATED, -15)
    return compressor.compress(data) + compressor.flush(zlib.Z_FULL_FLUSH)


def crc_of_repeats(data, times):
    crc = 0
    for _ in range(times):
        crc = zlib.crc32(data, crc)
    return crc


def large_entry(text, times, damaged=False):
    """A deflated entry of one unit repeated (the last one damaged if asked), then the end."""
    unit = flushed_unit(text)
    final = b"\x03\x00"  # an empty final block of fixed codes
    crc = crc_of_repeats(text, times)
    if not damaged:
        return [(unit, times), (final, 1)], crc, len(text) * times
    last = bytearray(unit)
    last[len(last) // 2] ^= 0x55
    return [(unit, times - 1), (bytes(last) + final, 1)], crc, len(text) * times


def decoy_blocks(count):
    """Dynamic blocks that each decode, one after the other, then an invalid block."""
    bits = []

    def field(value, length):
        bits.extend((value >> i) & 1 for i in range(length))

    order = [16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1]
    for _ in range(count):
        field(0, 1), field(2, 2), field(1, 5), field(0, 5), field(14, 4)
        for symbol in order:
            field(1 if symbol in (1, 18) else 0, 3)
        field(1, 1), field(127, 7), field(1, 1), field(107, 7)
        bits.extend([0, 0, 0, 1, 0, 0])
    field(1, 1), field(3, 2)
    bits += [0] * (-len(bits) % 8)
    return bytes(sum(bits[i + k] << k for k in range(8)) for i in range(0, len(bits), 8))


def stored_block(data, final=False):
    return bytes([1 if final else 0]) + struct.pack("<HH", len(data), len(data) ^ 0xFFFF) + data


def expanded_zip_seeds():
    seeds = {}
    # Over 8 MiB compressed: decoded in two parts while a core is free.
    text = text_lines(30000, 1)
    parts, crc, usize = large_entry(text, 390)
    archive = Expanded(workers=1)
    archive.entry(b"big.txt", 8, parts, crc, usize)
    seeds["two-parts"] = archive.template()
    # The same, damaged in its last part.
    parts, crc, usize = large_entry(text, 390, damaged=True)
    archive = Expanded(workers=2)
    archive.entry(b"big.txt", 8, parts, crc, usize)
    seeds["two-parts-damaged"] = archive.template()
    # Under 8 MiB compressed, over 8 MiB decoded: written behind.
    text = b"".join(b"row %d: the same words again and again\n" % (i % 50) for i in range(1500))
    parts, crc, usize = large_entry(text, 160)
    archive = Expanded(workers=1)
    archive.entry(b"wide.txt", 8, parts, crc, usize)
    seeds["write-behind"] = archive.template()
    # Two large entries among small ones, for three workers.
    archive = Expanded(workers=3)
    small = b"small entry\n" * 10
    text = text_lines(25000, 2)
    parts, crc, usize = large_entry(text, 460)
    archive.entry(b"a/one.txt", 0, [(small, 1)], zlib.crc32(small), len(small))
    archive.entry(b"a/big1.txt", 8, parts, crc, usize)
    archive.entry(b"a/two.txt", 0, [(small, 1)], zlib.crc32(small), len(small))
    archive.entry(b"b/big2.txt", 8, parts, crc, usize)
    archive.entry(b"b/three.txt", 0, [(small, 1)], zlib.crc32(small), len(small))
    seeds["large-among-small"] = archive.template()
    # Stored blocks whose middle holds decoys for the search.
    filler = random.Random(3).randbytes(4096)
    decoys = decoy_blocks(2000)
    times = 1100
    # The decoded bytes: filler repeated, the decoys, filler repeated.
    crc = crc_of_repeats(filler, times)
    crc = zlib.crc32(decoys, crc)
    for _ in range(times):
        crc = zlib.crc32(filler, crc)
    archive = Expanded(workers=1)
    unit = stored_block(filler)
    archive.entry(b"decoys.bin", 8, [(unit, times), (stored_block(decoys), 1), (unit, times),
                                     (stored_block(b"", final=True), 1)],
                  crc, 2 * times * len(filler) + len(decoys))
    seeds["search-decoys"] = archive.template()
    for name, data in seeds.items():
        write("zip_fuzzer", name + ".zip", data)


def shared_kernel_seeds():
    """Entries that all lead to one shared kernel, past what the central directory shows."""
    data = bytes(1 << 20)
    kernel = raw_deflate(data, 9)
    crc = zlib.crc32(data)
    count = 8
    body = b""
    central = []
    for i in range(count):
        offset = len(body)
        # The extra field runs over the headers after this one, up to the kernel.
        header = struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 0, 8, 0x6000, 0x5A21, crc,
                             len(kernel), len(data), 1, 31 * (count - 1 - i)) + b"a"
        body += header
        central.append(central_header(b"k%d" % i, 8, crc, 0, 0, offset))
    directory = b"".join(central)
    archive = body + kernel + directory + struct.pack(
        "<IHHHHIIH", 0x06054B50, 0, 0, count, count, len(directory), len(body) + len(kernel), 0)
    write("zip_fuzzer", "shared-kernel.zip", archive)


def raw_deflate(data, level=6, strategy=zlib.Z_DEFAULT_STRATEGY):
    compressor = zlib.compressobj(level, zlib.DEFLATED, -15, 8, strategy)
    return compressor.compress(data) + compressor.flush()


def flushed(data):
    # A full flush between halves: an empty stored block on a byte boundary.
    compressor = zlib.compressobj(6, zlib.DEFLATED, -15)
    half = len(data) // 2
    return (compressor.compress(data[:half]) + compressor.flush(zlib.Z_FULL_FLUSH) +
            compressor.compress(data[half:]) + compressor.flush())


def block_scan_seeds():
    # Several blocks each, and matches across them; small enough to mutate quickly.
    letters = bytes(range(65, 91)) * 3
    lines = b"".join(letters[(i * 7) % 50:(i * 7) % 50 + 20] + b"%d\n" % (i * 7919 % 10007)
                     for i in range(3000))
    seeds = {
        "dynamic": raw_deflate(lines, 9),
        "small-blocks": raw_deflate(lines, 1, zlib.Z_HUFFMAN_ONLY),
        "fixed": raw_deflate(lines[:5000], 6, zlib.Z_FIXED),
        "flushed": flushed(lines[:6000]),
    }
    for name, data in seeds.items():
        write("block_scan_fuzzer", name + ".deflate", data)


def state_file_seeds():
    record = ("\narchive=gpfce.zip\naddress=http://h/gpfce.zip\netag=\"6b2-49\"\n"
              "last-modified=Thu, 17 Dec 2026 23:11:27 GMT\nlength=300546\n"
              "archive-size=300546\narchive-time=-4640114903821045893\n")
    seeds = {
        "two-records": "korvane-state 1\n" + record + record.replace("gpfce", "gngeo")
        + "partial-etag=\"7a\"\npartial-last-modified=\npartial-length=99\n",
        "escapes": "korvane-state 1\n\narchive=a%0Ab%25.zip\netag=%22x%22%0D%0Aarchive=f\n"
        "length=%zz\nlast-modified=%\n",
        "damaged": "korvane-state 1\narchive=\nlength=12x\n\narchive=x\nunknown=1\netag\n",
        "foreign": "[Settings]\narchive=a.zip\n",
    }
    for name, text in seeds.items():
        write("state_file_fuzzer", name, text)


def bzip2_blocks(stream):
    """The blocks of a one-stream bzip2 file as bit strings, and their CRCs."""
    bits = "".join(f"{b:08b}" for b in stream)
    end = bits.rindex(f"{0x177245385090:048b}")
    magic = f"{0x314159265359:048b}"
    starts = [i for i in range(32, end) if bits.startswith(magic, i)] + [end]
    return [(bits[a:b], int(bits[a + 48:a + 80], 2)) for a, b in zip(starts, starts[1:])]


def bzip2_joined(blocks, level=b"1"):
    """One stream of these blocks, with their combined CRC."""
    combined = 0
    for _, crc in blocks:
        combined = ((combined << 1 | combined >> 31) & 0xFFFFFFFF) ^ crc
    bits = "".join(f"{b:08b}" for b in b"BZh" + level) + "".join(b for b, _ in blocks)
    bits += f"{0x177245385090:048b}{combined:032b}"
    bits += "0" * (-len(bits) % 8)
    return bytes(int(bits[i:i + 8], 2) for i in range(0, len(bits), 8))


def bzip2_seeds():
    # Small, and several blocks where it matters: small streams' blocks joined, so that the
    # decode ahead has blocks to take without the cost of blocks of 100 kB.
    texts = [b"".join(b"package %d of the GP2X list\n" % (i * k % 31) for i in range(80))
             for k in (3, 5, 7, 11)]
    small_blocks = [bzip2_blocks(bz2.compress(t, 1))[0] for t in texts]
    lines = b"".join(b"package %d of the GP2X list\n" % (i * 7 % 31) for i in range(9000))
    every_byte = b"".join(bytes([c]) * (1 + c % 7) for c in range(256))
    seeds = {
        "empty": bz2.compress(b"", 9),
        "one-byte": bz2.compress(b"x", 9),
        "runs": bz2.compress(b"".join(bytes([97 + i % 3]) * (i % 300) + b"|"
                                      for i in range(400)), 1),
        "every-byte": bz2.compress(every_byte, 9),
        "noise": bz2.compress(random.Random(4).randbytes(6000), 1),
        "three-blocks": bz2.compress(lines[:250000], 1),
        "small-blocks": bzip2_joined(small_blocks),
        # Zeros expand each block far past its size.
        "zeros": bz2.compress(bytes(6 << 20), 1),
    }
    for name, data in seeds.items():
        write("bzip2_fuzzer", name + ".bz2", data)


if __name__ == "__main__":
    shutil.rmtree(ROOT, ignore_errors=True)
    http_seeds()
    catalogue_seeds()
    zip_seeds()
    expanded_zip_seeds()
    shared_kernel_seeds()
    block_scan_seeds()
    state_file_seeds()
    bzip2_seeds()
