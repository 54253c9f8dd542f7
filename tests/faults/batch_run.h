#pragma once

#include "archive/zip_master.h"
#include "batch/download_batch.h"
#include "catalogue/file_table.h"
#include "net/http_client.h"
#include "support/error.h"
#include "test_view.h"

#include <string>
#include <vector>

namespace korvane::test {

// One "Download" of a catalogue whose rows are (name, address, local name), every row
// ticked, with the component's message boxes going to the view.
struct BatchRun {
    TestView view;
    net::TIdHTTP IdHTTP1;
    archive::TZipMaster ZipMaster1{[this](const std::string& text) { view.showMessage(text); }};
    catalogue::FileTable FileServerTable;
    catalogue::FileTable FileLocalTable;

    struct Row {
        std::string name;
        std::string address;
        std::string localName;
    };

    // The error that ended the batch; empty when it ran to its end.
    std::string run(const std::vector<Row>& rows, const std::string& programFolder,
                    const std::string& extractionFolder = {}) {
        std::vector<std::string> names;
        for (std::size_t r = 0; r < rows.size(); ++r) {
            names.push_back(rows[r].name);
            FileServerTable.set(static_cast<int>(r) + 1, rows[r].address);
            FileLocalTable.set(static_cast<int>(r) + 1, rows[r].localName);
        }
        view.setRows(names);
        for (std::size_t r = 0; r < rows.size(); ++r)
            view.setTicked(static_cast<int>(r), true);
        view.folder = extractionFolder;
        batch::bindWorkProgress(IdHTTP1, view);
        try {
            batch::downloadBatch(view, IdHTTP1, ZipMaster1, FileServerTable, FileLocalTable,
                                 programFolder);
        } catch (const Error& e) {
            return e.message();
        }
        return {};
    }
};

} // namespace korvane::test
