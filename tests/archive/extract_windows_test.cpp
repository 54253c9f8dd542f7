// Extraction on Windows: names through the wide API, names Windows cannot hold refused,
// reparse points never written through, folders reached by their handles, \\?\ folders, the
// archive's sharing.
#include "archive/archive_error.h"
#include "archive/archive_file.h"
#include "archive_fixture.h"
#include "batch/download_batch.h"
#include "folder_link.h"
#include "support/file_stream.h"
#include "support/os_message.h"
#include "support/windows_text.h"
#include "tree.h"
#include "zip_builder.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <thread>
#include <windows.h>

namespace korvane::test {
namespace {

namespace fs = std::filesystem;

class WindowsExtract : public ArchiveTest {
protected:
    void extract(ZipBuilder& builder, const std::string& base) {
        zip.setZipFilename(write("a.zip", builder.build()));
        batch::extractAll(zip, base);
    }
    static ZipEntry named(std::string name, std::uint16_t madeBy = kMadeOnUnix,
                          std::uint16_t flags = 0) {
        ZipEntry e;
        e.name = std::move(name);
        e.data = "x";
        e.versionMadeBy = madeBy;
        e.flags = flags;
        return e;
    }
    // Everything below the scratch folder, as UTF-8 paths with "/".
    std::set<std::string> everything() {
        std::set<std::string> paths;
        for (const auto& [path, node] : snapshot(dir.path()))
            paths.insert(path);
        return paths;
    }
};

TEST_F(WindowsExtract, NamesLandAsWrittenThroughTheWideApi) {
    struct Row {
        const char* name;
        ZipEntry entry;
        const char* path; // UTF-8
    };
    const Row rows[] = {
        {"CP437 from DOS",
         named("\x81"
               "ber.txt",
               kMadeOnDos),
         "\xc3\xbc"
         "ber.txt"},
        {"UTF-8 flag, outside any ANSI code page",
         named("\xe4\xb8\xad\xd0\xb4\xc5\x82.txt", kMadeOnDos, 0x0800),
         "\xe4\xb8\xad\xd0\xb4\xc5\x82.txt"},
        {"bytes from Unix that are UTF-8", named("caf\xc3\xa9/\xe2\x82\xac.txt"),
         "caf\xc3\xa9/\xe2\x82\xac.txt"},
        {"backslash separators", named("dir\\sub\\f.txt", kMadeOnDos), "dir/sub/f.txt"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        messages.clear();
        ZipBuilder builder;
        builder.add(row.entry);
        const std::string base = dir.file(std::string("out-") + std::to_string(&row - rows));
        extract(builder, base);
        EXPECT_TRUE(messages.empty()) << (messages.empty() ? "" : messages[0]);
        const Tree tree = snapshot(base);
        ASSERT_EQ(tree.count(row.path), 1u);
        EXPECT_EQ(tree.at(row.path).content, "x");
    }
}

// Each refused with a reason; none opens a device or a stream, or lands anywhere else; the
// good entry beside them is written.
TEST_F(WindowsExtract, NamesWindowsCannotHoldOrThatNameSomethingElseAreRefused) {
    const char* refused[] = {
        "CON",
        "con.txt",
        "Aux.tar.gz",
        "nul .txt",
        "COM1.log",
        "lpt9",
        "PRN",
        "sub/CON/x.txt",
        "a.txt:stream",
        "C:drive-relative.txt",
        "a<b",
        "a>b",
        "a\"b",
        "a|b",
        "a?b",
        "a*b",
        "trailing-dot.",
        "trailing-blank ",
        "not-utf8-\xff.txt",
        "\\\\server\\share\\unc.txt",
        "//server/share/unc.txt",
    };
    ZipBuilder builder;
    builder.file("good.txt", "good").file("ctrl\x01.txt", "ctrl");
    for (const char* name : refused)
        builder.add(named(name));
    const std::string base = dir.file("out");
    extract(builder, base);
    ASSERT_EQ(messages.size(), 1u);
    const std::string& summary = messages[0];
    EXPECT_TRUE(summary.starts_with(std::to_string(std::size(refused)) + " entries of \""))
        << summary;
    const Tree tree = snapshot(base);
    EXPECT_EQ(tree.at("good.txt").content, "good");
    // A control byte is dropped from a name, as on POSIX systems.
    for (const auto& [path, node] : tree)
        EXPECT_TRUE(path == "good.txt" || path == "ctrl.txt" || (path == "sub" && node.type == 'd'))
            << path;
    // The summary shows the first few, each with its reason.
    for (std::size_t at = summary.find('\n'); at != std::string::npos;
         at = summary.find('\n', at + 1)) {
        const std::size_t end = std::min(summary.find('\n', at + 1), summary.size());
        const std::string line = summary.substr(at + 1, end - at - 1);
        EXPECT_TRUE(line.find(": cannot be written: ") != std::string::npos ||
                    line.find(": unsafe name: ") != std::string::npos || line.starts_with("and "))
            << line;
    }
    // Nothing beside the output folder either.
    for (const auto& path : everything())
        EXPECT_TRUE(path == "a.zip" || path == "out" || path.starts_with("out/")) << path;
}

// Names that differ only in case are one name: the later entry's bytes are the file's.
TEST_F(WindowsExtract, NamesThatDifferInCaseAreOneFile) {
    ZipBuilder builder;
    builder.file("Readme.TXT", "first").file("dir/a.txt", "a").file("README.txt", "second");
    builder.file("DIR/A.TXT", "A");
    const std::string base = dir.file("out");
    extract(builder, base);
    EXPECT_TRUE(messages.empty());
    const Tree tree = snapshot(base);
    std::map<std::string, std::string> files;
    for (const auto& [path, node] : tree)
        if (node.type == 'f')
            files[path] = node.content;
    ASSERT_EQ(files.size(), 2u);
    for (const auto& [path, content] : files) {
        if (path.size() == std::string("Readme.TXT").size()) {
            EXPECT_EQ(content, "second") << path;
        } else {
            EXPECT_EQ(content, "A") << path;
        }
    }
}

// A folder of the path that is a reparse point is never written through, whichever folder of
// the path it is.
TEST_F(WindowsExtract, AFolderThatIsALinkIsNeverWrittenThrough) {
    for (const std::string place : {"linked", "sub/deeper/linked"}) {
        SCOPED_TRACE(place);
        messages.clear();
        LinkedBase linked(dir.path(), place);
        if (!linked.made())
            GTEST_SKIP() << "no folder link can be made here: " << linked.failures();
        ASSERT_TRUE(fs::is_empty(linked.target())) << linked.target();
        ZipBuilder builder;
        builder.file(place + "/evil.txt", "evil").file(place + "/deeper/evil.txt", "evil");
        builder.file("fine.txt", "fine");
        extract(builder, linked.base());
        EXPECT_TRUE(fs::is_empty(linked.target())) << "written through the link";
        EXPECT_EQ(messages, std::vector<std::string>{
                                "2 entries of \"" + dir.file("a.zip") + "\" were not extracted:\n" +
                                place + "/evil.txt: a symbolic link is in its path\n" + place +
                                "/deeper/evil.txt: a symbolic link is "
                                "in its path"});
        EXPECT_EQ(readFile(linked.base() + "\\fine.txt"), "fine");
        setCurrentFolder(dir.path()); // the extraction made it current
    }
}

// Another process renames a folder the extraction writes into and puts a link to a folder
// outside in its place. What follows lands in the moved folder, or fails and is named, and
// nothing goes through the link. The swap is made from the Linux side (under wine, by
// scripts/test-windows.sh), where a rename ignores the handles a Windows program holds, while
// the extraction waits in its hook: the entries walked after it are written after the swap.
TEST_F(WindowsExtract, AFolderSwappedForALinkMidRunSendsNothingThroughIt) {
    const char* swaps = std::getenv("KORVANE_TEST_SWAPS");
    if (swaps == nullptr || *swaps == '\0')
        GTEST_SKIP() << "no process of the Unix side to swap a folder (KORVANE_TEST_SWAPS "
                        "unset; scripts/test-windows.sh starts one)";
    const std::string name = "swap-" + std::to_string(::GetCurrentProcessId());
    const fs::path root = fs::path(swaps) / name;
    fs::create_directories(root / "ext" / "sub");
    fs::create_directories(root / "outside");
    constexpr int kEntries = 4000;
    ZipBuilder builder;
    for (int i = 0; i < kEntries; ++i)
        builder.file("sub/f" + std::to_string(10000 + i) + ".txt", "entry " + std::to_string(i));
    zip.setZipFilename(write("swap.zip", builder.build()));
    zip.setEngineThreads(1); // in archive order

    std::string atSwap; // the helper's answer: the files sub held when it was moved
    zip.WhileWaiting = [&] {
        if (!atSwap.empty())
            return;
        // Once the extraction has sub open and files in it.
        for (int i = 0; i < 1000 && fs::is_empty(root / "ext" / "sub"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        writeFile((root.parent_path() / (name + ".tmp")).string(), name);
        fs::rename(root.parent_path() / (name + ".tmp"), root.parent_path() / "request");
        for (int i = 0; i < 3000 && !fs::exists(root / "done"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        atSwap = fs::exists(root / "done") ? readFile((root / "done").string()) : "no answer";
    };
    batch::extractAll(zip, (root / "ext").string());
    setCurrentFolder(dir.path());

    const int before = std::atoi(atSwap.c_str());
    ASSERT_GT(before, 0) << atSwap;
    ASSERT_LT(before, kEntries) << "the swap came after the last entry";
    EXPECT_TRUE(fs::is_empty(root / "outside")) << "written through the link";
    int written = 0;
    for (const auto& item : fs::directory_iterator(root / "moved")) {
        const std::string leaf = item.path().filename().string();
        if (leaf.starts_with(".korvane-"))
            continue; // wine renames and removes by the path it noted at the open: see README
        ++written;
        EXPECT_EQ(readFile(item.path().string()),
                  "entry " + std::to_string(std::stoi(leaf.substr(1, 5)) - 10000))
            << leaf;
    }
    EXPECT_GE(written, before);
    if (written < kEntries) {
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_TRUE(messages[0].starts_with(std::to_string(kEntries - written) + " entries of"))
            << messages[0];
    }
}

// An extraction folder in the "\\?\" form, new or there already, takes the entries as any
// other; a folder of it that is a file is named in the system's words.
TEST_F(WindowsExtract, FoldersInTheLongFormWork) {
    fs::create_directories(dir.file("existing"));
    writeFile(dir.file("a-file"), "not a folder");
    struct Row {
        const char* name;
        std::string base;
        std::string message; // empty: every entry lands
    };
    const std::string prefix = "\\\\?\\";
    const Row rows[] = {
        {"new, two deep", prefix + dir.file("new\\deeper"), ""},
        {"there already", prefix + dir.file("existing"), ""},
        {"a file", prefix + dir.file("a-file"),
         "Cannot create folder \"" + prefix + dir.file("a-file") + "\". " +
             osMessage(ERROR_DIRECTORY)},
    };
    ZipBuilder builder;
    builder.file("pkg/readme.txt", "readme").folder("pkg/empty/");
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        messages.clear();
        extract(builder, row.base);
        setCurrentFolder(dir.path());
        if (!row.message.empty()) {
            EXPECT_EQ(messages, std::vector<std::string>{row.message});
            continue;
        }
        EXPECT_TRUE(messages.empty()) << messages[0];
        const Tree tree = snapshot(row.base.substr(prefix.size()));
        EXPECT_EQ(tree.at("pkg/readme.txt").content, "readme");
        EXPECT_EQ(tree.at("pkg/empty").type, 'd');
    }
}

TEST_F(WindowsExtract, AFileThereIsReplacedWholeAndNoTemporaryFileStays) {
    const std::string base = dir.file("out");
    fs::create_directories(base);
    writeFile(dir.file("out\\kept.txt"), "an older and longer content");
    ZipBuilder builder;
    builder.file("kept.txt", "new");
    extract(builder, base);
    EXPECT_TRUE(messages.empty());
    const Tree tree = snapshot(base);
    ASSERT_EQ(tree.size(), 1u);
    EXPECT_EQ(tree.at("kept.txt").content, "new");
}

// Others may read the archive while it is read, not write it; one being written is no
// archive to read.
TEST_F(WindowsExtract, TheArchiveIsReadLettingOthersReadButNotWrite) {
    ZipBuilder builder;
    builder.file("a.txt", "a");
    const std::string path = write("a.zip", builder.build());
    {
        archive::ArchiveFile file(path);
        const std::wstring wide = windows::wideFromAnsi(path);
        const HANDLE reader =
            ::CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        EXPECT_NE(reader, INVALID_HANDLE_VALUE);
        if (reader != INVALID_HANDLE_VALUE)
            ::CloseHandle(reader);
        const HANDLE writer =
            ::CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        EXPECT_EQ(writer, INVALID_HANDLE_VALUE);
        EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
        if (writer != INVALID_HANDLE_VALUE)
            ::CloseHandle(writer);
    }
    FileStream held = createFileForWriting(dir.file("held.zip"));
    try {
        archive::ArchiveFile file(dir.file("held.zip"));
        ADD_FAILURE() << "opened a file another process writes";
    } catch (const ArchiveError& e) {
        EXPECT_TRUE(e.message().starts_with("Cannot open file \"" + dir.file("held.zip") + "\". "))
            << e.message();
        EXPECT_NE(e.message().back(), '.');
    }
}

} // namespace
} // namespace korvane::test
