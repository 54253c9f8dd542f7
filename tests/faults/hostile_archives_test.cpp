// Hostile archives as a server delivers them to the download batch: the bad entry is named in
// the one message box, nothing lands outside the extraction folder, the good file there is
// kept, and the batch goes on with the next package. (The engine's own tests go through every
// kind of damage; these follow the ones that attack the disk through a whole batch.)
#include "batch_run.h"
#include "current_folder_guard.h"
#include "loopback_server.h"
#include "scratch_dir.h"
#include "test_system.h"
#include "zip_builder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace korvane::test {
namespace {

namespace fs = std::filesystem;

ZipEntry entry(const std::string& name, const std::string& data) {
    ZipEntry e;
    e.name = name;
    e.data = data;
    return e;
}

// A package holding a good entry and the hostile one, then a second package, into out (with
// emu/good.txt there already); before the batch, prepare(out) may plant what it needs.
template <typename Prepare>
void expectRefusedAndTheBatchGoesOn(const std::string& outside, const ZipEntry& hostileEntry,
                                    const std::string& reason, Prepare prepare) {
    ScratchDir work;
    const std::string program = work.file("program/");
    const std::string out = work.file("out");
    fs::create_directories(program);
    fs::create_directories(out + "/emu");
    fs::create_directories(outside);
    writeFile(out + "/emu/good.txt", "good");
    if (!prepare(out))
        return;

    ZipBuilder hostile;
    hostile.file("emu/ok.txt", "ok").add(hostileEntry);
    LoopbackServer server({reply(response("200 OK", hostile.build())),
                           reply(response("200 OK", ZipBuilder().file("next.txt", "n").build()))});
    const CurrentFolderGuard guard;
    BatchRun batch;
    const std::string error = batch.run(
        {{"Hostile", server.url("/h.zip"), "h.zip"}, {"Next", server.url("/n.zip"), "n.zip"}},
        program, out);

    EXPECT_EQ(error, "");
    EXPECT_EQ(batch.view.messages,
              std::vector<std::string>{"1 entry of \"" + program + "h.zip\" was not extracted:\n" +
                                       hostileEntry.name + ": " + reason});
    EXPECT_TRUE(fs::is_empty(outside));
    EXPECT_EQ(readFile(out + "/emu/good.txt"), "good");
    EXPECT_EQ(readFile(out + "/emu/ok.txt"), "ok");
    EXPECT_EQ(readFile(out + "/next.txt"), "n") << "the next package is still installed";
    EXPECT_EQ(batch.view.log,
              (std::vector<std::string>{"[+] Hostile Downloaded", "[+] Next Downloaded"}));
    fs::remove_all(outside);
}

TEST(HostileArchives, BadEntryIsNamedNothingEscapesAndTheBatchGoesOn) {
    ScratchDir dir;
    const std::string outside = dir.file("outside");
    // Its path as an entry would name it: rooted, with the drive ("C:") apart.
    const std::size_t root = outside.find_first_of("/\\");
    const std::string drive = root > 0 ? outside.substr(0, root) : "C:";
    const std::string rooted = outside.substr(root);
    ZipEntry link = entry("emu/link", outside);
    link.method = 0;
    link.externalAttributes = 0120777u << 16;
    ZipEntry encrypted = entry("emu/secret.txt", "secret");
    encrypted.flags = 0x0001;
    ZipEntry damaged = entry("emu/good.txt", "damaged copy");
    damaged.crc32 = crc32Of("damaged copy") ^ 1;
    ZipEntry bomb = entry("emu/good.txt", "tiny"); // records 4 bytes, inflates to 16 MiB
    bomb.rawData = deflateRaw(std::string(16 << 20, 'z'));

    struct Row {
        const char* name;
        ZipEntry hostile;
        std::string reason;
    };
    const Row rows[] = {
        {"parent segments", entry("../outside/evil.txt", "evil"),
         "unsafe name: leads out of the folder"},
        {"absolute path", entry(rooted + "/evil.txt", "evil"), "unsafe name: absolute path"},
        {"drive and path", entry(drive + rooted + "/evil.txt", "evil"),
         "unsafe name: drive letter"},
        {"symbolic link entry", link, "symbolic link"},
        {"encrypted", encrypted, "encrypted"},
        {"damaged over the good file", damaged, "damaged: CRC-32 does not match"},
        {"inflates past its recorded size", bomb, "damaged: more data than its recorded size"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        expectRefusedAndTheBatchGoesOn(outside, row.hostile, row.reason,
                                       [](const std::string&) { return true; });
    }
}

TEST(HostileArchives, NothingIsWrittenThroughALinkPlantedInTheFolder) {
    ScratchDir dir;
    const std::string outside = dir.file("outside");
    bool planted = false;
    expectRefusedAndTheBatchGoesOn(outside, entry("planted/evil.txt", "evil"),
                                   "a symbolic link is in its path", [&](const std::string& out) {
                                       planted = system::makeFolderLink(outside,
                                                                        pathBelow(out, "planted"));
                                       return planted;
                                   });
    if (planted)
        return;
    ASSERT_TRUE(system::onWindows()) << "cannot make a symbolic link";
    GTEST_SKIP() << "no symbolic link can be made here to plant (under wine "
                    "CreateSymbolicLinkW makes none)";
}

} // namespace
} // namespace korvane::test
