#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets into fuzz/seeds/<target>/.

Small, hand-shaped inputs that reach each path once: every body framing, redirects on the
same and on a new connection, cookies, several responses on one kept connection; catalogues with ticks and tables; archives of every
method the engine reads, with folders, descriptors and Zip64.
"""
import io
import pathlib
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


if __name__ == "__main__":
    shutil.rmtree(ROOT, ignore_errors=True)
    http_seeds()
    catalogue_seeds()
    zip_seeds()
    block_scan_seeds()
