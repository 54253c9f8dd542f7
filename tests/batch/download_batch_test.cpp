// Tests of the download batch against the scripted loopback server, with archives built here.
#include "batch/download_batch.h"

#include "archive/zip_master.h"
#include "catalogue/catalogue_update.h"
#include "catalogue/file_table.h"
#include "current_folder_guard.h"
#include "loopback_server.h"
#include "net/http_client.h"
#include "scratch_dir.h"
#include "support/error.h"
#include "support/folders.h"
#include "support/own_files.h"
#include "test_view.h"
#include "zip_builder.h"

#include "support/os_message.h"
#include "test_system.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace korvane::batch {
namespace {

namespace fs = std::filesystem;
using test::Exchange;
using test::LoopbackServer;
using test::noise;
using test::readFile;
using test::reply;
using test::response;
using test::Step;
using test::ZipBuilder;

// One catalogue row as the update would leave it.
struct Row {
    // Shown in the check list and, between the marks, in the log line.
    std::string text;
    bool ticked = true;
    std::string path;      // on the server; empty: none
    std::string localName; // FileLocalTable's text
};

// A one-entry archive holding name with data.
std::string zipOf(const std::string& name, const std::string& data) {
    return ZipBuilder().file(name, data).build();
}

// Takes the method as three letters and a space, e.g. "GET /1.zip HTTP/1.1" gives "/1.zip".
std::string targetOf(const std::string& requestHead) {
    return requestHead.substr(4, requestHead.find(' ', 4) - 4);
}

// The request targets in the order they came.
std::vector<std::string> targets(const LoopbackServer& server) {
    std::vector<std::string> out;
    for (const auto& head : server.requests())
        out.push_back(targetOf(head));
    return out;
}

// What the window holds for the batch: its view, client, ZIP component (whose messages go to
// the same message box) and tables, kept from one batch to the next.
struct Window {
    Window() {
        bindWorkProgress(IdHTTP1, view);
        IdHTTP1.HandleRedirects = false; // the batch switches it on before every transfer
        // The ZIP component must be loaded before any batch uses it.
        ZipMaster1.LoadUnzipLibrary();
    }

    // The rows as the catalogue update would leave them.
    void setRows(const std::vector<Row>& rows, const LoopbackServer& server) {
        view.rows.clear();
        for (std::size_t r = 0; r < rows.size(); ++r) {
            view.rows.push_back({rows[r].text, rows[r].ticked});
            // Table positions count from 1 while the check list counts from 0.
            const int position = static_cast<int>(r) + 1;
            // A row without a path gets empty server text rather than a URL of the test server.
            FileServerTable.set(position, rows[r].path.empty() ? "" : server.url(rows[r].path));
            FileLocalTable.set(position, rows[r].localName);
        }
    }

    // The error the batch ended with; empty when it ran to its end.
    std::string runBatch(const std::string& programFolder) {
        // Keeps the outcome only when no error was raised, so after an error outcome still holds
        // the previous batch's.
        try {
            outcome = downloadBatch(view, IdHTTP1, ZipMaster1, FileServerTable, FileLocalTable,
                                    programFolder);
        } catch (const Error& e) {
            return e.message();
        }
        return {};
    }

    test::TestView view;
    net::TIdHTTP IdHTTP1;
    archive::TZipMaster ZipMaster1{[this](const std::string& text) { view.showMessage(text); }};
    catalogue::FileTable FileServerTable;
    catalogue::FileTable FileLocalTable;
    BatchOutcome outcome; // of the last batch that raised no error
};

// A package server whose paths answer as set, and a program folder and a picked extraction
// folder in a scratch folder.
class DownloadBatchTest : public ::testing::Test {
protected:
    // Both folders exist before any test, so a picked folder is never created by the batch itself.
    DownloadBatchTest() {
        fs::create_directories(program);
        fs::create_directories(picked);
    }

    // The server's thread reads m_site while the test thread writes it, so both go through
    // m_mutex.
    void serve(const std::string& path, Exchange exchange) {
        std::lock_guard lock(m_mutex);
        m_site[path] = std::move(exchange);
    }
    void serveBody(const std::string& path, const std::string& body) {
        serve(path, reply(response("200 OK", body)));
    }
    void setRows(const std::vector<Row>& rows) { window.setRows(rows, server); }
    std::string runBatch() { return window.runBatch(program); }

    test::ScratchDir dir;
    test::CurrentFolderGuard folderGuard;
    const std::string program = dir.file("program/"); // as the program folder, with its separator
    const std::string picked = dir.file("picked");    // as "Select Folder" leaves it
    Window window;
    test::TestView& view = window.view;

private:
    std::mutex m_mutex;
    std::map<std::string, Exchange> m_site;

protected:
    // Declared after m_site and m_mutex so that they outlive every call it makes. Targets never
    // served answer 404.
    LoopbackServer server{[this](const std::string& request) {
        std::lock_guard lock(m_mutex);
        const auto found = m_site.find(targetOf(request));
        return found != m_site.end() ? found->second : reply(response("404 Not Found", ""));
    }};
};

// Batches that run to their end: which rows travel, what they log and where they land.
TEST_F(DownloadBatchTest, TickedRowsAreDownloadedLoggedAndExtractedInOrder) {
    struct Case {
        const char* name;
        std::vector<Row> rows;
        std::vector<std::string> targets;
        std::vector<std::string> log;
        std::vector<std::string> archives;  // in the program folder
        std::vector<std::string> extracted; // under the picked folder
    };
    // In "folder parts in the local name" only the part after the last "\", "/" or ":" names the
    // archive: "C:\\emu\\old/a.zip" gives "a.zip" and "D:c.zip" gives "c.zip".
    const Case cases[] = {
        {"an empty check list", {}, {}, {}, {}, {}},
        {"no row ticked",
         {{"A", false, "/a.zip", "a.zip"}, {"B", false, "/b.zip", "b.zip"}},
         {},
         {},
         {},
         {}},
        {"rows 0 and 2 of three",
         {{"A", true, "/a.zip", "a.zip"},
          {"B", false, "/b.zip", "b.zip"},
          {"C", true, "/c.zip", "c.zip"}},
         {"/a.zip", "/c.zip"},
         {"[+] A Downloaded", "[+] C Downloaded"},
         {"a.zip", "c.zip"},
         {"a.txt", "c.txt"}},
        {"the row text alone between the marks",
         {{"fMSX 3.2 (MSX) [beta]", true, "/a.zip", "a.zip"}},
         {"/a.zip"},
         {"[+] fMSX 3.2 (MSX) [beta] Downloaded"},
         {"a.zip"},
         {"a.txt"}},
        {"folder parts in the local name",
         {{"A", true, "/a.zip", "C:\\emu\\old/a.zip"}, {"C", true, "/c.zip", "D:c.zip"}},
         {"/a.zip", "/c.zip"},
         {"[+] A Downloaded", "[+] C Downloaded"},
         {"a.zip", "c.zip"},
         {"a.txt", "c.txt"}},
        {"a redirect to the package",
         {{"R", true, "/moved", "a.zip"}},
         {"/moved", "/a.zip"},
         {"[+] R Downloaded"},
         {"a.zip"},
         {"a.txt"}},
    };
    // Each case gets its own folders, server and window, so requests, connections, log and
    // archives start empty.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::ScratchDir scratch;
        const std::string programHere = scratch.path() + "/";
        const std::string pickedHere = scratch.path() + "/out";
        // "/moved" answers a 302 to "/a.zip". Any other target serves an archive named after its
        // first letter, e.g. "/c.zip" gives c.txt holding "from c".
        LoopbackServer packages([](const std::string& request) {
            const std::string target = targetOf(request);
            if (target == "/moved")
                return reply(response("302 Found", "", "Location: /a.zip\r\n"));
            const std::string letter = target.substr(1, 1);
            return reply(response("200 OK", zipOf(letter + ".txt", "from " + letter)));
        });
        Window w;
        w.setRows(c.rows, packages);
        w.view.folder = pickedHere;
        EXPECT_EQ(w.runBatch(programHere), "");

        EXPECT_EQ(targets(packages), c.targets);
        EXPECT_EQ(w.view.log, c.log);
        EXPECT_EQ(w.view.messages, std::vector<std::string>{});
        EXPECT_EQ(w.view.folder, pickedHere);
        std::vector<std::string> archives;
        // The archives left in the program folder, whatever order the directory walk gives, sorted
        // before comparing.
        for (const auto& entry : fs::directory_iterator(scratch.path())) {
            // The record of the server's copies lies beside them; no partial file is left.
            if (entry.is_regular_file() && entry.path().filename() != kPackageStateFile)
                archives.push_back(entry.path().filename().string());
        }
        std::sort(archives.begin(), archives.end());
        EXPECT_EQ(archives, c.archives);
        for (const auto& name : c.extracted)
            EXPECT_EQ(readFile(pickedHere + "/" + name), "from " + name.substr(0, 1)) << name;
        // With nothing to extract, the picked folder is never created.
        if (c.extracted.empty()) {
            EXPECT_FALSE(fs::exists(pickedHere)) << "nothing was extracted";
        }
        // At most one connection: the cases that fetch nothing open none.
        EXPECT_LE(packages.connectionCount(), 1) << "the packages share one connection";
    }
}

// With the folder field left empty, the field takes the program folder, the extraction goes there,
// and that folder becomes current. parent_path of ".../program/" drops only its trailing
// separator.
TEST_F(DownloadBatchTest, AnEmptyFolderFieldBecomesTheProgramFolder) {
    serveBody("/a.zip", zipOf("emu/a.gpe", "A"));
    setRows({{"A", true, "/a.zip", "a.zip"}});
    EXPECT_EQ(runBatch(), "");
    EXPECT_EQ(view.folder, program);
    EXPECT_EQ(readFile(program + "emu/a.gpe"), "A");
    EXPECT_EQ(fs::path(currentFolder()), fs::path(program).parent_path());
}

TEST_F(DownloadBatchTest, APickedFolderIsUsedUnchanged) {
    serveBody("/a.zip", zipOf("emu/a.gpe", "A"));
    setRows({{"A", true, "/a.zip", "a.zip"}});
    view.folder = picked;
    EXPECT_EQ(runBatch(), "");
    EXPECT_EQ(view.folder, picked);
    EXPECT_EQ(readFile(dir.file("picked/emu/a.gpe")), "A");
    EXPECT_FALSE(fs::exists(program + "emu"));
    // The extraction makes the picked folder current.
    EXPECT_EQ(currentFolder(), picked);
}

// The third archive is a web page. It is still logged as downloaded, then shows both messages, and
// the batch ends without an error before the fourth is asked for.
TEST_F(DownloadBatchTest, AnArchiveWithoutEntriesEndsTheBatchAfterItsLogLine) {
    serveBody("/1.zip", zipOf("one.txt", "1"));
    serveBody("/2.zip", zipOf("two.txt", "2"));
    serveBody("/3.zip", "<html>Not a package</html>");
    serveBody("/4.zip", zipOf("four.txt", "4"));
    setRows({{"One", true, "/1.zip", "1.zip"},
             {"Two", true, "/2.zip", "2.zip"},
             {"Three", true, "/3.zip", "3.zip"},
             {"Four", true, "/4.zip", "4.zip"}});
    // An archive without entries ends the batch but raises no error, so runBatch gives empty.
    EXPECT_EQ(runBatch(), "");
    EXPECT_EQ(view.log, (std::vector<std::string>{"[+] One Downloaded", "[+] Two Downloaded",
                                                  "[+] Three Downloaded"}));
    EXPECT_EQ(view.messages,
              (std::vector<std::string>{"No valid zip entries found", kNoFilesInZip}));
    EXPECT_EQ(targets(server), (std::vector<std::string>{"/1.zip", "/2.zip", "/3.zip"}));
    EXPECT_EQ(readFile(program + "one.txt"), "1");
    EXPECT_EQ(readFile(program + "two.txt"), "2");
    // The page stays saved under its local name; only its extraction failed.
    EXPECT_EQ(readFile(program + "3.zip"), "<html>Not a package</html>");
    EXPECT_FALSE(fs::exists(program + "4.zip"));
    EXPECT_EQ(view.folder, program);
}

// The second of three rows fails; the first row's work stays and the third is never asked for.
TEST_F(DownloadBatchTest, AnErrorInTheMiddleEndsTheBatch) {
    ZipBuilder twoEntries;
    twoEntries.file("first.txt", std::string(3000, 'f')).file("second.txt", "s");
    const std::string whole = twoEntries.build();
    // 28 bytes into the second local header, inside its fixed 30 bytes, so the listing raises
    // "Error 2".
    const std::string cutInSecondHeader = whole.substr(0, twoEntries.layout().localHeader[1] + 28);
    // 160000 bytes of noise, of which the reset case sends only the first 70000 bytes.
    const std::string big = zipOf("big.bin", noise(160000, 12345));

    struct Case {
        const char* name;
        Exchange second;
        std::string error; // its start
        // What the second archive holds, or where its fetch failed its partial file (none
        // when nothing arrived); a failed fetch never leaves an archive.
        std::string secondFile;
        bool logged;    // the second row's line was written (its fetch succeeded)
        bool barAtZero; // the bar was reset
    };
    const Case cases[] = {
        {"an error status", reply(response("404 Not Found", "<html>gone</html>")),
         "HTTP/1.1 404 Not Found", "", false, false},
        {"a reset in mid-body",
         {{Step::send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(big.size()) +
                      "\r\n\r\n" + big.substr(0, 70000)),
           Step::delay(100), Step::reset()}},
         "Socket Error # 10054",
         big.substr(0, 70000),
         false,
         false},
        {"an archive cut inside its second entry", reply(response("200 OK", cutInSecondHeader)),
         "Error 2 reading Zip file", cutInSecondHeader, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::ScratchDir scratch;
        const std::string programHere = scratch.path() + "/";
        // The three exchanges are given in row order: "One", the case's second, then "Three".
        LoopbackServer packages({reply(response("200 OK", zipOf("one.txt", "1"))), c.second,
                                 reply(response("200 OK", zipOf("three.txt", "3")))});
        Window w;
        w.setRows({{"One", true, "/1.zip", "1.zip"},
                   {"Two", true, "/2.zip", "2.zip"},
                   {"Three", true, "/3.zip", "3.zip"}},
                  packages);
        const std::string error = w.runBatch(programHere);
        EXPECT_TRUE(error.starts_with(c.error)) << error;
        std::vector<std::string> log{"[+] One Downloaded"};
        if (c.logged)
            log.push_back("[+] Two Downloaded");
        EXPECT_EQ(w.view.log, log);
        EXPECT_EQ(readFile(programHere + "one.txt"), "1");
        // A fetch that succeeded leaves 2.zip. A cut fetch leaves only 2.zip.part with what
        // arrived, and a 404 leaves neither.
        const std::string second = programHere + (c.logged ? "2.zip" : "2.zip.part");
        EXPECT_EQ(fs::exists(second), !c.secondFile.empty());
        if (!c.secondFile.empty()) {
            EXPECT_EQ(readFile(second), c.secondFile);
        }
        EXPECT_EQ(fs::exists(programHere + "2.zip"), c.logged);
        // The broken archive's first entry was never extracted, since its listing failed before
        // extraction began.
        EXPECT_FALSE(fs::exists(programHere + "first.txt"));
        EXPECT_FALSE(fs::exists(programHere + "3.zip"));
        // Two requests only: the third row is never asked for.
        EXPECT_EQ(packages.requests().size(), 2u);
        // Only the case whose fetch finished has its bar at zero when the batch ends.
        EXPECT_EQ(w.view.progressPosition() == 0, c.barAtZero);
        EXPECT_EQ(w.view.messages, std::vector<std::string>{});
    }
}

TEST_F(DownloadBatchTest, AnArchiveFileThatCannotBeCreatedEndsTheBatchBeforeItsFetch) {
    serveBody("/1.zip", zipOf("one.txt", "1"));
    serveBody("/3.zip", zipOf("three.txt", "3"));
    // A folder with the row's file name keeps that file from being created.
    fs::create_directories(program + "taken.zip");
    struct Case {
        const char* name;
        std::string programFolder;
        std::string localName;
        std::string error;
    };
    const std::string inTheWay = osMessage(test::system::folderInTheWayError());
    // "packages\\" has an empty name after its last separator, so the file to create is the
    // program folder itself, which is in the way as a folder. The gone program folder gives the
    // missing-folder error instead.
    const Case cases[] = {
        {"a folder of that name", program, "taken.zip",
         "Cannot create file \"" + program + "taken.zip\". " + inTheWay},
        {"a local name ending in a separator", program, "packages\\",
         "Cannot create file \"" + program + "\". " + inTheWay},
        {"a program folder that is gone", dir.file("gone/"), "two.zip",
         "Cannot create file \"" + dir.file("gone/two.zip") + "\". " +
             osMessage(test::system::missingFolderError())},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Any request would get the same archive, but none may be made.
        LoopbackServer packages(LoopbackServer::fixedBody(zipOf("x.txt", "x")));
        Window w;
        w.setRows({{"Two", true, "/2.zip", c.localName}, {"Three", true, "/3.zip", "three.zip"}},
                  packages);
        const std::string error = w.runBatch(c.programFolder);
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(packages.requests().size(), 0u);
        EXPECT_EQ(w.view.log, std::vector<std::string>{});
        EXPECT_FALSE(fs::exists(c.programFolder + "three.zip"));
    }
}

// A check list longer than the tables (filled other than by the update) ends as an unusable
// row does, with the window's kind of error.
TEST_F(DownloadBatchTest, ARowPastTheTablesFailsAsAFileThatCannotBeCreated) {
    // The tables are filled to one past their initial size with unticked rows. The extra
    // check-list row below then has no table entries of its own.
    std::vector<Row> rows(catalogue::FileTable::kInitialSize + 1, Row{"r", false, "", "r.zip"});
    setRows(rows);
    view.rows.push_back({"Past the end", true});
    // The error names the program folder itself, as an empty local name does.
    EXPECT_EQ(runBatch(), "Cannot create file \"" + program + "\". " +
                              osMessage(test::system::folderInTheWayError()));
    EXPECT_EQ(server.requests().size(), 0u);
}

// Both local names end in same.zip, so the second download replaces the first archive. Both
// extractions must still appear, so each archive is unpacked before the next is fetched.
TEST_F(DownloadBatchTest, TheSameLocalNameTwiceIsUnpackedBeforeItIsReplaced) {
    const std::string second = zipOf("second.txt", "2");
    serveBody("/first", zipOf("first.txt", "1"));
    serveBody("/second", second);
    setRows({{"First", true, "/first", "same.zip"}, {"Second", true, "/second", "dl/same.zip"}});
    view.folder = picked;
    EXPECT_EQ(runBatch(), "");
    EXPECT_EQ(readFile(picked + "/first.txt"), "1");
    EXPECT_EQ(readFile(picked + "/second.txt"), "2");
    EXPECT_EQ(readFile(program + "same.zip"), second);
    EXPECT_EQ(view.log,
              (std::vector<std::string>{"[+] First Downloaded", "[+] Second Downloaded"}));
}

TEST_F(DownloadBatchTest, ASecondBatchDownloadsAgainOverTheFirst) {
    serveBody("/a.zip", zipOf("emu/a.txt", "old"));
    setRows({{"A", true, "/a.zip", "a.zip"}, {"B", false, "/b.zip", "b.zip"}});
    view.folder = picked;
    EXPECT_EQ(runBatch(), "");
    const std::string newer = zipOf("emu/a.txt", "new");
    serveBody("/a.zip", newer);
    serveBody("/b.zip", zipOf("b.txt", "b"));
    // The second batch also fetches B, which the first left unticked.
    view.rows[1].ticked = true;
    EXPECT_EQ(runBatch(), "");
    EXPECT_EQ(view.log, (std::vector<std::string>{"[+] A Downloaded", "[+] A Downloaded",
                                                  "[+] B Downloaded"}));
    EXPECT_EQ(readFile(program + "a.zip"), newer);
    EXPECT_EQ(readFile(picked + "/emu/a.txt"), "new");
    EXPECT_EQ(readFile(picked + "/b.txt"), "b");
    EXPECT_EQ(targets(server), (std::vector<std::string>{"/a.zip", "/a.zip", "/b.zip"}));
    // Both batches share one connection, kept by the window's client.
    EXPECT_EQ(server.connectionCount(), 1);
    EXPECT_EQ(view.messages, std::vector<std::string>{});
}

// The first update writes its catalogue file into the started folder. The batch's extraction makes
// picked current, so the second update, after that file is removed, must write into picked.
TEST_F(DownloadBatchTest, TheNextCatalogueUpdateWritesItsFileIntoTheExtractionFolder) {
    const std::string catalogue =
        "[items]\nA=1\n[FileServer]\nFileServer0=" + server.url("/a.zip") +
        "\n[FileLocal]\nFileLocal0=a.zip\n";
    serveBody("/uploads/checklistupdate.txt", catalogue);
    serveBody("/a.zip", zipOf("a.txt", "a"));
    const std::string started = dir.path() + "/started";
    fs::create_directories(started);
    setCurrentFolder(started);
    const std::string address = server.url("/uploads/checklistupdate.txt");

    catalogue::updateCatalogue(view, window.IdHTTP1, window.FileServerTable, window.FileLocalTable,
                               address);
    view.folder = picked;
    EXPECT_EQ(runBatch(), "");
    fs::remove(started + "/" + catalogue::kCatalogueFileName);
    catalogue::updateCatalogue(view, window.IdHTTP1, window.FileServerTable, window.FileLocalTable,
                               address);

    EXPECT_EQ(readFile(picked + "/" + catalogue::kCatalogueFileName), catalogue);
    EXPECT_FALSE(fs::exists(started + "/" + catalogue::kCatalogueFileName));
    EXPECT_EQ(view.rows, (std::vector<test::TestView::Row>{{"A", true}}));
}

TEST(ArchiveFileName, IsThePartAfterTheLastSeparatorWithoutControlBytes) {
    struct Case {
        const char* name;
        std::string localName;
        std::string fileName;
    };
    // Control bytes are dropped after the cut: in "control bytes dropped", ESC, BEL, DEL and CR go
    // and the printable "]0;t" stays, giving "]0;tpkg.zip". "0" stays as it is, as any plain name
    // does.
    const Case cases[] = {
        {"plain", "gpfce.zip", "gpfce.zip"},
        {"backslashes", "C:\\GP2X\\emu\\gpfce.zip", "gpfce.zip"},
        {"slashes", "emu/2025/gpfce.zip", "gpfce.zip"},
        {"a drive and no folder", "D:gpfce.zip", "gpfce.zip"},
        {"mixed, the last wins", "a/b\\c:d.zip", "d.zip"},
        {"ending in a separator", "emu\\", ""},
        {"the table's missing-key text", "0", "0"},
        {"control bytes dropped", "emu/\x1b]0;t\x07pkg\x7f.zip\r", "]0;tpkg.zip"},
        {"only control bytes", "\x1b\x07", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(archiveFileName(c.localName), c.fileName);
    }
}

// The catalogue names the archive files and what is in them; neither may replace the program.
TEST_F(DownloadBatchTest, ARowWhoseArchiveWouldBeTheProgramsOwnFileFailsBeforeItsFetch) {
    serveBody("/a.zip", zipOf("a.txt", "a"));
    const std::string window = test::system::programName("korvane");
    const std::string cli = test::system::programName("korvane-cli");
    test::writeFile(program + window, "the window");
    // "C:\\evil\\README.md" counts by its last part, so README.md in the program folder is refused
    // like the program itself.
    std::vector<std::string> owned = {window, cli, "C:\\evil\\README.md", "korvane.ini"};
    if (!test::system::onWindows()) // what only the Linux folder ships
        owned.insert(owned.end(), {"install-desktop-entry.sh", "korvane.desktop", "korvane.png"});
    for (const std::string& local : owned) {
        SCOPED_TRACE(local);
        const std::size_t before = server.requests().size();
        // Row B follows, so the check that b.zip never appears shows that the batch ended at A.
        setRows({{"A", true, "/a.zip", local}, {"B", true, "/a.zip", "b.zip"}});
        const std::string leaf = archiveFileName(local);
        EXPECT_EQ(runBatch(),
                  "Cannot create file \"" + program + leaf + "\". One of the program's own files");
        EXPECT_EQ(server.requests().size(), before) << "nothing is fetched";
        EXPECT_EQ(view.log, std::vector<std::string>{});
        EXPECT_FALSE(fs::exists(program + "b.zip")) << "the batch ends there";
    }
    EXPECT_EQ(readFile(program + window), "the window");
    // The refused row never created the command-line program's file.
    EXPECT_FALSE(fs::exists(program + cli));
}

// The catalogue file the rows came from, and the one the next update writes: each
// extraction makes its folder current.
TEST_F(DownloadBatchTest, NoDownloadReplacesTheCatalogueFile) {
    serveBody("/a.zip", zipOf("a.txt", "a"));
    const std::string catalogueFile = program + catalogue::kCatalogueFileName;
    struct Case {
        const char* name;
        std::string startIn;
        std::vector<Row> rows;
        std::vector<std::string> log;
    };
    // In the first case the current folder is the program folder, and the row's leaf names its
    // catalogue file. In the second, A's extraction into the program folder makes that folder
    // current before Cat is refused.
    const Case cases[] = {
        {"started in the program folder",
         program,
         {{"Cat", true, "/a.zip", "emu\\checklistupdate.ini"}, {"B", true, "/a.zip", "b.zip"}},
         {}},
        // The first row's extraction into the empty field's program folder makes it current.
        {"the program folder made current by an extraction",
         picked,
         {{"A", true, "/a.zip", "a.zip"}, {"Cat", true, "/a.zip", "checklistupdate.ini"}},
         {"[+] A Downloaded"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setCurrentFolder(c.startIn);
        test::writeFile(catalogueFile, "[items]\n");
        setRows(c.rows);
        view.log.clear();
        // An empty field sends the extraction into the program folder.
        view.folder.clear();
        const std::size_t before = server.requests().size();
        EXPECT_EQ(runBatch(), "Cannot create file \"" + catalogueFile + "\". The catalogue file");
        // One request per logged row and none for the refused one.
        EXPECT_EQ(server.requests().size(), before + c.log.size()) << "nothing more is fetched";
        EXPECT_EQ(view.log, c.log);
        EXPECT_EQ(readFile(catalogueFile), "[items]\n");
        EXPECT_FALSE(fs::exists(program + "b.zip"));
    }
}

// On Windows these name a device in every folder; elsewhere they are file names as any.
TEST_F(DownloadBatchTest, DeviceNamesAreRefusedBeforeTheirFetchOnWindows) {
    serveBody("/a.zip", zipOf("a.txt", "a"));
    view.folder = picked;
    for (const std::string local : {"NUL", "COM1", "aux.zip", "emu\\Con .zip", "lpt9.tar.gz"}) {
        SCOPED_TRACE(local);
        const std::size_t before = server.requests().size();
        setRows({{"A", true, "/a.zip", local}});
        view.log.clear();
        // "emu\\Con .zip" gives "Con .zip", and "lpt9.tar.gz" is kept whole, extensions and all.
        const std::string leaf = archiveFileName(local);
        if (test::system::onWindows()) {
            // ERROR_INVALID_NAME, as the extraction refuses such a name.
            EXPECT_EQ(runBatch(),
                      "Cannot create file \"" + program + leaf + "\". " + osMessage(123));
            EXPECT_EQ(server.requests().size(), before);
            EXPECT_EQ(view.log, std::vector<std::string>{});
        } else {
            EXPECT_EQ(runBatch(), "");
            EXPECT_EQ(readFile(program + leaf), zipOf("a.txt", "a"));
            EXPECT_EQ(view.log, std::vector<std::string>{"[+] A Downloaded"});
        }
    }
}

// The window shows a message that is no UTF-8 in Windows-1250: its letters at 0x80-0x9F stay,
// while U+0080-U+009F, which no font draws, are escaped as the C0 controls are.
TEST_F(DownloadBatchTest, EntryNamesInMessagesKeepWindows1250Letters) {
    // The entry's "../" gets it refused. In the message, the bytes c2 9b (U+009B in UTF-8) and ESC
    // show as \x escapes, while the lone 9c stays as it is.
    serveBody("/a.zip", ZipBuilder().file("../\x9cmieci\xc2\x9b\x1b.txt", "x").build());
    setRows({{"A", true, "/a.zip", "a.zip"}});
    view.folder = picked;
    EXPECT_EQ(runBatch(), "");
    EXPECT_EQ(view.messages, std::vector<std::string>{
                                 "1 entry of \"" + program +
                                 "a.zip\" was not extracted:\n../\x9cmieci\\xc2\\x9b\\x1b.txt: "
                                 "unsafe name: leads out of the folder"});
}

TEST_F(DownloadBatchTest, AnEntryThatWouldWriteTheProgramsOwnFileIsNotExtracted) {
    const std::string cli = test::system::programName("korvane-cli");
    // Another file the portable folder ships.
    const std::string shipped =
        test::system::onWindows() ? "README.md" : "install-desktop-entry.sh";
    test::writeFile(program + cli, "the program");
    test::writeFile(program + shipped, "the installer");
    fs::create_directories(picked);
    // alias in the picked folder is a hard link to the program's file. So the entry "alias" would
    // write the program through another name, while the entry named like the program is just a
    // file of the picked folder.
    fs::create_hard_link(program + cli, dir.file("picked/alias"));
    serveBody("/evil.zip", ZipBuilder()
                               .file(cli, "from the server")
                               .file(shipped, "from the server")
                               .file("game.gpe", "game")
                               .build());
    serveBody(
        "/pick.zip",
        ZipBuilder().file("alias", "from the server").file(cli, "a file of the package").build());
    // Into the program folder, as with an empty folder field; then into a picked folder,
    // where only another name for the program is refused.
    setRows({{"Evil", true, "/evil.zip", "evil.zip"}});
    // The folder field is still empty here, so this batch extracts into the program folder.
    EXPECT_EQ(runBatch(), "");
    setRows({{"Pick", true, "/pick.zip", "pick.zip"}});
    view.folder = picked;
    EXPECT_EQ(runBatch(), "");

    EXPECT_EQ(
        view.messages,
        (std::vector<std::string>{
            "2 entries of \"" + program + "evil.zip\" were not extracted:\n" + cli +
                ": one of the program's own files\n" + shipped + ": one of the program's own files",
            "1 entry of \"" + program +
                "pick.zip\" was not extracted:\nalias: one of the program's own files"}));
    EXPECT_EQ(readFile(program + cli), "the program");
    EXPECT_EQ(readFile(program + shipped), "the installer");
    EXPECT_EQ(readFile(program + "game.gpe"), "game");
    EXPECT_EQ(readFile(dir.file("picked/" + cli)), "a file of the package");
    EXPECT_EQ(view.log, (std::vector<std::string>{"[+] Evil Downloaded", "[+] Pick Downloaded"}));
}

// archivesNotWritten counts the archives with a refused entry. An archive without entries sets
// ranToEnd false, though runBatch still returns empty.
TEST_F(DownloadBatchTest, TheOutcomeTellsAnEndedBatchAndArchivesNotWrittenWhole) {
    serveBody("/good.zip", zipOf("good.txt", "g"));
    serveBody("/bad.zip", ZipBuilder().file("../out.txt", "x").file("in.txt", "i").build());
    serveBody("/empty.zip", "<html>no archive</html>");
    struct Case {
        const char* name;
        std::vector<Row> rows;
        bool ranToEnd;
        int archivesNotWritten;
    };
    const Case cases[] = {
        {"every archive whole", {{"G", true, "/good.zip", "g.zip"}}, true, 0},
        {"one archive with an entry refused",
         {{"G", true, "/good.zip", "g.zip"},
          {"B", true, "/bad.zip", "b.zip"},
          {"G2", true, "/good.zip", "g2.zip"}},
         true,
         1},
        {"an archive without entries ends it",
         {{"B", true, "/bad.zip", "b.zip"}, {"E", true, "/empty.zip", "e.zip"}},
         false,
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setRows(c.rows);
        view.folder = picked;
        // Reset, since runBatch keeps the outcome only from batches that raised no error.
        window.outcome = {};
        EXPECT_EQ(runBatch(), "");
        EXPECT_EQ(window.outcome.ranToEnd, c.ranToEnd);
        EXPECT_EQ(window.outcome.archivesNotWritten, c.archivesNotWritten);
    }
}

} // namespace
} // namespace korvane::batch
