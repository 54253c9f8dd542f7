// The entry list behind ZipFilename: counts, its message box and its raised errors.
// listing_posix_test.cpp has the archives of this system's tools, and named pipes and devices.
#include "archive/archive_error.h"
#include "archive_fixture.h"
#include "support/file_stream.h"
#include "test_system.h"
#include "zip_builder.h"

namespace korvane::test {
namespace {

using Listing = ArchiveTest;

// Sets only the name and the data; every other field keeps ZipEntry's defaults, so each row below
// differs from a plain entry only in the fields it changes.
ZipEntry entry(const std::string& name, const std::string& data) {
    ZipEntry e;
    e.name = name;
    e.data = data;
    return e;
}

TEST_F(Listing, CountsEntriesHoweverTheirSizesAreRecorded) {
    // The same 70000-byte payload goes into every variant, so the rows differ only in how the
    // entry records its sizes.
    const std::string big(70000, 'x');
    struct Row {
        const char* name;
        ZipEntry tweak;
    };
    auto withDescriptor = [&](bool signature) {
        ZipEntry e = entry("d.txt", big);
        e.dataDescriptor = true;
        e.descriptorSignature = signature;
        return e;
    };
    auto zip64 = [&](bool descriptor) {
        ZipEntry e = entry("z.txt", big);
        e.zip64 = true;
        e.dataDescriptor = descriptor;
        return e;
    };
    ZipEntry stored = entry("s.txt", big);
    stored.method = 0;
    const Row rows[] = {
        {"deflated", entry("a.txt", big)},
        {"stored", stored},
        {"data descriptor with signature", withDescriptor(true)},
        {"data descriptor without signature", withDescriptor(false)},
        {"zip64", zip64(false)},
        {"zip64 with data descriptor", zip64(true)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ZipBuilder builder;
        // Four entries in all: "first", the tweaked entry twice, and "last/", an empty entry whose
        // name ends in "/". The count of 4 therefore also checks that reading goes on past the
        // tweaked entries to the folder-like one after them.
        builder.file("first", "1").add(row.tweak).add(row.tweak).file("last/", "");
        zip.setZipFilename(write("a.zip", builder.build()));
        EXPECT_EQ(zip.EntryCount(), 4);
        EXPECT_TRUE(messages.empty());
    }
}

TEST_F(Listing, FilesWithoutLocalHeadersShowTheMessage) {
    ZipBuilder emptyArchive;
    struct Row {
        const char* name;
        std::string bytes;
    };
    // Each row is a file that holds no complete local header: text, nothing at all, an archive
    // with no entries, and the four signature bytes plus two more, which is far short of a
    // header's fixed 30 bytes.
    const Row rows[] = {
        {"text page", "<html><body>Not found</body></html>\n"},
        {"empty file", ""},
        {"end record only", emptyArchive.build()},
        {"header cut short", std::string("PK\x03\x04\x14\x00", 6)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The fixture keeps messages across rows, so they are cleared here; each row must then add
        // exactly one message.
        messages.clear();
        zip.setZipFilename(write("page.zip", row.bytes));
        EXPECT_EQ(zip.EntryCount(), 0);
        EXPECT_EQ(messages, std::vector<std::string>{"No valid zip entries found"});
    }
}

TEST_F(Listing, MissingFileGivesNoEntriesAndNoMessage) {
    zip.setZipFilename(write("a.zip", ZipBuilder().file("a", "a").build()));
    // A good archive is listed first, so the next steps show that a missing path resets the count
    // to 0 rather than keeping the 1 from before.
    ASSERT_EQ(zip.EntryCount(), 1);
    zip.setZipFilename(dir.file("missing.zip"));
    EXPECT_EQ(zip.EntryCount(), 0);
    zip.setZipFilename(dir.path()); // a folder is no file either
    EXPECT_EQ(zip.EntryCount(), 0);
    EXPECT_TRUE(messages.empty());
}

TEST_F(Listing, BrokenArchivesRaiseErrorsAfterTheFirstEntry) {
    ZipBuilder builder;
    builder.file("first.txt", "first").file("second.txt", noise(5000, 12345)).file("t", "t");
    const std::string whole = builder.build();
    const ZipLayout layout = builder.layout();
    // The offset where the second entry's local header starts, as the builder laid it out.
    const std::size_t second = layout.localHeader[1];

    ZipBuilder descriptorBuilder;
    // A Zip64 data descriptor is long enough to pass the 22-byte check and still leave no
    // room for the signature after it.
    ZipEntry streamed = entry("s", "streamed");
    streamed.dataDescriptor = true;
    streamed.zip64 = true;
    descriptorBuilder.file("first", "1").add(streamed);
    const std::string withDescriptor = descriptorBuilder.build();
    // The 24 bytes after the streamed entry's data are taken as its descriptor's end. The row
    // below cuts the file 2 bytes later, so the 4-byte signature that should follow cannot fit.
    const std::size_t descriptorEnd = descriptorBuilder.layout().dataEnd[1] + 24;

    struct Row {
        const char* name;
        std::string bytes;
        std::string error;
    };
    // second + 26 falls inside the 30-byte fixed part of the second local header, and second + 33
    // falls 3 bytes into its 10-byte name "second.txt". The other cuts fall in the data or just
    // after it.
    const Row rows[] = {
        {"ends inside the second header", whole.substr(0, second + 26), "Error 2 reading Zip file"},
        {"ends inside the second name", whole.substr(0, second + 33), "Error 2 reading Zip file"},
        {"ends inside the second entry's data", whole.substr(0, layout.dataStart[1] + 100),
         "Error 3 reading Zip file"},
        {"fewer than 22 bytes after the entry", whole.substr(0, layout.dataEnd[1] + 21),
         "Error 3 reading Zip file"},
        {"no signature after the entry", whole.substr(0, layout.dataEnd[1]) + std::string(40, 'j'),
         "Error reading Zip File"},
        {"ends where the next signature should stand", withDescriptor.substr(0, descriptorEnd + 2),
         "Error reading Zip File"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        try {
            zip.setZipFilename(write("broken.zip", row.bytes));
            ADD_FAILURE() << "no error";
        } catch (const ArchiveError& e) {
            EXPECT_EQ(e.message(), row.error);
        }
        // After an error the listing holds nothing, not just the first entry that was read.
        EXPECT_EQ(zip.EntryCount(), 0);
        // Closed however the listing ended: a writer can have the file again.
        EXPECT_NO_THROW(createFileForWriting(dir.file("broken.zip")));
    }
}

TEST_F(Listing, BrokenHeadersBeforeTheFirstEntryArePassedOver) {
    const std::string good = ZipBuilder().file("a", "a").file("b", "b").build();
    struct Row {
        const char* name;
        std::string prefix;
    };
    // In the second prefix the four bytes ff ff ff 7f sit at offset 18 (4 signature bytes plus 14
    // zeros), where a local header keeps its compressed size. That header therefore claims data
    // running far past the file's end.
    const Row rows[] = {
        {"stub bytes", std::string(3000, 'M')},
        {"a header whose data runs past the end", std::string("PK\x03\x04", 4) +
                                                      std::string(14, '\0') + "\xff\xff\xff\x7f" +
                                                      std::string(8, '\0')},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        zip.setZipFilename(write("stub.zip", row.prefix + good));
        EXPECT_EQ(zip.EntryCount(), 2);
        EXPECT_TRUE(messages.empty());
    }
}

TEST_F(Listing, FileHeldByAWriterCannotBeOpened) {
    const std::string path = write("held.zip", ZipBuilder().file("a", "a").build());
    // The writer stays open until the test ends, so the listing's open must fail with the system's
    // in-use text and the full path.
    auto writer = createFileForWriting(path);
    try {
        zip.setZipFilename(path);
        ADD_FAILURE() << "no error";
    } catch (const ArchiveError& e) {
        EXPECT_EQ(e.message(),
                  "Cannot open file \"" + fullPath(path) + "\". " + system::fileInUseText());
    }
}

} // namespace
} // namespace korvane::test
