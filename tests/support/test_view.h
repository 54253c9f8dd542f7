/*
 * Implements MainView with plain public vectors and fields, so a test can drive a routine and then
 * read what it did to the window. Getters read rows and folder; setters store into the same
 * members; progress positions, log lines and messages are appended in order, so a test can check
 * the whole sequence and not just the last state.
 */
#pragma once

#include "support/main_view.h"

#include <cstdint>
#include <string>
#include <vector>

namespace korvane::test {

// The main window as plain members, recording what a routine did to it.
class TestView final : public MainView {
public:
    struct Row {
        std::string name;
        bool ticked = false;
        bool operator==(const Row&) const = default;
    };

    int rowCount() const override { return static_cast<int>(rows.size()); }
    // rows.at throws std::out_of_range for a row outside the list rather than reading past it.
    std::string rowText(int row) const override { return rows.at(row).name; }
    bool isTicked(int row) const override { return rows.at(row).ticked; }
    // Replacing the rows also clears every tick, so ticks set before a reload are gone.
    void setRows(const std::vector<std::string>& names) override {
        rows.clear();
        for (const auto& name : names)
            rows.push_back({name, false});
    }
    void setTicked(int row, bool ticked) override { rows.at(row).ticked = ticked; }
    void setProgressMaximum(std::int64_t maximum) override { progressMaximum = maximum; }
    // Each report is appended, not overwritten, so positions keeps every step in the order given.
    void setProgressPosition(std::int64_t position) override { positions.push_back(position); }
    void appendLog(const std::string& line) override { log.push_back(line); }
    std::string extractionFolder() const override { return folder; }
    void setExtractionFolder(const std::string& text) override { folder = text; }
    void showMessage(const std::string& text) override { messages.push_back(text); }

    // The bar's position now: 0 before any report.
    std::int64_t progressPosition() const { return positions.empty() ? 0 : positions.back(); }

    std::vector<Row> rows;
    // Stays at 100 until a routine calls setProgressMaximum.
    std::int64_t progressMaximum = 100;
    std::vector<std::int64_t> positions;
    std::vector<std::string> log;
    std::string folder;
    std::vector<std::string> messages;
};

} // namespace korvane::test
