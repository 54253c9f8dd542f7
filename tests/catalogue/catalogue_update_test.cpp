// Tests of the catalogue update against the scripted loopback server.
#include "catalogue/catalogue_update.h"

#include "current_folder_guard.h"
#include "loopback_server.h"
#include "net/http_client.h"
#include "scratch_dir.h"
#include "support/error.h"
#include "support/file_stream.h"
#include "support/folders.h"
#include "support/os_message.h"
#include "test_view.h"

#include "test_system.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <string>
#include <vector>

namespace korvane::catalogue {
namespace {

using test::LoopbackServer;
using test::TestView;

// Wraps a catalogue body in a "200 OK" reply, so each scripted exchange that should succeed
// answers with exactly this text.
std::string catalogueResponse(const std::string& body) {
    return test::response("200 OK", body);
}

// The FileServer lines are out of order on purpose: entries are matched to rows by the number in
// their key, so Zeta (row 0) gets FileServer0 and FileLocal0 at table position 1, Alpha gets
// position 2 and Mid gets position 3.
const std::string kThreeRows = "[items]\n"
                               "Zeta=1\n"
                               "Alpha=0\n"
                               "Mid=1\n"
                               "[FileServer]\n"
                               "FileServer2=http://h/mid.zip\n"
                               "FileServer0=http://h/zeta.zip\n"
                               "FileServer1=http://h/alpha.zip\n"
                               "[FileLocal]\n"
                               "FileLocal0=zeta.zip\n"
                               "FileLocal1=alpha.zip\n"
                               "FileLocal2=mid.zip\n";

// Runs the update in a scratch current folder, as the window does: one client and one pair
// of tables for every update of a test.
class CatalogueUpdateTest : public ::testing::Test {
protected:
    // Each OnWork event passes the reply's content length and the byte count to showWorkProgress,
    // and the test view records them. The view's progressMaximum and positions are how the tests
    // check the bar.
    void SetUp() override {
        http.OnWork = [this](net::TIdHTTP& sender, net::TWorkMode, std::int32_t count) {
            showWorkProgress(view, sender.responseContentLength(), count);
        };
    }
    // The address is built from the server's port, so the fetch goes to the loopback server. The
    // view, client and tables are fixture members, so a second update in the same test starts from
    // whatever the first one left.
    void update(const LoopbackServer& server) {
        updateCatalogue(view, http, FileServerTable, FileLocalTable,
                        catalogueAddress("127.0.0.1:" + std::to_string(server.port())));
    }
    // The server lives only for this call and answers a single request with a 200 reply carrying
    // the body.
    void updateFrom(const std::string& body) {
        LoopbackServer server({test::reply(catalogueResponse(body))});
        update(server);
    }
    // Joins table positions first to last inclusive as "server|local;", for example "n0|m0;" for
    // position 1 after a two-row catalogue. at() is used, so asking past the table's size does not
    // silently read garbage.
    std::string tableEntries(int first, int last) const {
        std::string entries;
        for (int p = first; p <= last; ++p)
            entries += FileServerTable.at(p) + "|" + FileLocalTable.at(p) + ";";
        return entries;
    }

    // Declared before folderGuard, so the scratch folder exists when the guard is built from its
    // path, and is destroyed after the guard.
    test::ScratchDir dir;
    test::CurrentFolderGuard folderGuard{dir.path()};
    TestView view;
    net::TIdHTTP http;
    FileTable FileServerTable;
    FileTable FileLocalTable;
};

// The reply is a 302 to another path, then the catalogue; the assertions below prove the update
// followed it.
TEST_F(CatalogueUpdateTest, FetchesTheCatalogueAndFillsRowsTicksAndTables) {
    // A redirect on the way: the update switches redirect following on itself.
    LoopbackServer server({
        test::reply(test::response("302 Found", "", "Location: /moved/catalogue.txt\r\n")),
        test::replySliced(catalogueResponse(kThreeRows), 7),
    });
    update(server);

    // Only the first request is checked: it asks for the fixed catalogue path that
    // catalogueAddress builds, before any redirect.
    ASSERT_FALSE(server.requests().empty());
    EXPECT_TRUE(
        server.requests().front().starts_with("GET /uploads/checklistupdate.txt HTTP/1.1\r\n"));
    // The body is stored unchanged as checklistupdate.ini in the current folder, which here is the
    // scratch folder.
    EXPECT_EQ(test::readFile(dir.file("checklistupdate.ini")), kThreeRows);
    EXPECT_EQ(view.rows,
              (std::vector<TestView::Row>{{"Zeta", true}, {"Alpha", false}, {"Mid", true}}));
    // Positions 1 to 3 follow the row order Zeta, Alpha, Mid, not the order of the FileServer
    // lines.
    EXPECT_EQ(tableEntries(1, 3),
              "http://h/zeta.zip|zeta.zip;http://h/alpha.zip|alpha.zip;http://h/mid.zip|mid.zip;");
    EXPECT_EQ(FileServerTable.at(4), "") << "positions above N untouched";
    // The maximum comes from the content length handed to showWorkProgress: the body is
    // kThreeRows, and the view reports one more than its size.
    EXPECT_EQ(view.progressMaximum, static_cast<std::int64_t>(kThreeRows.size()) + 1);
    ASSERT_FALSE(view.positions.empty());
    EXPECT_EQ(view.positions.back(), 0) << "the bar goes back to 0 after the transfer";
    EXPECT_TRUE(view.messages.empty());
    EXPECT_TRUE(view.log.empty());
}

// Each case pairs catalogue text with the expected rows and the expected "server|local;" entries
// for positions 1 to rows.size().
TEST_F(CatalogueUpdateTest, ReadsEachCatalogueShape) {
    struct Row {
        const char* name;
        std::string catalogue;
        std::vector<TestView::Row> rows;
        std::string entries; // positions 1 to rows.size(), "server|local;" each
    };
    // Case 1: FileServer1 is present but empty and stays empty, while FileLocal2 is missing and
    // reads as "0", giving "s0|l0;|l1;s2|0;". Case 2: "$FFFFFFFF" is a nonzero number and ticks,
    // while "yes" is no number and does not. Case 3: the blanks around the name are trimmed and
    // 0x10 is 16, so the row ticks. Case 4: both names are listed, but the tick lookup ignores
    // case and finds A=0 first, so both are unticked, and with no FileServer section every entry
    // reads "0".
    const Row rows[] = {
        {"missing and empty entries",
         "[items]\na=1\nb=0\nc=1\n[FileServer]\nFileServer0=s0\nFileServer1=\nFileServer2=s2\n"
         "[FileLocal]\nFileLocal0=l0\nFileLocal1=l1\n",
         {{"a", true}, {"b", false}, {"c", true}},
         "s0|l0;|l1;s2|0;"},
        {"entries belong to rows by number, not by name or place",
         "[FileLocal]\nFileLocal1=second.zip\nFileLocal0=first.zip\n"
         "[items]\nsecond=$FFFFFFFF\nfirst=yes\n"
         "[FileServer]\nFileServer1=http://h/2\nFileServer0=http://h/1\n",
         {{"second", true}, {"first", false}},
         "http://h/1|first.zip;http://h/2|second.zip;"},
        {"Windows line ends, mixed case, blanks and a byte-order mark",
         "\xEF\xBB\xBF[ITEMS]\r\n  Pico Drive  =  0x10 \r\n[fileserver]\r\nfileserver0 = "
         "http://h/p.zip"
         "\r\n[FILELOCAL]\r\nFILELOCAL0=p.zip\r\n",
         {{"Pico Drive", true}},
         "http://h/p.zip|p.zip;"},
        {"repeated name takes the first value",
         "[items]\nA=0\na=1\n",
         {{"A", false}, {"a", false}},
         "0|0;0|0;"},
    };
    // The fixture is shared, so each case's update replaces the rows of the case before it.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        updateFrom(row.catalogue);
        EXPECT_EQ(view.rows, row.rows);
        EXPECT_EQ(tableEntries(1, static_cast<int>(row.rows.size())), row.entries);
    }
}

// The second catalogue has two rows, so only positions 1 and 2 are rewritten and position 3 keeps
// Mid's entries from the first update.
TEST_F(CatalogueUpdateTest, SecondShorterCatalogueKeepsTheHigherPositions) {
    updateFrom(kThreeRows);
    // Clearing the tick shows that ticks are not carried over: New0 takes its tick from the
    // catalogue, and so does Zeta on the third update.
    view.rows[0].ticked = false; // the user clears a tick
    updateFrom("[items]\nNew0=0\nNew1=1\n[FileServer]\nFileServer0=n0\nFileServer1=n1\n"
               "[FileLocal]\nFileLocal0=m0\nFileLocal1=m1\n");
    EXPECT_EQ(view.rows, (std::vector<TestView::Row>{{"New0", false}, {"New1", true}}));
    EXPECT_EQ(tableEntries(1, 3), "n0|m0;n1|m1;http://h/mid.zip|mid.zip;");

    updateFrom(kThreeRows);
    EXPECT_TRUE(view.rows[0].ticked) << "the tick comes from the catalogue again";
}

// 150 rows; position p holds row p-1, so position 100 is row 99 and position 150 is row 149.
TEST_F(CatalogueUpdateTest, MoreThanAHundredRowsAllGetTheirEntries) {
    std::string items = "[items]\n", servers = "[FileServer]\n", locals = "[FileLocal]\n";
    for (int r = 0; r < 150; ++r) {
        const std::string n = std::to_string(r);
        items += "row" + n + "=1\n";
        servers += "FileServer" + n + "=http://h/" + n + ".zip\n";
        locals += "FileLocal" + n + "=" + n + ".zip\n";
    }
    updateFrom(items + servers + locals);
    ASSERT_EQ(view.rowCount(), 150);
    EXPECT_EQ(view.rowText(149), "row149");
    EXPECT_TRUE(view.isTicked(149));
    ASSERT_GE(FileServerTable.size(), 150);
    EXPECT_EQ(tableEntries(100, 101), "http://h/99.zip|99.zip;http://h/100.zip|100.zip;");
    EXPECT_EQ(tableEntries(150, 150), "http://h/149.zip|149.zip;");
}

// The page has no [items] section, so no rows are listed and no positions are written. The tables
// keep the first catalogue's entries, and no message is shown.
TEST_F(CatalogueUpdateTest, AWebPageEmptiesTheListAndKeepsTheTables) {
    updateFrom(kThreeRows);
    updateFrom("<!DOCTYPE html>\n<html><head><title>Welcome</title></head>\n"
               "<body><p>It works!</p></body></html>\n");
    EXPECT_TRUE(view.rows.empty());
    EXPECT_EQ(tableEntries(1, 3),
              "http://h/zeta.zip|zeta.zip;http://h/alpha.zip|alpha.zip;http://h/mid.zip|mid.zip;");
    EXPECT_TRUE(view.messages.empty());
}

// Each case makes the fetch throw an Error with the given message. fileContent is what the
// catalogue file holds afterwards: nothing for the 404, and the 400 body bytes that arrived before
// the reset.
TEST_F(CatalogueUpdateTest, FailedFetchKeepsTheListTicksAndTables) {
    const std::string body(1000, 'x');
    struct Row {
        const char* name;
        std::vector<test::Exchange> script;
        std::string message;
        std::string fileContent;
    };
    const Row rows[] = {
        {"error status",
         {test::reply(test::response("404 Not Found", "<html>gone</html>"))},
         "HTTP/1.1 404 Not Found",
         ""},
        {"connection reset in mid-body",
         {{{test::Step::send("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" +
                             body.substr(0, 400)),
            test::Step::delay(50), test::Step::reset()}}},
         "Socket Error # 10054\r\nConnection reset by peer.",
         body.substr(0, 400)},
    };
    // The list is loaded and a tick cleared first, so the checks below show that a failure neither
    // reloads the rows nor resets the user's ticks.
    updateFrom(kThreeRows);
    view.rows[2].ticked = false;
    const auto rowsBefore = view.rows;
    const std::string entriesBefore = tableEntries(1, 3);

    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        LoopbackServer server(row.script);
        // Cleared per case, so back() below sees this failure's own reset of the bar to 0.
        view.positions.clear();
        try {
            update(server);
            ADD_FAILURE() << "no error";
        } catch (const Error& e) {
            EXPECT_EQ(e.message(), row.message);
        }
        EXPECT_EQ(view.rows, rowsBefore);
        EXPECT_EQ(tableEntries(1, 3), entriesBefore);
        ASSERT_FALSE(view.positions.empty());
        EXPECT_EQ(view.positions.back(), 0);
        EXPECT_EQ(test::readFile(dir.file("checklistupdate.ini")), row.fileContent);
    }

    // Nothing listens: the fetch fails before any byte, the bar is still set back.
    view.positions.clear();
    // With no listener the fetch fails before any data arrives, so the only position recorded is
    // the reset to 0.
    EXPECT_THROW(
        updateCatalogue(view, http, FileServerTable, FileLocalTable,
                        catalogueAddress("127.0.0.1:" + std::to_string(test::unusedPort()))),
        Error);
    EXPECT_EQ(view.rows, rowsBefore);
    EXPECT_EQ(view.positions, std::vector<std::int64_t>{0});
}

// Each case makes creating checklistupdate.ini in the current folder fail. The checks show this
// happens before any request is sent and before the bar, rows or tables change.
TEST_F(CatalogueUpdateTest, UncreatableFileFetchesNothingAndChangesNothing) {
    updateFrom(kThreeRows);
    const auto rowsBefore = view.rows;
    const std::string entriesBefore = tableEntries(1, 3);
    test::ScratchDir other;
    // Kept open for the whole test, so writing the same path from the update is refused in the
    // "another writer" case.
    FileStream held = createFileForWriting(other.file("checklistupdate.ini"));
    // A folder with the file's own name sits where the file would be created.
    std::filesystem::create_directories(dir.file("in-the-way/checklistupdate.ini"));

    struct Row {
        const char* name;
        std::string folder;
        std::string path;
        bool removeFolder = false;
    };
    std::vector<Row> rows = {
        {"folder in the way", dir.file("in-the-way"), dir.file("in-the-way/checklistupdate.ini")},
        {"file held by another writer", other.path(), other.file("checklistupdate.ini")},
    };
    // Windows has no /proc, and cannot remove a process's current folder.
    if (!test::system::onWindows()) {
        rows.push_back({"folder nobody can write to", "/proc", "/proc/checklistupdate.ini"});
        // After an extraction into a folder that was then deleted: the message names where the
        // file would go, and it lands nowhere else (not in the root folder).
        rows.push_back({"current folder removed", dir.file("removed"),
                        dir.file("removed/checklistupdate.ini"), true});
    }
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        LoopbackServer server({test::reply(catalogueResponse("[items]\nx=1\n"))});
        // The folder is made, entered, and then removed, so the process's current folder no longer
        // exists when update runs.
        if (row.removeFolder)
            std::filesystem::create_directory(row.folder);
        setCurrentFolder(row.folder);
        if (row.removeFolder)
            std::filesystem::remove(row.folder);
        view.positions.clear();
        try {
            update(server);
            ADD_FAILURE() << "no error";
        } catch (const FileError& e) {
            // Only the start is compared, because the reason that follows comes from the operating
            // system and differs by case.
            EXPECT_TRUE(e.message().starts_with("Cannot create file \"" + row.path + "\". "))
                << e.message();
        }
        // No request at all: the file is created before the fetch is started.
        EXPECT_TRUE(server.requests().empty());
        EXPECT_TRUE(view.positions.empty()) << "the bar is not touched";
        EXPECT_EQ(view.rows, rowsBefore);
        EXPECT_EQ(tableEntries(1, 3), entriesBefore);
    }
}

// The extraction folder, current since the last download, is deleted and made again: the
// next update goes into it, as a user who sees the folder there expects.
TEST_F(CatalogueUpdateTest, ARemovedCurrentFolderMadeAgainIsEnteredAfresh) {
    // The folder is entered and then removed, so the first update fails with the missing-folder
    // reason for the path of the file inside it.
    const std::string folder = dir.file("again");
    std::filesystem::create_directory(folder);
    setCurrentFolder(folder);
    std::filesystem::remove(folder);
    LoopbackServer gone({test::reply(catalogueResponse(kThreeRows))});
    try {
        update(gone);
        ADD_FAILURE() << "no error";
    } catch (const FileError& e) {
        // The path in the message is the folder with a trailing separator plus the file name,
        // followed by the operating system's text for a missing folder.
        EXPECT_EQ(e.message(), "Cannot create file \"" + withTrailingSeparator(folder) +
                                   "checklistupdate.ini\". " +
                                   osMessage(test::system::missingFolderError()));
    }
    // Once a folder exists again at the same path, the next update enters it. currentFolder()
    // reports that path, and the file is written inside it.
    std::filesystem::create_directory(folder);
    LoopbackServer back({test::reply(catalogueResponse(kThreeRows))});
    update(back);
    EXPECT_EQ(currentFolder(), folder);
    EXPECT_EQ(test::readFile(folder + "/checklistupdate.ini"), kThreeRows);
    EXPECT_EQ(view.rows.size(), 3u);
}

// ... but a symbolic link put in its place, or in the place of a folder above it, leads
// elsewhere: the update refuses it, and writes nothing there.
TEST_F(CatalogueUpdateTest, ARemovedCurrentFolderBackAsALinkIsRefused) {
    if (test::system::onWindows())
        GTEST_SKIP() << "the links of this test are POSIX symbolic links";
    namespace fs = std::filesystem;
    // The link target, with an inner folder, so the second case has somewhere for above/inner to
    // resolve to.
    const std::string elsewhere = dir.file("elsewhere");
    fs::create_directories(elsewhere + "/inner");
    struct Row {
        const char* name;
        std::string enter;
        std::string linked; // the folder removed and made a link to elsewhere
    };
    // Case 1 replaces the entered folder itself with a link. Case 2 replaces its parent, so
    // above/inner now leads to elsewhere/inner.
    const Row rows[] = {
        {"the folder itself", dir.file("gone"), dir.file("gone")},
        {"a folder above it", dir.file("above/inner"), dir.file("above")},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        fs::create_directories(row.enter);
        setCurrentFolder(row.enter);
        // remove_all clears the real folder and anything under it before the link takes its name.
        fs::remove_all(row.linked);
        fs::create_directory_symlink(elsewhere, row.linked);
        LoopbackServer server({test::reply(catalogueResponse(kThreeRows))});
        try {
            update(server);
            ADD_FAILURE() << "no error";
        } catch (const FileError& e) {
            // The refusal names the folder that was entered, not the link target, with the "Too
            // many levels of symbolic links" reason.
            EXPECT_EQ(e.message(), "Cannot open folder \"" + row.enter +
                                       "\". Too many levels of symbolic links");
        }
        EXPECT_TRUE(server.requests().empty());
        // Neither possible destination behind the link receives a file.
        EXPECT_FALSE(fs::exists(elsewhere + "/checklistupdate.ini"));
        EXPECT_FALSE(fs::exists(elsewhere + "/inner/checklistupdate.ini"));
        // Reset before the next case, whose folders are built under the scratch folder.
        setCurrentFolder(dir.path());
    }
}

TEST(CatalogueAddressTest, IsTheFixedPathOnTheHost) {
    EXPECT_EQ(catalogueAddress("example.org"), "http://example.org/uploads/checklistupdate.txt");
    EXPECT_EQ(catalogueAddress("127.0.0.1:8080"),
              "http://127.0.0.1:8080/uploads/checklistupdate.txt");
    EXPECT_FALSE(builtInCatalogueHost().empty());
}

} // namespace
} // namespace korvane::catalogue
