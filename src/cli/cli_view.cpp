#include "cli/cli_view.h"

#include "cli/terminal_text.h"

#include <ostream>

namespace korvane::cli {

CliView::~CliView() {
    endProgressLine();
}

void CliView::setRows(const std::vector<std::string>& names) {
    m_rows.clear();
    for (const auto& name : names)
        m_rows.push_back({name, false});
}

void CliView::setProgressPosition(std::int64_t position) {
    if (!m_showProgress)
        return;
    if (position == 0) {
        // The bar going back to 0 ends a transfer: clear the line for what follows.
        if (m_progressShown)
            m_err << "\r\x1b[K" << std::flush;
        m_progressShown = false;
        return;
    }
    // The bar runs to the announced length plus one, so the length is maximum - 1.
    m_err << "\r" << position << " bytes";
    if (m_maximum > 1)
        m_err << " of " << (m_maximum - 1) << " (" << (position * 100 / (m_maximum - 1)) << "%)";
    m_err << "\x1b[K" << std::flush;
    m_progressShown = true;
}

void CliView::endProgressLine() {
    if (m_progressShown) {
        m_err << "\n" << std::flush;
        m_progressShown = false;
    }
}

void CliView::appendLog(const std::string& line) {
    endProgressLine();
    // Flushed at once, so a pipe sees each line as its download ends.
    m_out << textFor(m_escapeOut, line) << "\n" << std::flush;
}

void CliView::showMessage(const std::string& text) {
    endProgressLine();
    m_err << escapeControls(text) << "\n";
}

} // namespace korvane::cli
