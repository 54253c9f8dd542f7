// Tests of korvane-cli install: end to end through the built executable, which keeps its
// archives in its own folder, and its usage in-process.
#include "child_process.h"
#include "cli_runner.h"
#include "current_folder_guard.h"
#include "loopback_server.h"
#include "scratch_dir.h"
#include "support/os_message.h"
#include "test_system.h"
#include "zip_builder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace korvane::cli {
namespace {

namespace fs = std::filesystem;
using test::ChildProcess;
using test::LoopbackServer;
using test::readFile;
using test::reply;
using test::response;

// Takes the target from a request head whose method is three letters followed by a space, for
// example "GET /a.zip HTTP/1.1" gives "/a.zip".
std::string targetOf(const std::string& requestHead) {
    return requestHead.substr(4, requestHead.find(' ', 4) - 4);
}

// The executable's file name as programName gives it for this system. The fixture copies the built
// program under this name.
const std::string kCli = test::system::programName("korvane-cli");
// A file the portable folder ships beside the executables, on each system.
const std::string kShipped = test::system::onWindows() ? "README.md" : "install-desktop-entry.sh";

// A catalogue of four rows, the third unticked, served with its packages from one server.
class CliInstallTest : public ::testing::Test {
protected:
    // Copies the built executable into its own program folder and gives the owner full permissions
    // so it can be run from there. The runs start in the separate work folder.
    CliInstallTest() {
        fs::create_directories(program);
        fs::create_directories(work);
        fs::copy_file(KORVANE_CLI_PATH, inProgram(kCli));
        fs::permissions(inProgram(kCli), fs::perms::owner_all);
        site["/uploads/checklistupdate.txt"] = "[items]\n"
                                               "GPFCE 0.3 (NES)=1\n"
                                               "PicoDrive 1.35=1\n"
                                               "fMSX 3.2 (MSX)=0\n"
                                               "GnGeo 0.7=1\n"
                                               "[FileServer]\n"
                                               "FileServer0=http://" +
                                               hostPort() +
                                               "/packages/gpfce.zip\n"
                                               "FileServer1=http://" +
                                               hostPort() +
                                               "/packages/picodrive.zip\n"
                                               "FileServer2=http://" +
                                               hostPort() +
                                               "/packages/fmsx.zip\n"
                                               "FileServer3=http://" +
                                               hostPort() +
                                               "/packages/gngeo.zip\n"
                                               "[FileLocal]\n"
                                               "FileLocal0=gpfce.zip\n"
                                               "FileLocal1=emu\\picodrive.zip\n"
                                               "FileLocal2=fmsx.zip\n"
                                               "FileLocal3=gngeo.zip\n";
        // Each package holds a single README.txt inside a folder named after the package, and its
        // content is that name; the tests check it after unpacking.
        for (const char* name : {"gpfce", "picodrive", "fmsx", "gngeo"})
            site[std::string("/packages/") + name + ".zip"] =
                test::ZipBuilder().file(std::string(name) + "/README.txt", name).build();
    }

    std::string hostPort() const { return "127.0.0.1:" + std::to_string(server.port()); }
    // With the system's separators, as the program names its files.
    std::string inProgram(const std::string& name) const { return dir.file("program/" + name); }

    // Runs the copied executable as a child process with work as its current folder, and always
    // points --server at the loopback server.
    ChildProcess::Result install(std::vector<std::string> extra) {
        std::vector<std::string> args{"install", "--server", hostPort()};
        args.insert(args.end(), extra.begin(), extra.end());
        return test::runChild(inProgram(kCli), args, work);
    }

    std::vector<std::string> archives() const {
        std::vector<std::string> out;
        for (const auto& entry : fs::directory_iterator(program)) {
            if (entry.path().extension() == ".zip")
                out.push_back(entry.path().filename().string());
        }
        std::sort(out.begin(), out.end());
        return out;
    }

    test::ScratchDir dir;
    const std::string program = dir.file("program");
    const std::string work = dir.file("work");
    const std::string picked = dir.file("picked");
    std::map<std::string, std::string> site; // set before the first request
    // The handler captures this and reads site on every request. Unknown targets get a 404 with an
    // HTML body. server is declared last, so it is destroyed before the site and dir that it
    // reads.
    LoopbackServer server{[this](const std::string& request) {
        const auto found = site.find(targetOf(request));
        return found != site.end() ? reply(response("200 OK", found->second))
                                   : reply(response("404 Not Found", "<html>no</html>"));
    }};
};

TEST_F(CliInstallTest, DownloadsTheTickedRowsIntoTheProgramFolderAndUnpacksThem) {
    struct Case {
        const char* name;
        std::vector<std::string> extra;
        std::string out;
        std::vector<std::string> archives;
        bool intoPicked;
    };
    // In the second case the flags apply left to right, so GnGeo is unticked, then ticked again,
    // and ends ticked; --folder can also sit among them. Only fMSX and GnGeo are fetched.
    const Case cases[] = {
        {"the catalogue's ticks",
         {"--folder", "PICKED"},
         "[+] GPFCE 0.3 (NES) Downloaded\n[+] PicoDrive 1.35 Downloaded\n[+] GnGeo 0.7 "
         "Downloaded\n",
         {"gngeo.zip", "gpfce.zip", "picodrive.zip"},
         true},
        {"ticks changed in the order given",
         {"--untick", "GPFCE 0.3 (NES)", "--tick", "fMSX 3.2 (MSX)", "--untick", "GnGeo 0.7",
          "--folder", "PICKED", "--tick", "GnGeo 0.7", "--untick", "PicoDrive 1.35"},
         "[+] fMSX 3.2 (MSX) Downloaded\n[+] GnGeo 0.7 Downloaded\n",
         {"fmsx.zip", "gngeo.zip"},
         true},
        {"no folder picked",
         {},
         "[+] GPFCE 0.3 (NES) Downloaded\n[+] PicoDrive 1.35 Downloaded\n"
         "[+] GnGeo 0.7 Downloaded\n",
         {"gngeo.zip", "gpfce.zip", "picodrive.zip"},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the picked folder and any archives left by the previous case, so each case checks
        // only its own results.
        fs::remove_all(picked);
        for (const auto& name : archives())
            fs::remove(program + "/" + name);
        std::vector<std::string> extra = c.extra;
        // PICKED is a placeholder in the table; here it becomes the fixture's real picked path.
        std::replace(extra.begin(), extra.end(), std::string("PICKED"), picked);
        const std::size_t before = server.requests().size();

        const auto result = install(extra);
        EXPECT_EQ(result.code, 0) << result.err;
        EXPECT_EQ(result.out, c.out);
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(archives(), c.archives);
        // Without --folder the packages unpack into the program folder itself.
        const std::string root = c.intoPicked ? picked : program;
        for (const auto& archive : c.archives) {
            const std::string name = archive.substr(0, archive.size() - 4);
            EXPECT_EQ(readFile(root + "/" + name + "/README.txt"), name);
        }
        // The catalogue is saved byte for byte as checklistupdate.ini in the work folder.
        EXPECT_EQ(readFile(work + "/checklistupdate.ini"), site["/uploads/checklistupdate.txt"]);
        // Each run makes one request for the catalogue and one for each ticked archive.
        EXPECT_EQ(server.requests().size() - before, c.archives.size() + 1);
    }
    // One client for the catalogue and the packages, over one kept-alive connection a run.
    EXPECT_EQ(server.connectionCount(), 3);
}

TEST_F(CliInstallTest, AMidBatchFailureEndsItWithExitCodeOne) {
    struct Case {
        const char* name;
        std::string body; // of picodrive.zip; empty: a 404
        std::string out;
        std::string err;
    };
    // PicoDrive is the second ticked row, so its failure comes after GPFCE is done and before
    // GnGeo. The second case serves HTML with a 200, so the download succeeds but extraction finds
    // no entries.
    const Case cases[] = {
        {"an error status", "", "[+] GPFCE 0.3 (NES) Downloaded\n", "HTTP/1.1 404 Not Found.\n"},
        {"an archive without entries", "<html>moved</html>",
         "[+] GPFCE 0.3 (NES) Downloaded\n[+] PicoDrive 1.35 Downloaded\n",
         "No valid zip entries found\nError - no files in the Zip file\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.body.empty())
            site.erase("/packages/picodrive.zip");
        else
            site["/packages/picodrive.zip"] = c.body;
        const auto result = install({"--folder", picked});
        EXPECT_EQ(result.code, 1);
        EXPECT_EQ(result.out, c.out);
        EXPECT_EQ(result.err, c.err);
        // GPFCE, unpacked before the failure, stays in place.
        EXPECT_EQ(readFile(picked + "/gpfce/README.txt"), "gpfce");
        // An error status leaves no archive, and no empty one to be taken for it.
        EXPECT_EQ(fs::exists(program + "/picodrive.zip"), !c.body.empty());
        if (!c.body.empty()) {
            EXPECT_EQ(readFile(program + "/picodrive.zip"), c.body);
        }
        // No leftover .part file remains in either case.
        EXPECT_FALSE(fs::exists(program + "/picodrive.zip.part"));
        EXPECT_FALSE(fs::exists(program + "/gngeo.zip")) << "the last row is not reached";
        EXPECT_NE(targetOf(server.requests().back()), "/packages/gngeo.zip");
    }
}

// Each extraction makes its folder current; a relative --folder still names one folder for
// the whole run, the one it names from where the command started.
TEST_F(CliInstallTest, ARelativeFolderIsTakenOnceFromTheStartFolder) {
    // Each folder resolves against the work folder, where the run starts. For example, "./a/../b/"
    // lands in work/b. weakly_canonical gives that path even before the folder exists.
    for (const std::string folder : {"out", "../sibling", "./a/../b/"}) {
        SCOPED_TRACE(folder);
        const std::string landed = fs::weakly_canonical(work + "/" + folder).string();
        const auto result = install({"--folder", folder});
        EXPECT_EQ(result.code, 0) << result.err;
        for (const char* name : {"gpfce", "picodrive", "gngeo"})
            EXPECT_EQ(readFile(landed + "/" + name + "/README.txt"), name) << name;
        std::vector<std::string> tops;
        for (const auto& entry : fs::directory_iterator(landed))
            tops.push_back(entry.path().filename().string());
        std::sort(tops.begin(), tops.end());
        // There must be exactly three top entries. If the relative folder were resolved again
        // after an extraction made the landing folder current, later packages would land in a
        // folder nested inside it, and that folder would show up here.
        EXPECT_EQ(tops, (std::vector<std::string>{"gngeo", "gpfce", "picodrive"}));
    }
}

// Exit code 3 means every download succeeded but some entries were not written. The output shows
// the batch still goes on to GnGeo.
TEST_F(CliInstallTest, EntriesNotWrittenEndTheRunWithExitCodeThree) {
    test::writeFile(dir.file("a-file"), "not a folder");
    struct Case {
        const char* name;
        std::string picodrive; // the package; empty: as served
        std::string folder;
        std::string err;
    };
    const Case cases[] = {
        {"an entry refused",
         test::ZipBuilder().file("../escape.txt", "x").file("picodrive/README.txt", "p").build(),
         picked,
         "1 entry of \"" + inProgram("picodrive.zip") +
             "\" was not extracted:\n../escape.txt: unsafe name: leads out "
             "of the folder\n"},
        {"a folder that is a file", "", dir.file("a-file"),
         "Cannot create folder \"" + dir.file("a-file") + "\". " +
             osMessage(test::system::notAFolderError()) + "\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An empty picodrive field keeps the package the fixture serves.
        if (!c.picodrive.empty())
            site["/packages/picodrive.zip"] = c.picodrive;
        const auto result = install({"--folder", c.folder});
        EXPECT_EQ(result.code, 3) << result.err;
        EXPECT_EQ(result.out, "[+] GPFCE 0.3 (NES) Downloaded\n[+] PicoDrive 1.35 Downloaded\n"
                              "[+] GnGeo 0.7 Downloaded\n");
        // The check uses find, because standard error may hold more than this message.
        EXPECT_NE(result.err.find(c.err), std::string::npos) << result.err;
        // Puts the normal package back, so the next case starts from the served one.
        site["/packages/picodrive.zip"] =
            test::ZipBuilder().file("picodrive/README.txt", "picodrive").build();
    }
}

TEST_F(CliInstallTest, TheProgramsOwnFilesAreNeverReplaced) {
    const std::string program_itself = readFile(inProgram(kCli));
    test::writeFile(inProgram(kShipped), "the installer");
    const std::string catalogue = site["/uploads/checklistupdate.txt"];

    // A row whose archive would be the program: the batch ends there, before its fetch.
    std::string named = catalogue;
    // 17 is the length of the text emu\picodrive.zip (3 + 1 + 13), which is swapped for a local
    // name equal to the program's own file.
    named.replace(named.find("emu\\picodrive.zip"), 17, "emu\\" + kCli);
    site["/uploads/checklistupdate.txt"] = named;
    auto result = install({"--folder", picked});
    EXPECT_EQ(result.code, 1);
    EXPECT_EQ(result.out, "[+] GPFCE 0.3 (NES) Downloaded\n");
    EXPECT_EQ(result.err,
              "Cannot create file \"" + inProgram(kCli) + "\". One of the program's own files.\n");
    EXPECT_NE(targetOf(server.requests().back()), "/packages/picodrive.zip");

    // A package that holds them, unpacked into the program folder.
    site["/uploads/checklistupdate.txt"] = catalogue;
    // Puts the program's own two file names at the package's top level. With no --folder the
    // package unpacks into the program folder, where those entries would land on the real files.
    site["/packages/picodrive.zip"] = test::ZipBuilder()
                                          .file(kCli, "#!/bin/sh\necho replaced\n")
                                          .file(kShipped, "replaced")
                                          .file("picodrive/README.txt", "picodrive")
                                          .build();
    result = install({});
    // Both entries are refused with code 3, the package's README is still written, and the
    // originals are left unchanged.
    EXPECT_EQ(result.code, 3);
    EXPECT_EQ(result.err, "2 entries of \"" + inProgram("picodrive.zip") +
                              "\" were not extracted:\n" + kCli +
                              ": one of the program's own files\n" + kShipped +
                              ": one of the program's own files\n");
    EXPECT_EQ(readFile(program + "/picodrive/README.txt"), "picodrive");
    EXPECT_TRUE(readFile(inProgram(kCli)) == program_itself);
    EXPECT_EQ(readFile(inProgram(kShipped)), "the installer");
}

TEST_F(CliInstallTest, AMissingAddressFailsAsWindowsSocketsWouldWithoutConnecting) {
    std::string catalogue = site["/uploads/checklistupdate.txt"];
    const auto line = catalogue.find("FileServer1=");
    // Erases the FileServer1 line up to and including its newline. The PicoDrive row then has no
    // address, and it fails with the Windows Sockets error text after GPFCE is done.
    catalogue.erase(line, catalogue.find('\n', line) + 1 - line);
    site["/uploads/checklistupdate.txt"] = catalogue;
    const auto result = install({"--folder", picked});
    EXPECT_EQ(result.code, 1);
    EXPECT_EQ(result.out, "[+] GPFCE 0.3 (NES) Downloaded\n");
    EXPECT_EQ(result.err, "Socket Error # 10049\r\nCannot assign requested address.\n");
}

// Usage errors stop before the batch: no archive is fetched. In-process, since nothing reaches
// the program folder.
TEST(CliInstallUsage, WrongArgumentsAndUnknownRowsExitWithTwo) {
    // Every request gets the same one-row catalogue, whose only row is "A".
    LoopbackServer server(LoopbackServer::fixedBody("[items]\nA=1\n[FileServer]\nFileServer0="
                                                    "http://127.0.0.1:1/a.zip\n"));
    const std::string host = "127.0.0.1:" + std::to_string(server.port());
    test::ScratchDir dir;
    test::CurrentFolderGuard guard(dir.path());
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string message;
        std::size_t requests;
    };
    // The requests column is 1 where the catalogue was fetched before the row check failed, and 0
    // where argument parsing failed first. "--untick a" fails against row "A", so row names must
    // match in case.
    const Case cases[] = {
        {"a tick for no row", {"--tick", "B"}, "the catalogue has no row \"B\"", 1},
        {"an untick for no row", {"--untick", "a"}, "the catalogue has no row \"a\"", 1},
        {"--tick without a name", {"--tick"}, "--tick needs NAME", 0},
        {"--folder without a folder", {"--folder"}, "--folder needs DIR", 0},
        {"an empty folder", {"--folder", ""}, "--folder needs DIR", 0},
        {"--server without a host", {"--server"}, "--server needs HOST[:PORT]", 0},
        {"an empty server", {"--server", ""}, "--server needs HOST[:PORT]", 0},
        {"an unknown option", {"--quiet"}, "unexpected argument: --quiet", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t before = server.requests().size();
        // The fixed --server comes first, so the --server cases here pass a second, broken one.
        std::vector<std::string> args{"install", "--server", host};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const auto result = test::runCli(args);
        EXPECT_EQ(result.code, 2);
        EXPECT_EQ(result.out, "");
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
        EXPECT_NE(result.err.find("usage: korvane-cli install "), std::string::npos);
        EXPECT_EQ(server.requests().size() - before, c.requests);
    }
}

// Help goes to standard output with exit code 0 and nothing on standard error. "/?" is taken as
// --help, both at the top level and after a command.
TEST(CliHelp, PrintsTheUsageOnStandardOutput) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string start;
    };
    const Case cases[] = {
        {"--help", {"--help"}, "usage: korvane-cli fetch URL FILE\n"},
        {"-h", {"-h"}, "usage: korvane-cli fetch URL FILE\n"},
        {"/?, as Windows programs take it", {"/?"}, "usage: korvane-cli fetch URL FILE\n"},
        {"update /?", {"update", "/?"}, "usage: korvane-cli update [--server HOST[:PORT]]"},
        {"fetch", {"fetch", "--help"}, "usage: korvane-cli fetch URL FILE\n"},
        {"update", {"update", "--help"}, "usage: korvane-cli update [--server HOST[:PORT]]"},
        {"extract", {"extract", "--help"}, "usage: korvane-cli extract ARCHIVE DIR\n"},
        {"install",
         {"install", "--help"},
         "usage: korvane-cli install [--server HOST[:PORT]] [--folder DIR] [--changed | "
         "--offline] [--tick NAME]... [--untick NAME]...\n"},
        {"status",
         {"status", "--help"},
         "usage: korvane-cli status [--server HOST[:PORT]] [--folder DIR] [--offline] "
         "[--verbose]\n"},
        {"verify", {"verify", "--help"}, "usage: korvane-cli verify [--folder DIR]\n"},
        {"repair", {"repair", "--help"}, "usage: korvane-cli repair NAME... [--folder DIR]\n"},
        {"remove",
         {"remove", "--help"},
         "usage: korvane-cli remove NAME... [--folder DIR] [--keep-archive]\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = test::runCli(c.args);
        EXPECT_EQ(result.code, 0);
        EXPECT_TRUE(result.out.starts_with(c.start)) << result.out;
        EXPECT_EQ(result.err, "");
    }
    // The top-level help must mention every command followed by a space.
    const auto all = test::runCli({"--help"});
    for (const char* command :
         {"fetch", "update", "extract", "install", "status", "verify", "repair", "remove"})
        EXPECT_NE(all.out.find(std::string("korvane-cli ") + command + " "), std::string::npos)
            << command;
}

} // namespace
} // namespace korvane::cli
