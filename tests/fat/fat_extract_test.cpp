// Extraction onto a FAT32 card: every file's bytes land although FAT holds no Unix modes,
// names are compared and refused as FAT does, and the tree is Info-ZIP unzip's.
#include "archive/safe_output.h"
#include "child_process.h"
#include "fat_fixture.h"
#include "killed_extraction.h"
#include "tree.h"
#include "vfat_modes.h"
#include "zip_builder.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <set>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace korvane::test {
namespace {

namespace fs = std::filesystem;

// The command's exit code, run in the scratch folder.
int run(const std::string& folder, const std::string& command) {
    const int status = std::system(("cd '" + folder + "' && " + command).c_str());
    // The status from std::system is decoded with WIFEXITED and WEXITSTATUS; a command that did
    // not exit normally gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The cast to unsigned char keeps bytes above 0x7f from reaching tolower as negative values, which
// it does not accept.
std::string lowered(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Contents only: times on FAT have two seconds to a step, and modes are the mount's.
std::map<std::string, std::string> contents(const Tree& tree) {
    std::map<std::string, std::string> files;
    for (const auto& [name, node] : tree)
        files[name] = node.type == 'f' ? node.content : "<folder>";
    return files;
}

using FatExtract = FatTest;

TEST_F(FatExtract, ArchivesOfManyToolsLandByteForByteAsUnzipWritesThem) {
    const std::string src = dir.file("src");
    // docs/empty is an empty folder and skins/default.txt an empty file; both must reach the card.
    fs::create_directories(src + "/gpfce/docs/empty");
    fs::create_directories(src + "/gpfce/skins");
    writeFile(src + "/gpfce/README.txt", "GPFCE for the GP2X\n");
    writeFile(src + "/gpfce/gpfce.gpe", noise(300000, 7)); // several reads, incompressible
    writeFile(src + "/gpfce/docs/manual.txt", letterLines(200000, 3));
    writeFile(src + "/gpfce/skins/default.txt", "");
    ::chmod((src + "/gpfce/gpfce.gpe").c_str(), 0755);
    ::chmod((src + "/gpfce/README.txt").c_str(), 0444);
    // The source is snapshotted after the chmods, but only its contents are compared, since the
    // card keeps no Unix modes.
    const Tree source = snapshot(src);

    // Python writes data descriptors to a stream it cannot seek, as zip does to a pipe.
    const std::string python =
        "python3 -c 'import os, sys, zipfile\n"
        "method = zipfile.ZIP_BZIP2 if sys.argv[1] == \"bzip2\" else zipfile.ZIP_DEFLATED\n"
        "with zipfile.ZipFile(sys.stdout.buffer, \"w\", method) as z:\n"
        "    for top, folders, files in sorted(os.walk(\".\")):\n"
        "        for name in sorted(folders + files):\n"
        "            z.write(os.path.join(top, name))\n' ";
    struct Row {
        const char* name;
        std::string command; // run in src, writes ../pkg.zip
        const char* tool;
    };
    const Row rows[] = {
        {"zip", "zip -qr ../pkg.zip .", "zip"},
        {"zip bzip2", "zip -qr -Z bzip2 ../pkg.zip .", "zip"},
        {"zip to a pipe, data descriptors", "zip -qr - . | cat > ../pkg.zip", "zip"},
        {"7z", "7z a -tzip -bd -bso0 ../pkg.zip .", "7z"},
        {"7z bzip2", "7z a -tzip -mm=BZip2 -bd -bso0 ../pkg.zip .", "7z"},
        {"bsdtar", "bsdtar --format zip -cf ../pkg.zip .", "bsdtar"},
        {"python, data descriptors", python + "deflate | cat > ../pkg.zip", "python3"},
        {"python bzip2, data descriptors", python + "bzip2 | cat > ../pkg.zip", "python3"},
    };
    std::vector<std::string> made;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A row whose tool is not installed is skipped with a note, not failed. made lists only
        // the rows that ran, so n numbers their archives without gaps.
        if (run(dir.path(), std::string("command -v ") + row.tool + " >/dev/null") != 0) {
            std::cout << "skipped " << row.name << ": no " << row.tool << "\n";
            continue;
        }
        const std::string n = std::to_string(made.size());
        // rm makes each tool start a new archive instead of adding to the previous row's. The copy
        // to pkgN.zip is what our extraction reads, while unzip reads pkg.zip.
        ASSERT_EQ(run(src, "rm -f ../pkg.zip && " + row.command + " && cp ../pkg.zip ../pkg" + n +
                               ".zip"),
                  0);
        // 1 is a warning: unzip cannot set the modes either.
        ASSERT_LE(run(dir.path(), "unzip -o -q pkg.zip -d " + card->file("unzip" + n) +
                                      " </dev/null >/dev/null 2>&1"),
                  1);
        messages.clear();
        extract(dir.file("pkg" + n + ".zip"), card->file("ours" + n));
        // The text after << is built only on failure, so front() is never reached on an empty
        // list.
        EXPECT_TRUE(messages.empty()) << messages.front();
        EXPECT_TRUE(zip.lastExtractionComplete());
        made.push_back(row.name);
    }
    // What the card holds, read back from the image (the current folder is on it).
    setCurrentFolder(dir.path());
    card->remount();
    for (std::size_t n = 0; n < made.size(); ++n) {
        SCOPED_TRACE(made[n]);
        const Tree ours = snapshot(card->file("ours" + std::to_string(n)));
        // Our tree must equal unzip's in full, and the source's in contents.
        EXPECT_EQ(ours, snapshot(card->file("unzip" + std::to_string(n))));
        EXPECT_EQ(contents(ours), contents(source));
    }
}

TEST_F(FatExtract, TheCardCanBeEjectedAfterAnExtractionIntoIt) {
    const std::string archive = dir.file("pkg.zip");
    writeFile(archive, ZipBuilder().file("gpfce/gpfce.gpe", "gpe").build());
    // The extraction goes into the card's root, which stays the current folder (checked below),
    // yet the eject must still succeed.
    extract(archive, card->path());
    ASSERT_TRUE(zip.lastExtractionComplete());
    // The catalogue file goes there next, but nothing of the program holds the card.
    EXPECT_EQ(currentFolder(), card->path());
    EXPECT_TRUE(card->ejectAndReinsert());
    EXPECT_EQ(readFile(card->file("gpfce/gpfce.gpe")), "gpe");
}

TEST_F(FatExtract, TheCardIsFoundToFoldCaseAndRefuseNamesTheLocalDiskTakes) {
    // probeNameRules is given open directory descriptors, one on the card and one on the local
    // disk.
    const int cardFd = ::open(card->path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int diskFd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(cardFd, 0);
    ASSERT_GE(diskFd, 0);
    const archive::NameRules onCard = archive::probeNameRules(cardFd);
    const archive::NameRules onDisk = archive::probeNameRules(diskFd);
    ::close(cardFd);
    ::close(diskFd);
    EXPECT_TRUE(onCard.foldsCase);
    EXPECT_TRUE(onCard.fatNames);
    EXPECT_FALSE(onDisk.foldsCase);
    EXPECT_FALSE(onDisk.fatNames);
    // The probe must leave no file behind in the card's root.
    for (const auto& item : fs::directory_iterator(card->path()))
        ADD_FAILURE() << "the probe left " << item.path();
}

TEST_F(FatExtract, NamesThatDifferOnlyInCaseAreOneFileHoldingTheLaterEntry) {
    // Two large entries keep two workers busy, so the two spellings would race.
    ZipBuilder builder;
    // The two 400000-byte noise entries come first, so workers are still busy with them when the
    // names that differ only in case follow.
    builder.file("gpfce/gpfce.gpe", noise(400000, 1))
        .file("picodrive/picodrive.gpe", noise(400000, 2))
        .file("gpfce/README.txt", "the earlier entry, which is longer than the later one")
        .file("gpfce/Readme.TXT", "the later entry")
        .file("PicoDrive/skins/DEFAULT.txt", "skin")
        // A "~" may be a FAT short name of any long one: kept in order with its folder.
        .file("gpfce/notes~1.txt", "earlier notes")
        .file("GPFCE/NOTES~1.TXT", "later notes")
        .file("Docs", "a file")
        .file("docs/manual.txt", "a file is in the way of its folder");
    writeFile(dir.file("clash.zip"), builder.build());
    int round = 0;
    // Each thread count, 1, 2 and 4, runs three times, into fresh folders out0 to out8.
    for (const unsigned threads : {1u, 2u, 4u}) {
        for (int repeat = 0; repeat < 3; ++repeat) {
            SCOPED_TRACE("threads " + std::to_string(threads) + ", run " + std::to_string(repeat));
            const std::string base = card->file("out" + std::to_string(round++));
            messages.clear();
            extract(dir.file("clash.zip"), base, threads);
            // Only docs/manual.txt fails: "Docs" is written first as a file, and on a card that
            // folds case it takes the name of the docs folder.
            ASSERT_EQ(messages.size(), 1u);
            EXPECT_EQ(messages[0], "1 entry of \"" + dir.file("clash.zip") +
                                       "\" was not extracted:\ndocs/manual.txt: cannot be "
                                       "written: a file is in the way of its folder");
            std::vector<std::string> readmes;
            // The readme may be stored under either spelling, but exactly one name may match
            // readme.txt in any case, and it must hold the later entry.
            for (const auto& item : fs::directory_iterator(base + "/gpfce")) {
                if (lowered(item.path().filename().string()) == "readme.txt")
                    readmes.push_back(item.path().string());
            }
            ASSERT_EQ(readmes.size(), 1u);
            EXPECT_EQ(readFile(readmes[0]), "the later entry");
            EXPECT_EQ(readFile(base + "/gpfce/notes~1.txt"), "later notes");
            // PicoDrive/ and picodrive/ are one folder on the card, so the skin is read under the
            // lower-case path.
            EXPECT_EQ(readFile(base + "/picodrive/skins/default.txt"), "skin");
            EXPECT_EQ(readFile(base + "/docs"), "a file");
        }
    }
}

TEST_F(FatExtract, NamesFatCannotHoldFailWithAPlainReasonAndTheOthersLand) {
    ZipBuilder builder;
    builder.file("gpfce/gpfce.gpe", "emulator")
        .file("gpfce/what?.txt", "?")
        .file("gpfce/a:b.txt", ":")
        .file("gpfce/old.", "trailing dot")
        .file("gpfce/notes ", "trailing blank")
        .file("gpfce/v1.0./readme.txt", "a folder with a trailing dot")
        .file("gpfce/star*.txt", "*")
        .file("gpfce/lt<gt>.txt", "<>")
        .file("gpfce/pipe|.txt", "|")
        .file("gpfce/say \"hi\".txt", "\"")
        .file("gpfce/README.txt", "readme");
    writeFile(dir.file("names.zip"), builder.build());

    extract(dir.file("names.zip"), card->file("emus"));
    // The nine refused names come in one message: five are listed with their reasons and the rest
    // are counted as "and 4 more".
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0],
              "9 entries of \"" + dir.file("names.zip") +
                  "\" were not extracted:\n"
                  "gpfce/what?.txt: cannot be written: this file system allows no \"?\" in a name\n"
                  "gpfce/a:b.txt: cannot be written: this file system allows no \":\" in a name\n"
                  "gpfce/old.: cannot be written: this file system allows no name ending in a dot\n"
                  "gpfce/notes : cannot be written: this file system allows no name ending in a "
                  "blank\n"
                  "gpfce/v1.0./readme.txt: cannot be written: this file system allows no name "
                  "ending in a dot\n"
                  "and 4 more");
    Tree tree = snapshot(card->file("emus"));
    // Only README.txt, gpfce.gpe and their folder land on the card.
    EXPECT_EQ(contents(tree),
              (std::map<std::string, std::string>{{"gpfce", "<folder>"},
                                                  {"gpfce/README.txt", "readme"},
                                                  {"gpfce/gpfce.gpe", "emulator"}}));

    // Where the file system takes such names, they are written as they are.
    messages.clear();
    extract(dir.file("names.zip"), dir.file("disk"));
    EXPECT_TRUE(messages.empty()) << messages.front();
    // On the local disk all 11 entries land. With the folders gpfce and gpfce/v1.0. that makes 13
    // nodes.
    EXPECT_EQ(snapshot(dir.file("disk")).size(), 13u);
}

// Entries with every kind of mode: Unix ones, DOS read-only, folders of both.
std::string modesArchive() {
    // entry gives each ZipEntry the bytes "bytes of " followed by its name, or none for a name
    // ending in "/", along with the given made-by value and external attributes.
    auto entry = [](std::string name, std::uint16_t madeBy, std::uint32_t attributes) {
        ZipEntry e;
        e.name = std::move(name);
        e.data = e.name.ends_with('/') ? "" : "bytes of " + e.name;
        e.versionMadeBy = madeBy;
        e.externalAttributes = attributes;
        return e;
    };
    ZipBuilder builder;
    // Unix entries carry their mode in the high 16 bits of the external attributes: 040755 is a
    // folder and 0100xxx a file. DOS entries use the low byte, where 0x01 is read-only, 0x10 a
    // folder and 0x20 the archive bit.
    builder.add(entry("bin/", kMadeOnUnix, (040755u << 16) | 0x10))
        .add(entry("bin/emu.gpe", kMadeOnUnix, 0100755u << 16))
        .add(entry("bin/private.cfg", kMadeOnUnix, 0100600u << 16))
        .add(entry("bin/readonly.txt", kMadeOnUnix, 0100444u << 16))
        .add(entry("bin/runonly.gpe", kMadeOnUnix, 0100555u << 16))
        .add(entry("dos/", kMadeOnDos, 0x11))
        .add(entry("dos/ro.txt", kMadeOnDos, 0x21))
        .add(entry("dos/rw.txt", kMadeOnDos, 0x20));
    return builder.build();
}

TEST_F(FatExtract, ModesTheCardCannotHoldNeverStopTheBytes) {
    writeFile(dir.file("modes.zip"), modesArchive());
    struct Row {
        const char* name;
        bool vfat; // fchmod answers as a kernel vfat mount does
    };
    for (const Row row : {Row{"fusefat: chmod not implemented", false},
                          Row{"kernel vfat: EPERM unless only the write bits go", true}}) {
        SCOPED_TRACE(row.name);
        const std::string base = card->file(row.vfat ? "vfat" : "fuse");
        std::set<std::string> readOnly;
        {
            // The VfatModes object exists only while this block lasts, across the extraction and
            // the reading of the read-only set.
            std::unique_ptr<VfatModes> vfat(row.vfat ? new VfatModes : nullptr);
            messages.clear();
            extract(dir.file("modes.zip"), base);
            if (vfat)
                readOnly = vfat->readOnly(base);
        }
        EXPECT_TRUE(messages.empty()) << messages.front();
        const Tree tree = snapshot(base);
        // Eight nodes: the bin and dos folders and six files.
        EXPECT_EQ(tree.size(), 8u);
        for (const auto& [name, node] : tree) {
            if (node.type == 'f') {
                // Every file holds its bytes, whatever mode its entry gave.
                EXPECT_EQ(node.content, "bytes of " + name);
            }
        }
        // readonly.txt (0444) and runonly.gpe (0555) have no write bits, dos (0x11) and ro.txt
        // (0x21) have 0x01 set, while emu.gpe, private.cfg and rw.txt keep write access.
        if (row.vfat) {
            // The read-only bit, the one mode FAT holds, where the entry has no write bits.
            EXPECT_EQ(readOnly,
                      (std::set<std::string>{base + "/bin/readonly.txt", base + "/bin/runonly.gpe",
                                             base + "/dos", base + "/dos/ro.txt"}));
        }
    }
}

// The card has no file without a name: a killed extraction leaves its temporary file, never a
// part of the entry under its name, and the next extraction into that folder removes it.
TEST_F(FatExtract, AKilledExtractionLeavesOnlyATemporaryFileTheNextOneRemoves) {
    // The entry is 40 << 20 bytes of zeros, large enough for the kill to fall in the middle of
    // writing it.
    writeFile(dir.file("big.zip"), zerosArchive("big.bin", 40 << 20));
    writeFile(dir.file("small.zip"), ZipBuilder().file("small.txt", "s").build());
    for (const bool old : {false, true}) {
        SCOPED_TRACE(old ? "over an old file" : "a new file");
        const std::string out = card->file(old ? "over" : "new");
        fs::create_directory(out);
        if (old)
            writeFile(out + "/big.bin", "the old bytes");
        ASSERT_TRUE(killMidEntry(KORVANE_CLI_PATH, dir.file("big.zip"), out, 2 << 20));
        std::set<std::string> left;
        for (const auto& item : fs::directory_iterator(out))
            left.insert(item.path().filename().string());
        // After the kill the folder holds one temporary file, plus the untouched big.bin where
        // there was one.
        ASSERT_EQ(left.size(), old ? 2u : 1u);
        // '.' sorts before 'b', so in both cases the set's first name is the temporary file.
        EXPECT_TRUE(left.begin()->starts_with(".korvane-")) << *left.begin();
        EXPECT_EQ(left.count("big.bin"), old ? 1u : 0u);
        if (old) {
            EXPECT_EQ(readFile(out + "/big.bin"), "the old bytes");
        }

        // The next extraction, run from "/", must remove the temporary file left by the killed run
        // and keep the old big.bin.
        EXPECT_EQ(runChild(KORVANE_CLI_PATH, {"extract", dir.file("small.zip"), out}, "/").code, 0);
        left.clear();
        for (const auto& item : fs::directory_iterator(out))
            left.insert(item.path().filename().string());
        const std::set<std::string> after = old ? std::set<std::string>{"big.bin", "small.txt"}
                                                : std::set<std::string>{"small.txt"};
        EXPECT_EQ(left, after) << "the temporary file removed, nothing else";
    }
}

} // namespace
} // namespace korvane::test
