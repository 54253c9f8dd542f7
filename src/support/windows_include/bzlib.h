#pragma once
// Windows builds only: Debian ships no libbz2 for mingw, so a bzip2 entry is one of an
// unsupported method there. Starting a decoder says so (BZ_CONFIG_ERROR); nothing else is
// ever called.
#define BZ_OK 0
#define BZ_STREAM_END 4
#define BZ_MEM_ERROR (-3)
#define BZ_CONFIG_ERROR (-9)

struct bz_stream {
    char* next_in;
    unsigned int avail_in;
    char* next_out;
    unsigned int avail_out;
};

inline int BZ2_bzDecompressInit(bz_stream*, int, int) {
    return BZ_CONFIG_ERROR;
}
inline int BZ2_bzDecompress(bz_stream*) {
    return BZ_CONFIG_ERROR;
}
inline int BZ2_bzDecompressEnd(bz_stream*) {
    return BZ_OK;
}
