// The resource script as compiled into a Windows program: the version record read back through
// the system's own version API, and the pictures the windows load.
#include "winui_test_support.h"

#include "winui/pictures.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvane::winui::test {
namespace {

// Returns the whole version resource of the file at path, or an empty vector when the file has
// none or it cannot be read; callers treat empty as failure.
std::vector<char> versionRecord(const std::string& path) {
    DWORD ignored = 0;
    // A size of zero, which the call reports on failure, leaves the vector empty and skips the
    // read below.
    std::vector<char> record(GetFileVersionInfoSizeA(path.c_str(), &ignored));
    if (record.empty() ||
        !GetFileVersionInfoA(path.c_str(), 0, static_cast<DWORD>(record.size()), record.data()))
        record.clear();
    return record;
}

// nullptr names the running executable, so this is the test program's own path.
std::string thisProgram() {
    char path[MAX_PATH + 1];
    GetModuleFileNameA(nullptr, path, sizeof path);
    return path;
}

// A program of this build, by its path on the build machine: wine's drive Z: is its root.
std::string builtProgram(const char* buildPath) {
    // For example "/build/korvane.exe" becomes "Z:\build\korvane.exe".
    std::string path = std::string("Z:") + buildPath;
    for (char& c : path)
        if (c == '/')
            c = '\\';
    return path;
}

// Reads one string from the record's StringFileInfo block, or "(none)" when the key is absent, so
// a failed expectation shows a readable value instead of stopping the test.
std::string versionText(std::vector<char>& record, const char* name) {
    char* value = nullptr;
    UINT length = 0;
    // The block key's language and code page match the Translation pair the test checks below
    // (0x0415, and 0x04E2, which is 1250).
    const std::string key = std::string("\\StringFileInfo\\041504E2\\") + name;
    if (!VerQueryValueA(record.data(), key.c_str(), reinterpret_cast<void**>(&value), &length))
        return "(none)";
    // For strings the reported length counts the terminating null, so one is dropped; a length of
    // zero yields an empty string.
    return std::string(value, length > 0 ? length - 1 : 0);
}

TEST(ResourcesTest, VersionRecordAsTheSystemReadsIt) {
    struct Program {
        std::string path;
        const char* fileName;
    };
    const Program programs[] = {{builtProgram(KORVANE_EXE), "korvane.exe"},
                                {builtProgram(KORVANE_CLI_EXE), "korvane-cli.exe"},
                                {thisProgram(), "korvane.exe"}};
    for (const auto& [program, fileName] : programs) {
        SCOPED_TRACE(program);
        std::vector<char> record = versionRecord(program);
        ASSERT_FALSE(record.empty());
        VS_FIXEDFILEINFO* fixed = nullptr;
        UINT length = 0;
        ASSERT_TRUE(VerQueryValueA(record.data(), "\\", reinterpret_cast<void**>(&fixed), &length));
        // The fixed part must start with the signature the format defines, otherwise the fields
        // below are not a VS_FIXEDFILEINFO.
        EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
        // 1.0.0.0 in the numeric fields; the text field says "0.0.1.0".
        EXPECT_EQ(fixed->dwFileVersionMS, 0x00010000u);
        EXPECT_EQ(fixed->dwFileVersionLS, 0u);
        EXPECT_EQ(fixed->dwProductVersionMS, 0x00010000u);
        EXPECT_EQ(fixed->dwProductVersionLS, 0u);
        EXPECT_EQ(versionText(record, "FileVersion"), "0.0.1.0");
        EXPECT_EQ(versionText(record, "ProductVersion"), "1.0.0.0");
        EXPECT_EQ(versionText(record, "OriginalFilename"), fileName);

        WORD* translation = nullptr;
        ASSERT_TRUE(VerQueryValueA(record.data(), "\\VarFileInfo\\Translation",
                                   reinterpret_cast<void**>(&translation), &length));
        // One translation is two WORDs, language then code page, so four bytes means exactly one.
        ASSERT_EQ(length, 4u);
        EXPECT_EQ(translation[0], 0x0415) << "Polish";
        EXPECT_EQ(translation[1], 1250) << "Windows-1250";
    }
}

TEST(ResourcesTest, PicturesAre24BitAtTheirSizes) {
    struct Picture {
        const wchar_t* name;
        LONG width;
        LONG height;
    };
    // Glyphs are numbered 1 to 4; the checks after the loop expect null for numbers outside that
    // range.
    const Picture pictures[] = {
        {speedButtonGlyphName(1), 32, 32},
        {speedButtonGlyphName(2), 32, 32},
        {speedButtonGlyphName(3), 32, 32},
        {speedButtonGlyphName(4), 32, 32},
        {kAboutLogo, 175, 37},
    };
    for (const Picture& picture : pictures) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(picture.name)));
        const GdiObject<HBITMAP> bitmap = loadPicture(instance(), picture.name);
        ASSERT_TRUE(bitmap);
        BITMAP info{};
        // GetObjectW fills the BITMAP description of the handle, from which the width, height and
        // bits per pixel are read.
        GetObjectW(bitmap.get(), sizeof info, &info);
        EXPECT_EQ(info.bmWidth, picture.width);
        EXPECT_EQ(info.bmHeight, picture.height);
        EXPECT_EQ(info.bmBitsPixel, 24);
    }
    EXPECT_EQ(speedButtonGlyphName(0), nullptr);
    EXPECT_EQ(speedButtonGlyphName(5), nullptr);
}

// MAINICON in both programs: 16, 32, 48 and 256 pixels in 24-bit colour, each size loaded as
// itself, with its mask.
TEST(ResourcesTest, IconCarriesFourSizes) {
    constexpr int kSizes[] = {16, 32, 48, 256};
    // Loading as a data file and image resource maps the CLI program's resources without running
    // any of its code, so its icon group can be read beside the test program's own.
    HMODULE cli = LoadLibraryExA(builtProgram(KORVANE_CLI_EXE).c_str(), nullptr,
                                 LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(cli, nullptr);
    for (HMODULE module : {static_cast<HMODULE>(instance()), cli}) {
        HRSRC directory = FindResourceW(module, kMainIcon, RT_GROUP_ICON);
        ASSERT_NE(directory, nullptr);
        // The group resource is a 6-byte header whose bytes 4 and 5 hold the little-endian picture
        // count, followed by one 14-byte entry per picture.
        const auto* group = static_cast<const BYTE*>(LockResource(LoadResource(module, directory)));
        ASSERT_EQ(group[4] | group[5] << 8, 4) << "four pictures";
        for (int i = 0; i < 4; ++i) {
            const BYTE* entry = group + 6 + 14 * i;
            // An entry's first byte is the width, with 0 standing for 256; bytes 6 and 7 hold the
            // bit count. Comparing against kSizes[i] also requires the entries in ascending size
            // order.
            const int size = entry[0] == 0 ? 256 : entry[0];
            SCOPED_TRACE(size);
            EXPECT_EQ(size, kSizes[i]);
            EXPECT_EQ(entry[6] | entry[7] << 8, 24) << "bits per pixel";
        }
    }
    FreeLibrary(cli);
    for (const int size : kSizes) {
        SCOPED_TRACE(size);
        // With flags 0, LoadImageW picks the group's picture closest to the requested size, so an
        // exact colour bitmap size shows that each size exists as itself.
        HICON icon =
            static_cast<HICON>(LoadImageW(instance(), kMainIcon, IMAGE_ICON, size, size, 0));
        ASSERT_NE(icon, nullptr);
        ICONINFO parts{};
        // GetIconInfo hands back new colour and mask bitmaps that the caller must delete, as done
        // at the end of each iteration.
        ASSERT_TRUE(GetIconInfo(icon, &parts));
        BITMAP colour{};
        GetObjectW(parts.hbmColor, sizeof colour, &colour);
        EXPECT_EQ(colour.bmWidth, size);
        EXPECT_EQ(colour.bmHeight, size);
        EXPECT_NE(parts.hbmMask, nullptr);
        DeleteObject(parts.hbmColor);
        DeleteObject(parts.hbmMask);
        DestroyIcon(icon);
    }
}

} // namespace
} // namespace korvane::winui::test
