#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace korvane::winui {

// The check list: an owner-drawn list box whose rows are a standard check box followed by the
// row's text, one text line high. Rows run down a column as wide as the list and go on in
// further columns to the right, reached with a horizontal scroll bar; there is no vertical
// one. A click on a row's check box or the space bar on the focused row ticks or clears it; a
// click on the text only selects the row. Ticks are kept in the rows' item data.
class TCheckListBox {
public:
    TCheckListBox(HWND parent, int id, RECT bounds, HFONT font);
    ~TCheckListBox();
    TCheckListBox(const TCheckListBox&) = delete;
    TCheckListBox& operator=(const TCheckListBox&) = delete;

    HWND Handle() const { return m_handle; }

    int count() const;
    // Replaces every row; the new rows start unticked. Texts are shown by shownText's rule.
    void setRows(const std::vector<std::string>& texts);
    // Both throw std::out_of_range for a row the list does not hold.
    bool checked(int row) const;
    void setChecked(int row, bool checked);

    // Rows one line of the font high at that DPI, the column the list's width.
    void setDpi(UINT dpi);

    // The parent hands on WM_DRAWITEM for the list.
    void drawItem(const DRAWITEMSTRUCT& item) const;
    // Where a row's check box stands within its item rectangle: a square as high as the row.
    static RECT checkBoxRect(const RECT& item);

private:
    // The list box's own procedure comes after ours: subclassed through the window's procedure
    // pointer, which every version of the system has: comctl32 5.82 may not export
    // SetWindowSubclass by name.
    static LRESULT CALLBACK subclassProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT listProc(UINT message, WPARAM wParam, LPARAM lParam);
    void requireRow(int row) const;
    void toggle(int row);
    // The row whose check box holds the point (client pixels), or -1.
    int checkBoxAt(POINT point) const;

    HWND m_handle;
    WNDPROC m_listProc = nullptr;
    UINT m_dpi = 96;
};

} // namespace korvane::winui
