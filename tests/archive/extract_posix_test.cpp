// ExtractFiles where only POSIX systems go: trees and modes compared with what Info-ZIP unzip
// and the other archivers of this system make (bzip2 among them), and symbolic links on disk.
#include "archive/entry_decoder.h"
#include "archive/safe_output.h"
#include "extract_fixture.h"
#include "test_system.h"
#include "tree.h"

#include <cstdlib>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace korvane::test {
namespace {

// The command's exit code, run in the scratch folder.
int shell(const ScratchDir& dir, const std::string& command) {
    // The leading cd makes every relative name in the commands (pkg.zip, unzip, ours, a.zip)
    // resolve inside the scratch folder; std::system runs the whole line through the shell.
    const int status = std::system(("cd '" + dir.path() + "' && " + command).c_str());
    // std::system answers a wait status, not the exit code; WEXITSTATUS extracts it, and a command
    // that did not exit normally gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// For each installed archiver, src/ is packed into pkg.zip, unpacked by unzip into unzip/ and by
// the batch extraction into ours/; the two trees and the executable's mode must match.
TEST_F(Extract, TreesMatchInfoZipUnzipForArchivesOfManyTools) {
    ::mkdir(dir.file("src").c_str(), 0755);
    ::mkdir(dir.file("src/docs").c_str(), 0755);
    ::mkdir(dir.file("src/docs/empty").c_str(), 0755);
    ::mkdir(dir.file("src/bin").c_str(), 0755);
    writeFile(dir.file("src/readme.txt"), "Korvane sample package\n");
    // Highly repetitive text followed by 1000 noise bytes, so the entry compresses well but not
    // trivially.
    writeFile(dir.file("src/docs/manual.txt"), std::string(300000, 'm') + noise(1000, 1));
    writeFile(dir.file("src/bin/emu.gpe"), noise(700000, 2)); // spans several reads
    writeFile(dir.file("src/empty.dat"), "");
    ::chmod(dir.file("src/bin/emu.gpe").c_str(), 0755);

    struct Row {
        const char* name;
        const char* command; // run in the scratch folder, leaves pkg.zip
        const char* tool;
    };
    const Row rows[] = {
        {"zip", "cd src && zip -qr ../pkg.zip .", "zip"},
        {"zip stored", "cd src && zip -qr -0 ../pkg.zip .", "zip"},
        {"zip streamed to a pipe", "cd src && zip -qr - . | cat > ../pkg.zip", "zip"},
        {"zip64", "cd src && zip -qr -fz ../pkg.zip .", "zip"},
        {"zip bzip2", "cd src && zip -qr -Z bzip2 ../pkg.zip .", "zip"},
        {"self-extractor stub in front",
         "cd src && zip -qr ../p.zip . && cd .. && "
         "head -c 5000 /dev/zero > pkg.zip && cat p.zip >> pkg.zip",
         "zip"},
        {"bsdtar", "cd src && bsdtar --format zip -cf ../pkg.zip .", "bsdtar"},
        {"jar", "cd src && jar cfM ../pkg.zip .", "jar"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A tool that is not installed skips its row with a note instead of failing the test.
        if (shell(dir, std::string("command -v ") + row.tool + " >/dev/null") != 0) {
            std::cout << "skipped " << row.name << ": no " << row.tool << "\n";
            continue;
        }
        // Removes the previous row's archives and trees first, so each row starts from an empty
        // unzip/ and no ours/.
        ASSERT_EQ(shell(dir, "rm -rf pkg.zip p.zip unzip ours && mkdir unzip && " +
                                 std::string(row.command)),
                  0);
        // 1 is a warning, as for the bytes in front of the stub's archive.
        ASSERT_LE(shell(dir, "cd unzip && unzip -o -q ../pkg.zip </dev/null"), 1);
        // Cleared per row so each expectation sees only this extraction's message boxes.
        messages.clear();
        extract(dir.file("pkg.zip"), dir.file("ours"));
        // messages.front() is only streamed when the expectation fails, and the vector is
        // non-empty then.
        EXPECT_TRUE(messages.empty()) << messages.front();
        EXPECT_TRUE(zip.lastExtractionComplete());
        const Tree expected = snapshot(dir.file("unzip"));
        EXPECT_EQ(snapshot(dir.file("ours")), expected);
        // Seven nodes: src's four files plus the folders docs, docs/empty and bin, so an archiver
        // or extraction that drops the empty folder or the empty file fails the count.
        EXPECT_EQ(expected.size(), 7u);
        struct stat theirs {};
        struct stat ours {};
        ::stat(dir.file("unzip/bin/emu.gpe").c_str(), &theirs);
        ::stat(dir.file("ours/bin/emu.gpe").c_str(), &ours);
        // st_mode holds the file type as well as the permission bits, so the 0755 set on emu.gpe
        // must come out the same in both trees.
        EXPECT_EQ(ours.st_mode, theirs.st_mode);
    }
}

TEST_F(Extract, ControlBytesAndModesComeOutAsUnzipWritesThem) {
    // Builds a stored entry (method 0): a name ending in "/" is a folder with no data, any other a
    // one-byte file.
    auto entry = [](std::string name, std::uint16_t madeBy, std::uint32_t attributes) {
        ZipEntry e;
        e.name = std::move(name);
        e.data = e.name.ends_with('/') ? "" : "x";
        e.method = 0;
        e.versionMadeBy = madeBy;
        e.externalAttributes = attributes;
        return e;
    };
    // Unix modes sit in the high 16 bits of the external attributes, e.g. 0100644 << 16 for a
    // regular rw-r--r-- file; 0x10 is the DOS folder bit and 0x01 the DOS read-only bit.
    const ZipEntry entries[] = {
        // Control bytes in a name: an escape sequence, a tab, DEL, one in a folder's name.
        entry("a\x1b[2Jb.txt", kMadeOnUnix, 0100644u << 16),
        entry("tab\there", kMadeOnUnix, 0100644u << 16),
        entry("del\x7fx", kMadeOnUnix, 0100644u << 16),
        entry("c\x01"
              "d/e\x02"
              "f",
              kMadeOnUnix, 0100644u << 16),
        // A private folder, its files written before its mode closes it.
        entry("priv/", kMadeOnUnix, (040700u << 16) | 0x10),
        entry("priv/f", kMadeOnUnix, 0100600u << 16),
        entry("priv/inner/", kMadeOnUnix, (040500u << 16) | 0x10),
        entry("priv/inner/g", kMadeOnUnix, 0100640u << 16),
        // DOS read-only: attribute 0x21 on a file, 0x11 on a folder, 0x01 from NTFS.
        entry("ro.txt", kMadeOnDos, 0x21),
        entry("rw.txt", kMadeOnDos, 0x20),
        entry("dosro/", kMadeOnDos, 0x11),
        entry("dosro/g", kMadeOnDos, 0x20),
        entry("ntfs-ro.txt", kMadeOnNtfs, 0x01),
        // Setuid and setgid stay dropped.
        entry("suid", kMadeOnUnix, 0106755u << 16),
        entry("sgid/", kMadeOnUnix, (042755u << 16) | 0x10),
    };
    ZipBuilder builder;
    for (const auto& e : entries)
        builder.add(e);
    const std::string path = archive(builder);
    // unzip runs first on the same archive and must succeed outright, since its tree is the
    // reference.
    ASSERT_EQ(
        shell(dir, "rm -rf unzip && mkdir unzip && cd unzip && unzip -o -q ../a.zip </dev/null"),
        0);
    extract(path, dir.file("ours"));
    EXPECT_TRUE(messages.empty()) << messages.front();

    const Tree expected = snapshot(dir.file("unzip"));
    EXPECT_EQ(snapshot(dir.file("ours")), expected);
    // lstat so nothing is followed; only the permission, setuid, setgid and sticky bits (07777)
    // are compared.
    for (const auto& [name, node] : expected) {
        SCOPED_TRACE(name);
        struct stat theirs {};
        struct stat ours {};
        ASSERT_EQ(::lstat(dir.file("unzip/" + name).c_str(), &theirs), 0);
        ASSERT_EQ(::lstat(dir.file("ours/" + name).c_str(), &ours), 0);
        EXPECT_EQ(ours.st_mode & 07777, theirs.st_mode & 07777);
    }
    // unzip drops control bytes from names: "a\x1b[2Jb.txt" becomes "a[2Jb.txt" and
    // "c\x01d/e\x02f" becomes "cd/ef".
    EXPECT_TRUE(expected.count("a[2Jb.txt") && expected.count("cd/ef")) << "unzip's rule changed";
    // Fifteen entries give sixteen nodes, the extra one being the folder "cd" that only the entry
    // below it implies.
    EXPECT_EQ(expected.size(), 16u);
    // priv/inner comes out with mode 0500, without write permission, and dosro as read-only, so
    // both trees need write and search permission back before they can be removed.
    ASSERT_EQ(shell(dir, "chmod -R u+rwx unzip ours"), 0); // so the scratch folder can go
}

TEST_F(Extract, NothingIsWrittenThroughALinkAlreadyOnDisk) {
    ::mkdir(dir.file("outside").c_str(), 0755);
    writeFile(dir.file("outside/target.txt"), "keep");
    ::mkdir(dir.file("base").c_str(), 0755);
    // As an earlier archive of the same batch might have planted them.
    ASSERT_EQ(::symlink(dir.file("outside").c_str(), dir.file("base/folder").c_str()), 0);
    ASSERT_EQ(::symlink(dir.file("outside/target.txt").c_str(), dir.file("base/file").c_str()), 0);
    ZipBuilder builder;
    builder.file("folder/target.txt", "evil").file("folder/new.txt", "evil").file("file", "own");
    extract(archive(builder), dir.file("base"));

    // outside/ still holds only target.txt, so neither folder/ entry was created or overwritten
    // through the link.
    EXPECT_EQ(snapshot(dir.file("outside")).size(), 1u);
    EXPECT_EQ(readFile(dir.file("outside/target.txt")), "keep");
    // The link in the file's place is replaced, not followed.
    const TreeNode replaced = snapshot(dir.file("base")).at("file");
    EXPECT_EQ(replaced.type, 'f');
    EXPECT_EQ(replaced.content, "own");
    ASSERT_EQ(messages.size(), 1u);
    // The message names the count and the quoted archive path, then one line per refused entry in
    // archive order.
    EXPECT_EQ(messages[0], "2 entries of \"" + dir.file("a.zip") +
                               "\" were not extracted:\nfolder/target.txt: a symbolic link is in "
                               "its path\nfolder/new.txt: a symbolic link is in its path");
}

TEST_F(Extract, LargeEntriesOfEveryToolAreDecodedInTwoParts) {
    // Larger than kTwoPartBytes, so a build and machine that split large deflated entries decode
    // this one in two parts.
    const std::string data = letterLines(archive::kTwoPartBytes * 7 / 4, 9);
    writeFile(dir.file("big.txt"), data);
    struct Row {
        const char* tool;
        const char* command; // run in the scratch folder, leaves pkg.zip
    };
    const Row rows[] = {
        {"zip", "zip -q pkg.zip big.txt"},
        {"7z", "7z a -tzip pkg.zip big.txt >/dev/null"},
        {"bsdtar", "bsdtar --format zip -cf pkg.zip big.txt"},
        {"python3", "python3 -c 'import zipfile; z = zipfile.ZipFile(\"pkg.zip\", \"w\", "
                    "zipfile.ZIP_DEFLATED); z.write(\"big.txt\"); z.close()'"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.tool);
        if (shell(dir, std::string("command -v ") + row.tool + " >/dev/null") != 0) {
            std::cout << "skipped " << row.tool << ": not installed\n";
            continue;
        }
        ASSERT_EQ(shell(dir, "rm -rf pkg.zip out && " + std::string(row.command)), 0);
        // The counter is read before and after, so the difference counts this extraction alone: 1
        // where twoPartsHere answers true, 0 elsewhere.
        const std::uint64_t before = archive::entriesDecodedInTwoParts();
        extract(dir.file("pkg.zip"), dir.file("out"));
        EXPECT_TRUE(messages.empty()) << messages.front();
        EXPECT_EQ(readFile(dir.file("out/big.txt")), data);
        EXPECT_EQ(archive::entriesDecodedInTwoParts() - before, twoPartsHere() ? 1u : 0u);
    }
}

TEST_F(Extract, ClashingPathsGiveUnzipsTreeRunAfterRun) {
    struct Row {
        const char* name;
        std::vector<std::pair<std::string, std::string>> entries; // name, data; "/" ends a folder
    };
    const Row rows[] = {
        {"file, then an entry below it", {{"x", "file x"}, {"x/y", "file y"}}},
        {"entry below, then a file in its folder's place", {{"x/y", "file y"}, {"x", "file x"}}},
        {"file, then a folder entry of its name", {{"x", "file x"}, {"x/", ""}}},
        {"folder entry, then a file of its name", {{"x/", ""}, {"x", "file x"}}},
        {"deep folder, then a file on its way", {{"x/a/b/c", "c"}, {"x/a", "file a"}}},
    };
    // Four engine threads, so entries are written concurrently and the clashing pair can race.
    zip.setEngineThreads(4);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Entries before, between and after, so the clashing ones meet busy workers.
        ZipBuilder builder;
        // Fifty 20000-byte noise files ahead keep the workers busy when the first clashing entry
        // arrives; ten small ones separate it from the second.
        for (int i = 0; i < 50; ++i)
            builder.file("pad/" + std::to_string(i), noise(20000, i));
        builder.file(row.entries[0].first, row.entries[0].second);
        for (int i = 50; i < 60; ++i)
            builder.file("pad/" + std::to_string(i), "p");
        builder.file(row.entries[1].first, row.entries[1].second);
        const std::string path = archive(builder);
        // The trailing "; true" makes the line exit 0 whatever unzip answers, since clashing
        // entries can make it report an error; its output is discarded.
        ASSERT_EQ(shell(dir, "rm -rf unzip && mkdir unzip && cd unzip && unzip -o -q ../a.zip "
                             "</dev/null >/dev/null 2>&1; true"),
                  0);
        const Tree expected = snapshot(dir.file("unzip"));

        std::vector<std::string> firstMessages;
        // Thirty runs, since thread timing varies: each must give unzip's tree and exactly the
        // messages of the first run.
        for (int attempt = 0; attempt < 30; ++attempt) {
            SCOPED_TRACE("attempt " + std::to_string(attempt));
            messages.clear();
            ASSERT_EQ(shell(dir, "rm -rf ours"), 0);
            extract(path, dir.file("ours"));
            ASSERT_EQ(snapshot(dir.file("ours")), expected);
            if (attempt == 0)
                firstMessages = messages;
            ASSERT_EQ(messages, firstMessages);
        }
        // The later entry is the one that could not be written.
        ASSERT_EQ(firstMessages.size(), 1u);
        // The refused entry's name starts a line of the message and is followed by ": ".
        EXPECT_NE(firstMessages[0].find("\n" + row.entries[1].first + ": "), std::string::npos)
            << firstMessages[0];
    }
}

// A symbolic link named as a stale temporary file is no file of ours.
TEST_F(Extract, ALinkNamedAsAStaleTemporaryFileStays) {
    // The current process's identity with its number replaced by that of an ended process, so the
    // temporary name it yields looks left behind by a process that is gone.
    ProcessIdentity gone = currentProcess();
    gone.number = static_cast<std::uint64_t>(system::endedProcessId());
    const std::string dead = archive::temporaryFileName(gone, 1, 0, 1);
    ::mkdir(dir.file("base").c_str(), 0755);
    // A dangling relative link under that name, in the extraction folder where the temporary would
    // be.
    ASSERT_EQ(::symlink("elsewhere", dir.file("base/" + dead).c_str()), 0);
    ZipBuilder builder;
    builder.file("top.txt", "t");
    extract(archive(builder), dir.file("base"));
    EXPECT_TRUE(messages.empty());
    const Tree tree = snapshot(dir.file("base"));
    // Removing stale temporaries leaves the link in place: it is still there and still a link.
    ASSERT_EQ(tree.count(dead), 1u) << "only files are removed";
    EXPECT_EQ(tree.at(dead).type, 'l');
}

} // namespace
} // namespace korvane::test
