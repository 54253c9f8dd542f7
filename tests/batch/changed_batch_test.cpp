// The batch with changedOnly against a scripted server that keeps validators: conditional
// requests, the rows it leaves alone, and a cut transfer continued.
#include "archive/zip_master.h"
#include "batch/download_batch.h"
#include "catalogue/file_table.h"
#include "current_folder_guard.h"
#include "loopback_server.h"
#include "net/http_client.h"
#include "scratch_dir.h"
#include "support/error.h"
#include "test_view.h"
#include "zip_builder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace korvane::batch {
namespace {

namespace fs = std::filesystem;
using test::Exchange;
using test::LoopbackServer;
using test::readFile;
using test::reply;
using test::response;
using test::Step;

// Matches the name only at the start of a header line by searching for "\r\n" + name + ": ". The
// value starts 4 bytes past name.size() (the CRLF before it and the ": " after it) and runs to the
// next CRLF. For example, "\r\nRange: bytes=5-\r\n" gives "bytes=5-". A missing header gives
// empty.
std::string headerOf(const std::string& request, const std::string& name) {
    const auto at = request.find("\r\n" + name + ": ");
    if (at == std::string::npos)
        return {};
    const auto start = at + name.size() + 4;
    return request.substr(start, request.find("\r\n", start) - start);
}

std::string targetOf(const std::string& request) {
    // Takes the request line's method as three letters and a space, so "GET /a.zip HTTP/1.1" gives
    // "/a.zip".
    return request.substr(4, request.find(' ', 4) - 4);
}

// A package server that answers as a static file server does: ETag, If-None-Match, Range
// with If-Range. answer, where set, answers instead.
class Site {
public:
    struct Package {
        std::string body;
        // Kept with its quotes, e.g. "\"a1\"", and compared as whole text against the request's
        // headers.
        std::string etag;
    };
    void put(const std::string& path, Package package) {
        std::lock_guard lock(m_mutex);
        m_packages[path] = std::move(package);
    }
    // Returns nothing to fall through to the usual answers below; it sees the package's current
    // copy.
    std::function<std::optional<Exchange>(const std::string& request, const Package&)> answer;

    // at() throws for a path never put. The checks run in order: answer, then If-None-Match, then
    // Range guarded by If-Range, then the whole body.
    Exchange serve(const std::string& request) {
        std::lock_guard lock(m_mutex);
        const Package& p = m_packages.at(targetOf(request));
        if (answer)
            if (auto special = answer(request, p))
                return *special;
        const std::string tag = "ETag: " + p.etag + "\r\n";
        if (headerOf(request, "If-None-Match") == p.etag)
            return reply("HTTP/1.1 304 Not Modified\r\n" + tag + "\r\n");
        const std::string range = headerOf(request, "Range");
        // A range is honoured only when If-Range names the current ETag. After the copy has
        // changed the request falls through to a full 200.
        if (!range.empty() && headerOf(request, "If-Range") == p.etag) {
            // substr(6) skips "bytes=", and stoul stops at the "-". With a 1000-byte body,
            // "bytes=400-" gives the body from 400 and "Content-Range: bytes 400-999/1000".
            const std::size_t from = std::stoul(range.substr(6));
            return reply(response("206 Partial Content", p.body.substr(from),
                                  tag + "Content-Range: bytes " + std::to_string(from) + "-" +
                                      std::to_string(p.body.size() - 1) + "/" +
                                      std::to_string(p.body.size()) + "\r\n"));
        }
        return reply(response("200 OK", p.body, tag));
    }

private:
    // The server's thread calls serve while the test thread calls put, so both take this lock.
    std::mutex m_mutex;
    std::map<std::string, Package> m_packages;
};

class ChangedBatchTest : public ::testing::Test {
protected:
    // Every run extracts into the picked folder, and the client's progress drives the view's bar.
    ChangedBatchTest() {
        fs::create_directories(program);
        bindWorkProgress(http, view);
        zip.LoadUnzipLibrary();
        view.folder = picked;
    }
    void rows(const std::vector<std::string>& names) {
        view.rows.clear();
        for (std::size_t r = 0; r < names.size(); ++r) {
            view.rows.push_back({names[r], true});
            // The tables count from 1, so row r goes to position r + 1. The server path and the
            // local name are both built from the row's name, e.g. "a" gives "/a.zip" and "a.zip".
            FileServerTable.set(static_cast<int>(r) + 1, packages.url("/" + names[r] + ".zip"));
            FileLocalTable.set(static_cast<int>(r) + 1, names[r] + ".zip");
        }
    }
    // Clears the log so that each run's lines can be compared alone. Returns the error's message,
    // or empty when the batch ran to its end.
    std::string run(bool changedOnly) {
        view.log.clear();
        BatchOptions options;
        options.changedOnly = changedOnly;
        try {
            downloadBatch(view, http, zip, FileServerTable, FileLocalTable, program, options);
        } catch (const Error& e) {
            return e.message();
        }
        return {};
    }
    std::vector<std::string> requestsSince(std::size_t first) const {
        const auto all = packages.requests();
        // first must not exceed the number of requests made so far.
        return {all.begin() + static_cast<std::ptrdiff_t>(first), all.end()};
    }

    test::ScratchDir dir;
    test::CurrentFolderGuard folderGuard;
    const std::string program = dir.file("program/");
    const std::string picked = dir.file("picked");
    test::TestView view;
    net::TIdHTTP http;
    archive::TZipMaster zip{[this](const std::string& text) { view.showMessage(text); }};
    catalogue::FileTable FileServerTable;
    catalogue::FileTable FileLocalTable;
    Site site;
    // Declared after site, so site already exists when the server starts and is destroyed after
    // the server stops calling it.
    LoopbackServer packages{[this](const std::string& request) { return site.serve(request); }};
};

std::string zipOf(const std::string& name, const std::string& data) {
    return test::ZipBuilder().file(name, data).build();
}

TEST_F(ChangedBatchTest, OnlyWhatChangedIsDownloadedAndOnlyWhatIsNotWholeUnpacked) {
    site.put("/a.zip", {zipOf("a.txt", "alpha"), "\"a1\""});
    site.put("/b.zip", {zipOf("b.txt", "beta"), "\"b1\""});
    rows({"a", "b"});
    // Two plain runs are the baseline: one request per row each time, so four in all.
    ASSERT_EQ(run(false), "");
    ASSERT_EQ(run(false), "");
    const auto plain = packages.requests();
    ASSERT_EQ(plain.size(), 4u);
    EXPECT_EQ(plain[2], plain[0]) << "without changedOnly the head is as it always was";
    EXPECT_EQ(headerOf(plain[2], "If-None-Match"), "");

    // a's tree is whole, and stays untouched; b lost a file, which comes back.
    // In whole seconds, which every file system keeps as they are.
    const fs::file_time_type stamp = std::chrono::time_point_cast<fs::file_time_type::duration>(
        std::chrono::floor<std::chrono::seconds>(fs::file_time_type::clock::now() -
                                                 std::chrono::hours(24 * 400)));
    // A time 400 days back, in whole seconds. If a were unpacked again its file would get a fresh
    // time and the later check would fail.
    fs::last_write_time(picked + "/a.txt", stamp);
    fs::remove(picked + "/b.txt");
    // Both rows count as up to date, although b's missing file is written back by unpacking again
    // what is already on disk.
    ASSERT_EQ(run(true), "");
    EXPECT_EQ(view.log, (std::vector<std::string>{"[=] a Up to date", "[=] b Up to date"}));
    // Only the requests of the third run; a's must carry its ETag as If-None-Match.
    const auto conditional = requestsSince(4);
    ASSERT_EQ(conditional.size(), 2u);
    EXPECT_EQ(headerOf(conditional[0], "If-None-Match"), "\"a1\"");
    EXPECT_EQ(fs::last_write_time(picked + "/a.txt"), stamp) << "a was not unpacked again";
    EXPECT_EQ(readFile(picked + "/b.txt"), "beta");

    // A new ETag makes the conditional request get a 200, so b is downloaded again.
    site.put("/b.zip", {zipOf("b.txt", "beta, new"), "\"b2\""});
    ASSERT_EQ(run(true), "");
    EXPECT_EQ(view.log, (std::vector<std::string>{"[=] a Up to date", "[+] b Downloaded"}));
    EXPECT_EQ(readFile(picked + "/b.txt"), "beta, new");
    // A run straight after the download finds both copies current again.
    ASSERT_EQ(run(true), "");
    EXPECT_EQ(view.log, (std::vector<std::string>{"[=] a Up to date", "[=] b Up to date"}));
}

TEST_F(ChangedBatchTest, ACutTransferIsContinuedWhereTheServerStillHasTheCopy) {
    const std::string copy = zipOf("big.bin", std::string(200000, 'x') + "end");
    const std::string newer = zipOf("big.bin", "a newer copy");
    // The first response carries exactly this many bytes, and the resumed request must start from
    // here.
    const std::size_t half = copy.size() / 2;
    struct Case {
        const char* name;
        // How the server answers the request that follows the cut, or nothing as Site does.
        std::function<std::optional<Exchange>(const std::string&)> second;
        std::string etagAfter; // of the server's copy after the cut
        std::string archive;
    };
    const Case cases[] = {
        {"206 for the rest", nullptr, "\"v1\"", copy},
        {"a 200 answering the range",
         [&](const std::string&) { return reply(response("200 OK", copy, "ETag: \"v1\"\r\n")); },
         "\"v1\"", copy},
        {"416, then the whole copy",
         [&](const std::string& request) -> std::optional<Exchange> {
             if (headerOf(request, "Range").empty())
                 return std::nullopt;
             return reply(response("416 Range Not Satisfiable", ""));
         },
         "\"v1\"", copy},
        {"another copy now", nullptr, "\"v2\"", newer},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(program);
        fs::create_directories(program);
        site.put("/p.zip", {copy, "\"v1\""});
        int answered = 0;
        site.answer = [&](const std::string& request,
                          const Site::Package&) -> std::optional<Exchange> {
            // The first request gets headers promising the whole copy but only half of it, then a
            // reset after 50 ms. Every later request goes to the case's own answer, or to Site's
            // when it has none.
            if (answered++ == 0)
                return Exchange{
                    {Step::send("HTTP/1.1 200 OK\r\nETag: \"v1\"\r\nContent-Length: " +
                                std::to_string(copy.size()) + "\r\n\r\n" + copy.substr(0, half)),
                     Step::delay(50), Step::reset()}};
            return c.second ? c.second(request) : std::nullopt;
        };
        rows({"p"});
        EXPECT_NE(run(true), "") << "the cut fails the batch";
        // The cut leaves no archive, only the .part file with exactly the half that arrived.
        EXPECT_FALSE(fs::exists(program + "p.zip"));
        EXPECT_EQ(readFile(program + "p.zip.part"), copy.substr(0, half));

        // For "\"v1\"" the server keeps the same copy. For "\"v2\"" the If-Range no longer
        // matches, so Site answers with the whole newer copy.
        site.put("/p.zip", {c.etagAfter == "\"v1\"" ? copy : newer, c.etagAfter});
        const std::size_t before = packages.requests().size();
        EXPECT_EQ(run(true), "");
        EXPECT_EQ(view.log, std::vector<std::string>{"[+] p Downloaded"});
        EXPECT_EQ(readFile(program + "p.zip"), c.archive);
        EXPECT_FALSE(fs::exists(program + "p.zip.part"));
        const auto after = requestsSince(before);
        ASSERT_FALSE(after.empty());
        // The first request after the cut resumes from the saved length, conditioned on the ETag
        // seen before the cut.
        EXPECT_EQ(headerOf(after[0], "Range"), "bytes=" + std::to_string(half) + "-");
        EXPECT_EQ(headerOf(after[0], "If-Range"), "\"v1\"");
        // Cleared so that the fixture's Site answers normally once the loop is done.
        site.answer = nullptr;
    }
}

} // namespace
} // namespace korvane::batch
