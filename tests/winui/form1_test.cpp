// The real main window with its routines under wine: "Check for updates [ ONLINE ]" and
// "Download" clicked against a scripted loopback server, and the window during a transfer:
// painted and answering, the input made meanwhile dropped, a close request ending the work.
#include "winui_test_support.h"

#include "current_folder_guard.h"
#include "loopback_server.h"
#include "scratch_dir.h"
#include "zip_builder.h"

#include "winui/unit1.h"

#include <commctrl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace korvane::winui::test {
namespace {

using korvane::test::LoopbackServer;

// The request target of a recorded request head.
std::string requestTarget(const std::string& head) {
    const auto start = head.find(' ') + 1;
    return head.substr(start, head.find(' ', start) - start);
}

std::vector<std::string> memoLines(const TForm1& form) {
    const std::string text = windowText(form.Memo1);
    std::vector<std::string> lines;
    for (std::size_t start = 0; !text.empty();) {
        const std::size_t end = text.find("\r\n", start);
        lines.push_back(text.substr(start, end - start));
        if (end == std::string::npos)
            break;
        start = end + 2;
    }
    return lines;
}

int barPosition(const TForm1& form) {
    return static_cast<int>(SendMessageW(form.ProgressBar1, PBM_GETPOS, 0, 0));
}

class Form1Test : public ::testing::Test {
protected:
    void TearDown() override {
        form.reset();
        processMessages();
        // A window closed by a test leaves the end of the program posted.
        MSG quit;
        while (PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
        }
    }

    // The window whose catalogue comes from address and whose archives land in "program\".
    void makeForm(const std::string& catalogueAddress = "http://127.0.0.1:1/") {
        std::filesystem::create_directories(programFolder());
        form = std::make_unique<TForm1>(instance(), application().Handle(), prompts,
                                        Form1Settings{catalogueAddress, programFolder(), {}});
        form->Show();
        bringToFront(form->Handle());
    }
    std::string programFolder() const { return scratch.file("program/"); }

    void click(const TGraphicControl& button) {
        postClick(form->Handle(), centre(button.BoundsRect));
    }

    // One ticked row whose archive comes from address, unpacked into "out\".
    void formForOnePackage(const std::string& address) {
        makeForm();
        form->setRows({"Package"});
        form->setTicked(0, true);
        form->FileServerTable.set(1, address);
        form->FileLocalTable.set(1, "package.zip");
        form->setExtractionFolder(outFolder());
        std::filesystem::create_directories(outFolder());
    }
    std::string outFolder() const { return scratch.file("out"); }

    korvane::test::ScratchDir scratch;
    ScriptedPrompts prompts;
    std::unique_ptr<TForm1> form;
};

TEST_F(Form1Test, CheckForUpdatesThenDownloadFillTheWindow) {
    const std::string alpha =
        korvane::test::ZipBuilder().folder("alpha/").file("alpha/readme.txt", "alpha text").build();
    std::string emulator(300000, '\0');
    std::uint32_t state = 1;
    for (char& byte : emulator) {
        state = state * 1103515245u + 12345u;
        byte = static_cast<char>(state >> 24);
    }
    const std::string emul = korvane::test::ZipBuilder().file("emul.gpe", emulator).build();
    std::string base;
    LoopbackServer server([&](const std::string& request) {
        const std::string target = requestTarget(request);
        if (target == "/uploads/checklistupdate.txt")
            return korvane::test::reply(korvane::test::response(
                "200 OK", "[items]\nAlpha=1\n\xC9mul=1\nSkip=0\n"
                          "[FileServer]\nFileServer0=" +
                              base + "/alpha.zip\nFileServer1=" + base +
                              "/emul.zip\nFileServer2=" + base +
                              "/skip.zip\n"
                              "[FileLocal]\nFileLocal0=alpha.zip\nFileLocal1=sub\\emul.zip\n"
                              "FileLocal2=skip.zip\n"));
        if (target == "/alpha.zip")
            return korvane::test::reply(korvane::test::response("200 OK", alpha));
        if (target == "/emul.zip") {
            // In two parts, so the bar shows a step between.
            const std::string whole = korvane::test::response("200 OK", emul);
            return korvane::test::Exchange{
                {korvane::test::Step::send(whole.substr(0, whole.size() / 2)),
                 korvane::test::Step::delay(100),
                 korvane::test::Step::send(whole.substr(whole.size() / 2))}};
        }
        return korvane::test::reply(korvane::test::response("404 Not Found", ""));
    });
    base = server.url("");
    const std::string workFolder = scratch.file("work");
    std::filesystem::create_directories(workFolder);
    korvane::test::CurrentFolderGuard inWork(workFolder);
    makeForm(server.url("/uploads/checklistupdate.txt"));

    click(form->SpeedButton2);
    EXPECT_TRUE(prompts.errors.empty()) << prompts.errors.front();
    ASSERT_EQ(form->rowCount(), 3);
    const std::vector<std::string> shown = {"Alpha", "\xC9mul", "Skip"};
    const std::vector<bool> ticks = {true, true, false};
    for (int r = 0; r < 3; ++r) {
        SCOPED_TRACE(r);
        char text[64] = {};
        SendMessageA(form->CheckListBox1.Handle(), LB_GETTEXT, static_cast<WPARAM>(r),
                     reinterpret_cast<LPARAM>(text));
        EXPECT_EQ(std::string(text), shown[static_cast<std::size_t>(r)]) << "in code page 1252";
        EXPECT_EQ(form->isTicked(r), ticks[static_cast<std::size_t>(r)]);
    }
    EXPECT_TRUE(std::filesystem::exists(workFolder + "\\checklistupdate.ini"));
    EXPECT_EQ(barPosition(*form), 0);

    // The bar as the transfer reports, read back from the control itself.
    std::vector<int> bar;
    int barMaximum = 0;
    form->IdHTTP1.OnWork = [&](net::TIdHTTP& sender, net::TWorkMode mode, std::int32_t count) {
        form->IdHTTP1Work(sender, mode, count);
        if (requestTarget(server.requests().back()) == "/emul.zip") {
            bar.push_back(barPosition(*form));
            barMaximum = static_cast<int>(SendMessageW(form->ProgressBar1, PBM_GETRANGE, FALSE, 0));
        }
    };
    click(form->SpeedButton1);
    EXPECT_TRUE(prompts.errors.empty()) << prompts.errors.front();
    EXPECT_TRUE(prompts.messages.empty()) << prompts.messages.front();
    EXPECT_EQ(memoLines(*form),
              (std::vector<std::string>{"[+] Alpha Downloaded", "[+] \xC9mul Downloaded"}));
    EXPECT_EQ(windowText(form->Edit1), programFolder());
    EXPECT_EQ(korvane::test::readFile(programFolder() + "alpha\\readme.txt"), "alpha text");
    EXPECT_EQ(korvane::test::readFile(programFolder() + "emul.gpe"), emulator);
    EXPECT_TRUE(std::filesystem::exists(programFolder() + "emul.zip"));
    EXPECT_FALSE(std::filesystem::exists(programFolder() + "skip.zip"));
    ASSERT_GE(bar.size(), 2u);
    EXPECT_TRUE(std::is_sorted(bar.begin(), bar.end())) << "the bar only grows in a transfer";
    EXPECT_GT(bar.back(), bar.front());
    EXPECT_EQ(bar.back(), static_cast<int>(emul.size())) << "the whole archive at the end";
    EXPECT_EQ(barMaximum, static_cast<int>(emul.size()) + 1) << "the routines' range";
    EXPECT_EQ(barPosition(*form), 0) << "emptied after the batch";
}

// The paints of the progress bar: when each came, in GetTickCount64's milliseconds, and the
// position it drew.
class PaintLog {
public:
    explicit PaintLog(HWND window) : m_window(window) {
        s_log = this;
        m_own = reinterpret_cast<WNDPROC>(
            SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&logged)));
    }
    ~PaintLog() {
        SetWindowLongPtrW(m_window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(m_own));
        s_log = nullptr;
    }
    std::vector<std::uint64_t> times;
    std::vector<int> positions;

private:
    static LRESULT CALLBACK logged(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
        if (message == WM_PAINT) {
            s_log->times.push_back(GetTickCount64());
            s_log->positions.push_back(static_cast<int>(SendMessageW(window, PBM_GETPOS, 0, 0)));
        }
        return CallWindowProcW(s_log->m_own, window, message, wParam, lParam);
    }
    static inline PaintLog* s_log = nullptr;
    HWND m_window;
    WNDPROC m_own;
};

// The bar during a transfer: told, and so drawn, only when the length it fills changes, at
// most every 50 ms but when the fill reaches its end; a change held back is drawn from a timer
// the busy pump runs, so the control always comes to hold the exact state.
TEST_F(Form1Test, BarIsDrawnOnlyWhenItsFillChangesAndAtMostEvery50ms) {
    const std::string piece(256 << 10, 'k');
    std::vector<korvane::test::Step> steps{korvane::test::Step::send(
        "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(32 * piece.size()) + "\r\n\r\n")};
    for (int i = 0; i < 32; ++i) {
        steps.push_back(korvane::test::Step::send(piece));
        steps.push_back(korvane::test::Step::delay(15));
    }
    LoopbackServer server({korvane::test::Exchange{steps}});
    formForOnePackage(server.url("/package.zip"));
    processMessages();
    PaintLog paints(form->ProgressBar1);
    std::vector<int> positions;
    form->IdHTTP1.OnWork = [&](net::TIdHTTP& sender, net::TWorkMode mode, std::int32_t count) {
        form->IdHTTP1Work(sender, mode, count);
        positions.push_back(barPosition(*form));
    };
    click(form->SpeedButton1); // the body is no archive: the batch ends with a message

    const int size = static_cast<int>(32 * piece.size());
    ASSERT_GT(positions.size(), 200u);
    EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end()));
    EXPECT_EQ(positions.back(), size) << "the transfer's end is drawn at once";
    const std::size_t drawn = paints.times.size();
    EXPECT_GE(drawn, 5u) << "the bar follows the transfer";
    EXPECT_LE(drawn, 24u) << "not a paint per report or per pixel";
    // The ends (the full bar, then emptied after the batch) are drawn at once.
    for (std::size_t i = 1; i < drawn; ++i) {
        const bool atEnd = paints.positions[i] == 0 || paints.positions[i] == size;
        EXPECT_TRUE(atEnd || paints.times[i] - paints.times[i - 1] >= 40)
            << "paints " << i - 1 << " and " << i << ", " << paints.times[i] - paints.times[i - 1]
            << " ms apart";
    }

    // A change that comes too soon is held back, then drawn by the timer with the exact state.
    form->setProgressMaximum(1000);
    form->setProgressPosition(999); // an end: drawn at once
    form->setProgressPosition(500);
    form->setProgressPosition(600);
    EXPECT_EQ(barPosition(*form), 999) << "held back";
    EXPECT_TRUE(waitUntil([&] {
        processMessages();
        return barPosition(*form) == 600;
    }));
}

// Clicks and keys made while a transfer runs wait in the thread's queue; they must be dropped,
// not handled once the handler has ended: a second "Download" would run the whole batch again.
// Meanwhile the window answers the system and is painted.
TEST_F(Form1Test, DuringATransferTheWindowAnswersAndDropsInput) {
    const std::string archive = korvane::test::ZipBuilder().file("readme.txt", "text").build();
    std::atomic<int> packageRequests{0};
    std::atomic<bool> answered{false};
    std::atomic<bool> painted{false};
    HWND window = nullptr;
    POINT download{}, update{};
    LoopbackServer server([&](const std::string&) {
        if (packageRequests++ == 0) {
            // As a person's clicks and key would come while the window is busy.
            PostMessageW(window, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(download.x, download.y));
            PostMessageW(window, WM_LBUTTONUP, 0, MAKELPARAM(download.x, download.y));
            PostMessageW(window, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(update.x, update.y));
            PostMessageW(window, WM_LBUTTONUP, 0, MAKELPARAM(update.x, update.y));
            PostMessageW(form->Memo1, WM_CHAR, 'a', 1);
            // The system asks, and wants an answer within a second; the window is uncovered.
            DWORD_PTR result = 0;
            answered =
                SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 1000, &result) != 0;
            RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE);
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
            while (!painted && std::chrono::steady_clock::now() < until) {
                painted = GetUpdateRect(window, nullptr, FALSE) == FALSE;
                Sleep(10);
            }
        }
        return korvane::test::Exchange{
            {korvane::test::Step::send(
                 "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(archive.size()) +
                 "\r\n\r\n" + archive.substr(0, 10)),
             korvane::test::Step::delay(300), korvane::test::Step::send(archive.substr(10))}};
    });
    formForOnePackage(server.url("/package.zip"));
    window = form->Handle();
    download = centre(form->SpeedButton1.BoundsRect);
    update = centre(form->SpeedButton2.BoundsRect);

    click(form->SpeedButton1);
    processMessages();

    EXPECT_EQ(packageRequests, 1) << "the batch ran again";
    EXPECT_TRUE(answered) << "the window did not answer during the transfer";
    EXPECT_TRUE(painted) << "the uncovered window was not painted during the transfer";
    EXPECT_EQ(memoLines(*form), std::vector<std::string>{"[+] Package Downloaded"});
    EXPECT_EQ(korvane::test::readFile(outFolder() + "\\readme.txt"), "text");
    EXPECT_TRUE(prompts.errors.empty()) << prompts.errors.front();
    EXPECT_TRUE(IsWindowVisible(window));

    // Once the handler has ended, the window takes clicks again.
    click(form->SpeedButton1);
    EXPECT_EQ(packageRequests, 2);
}

// A close request while the server is slow to send the rest ends the transfer at once, however
// it comes: the file keeps only the bytes received, no box is shown and the program ends.
TEST_F(Form1Test, CloseRequestDuringATransferEndsItWithTheFileCutBack) {
    std::string body(1 << 20, '\0');
    for (std::size_t i = 0; i < body.size(); ++i)
        body[i] = static_cast<char>(i * 7 + i / 251);
    constexpr std::size_t kSentFirst = 100000;
    struct Row {
        const char* name;
        std::function<void(TForm1&)> close;
    };
    const std::vector<Row> rows = {
        {"WM_CLOSE", [](TForm1& form) { PostMessageW(form.Handle(), WM_CLOSE, 0, 0); }},
        {"Alt+F4",
         [](TForm1&) {
             sendKeys({VK_MENU, VK_F4});
         }},
        {"the close box clicked",
         [](TForm1& form) {
             RECT frame;
             GetWindowRect(form.Handle(), &frame);
             for (int x = frame.right - 1; x > frame.right - 40; --x) {
                 for (int y = frame.top + 1; y < frame.top + 30; ++y) {
                     if (SendMessageW(form.Handle(), WM_NCHITTEST, 0, MAKELPARAM(x, y)) ==
                         HTCLOSE) {
                         sendClick({x, y});
                         return;
                     }
                 }
             }
             ADD_FAILURE() << "no close box found";
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        LoopbackServer server([&](const std::string&) {
            return korvane::test::Exchange{
                {korvane::test::Step::send(
                     "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                     "\r\n\r\n" + body.substr(0, kSentFirst)),
                 korvane::test::Step::delay(30000),
                 korvane::test::Step::send(body.substr(kSentFirst))}};
        });
        prompts.errors.clear();
        prompts.messages.clear();
        std::filesystem::remove_all(programFolder());
        formForOnePackage(server.url("/package.zip"));
        std::int32_t lastReport = 0;
        form->IdHTTP1.OnWork = [&](net::TIdHTTP& sender, net::TWorkMode mode, std::int32_t count) {
            if (lastReport < 65536 && count >= 65536)
                row.close(*form);
            lastReport = count;
            form->IdHTTP1Work(sender, mode, count);
        };

        const auto started = std::chrono::steady_clock::now();
        click(form->SpeedButton1);
        const auto took = std::chrono::steady_clock::now() - started;

        EXPECT_LT(took, std::chrono::seconds(15)) << "the transfer waited for the server's rest";
        EXPECT_FALSE(IsWindowVisible(form->Handle())) << "closed once the work has ended";
        MSG quit;
        EXPECT_TRUE(PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE))
            << "the program ends";
        EXPECT_TRUE(prompts.errors.empty()) << prompts.errors.front();
        EXPECT_TRUE(prompts.messages.empty()) << prompts.messages.front();
        // Received beside the archive's place, which only a whole transfer takes.
        const std::string kept = korvane::test::readFile(programFolder() + "package.zip.part");
        EXPECT_FALSE(std::filesystem::exists(programFolder() + "package.zip"));
        EXPECT_GE(kept.size(), static_cast<std::size_t>(lastReport));
        EXPECT_LE(kept.size(), kSentFirst) << "cut back to the bytes received";
        EXPECT_EQ(kept, body.substr(0, kept.size()));
        EXPECT_TRUE(memoLines(*form).empty()) << "no log line for a transfer that did not end";
        EXPECT_TRUE(std::filesystem::is_empty(outFolder())) << "nothing extracted";
        form.reset();
        processMessages();
    }
}

// A close request while the archive is unpacked stops the extraction: the entry in hand and
// the ones after it leave nothing behind, neither a part of a file nor a temporary file.
TEST_F(Form1Test, CloseRequestDuringAnExtractionLeavesNoPartialFile) {
    const std::string big(48 << 20, '\0');
    const std::string archive = korvane::test::ZipBuilder()
                                    .file("first.txt", "first")
                                    .file("big.bin", big)
                                    .file("last.txt", "last")
                                    .build();
    LoopbackServer server(LoopbackServer::fixedBody(archive));
    formForOnePackage(server.url("/package.zip"));
    form->ZipMaster1.setEngineThreads(1); // entries in archive order
    // A file already in place is replaced only by a whole new one.
    korvane::test::writeFile(outFolder() + "\\last.txt", "old");
    const std::function<void()> keepAlive = form->ZipMaster1.WhileWaiting;
    bool closeSent = false;
    form->ZipMaster1.WhileWaiting = [&] {
        if (!closeSent) {
            closeSent = true;
            SendMessageW(form->Handle(), WM_CLOSE, 0, 0);
        }
        keepAlive();
    };

    click(form->SpeedButton1);

    EXPECT_TRUE(closeSent) << "the extraction never waited";
    EXPECT_FALSE(IsWindowVisible(form->Handle()));
    EXPECT_TRUE(prompts.errors.empty()) << prompts.errors.front();
    EXPECT_TRUE(prompts.messages.empty()) << "a stop is no failure to report";
    EXPECT_EQ(memoLines(*form), std::vector<std::string>{"[+] Package Downloaded"});
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(outFolder()))
        left.push_back(entry.path().filename().string());
    for (const std::string& name : left)
        EXPECT_FALSE(name.starts_with(".korvane-")) << name << ": a temporary file";
    EXPECT_TRUE(std::find(left.begin(), left.end(), "big.bin") == left.end())
        << "the entry in hand was stopped inside, and nothing of it stays";
    EXPECT_EQ(korvane::test::readFile(outFolder() + "\\last.txt"), "old")
        << "the later entry never came";
}

} // namespace
} // namespace korvane::winui::test
