#pragma once

#include "support/main_view.h"

#include <iosfwd>
#include <string>
#include <vector>

namespace korvane::cli {

// The main window's state kept in memory, with the progress bar drawn as one line on the
// error stream and the log and message boxes printed.
class CliView final : public MainView {
public:
    // escapeOut: stdout is a terminal, so log lines come out with control bytes escaped.
    CliView(std::ostream& out, std::ostream& err, bool showProgress, bool escapeOut)
        : m_out(out), m_err(err), m_showProgress(showProgress), m_escapeOut(escapeOut) {}
    ~CliView() override;

    int rowCount() const override { return static_cast<int>(m_rows.size()); }
    std::string rowText(int row) const override { return m_rows.at(row).name; }
    bool isTicked(int row) const override { return m_rows.at(row).ticked; }
    void setRows(const std::vector<std::string>& names) override;
    void setTicked(int row, bool ticked) override { m_rows.at(row).ticked = ticked; }

    void setProgressMaximum(std::int64_t maximum) override { m_maximum = maximum; }
    void setProgressPosition(std::int64_t position) override;

    void appendLog(const std::string& line) override;
    std::string extractionFolder() const override { return m_folder; }
    void setExtractionFolder(const std::string& folder) override { m_folder = folder; }

    void showMessage(const std::string& text) override;

private:
    struct Row {
        std::string name;
        bool ticked = false;
    };
    void endProgressLine();

    std::ostream& m_out;
    std::ostream& m_err;
    bool m_showProgress;
    bool m_escapeOut;
    bool m_progressShown = false;
    std::vector<Row> m_rows;
    std::int64_t m_maximum = 100;
    std::string m_folder;
};

} // namespace korvane::cli
