// Catalogues far past the usual size, and binary garbage, through the whole update: the file
// keeps every byte, the rows are what Windows' private-profile reader's buffers hold, and nothing
// fails.
#include "catalogue/catalogue_update.h"
#include "current_folder_guard.h"
#include "loopback_server.h"
#include "net/http_client.h"
#include "scratch_dir.h"
#include "test_view.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace korvane::test {
namespace {

constexpr std::size_t kListingBuffer = 16384;

struct Update {
    TestView view;
    catalogue::FileTable FileServerTable;
    catalogue::FileTable FileLocalTable;

    void run(const std::string& catalogue) {
        ScratchDir dir;
        const CurrentFolderGuard guard(dir.path());
        LoopbackServer server({reply(response("200 OK", catalogue))});
        net::TIdHTTP http;
        catalogue::updateCatalogue(view, http, FileServerTable, FileLocalTable,
                                   server.url("/uploads/checklistupdate.txt"));
        EXPECT_TRUE(readFile(dir.file("checklistupdate.ini")) == catalogue) << "every byte kept";
    }
};

TEST(CatalogueSizes, TenThousandRowsListAsFarAsTheListingBufferHolds) {
    std::string text = "[items]\n";
    std::string servers = "[FileServer]\n";
    for (int r = 0; r < 10000; ++r) {
        text += "Emulator " + std::to_string(r) + "=" + (r % 3 == 0 ? "0" : "1") + "\n";
        servers += "FileServer" + std::to_string(r) + "=http://h/" + std::to_string(r) + ".zip\n";
    }
    Update update;
    update.run(text + servers);

    const auto& rows = update.view.rows;
    std::size_t used = 1;
    for (const auto& row : rows)
        used += row.name.size() + 1;
    EXPECT_LE(used, kListingBuffer);
    EXPECT_GT(used, kListingBuffer - 16) << "the buffer is filled, not stopped early";
    ASSERT_GT(rows.size(), 1000u);
    for (std::size_t r = 0; r + 1 < rows.size(); ++r) {
        SCOPED_TRACE(r);
        EXPECT_EQ(rows[r].name, "Emulator " + std::to_string(r));
        EXPECT_EQ(rows[r].ticked, r % 3 != 0);
        EXPECT_EQ(update.FileServerTable.at(static_cast<int>(r) + 1),
                  "http://h/" + std::to_string(r) + ".zip");
        EXPECT_EQ(update.FileLocalTable.at(static_cast<int>(r) + 1), "0");
    }
    // The last row may be a name cut at the end of the buffer.
    EXPECT_TRUE(("Emulator " + std::to_string(rows.size() - 1)).starts_with(rows.back().name));
}

TEST(CatalogueSizes, MegabyteValuesAreCutByTheBuffers) {
    const std::string huge(1 << 20, 'v');
    Update update;
    update.run("[items]\nfirst=1\n" + huge + "=1\nafter=1\n[FileServer]\nFileServer0=" + huge +
               "\n[FileLocal]\nFileLocal0=" + huge + "\n");

    ASSERT_EQ(update.view.rows.size(), 2u) << "nothing after a cut name is listed";
    EXPECT_EQ(update.view.rows[0], (TestView::Row{"first", true}));
    // "first" and its terminator, the cut name and its own, and the last terminator fill it.
    // (Compared as truths: a megabyte in a failure message helps nobody.)
    EXPECT_EQ(update.view.rows[1].name.size(), kListingBuffer - 6 - 2);
    EXPECT_TRUE(huge.starts_with(update.view.rows[1].name));
    EXPECT_FALSE(update.view.rows[1].ticked) << "a cut name finds no key";
    EXPECT_TRUE(update.FileServerTable.at(1) == huge.substr(0, 2047));
    EXPECT_TRUE(update.FileLocalTable.at(1) == huge.substr(0, 2047));
}

TEST(CatalogueSizes, BinaryGarbageListsNothingAndKeepsTheTables) {
    std::mt19937 random(11);
    std::string garbage(1 << 20, '\0');
    for (char& c : garbage)
        c = static_cast<char>(random());
    Update update;
    update.view.rows = {{"before", true}};
    update.FileServerTable.set(1, "http://before/");
    update.run(garbage);

    EXPECT_TRUE(update.view.rows.empty());
    EXPECT_EQ(update.FileServerTable.at(1), "http://before/");
    EXPECT_TRUE(update.view.messages.empty());
}

} // namespace
} // namespace korvane::test
