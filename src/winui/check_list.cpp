/*
 * Implements a list box with a check box before each row's text. Each row's tick is kept as its
 * item data, 0 or 1. The window is subclassed so that clicks on a box and the space bar toggle it.
 * The object is found from the window through a window property that subclassProc reads on each
 * message. Destruction restores the list box's own procedure from whichever goes first, the window
 * or the object. Rows fill columns as wide as the client area, scrolled sideways.
 */
#include "winui/check_list.h"

#include "winui/dpi.h"
#include "winui/shown_text.h"
#include "winui/window_basics.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace korvane::winui {
namespace {

constexpr wchar_t kListProperty[] = L"Korvane.TCheckListBox";
constexpr int kTextGap = 3; // between the check box and the text

} // namespace

TCheckListBox::TCheckListBox(HWND parent, int id, RECT bounds, HFONT font) {
    m_handle = CreateWindowExW(
        WS_EX_CLIENTEDGE, L"LISTBOX", nullptr,
        WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_HSCROLL | LBS_OWNERDRAWFIXED | LBS_HASSTRINGS |
            LBS_MULTICOLUMN | LBS_NOINTEGRALHEIGHT | LBS_NOTIFY,
        bounds.left, bounds.top, bounds.right - bounds.left, bounds.bottom - bounds.top, parent,
        reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), GetModuleHandleW(nullptr), nullptr);
    if (m_handle == nullptr)
        throw std::runtime_error("Cannot create the check list");
    SendMessageW(m_handle, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    // Sets the row height and column width, so it can only come once the window exists with its
    // size.
    setDpi(kDesignDpi);
    // The property is set before subclassing, so subclassProc finds the object from the first
    // message it receives.
    SetPropW(m_handle, kListProperty, this);
    m_listProc = reinterpret_cast<WNDPROC>(SetWindowLongPtrW(
        m_handle, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&TCheckListBox::subclassProc)));
}

TCheckListBox::~TCheckListBox() {
    // If the window is already gone, the WM_NCDESTROY branch of subclassProc has undone both
    // steps.
    if (IsWindow(m_handle)) {
        SetWindowLongPtrW(m_handle, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(m_listProc));
        RemovePropW(m_handle, kListProperty);
    }
}

void TCheckListBox::setDpi(UINT dpi) {
    m_dpi = dpi;
    SendMessageW(m_handle, LB_SETITEMHEIGHT, 0, scaled(kLineHeight, dpi));
    RECT client;
    GetClientRect(m_handle, &client);
    // Each column is as wide as the client area, so one column of rows shows at a time and the
    // horizontal bar moves between columns.
    SendMessageW(m_handle, LB_SETCOLUMNWIDTH, client.right, 0);
    InvalidateRect(m_handle, nullptr, TRUE);
}

int TCheckListBox::count() const {
    return static_cast<int>(SendMessageW(m_handle, LB_GETCOUNT, 0, 0));
}

void TCheckListBox::setRows(const std::vector<std::string>& texts) {
    // Redraw is off while the rows are added, so the list is painted once. It is turned back on
    // before the throw too, or the list would stop repainting.
    SendMessageW(m_handle, WM_SETREDRAW, FALSE, 0);
    SendMessageW(m_handle, LB_RESETCONTENT, 0, 0);
    for (const std::string& text : texts) {
        const std::wstring shown = shownText(text);
        const LRESULT row =
            SendMessageW(m_handle, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(shown.c_str()));
        if (row == LB_ERR || row == LB_ERRSPACE) {
            SendMessageW(m_handle, WM_SETREDRAW, TRUE, 0);
            throw std::runtime_error("Cannot add a row to the check list");
        }
        // Every new row starts unticked.
        SendMessageW(m_handle, LB_SETITEMDATA, static_cast<WPARAM>(row), 0);
    }
    SendMessageW(m_handle, WM_SETREDRAW, TRUE, 0);
    InvalidateRect(m_handle, nullptr, TRUE);
}

void TCheckListBox::requireRow(int row) const {
    if (row < 0 || row >= count())
        throw std::out_of_range("check list row " + std::to_string(row));
}

bool TCheckListBox::checked(int row) const {
    requireRow(row);
    return SendMessageW(m_handle, LB_GETITEMDATA, static_cast<WPARAM>(row), 0) != 0;
}

void TCheckListBox::setChecked(int row, bool checked) {
    requireRow(row);
    SendMessageW(m_handle, LB_SETITEMDATA, static_cast<WPARAM>(row), checked ? 1 : 0);
    RECT item;
    // Only the row's rectangle is repainted, without erasing, since drawItem fills it itself.
    if (SendMessageW(m_handle, LB_GETITEMRECT, static_cast<WPARAM>(row),
                     reinterpret_cast<LPARAM>(&item)) != LB_ERR)
        InvalidateRect(m_handle, &item, FALSE);
}

void TCheckListBox::toggle(int row) {
    setChecked(row, !checked(row));
}

// A square as tall as the row, one pixel in from its left edge: for a row from (0,20) to (200,36)
// the box is (1,20) to (17,36).
RECT TCheckListBox::checkBoxRect(const RECT& item) {
    const int side = item.bottom - item.top;
    return {item.left + 1, item.top, item.left + 1 + side, item.top + side};
}

int TCheckListBox::checkBoxAt(POINT point) const {
    const LRESULT hit = SendMessageW(m_handle, LB_ITEMFROMPOINT, 0, MAKELPARAM(point.x, point.y));
    if (HIWORD(hit) != 0) // outside every row
        return -1;
    const int row = LOWORD(hit);
    RECT item;
    if (SendMessageW(m_handle, LB_GETITEMRECT, static_cast<WPARAM>(row),
                     reinterpret_cast<LPARAM>(&item)) == LB_ERR)
        return -1;
    const RECT box = checkBoxRect(item);
    return PtInRect(&box, point) ? row : -1;
}

void TCheckListBox::drawItem(const DRAWITEMSTRUCT& item) const {
    // An item ID of -1 comes for an empty list, which has no row to draw.
    if (item.itemID == static_cast<UINT>(-1))
        return;
    HDC dc = item.hDC;
    const RECT& r = item.rcItem;
    FillRect(dc, &r, GetSysColorBrush(COLOR_WINDOW));
    RECT box = checkBoxRect(r);
    DrawFrameControl(dc, &box, DFC_BUTTON,
                     DFCS_BUTTONCHECK | (item.itemData != 0 ? DFCS_CHECKED : 0));

    // Only the text shows the selection and the focus.
    const int length = static_cast<int>(SendMessageW(m_handle, LB_GETTEXTLEN, item.itemID, 0));
    std::wstring text(length > 0 ? static_cast<size_t>(length) : 0, L'\0');
    if (length > 0)
        SendMessageW(m_handle, LB_GETTEXT, item.itemID, reinterpret_cast<LPARAM>(text.data()));
    RECT extent{0, 0, 0, 0};
    // DT_CALCRECT only measures. extent.right becomes the text's width, so the highlight covers
    // the text plus a margin rather than the whole row.
    DrawTextW(dc, text.c_str(), -1, &extent, DT_CALCRECT | DT_SINGLELINE | DT_NOPREFIX);
    const int gap = scaled(kTextGap, m_dpi);
    // For example, a box ending at 17, a scaled gap of 3, a 50-pixel text and a scaled margin of 4
    // give 20 to 74, cut at the row's right edge.
    RECT textArea{box.right + gap, r.top,
                  std::min<LONG>(r.right, box.right + gap + extent.right + scaled(4, m_dpi)),
                  r.bottom};
    const bool selected = (item.itemState & ODS_SELECTED) != 0;
    FillRect(dc, &textArea, GetSysColorBrush(selected ? COLOR_HIGHLIGHT : COLOR_WINDOW));
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, GetSysColor(selected ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
    // The text starts a scaled 2 pixels inside the highlight; a text too long for the row ends in
    // an ellipsis.
    RECT textRect{textArea.left + scaled(2, m_dpi), textArea.top, textArea.right, textArea.bottom};
    DrawTextW(dc, text.c_str(), -1, &textRect,
              DT_LEFT | DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS);
    if ((item.itemState & ODS_FOCUS) != 0)
        DrawFocusRect(dc, &textArea);
}

LRESULT CALLBACK TCheckListBox::subclassProc(HWND window, UINT message, WPARAM wParam,
                                             LPARAM lParam) {
    auto* list = static_cast<TCheckListBox*>(GetPropW(window, kListProperty));
    if (list == nullptr)
        return DefWindowProcW(window, message, wParam, lParam);
    if (message == WM_NCDESTROY) {
        // Destroyed with its parent, before this object: the list box's own procedure ends it.
        const WNDPROC own = list->m_listProc;
        SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(own));
        RemovePropW(window, kListProperty);
        return CallWindowProcW(own, window, message, wParam, lParam);
    }
    return list->listProc(message, wParam, lParam);
}

LRESULT TCheckListBox::listProc(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: {
        // The list selects the row and takes the focus first, as for any click.
        const LRESULT result = CallWindowProcW(m_listProc, m_handle, message, wParam, lParam);
        // The tick flips only when the point falls inside the row's box; a click on the text
        // merely selects the row.
        const int row = checkBoxAt(mousePoint(lParam));
        if (row >= 0)
            toggle(row);
        return result;
    }
    case WM_CHAR:
        if (wParam == L' ') {
            // The caret is on the focused row; the range check keeps an empty list, or an index
            // outside it, from reaching toggle, which would throw.
            const auto row = static_cast<int>(SendMessageW(m_handle, LB_GETCARETINDEX, 0, 0));
            if (row >= 0 && row < count())
                toggle(row);
            return 0; // not a search for a row starting with a blank
        }
        break;
    default:
        break;
    }
    return CallWindowProcW(m_listProc, m_handle, message, wParam, lParam);
}

} // namespace korvane::winui
