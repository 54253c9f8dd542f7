#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace korvane {

// What the catalogue update and the download batch need of the main window. The window, the
// command-line front end and the tests each implement it; the routines never know which.
class MainView {
public:
    virtual ~MainView() = default;

    // The check list. Row texts are 8-bit bytes: rowText gives back exactly the bytes that
    // setRows was given, whatever the view shows, since ticks are looked up and log lines
    // written by them. A view that decodes them for display keeps the bytes beside.
    virtual int rowCount() const = 0;
    virtual std::string rowText(int row) const = 0;
    virtual bool isTicked(int row) const = 0;
    // Replaces every row; the new rows start unticked.
    virtual void setRows(const std::vector<std::string>& names) = 0;
    virtual void setTicked(int row, bool ticked) = 0;

    // The progress bar; its minimum is always 0.
    virtual void setProgressMaximum(std::int64_t maximum) = 0;
    virtual void setProgressPosition(std::int64_t position) = 0;

    // The log memo and the extraction folder field.
    virtual void appendLog(const std::string& line) = 0;
    virtual std::string extractionFolder() const = 0;
    virtual void setExtractionFolder(const std::string& folder) = 0;

    // The simple message box; returns when it is dismissed.
    virtual void showMessage(const std::string& text) = 0;
};

// The progress handler's rule, shared by every front end: the range runs to the announced
// body length plus one, the position is the count consumed so far.
inline void showWorkProgress(MainView& view, std::int32_t contentLength, std::int32_t workCount) {
    view.setProgressMaximum(static_cast<std::int64_t>(contentLength) + 1);
    view.setProgressPosition(workCount);
}

} // namespace korvane
