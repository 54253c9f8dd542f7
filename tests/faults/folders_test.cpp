// Read-only and vanished folders for the catalogue file, the downloaded archives and the
// extraction folder. (A removed current folder for the catalogue file is tested with the
// catalogue update.)
#include "batch_run.h"
#include "catalogue/catalogue_update.h"
#include "current_folder_guard.h"
#include "loopback_server.h"
#include "net/http_client.h"
#include "scratch_dir.h"
#include "small_disk.h"
#include "support/os_message.h"
#include "test_system.h"
#include "zip_builder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace korvane::test {
namespace {

namespace fs = std::filesystem;

// A 200 reply whose body is a two-entry zip.
std::string zipResponse() {
    return response("200 OK",
                    ZipBuilder().file("emu/run.gpe", "run").file("emu/a.txt", "a").build());
}

// The catalogue file cannot be made in a read-only current folder, and the update ends before any
// request, leaving the view's rows and the tables as they were.
TEST(Folders, ReadOnlyCurrentFolderRefusesTheCatalogueFile) {
    if (const std::string why = ReadOnlyFolder::unavailable(); !why.empty())
        GTEST_SKIP() << why;
    ScratchDir dir;
    const ReadOnlyFolder folder(dir.file("ro"));
    const CurrentFolderGuard guard(folder.path());
    LoopbackServer server({reply(response("200 OK", "[items]\nx=1\n"))});
    TestView view;
    view.rows = {{"kept", true}};
    catalogue::FileTable FileServerTable;
    catalogue::FileTable FileLocalTable;
    FileServerTable.set(1, "http://kept/");
    net::TIdHTTP http;
    try {
        catalogue::updateCatalogue(view, http, FileServerTable, FileLocalTable, server.url("/c"));
        ADD_FAILURE() << "no error";
    } catch (const Error& e) {
        EXPECT_EQ(e.message(), "Cannot create file \"" + folder.file("checklistupdate.ini") +
                                   "\". " + folder.reason());
    }
    EXPECT_TRUE(server.requests().empty());
    EXPECT_EQ(view.rows, (std::vector<TestView::Row>{{"kept", true}}));
    EXPECT_EQ(FileServerTable.at(1), "http://kept/");
}

// Folder strings end with a separator, as the error joins them directly with the local name.
TEST(Folders, ProgramFolderThatCannotTakeTheArchiveEndsTheBatch) {
    if (const std::string why = ReadOnlyFolder::unavailable(); !why.empty())
        GTEST_SKIP() << why;
    ScratchDir dir;
    const ReadOnlyFolder readOnly(dir.file("ro"));
    struct Row {
        const char* name;
        std::string program;
        std::string reason;
    };
    const Row rows[] = {
        {"read-only", readOnly.file(""), readOnly.reason()},
        {"vanished", dir.file("gone/"), osMessage(system::missingFolderError())},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        LoopbackServer server({reply(zipResponse())});
        // Restores the current folder after each row.
        const CurrentFolderGuard guard;
        BatchRun batch;
        const std::string error =
            batch.run({{"Emu", server.url("/emu.zip"), "emu.zip"}}, row.program, dir.file("out"));
        // The batch ends before any request is made, so nothing is logged and the extraction
        // folder is never created.
        EXPECT_EQ(error, "Cannot create file \"" + row.program + "emu.zip\". " + row.reason);
        EXPECT_TRUE(server.requests().empty());
        EXPECT_TRUE(batch.view.log.empty());
        EXPECT_FALSE(fs::exists(dir.file("out")));
    }
}

TEST(Folders, ExtractionFolderThatCannotTakeTheEntriesIsReported) {
    if (const std::string why = ReadOnlyFolder::unavailable(); !why.empty())
        GTEST_SKIP() << why;
    ScratchDir dir;
    fs::create_directory(dir.file("program"));
    // With its trailing slash, this is both the program folder and the current folder.
    const std::string program = dir.file("program/");
    const ReadOnlyFolder readOnly(dir.file("ro"));
    struct Row {
        const char* name;
        std::string folder;
        std::string message; // the one message box; empty when the entries were written
    };
    const Row rows[] = {
        {"read-only", readOnly.path(),
         "2 entries of \"" + program + "emu.zip\" were not extracted:\nemu/run.gpe: cannot be " +
             "written: " + readOnly.reason() +
             "\nemu/a.txt: cannot be written: " + readOnly.reason()},
        {"vanished below a read-only folder", readOnly.file("gone"),
         "Cannot create folder \"" + readOnly.file("gone") + "\". " + readOnly.reason()},
        // Created again rather than the entries landing in whatever folder is current.
        {"vanished below a writable folder", dir.file("gone/deeper"), ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        LoopbackServer server({reply(zipResponse())});
        // Being current here, a wrongly placed extraction would show up as program/emu, which is
        // checked at the end.
        const CurrentFolderGuard guard(program);
        BatchRun batch;
        const std::string error =
            batch.run({{"Emu", server.url("/emu.zip"), "emu.zip"}}, program, row.folder);
        // A failed extraction is reported in a message box but does not end the batch; the
        // download is still logged.
        EXPECT_EQ(error, "");
        EXPECT_EQ(batch.view.log, std::vector<std::string>{"[+] Emu Downloaded"});
        if (row.message.empty()) {
            EXPECT_TRUE(batch.view.messages.empty());
            EXPECT_EQ(readFile(row.folder + "/emu/run.gpe"), "run");
        } else {
            EXPECT_EQ(batch.view.messages, std::vector<std::string>{row.message});
            EXPECT_FALSE(batch.ZipMaster1.lastExtractionComplete());
        }
        // The saved archive is the body alone, from the zip's "PK" signature on, without the HTTP
        // headers.
        EXPECT_EQ(readFile(program + "emu.zip"), zipResponse().substr(zipResponse().find("PK")));
        // A missing extraction folder is made again rather than the entries being written into the
        // current folder.
        EXPECT_FALSE(fs::exists(program + "emu")) << "nothing lands in the current folder";
    }
}

} // namespace
} // namespace korvane::test
