// The catalogue reader with the tick rule: the input is the catalogue file, read the way the
// catalogue update reads it into the rows, their ticks and the two tables. The answers must be
// those of the private-profile rules written the plain way, and the read must stay small: its
// heap at its highest no more than a fixed amount, the input (kept by the reader of text in
// memory) and what the rows themselves take.
#include "catalogue/catalogue_update.h"
#include "catalogue/file_table.h"
#include "catalogue/ini_file.h"
#include "profile_model.h"
#include "support/main_view.h"

#include <sanitizer/allocator_interface.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr std::size_t kListingBufferSize = 16384;
constexpr std::size_t kLongestValue = 2047;
// The reader's fixed buffers and look-up tables, and per listed row the update's own
// containers: its name, its three keys, its two answers and its two table entries.
constexpr std::int64_t kFixedBytes = 64 * 1024;
constexpr std::int64_t kBytesPerRow = 512;

void check(bool condition) {
    if (!condition)
        std::abort();
}

// The heap of this thread while counting, from the allocator's own hooks.
thread_local bool t_counting = false;
thread_local std::int64_t t_live = 0;
thread_local std::int64_t t_peak = 0;

void countMalloc(const volatile void*, std::size_t size) {
    if (!t_counting)
        return;
    t_live += static_cast<std::int64_t>(size);
    if (t_live > t_peak)
        t_peak = t_live;
}

void countFree(const volatile void* pointer) {
    if (t_counting && pointer != nullptr)
        t_live -= static_cast<std::int64_t>(__sanitizer_get_allocated_size(pointer));
}

const bool g_hooked = __sanitizer_install_malloc_and_free_hooks(countMalloc, countFree) != 0;

// The check list as the window keeps it.
class Rows final : public korvane::MainView {
public:
    int rowCount() const override { return static_cast<int>(names.size()); }
    std::string rowText(int row) const override { return names.at(row); }
    bool isTicked(int row) const override { return ticks.at(row); }
    void setRows(const std::vector<std::string>& rows) override {
        names = rows;
        ticks.assign(rows.size(), false);
    }
    void setTicked(int row, bool ticked) override { ticks.at(row) = ticked; }
    void setProgressMaximum(std::int64_t) override {}
    void setProgressPosition(std::int64_t) override {}
    void appendLog(const std::string&) override {}
    std::string extractionFolder() const override { return {}; }
    void setExtractionFolder(const std::string&) override {}
    void showMessage(const std::string&) override {}

    std::vector<std::string> names;
    std::vector<bool> ticks;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using korvane::catalogue::TIniFile;
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    Rows view;
    korvane::catalogue::FileTable FileServerTable;
    korvane::catalogue::FileTable FileLocalTable;
    t_live = 0;
    t_peak = 0;
    t_counting = g_hooked;
    korvane::catalogue::fillFromCatalogue(TIniFile::fromText(text), view, FileServerTable,
                                          FileLocalTable);
    t_counting = false;
    const auto rows = static_cast<std::int64_t>(view.names.size());
    check(t_peak <= kFixedBytes + static_cast<std::int64_t>(size) + kBytesPerRow * rows);

    // Every name and its terminator, plus the last terminator, fit the listing buffer.
    std::size_t used = 1;
    for (const auto& name : view.names) {
        check(!name.empty() && name.find('\0') == std::string::npos);
        used += name.size() + 1;
    }
    check(used <= kListingBufferSize);

    const korvane::catalogue::model::ProfileModel rules(text);
    check(rules.readSection("items") == view.names);
    for (std::size_t r = 0; r < view.names.size(); ++r) {
        check(view.ticks[r] == rules.readTick("items", view.names[r], false));
        const std::string row = std::to_string(r);
        const std::string& server = FileServerTable.at(static_cast<int>(r) + 1);
        const std::string& local = FileLocalTable.at(static_cast<int>(r) + 1);
        check(server == rules.readString("FileServer", "FileServer" + row, "0"));
        check(local == rules.readString("FileLocal", "FileLocal" + row, "0"));
        for (const auto* value : {&server, &local})
            check(value->size() <= kLongestValue && value->find('\0') == std::string::npos);
    }
    return 0;
}
