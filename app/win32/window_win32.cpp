/*
 * Shows the window model on the screen with plain Win32 calls and hands clicks, keys and dialog
 * answers back to it. RunWin32Window registers the window classes, builds Win32Form and the
 * session, connects the two and runs the message loop. The model reports a change through the
 * WindowView methods, and the form then reads the new state from the model and sets the controls.
 * Window procedures find their C++ object through a pointer in the window's user data, so those
 * objects must stay at their address while the window lives. Everything runs on one thread: while
 * the cycle or a dialog is busy, ProcessMessages and RunModal keep the messages moving.
 */
#include "app/win32/window_win32.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// windows.h first: the common controls header builds on it.
#include <commctrl.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/dialog_models.h"
#include "app/window_model.h"
#ifdef ISP_WITH_RECORDS
#include "app/run_record.h"
#endif
#include "components/clock.h"
#include "components/platform_port.h"
#include "components/status_grid.h"
#include "cycle/session.h"

namespace isp::app {

namespace {

// Places of the main window's controls.
constexpr int kPanelLeft = 8, kPanelTop = 52, kPanelWidth = 640, kPanelHeight = 208;
constexpr int kStatusBarHeight = 24;

// Control identifiers.
enum : int {
  // Counting from 101 keeps these clear of IDOK (1) and IDCANCEL (2), which arrive through the
  // same command handlers.
  kIdOpen = 101,
  kIdProgram,
  kIdStop,
  kIdManual,
  kIdDoNotScan,
  kIdScan,
  kIdList,
  kIdSlow,
  kIdRestart,
  kIdDirect,
  // Has to stay above every other identifier: the port dialog takes any id from here up as a row
  // of the port list, so 1002 is row 2.
  kIdPortBase = 1000,
};

constexpr wchar_t kImageButtonClass[] = L"IspImageButton";
constexpr wchar_t kDialogClass[] = L"IspDialog";
constexpr wchar_t kPortListClass[] = L"IspPortList";

// The core's texts are Latin-1: one byte, one character.
std::wstring Wide(std::string_view text) {
  // Going through unsigned char keeps the upper half of Latin-1 intact: byte 0xE9 becomes 0x00E9,
  // where a signed char would be extended to 0xFFE9.
  std::wstring wide(text.size(), L'\0');
  std::transform(text.begin(), text.end(), wide.begin(),
                 [](char c) { return static_cast<wchar_t>(static_cast<unsigned char>(c)); });
  return wide;
}

std::wstring Utf8ToWide(const std::string& text) {
  // The first call has no buffer and returns the length needed, the second fills it. The size is
  // passed explicitly, so no terminator is counted. Empty text gives 0 and an empty result.
  const int n =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
  return wide;
}

HINSTANCE Instance() {
  return GetModuleHandleW(nullptr);
}

// Fonts the window and the dialogs use, made once per window and deleted with it.
struct Fonts {
  HFONT sans = nullptr;     // MS Sans Serif, 8 points
  HFONT info = nullptr;     // the same face, 13 pixels high
  HFONT caption = nullptr;  // Courier New bold, 15 pixels high

  Fonts() {
    const HDC screen = GetDC(nullptr);
    const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    // A negative height asks for the height of the characters without the cell's extra leading. At
    // 96 dots per inch, 8 points are 8 * 96 / 72, rounded to 11 pixels.
    sans = CreateFontW(-MulDiv(8, dpi, 72), 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0,
                       DEFAULT_QUALITY, DEFAULT_PITCH | FF_SWISS, L"MS Sans Serif");
    // This one and the caption font are given in pixels, so they do not grow with the screen's
    // resolution as the first does.
    info = CreateFontW(-13, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0, DEFAULT_QUALITY,
                       DEFAULT_PITCH | FF_SWISS, L"MS Sans Serif");
    caption = CreateFontW(-15, 0, 0, 0, FW_BOLD, 0, 0, 0, DEFAULT_CHARSET, 0, 0, DEFAULT_QUALITY,
                          FIXED_PITCH | FF_MODERN, L"Courier New");
  }
  ~Fonts() {
    for (HFONT font : {sans, info, caption}) DeleteObject(font);
  }
  // A copy would delete the same font handles a second time.
  Fonts(const Fonts&) = delete;
  Fonts& operator=(const Fonts&) = delete;
};

// The place is read as left, top, width and height, not as the right and bottom edges a RECT
// normally holds. A null font leaves the control's own font in use.
HWND Child(HWND parent, const wchar_t* cls, const wchar_t* text, DWORD style, RECT place, int id,
           HFONT font) {
  const HWND hwnd = CreateWindowExW(
      0, cls, text, WS_CHILD | style, place.left, place.top, place.right, place.bottom, parent,
      reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), Instance(), nullptr);
  if (font != nullptr) SendMessageW(hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  return hwnd;
}

// --- Image button: an icon from the executable's "DATA" resources, clickable when enabled.

// The resource holds a whole icon file; its first image becomes the icon. Resource names are
// found without regard to case (the system compares them in upper case).
HICON LoadDataIcon(const std::string& name) {
  const HRSRC found = FindResourceW(nullptr, Wide(name).c_str(), L"DATA");
  if (found == nullptr) return nullptr;
  const HGLOBAL loaded = LoadResource(nullptr, found);
  const auto* bytes = static_cast<const BYTE*>(LockResource(loaded));
  const DWORD size = SizeofResource(nullptr, found);
  // An icon file starts with a 6-byte header followed by 16-byte directory entries, so anything
  // under 22 bytes cannot describe even one image.
  if (bytes == nullptr || size < 6 + 16) return nullptr;
  DWORD imageSize = 0;
  DWORD offset = 0;
  // In the first entry the image's size is at byte 8 and its position in the file at byte 12.
  // Copying the bytes avoids reading a number from an address that may not be aligned for it.
  std::memcpy(&imageSize, bytes + 6 + 8, 4);
  std::memcpy(&offset, bytes + 6 + 12, 4);
  // The offset is tested first so that the unsigned subtraction cannot wrap. With a size of 1000
  // and an offset of 900, an image of 200 bytes is refused because 100 are left.
  if (offset > size || imageSize > size - offset) return nullptr;
  // Makes a new icon of 31 by 31 pixels, which the caller owns and must destroy.
  return CreateIconFromResourceEx(const_cast<BYTE*>(bytes + offset), imageSize, TRUE, 0x00030000,
                                  31, 31, LR_DEFAULTCOLOR);
}

// Owns the icon but not the window. The window's user data points here, so the object may not move
// once Create has stored its address.
struct ImageButton {
  HWND hwnd = nullptr;
  HICON icon = nullptr;

  ~ImageButton() {
    if (icon != nullptr) DestroyIcon(icon);
  }
  // AMenable / AMdisable: the state, then the named icon, loaded again every time.
  void Set(bool enabled, const std::string& name) {
    EnableWindow(hwnd, enabled ? TRUE : FALSE);
    // The new icon is loaded before the old one is destroyed. If the resource is missing, the icon
    // becomes null and the button is painted as plain background.
    const HICON next = LoadDataIcon(name);
    if (icon != nullptr) DestroyIcon(icon);
    icon = next;
    InvalidateRect(hwnd, nullptr, TRUE);
  }
  bool Enabled() const { return IsWindowEnabled(hwnd) != FALSE; }
};

LRESULT CALLBACK ImageButtonProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  // Null until Create has stored the pointer; painting copes with that by drawing the background
  // alone.
  auto* button = reinterpret_cast<ImageButton*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  switch (message) {
    case WM_PAINT: {
      PAINTSTRUCT paint;
      // BeginPaint is needed even when there is no icon to draw: it marks the area as painted, and
      // without it Windows would keep sending WM_PAINT.
      const HDC dc = BeginPaint(hwnd, &paint);
      RECT all;
      GetClientRect(hwnd, &all);
      FillRect(dc, &all, GetSysColorBrush(COLOR_BTNFACE));
      if (button != nullptr && button->icon != nullptr)
        DrawIconEx(dc, 0, 0, button->icon, 31, 31, 0, nullptr, DI_NORMAL);
      EndPaint(hwnd, &paint);
      return 0;
    }
    // Imitates an ordinary push button: the high word of the command is 0, which is BN_CLICKED.
    // SendMessageW waits, so this returns after the parent has finished the action.
    case WM_LBUTTONUP:
      // A disabled window gets no mouse input, so only a usable button clicks.
      SendMessageW(GetParent(hwnd), WM_COMMAND, static_cast<WPARAM>(GetDlgCtrlID(hwnd)),
                   reinterpret_cast<LPARAM>(hwnd));
      return 0;
    default:
      return DefWindowProcW(hwnd, message, wParam, lParam);
  }
}

// --- The status panel: the model's grid painted into an off-screen bitmap, shown as it is.

class StatusPanel {
 public:
  StatusPanel() = default;
  ~StatusPanel() {
    // The context's first bitmap, pen and font go back in before it is deleted. The brush is not
    // put back, but deleting the context releases it, so the objects must be deleted after the
    // context and not before.
    if (dc_ != nullptr) {
      SelectObject(dc_, oldBitmap_);
      SelectObject(dc_, oldPen_);
      SelectObject(dc_, oldFont_);
      DeleteDC(dc_);
    }
    for (HGDIOBJ object :
         {static_cast<HGDIOBJ>(bitmap_), static_cast<HGDIOBJ>(brush_), static_cast<HGDIOBJ>(pen_),
          static_cast<HGDIOBJ>(font_), static_cast<HGDIOBJ>(bold_)})
      if (object != nullptr) DeleteObject(object);
  }
  // The object owns drawing handles, and its window keeps its address, so it can be neither copied
  // nor assigned.
  StatusPanel(const StatusPanel&) = delete;
  StatusPanel& operator=(const StatusPanel&) = delete;

  // Must come before Init, Measure and Draw, which all work on the context made here.
  void Create(HWND parent) {
    hwnd = Child(parent, kStatusPanelClass, L"", WS_VISIBLE,
                 {kPanelLeft, kPanelTop, kPanelWidth, kPanelHeight}, 0, nullptr);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    const HDC screen = GetDC(hwnd);
    dc_ = CreateCompatibleDC(screen);
    // The bitmap is made to match the screen's context, not dc_: a new memory context holds a
    // one-pixel monochrome bitmap, and a match for that would have no colours.
    bitmap_ = CreateCompatibleBitmap(screen, kPanelWidth, kPanelHeight);
    ReleaseDC(hwnd, screen);
    oldBitmap_ = SelectObject(dc_, bitmap_);
  }

  // AMinit: colours, the mask pen and the font, here at the size the window gives it.
  void Init(int points) {
    // Runs once, after Create. The system colours are read here and kept in the palette, brush and
    // text colours.
    const COLORREF face = GetSysColor(COLOR_BTNFACE);
    const COLORREF text = GetSysColor(COLOR_BTNTEXT);
    palette_ = components::StatusPalette::From(ToRgb(face), ToRgb(text));
    brush_ = CreateSolidBrush(face);
    SelectObject(dc_, brush_);
    pen_ = CreatePen(PS_SOLID, 1, FromRgb(palette_.shade));
    oldPen_ = SelectObject(dc_, pen_);
    // Each pixel of the shading becomes pen AND screen.
    SetROP2(dc_, R2_MASKPEN);
    // With an opaque background, new text wipes whatever stood in its cells, so a line can be
    // drawn over an old one without clearing it first.
    SetBkMode(dc_, OPAQUE);
    SetBkColor(dc_, face);
    SetTextColor(dc_, text);
    // The 10 points given at start-up are 10 * 96 / 72 at 96 dots per inch, rounded to 13 pixels.
    const int height = -MulDiv(points, GetDeviceCaps(dc_, LOGPIXELSY), 72);
    font_ = CreateFontW(height, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0, DEFAULT_QUALITY,
                        FIXED_PITCH | FF_MODERN, L"Courier New");
    bold_ = CreateFontW(height, 0, 0, 0, FW_BOLD, 0, 0, 0, DEFAULT_CHARSET, 0, 0, DEFAULT_QUALITY,
                        FIXED_PITCH | FF_MODERN, L"Courier New");
    // The normal font stays selected, so that Measure takes its cell size from it.
    oldFont_ = SelectObject(dc_, font_);
  }

  // The character cell of " " and the grid it gives on the panel.
  PanelCells Measure() {
    // The font has a fixed pitch, so one blank gives the width for all characters. A cell of 8 by
    // 15 pixels gives 640 / 8 = 80 columns and 208 / 15 = 13 rows, the last 13 pixels staying
    // unused.
    SIZE cell{};
    GetTextExtentPoint32W(dc_, L" ", 1, &cell);
    // At least 1, so that a failed measurement cannot lead to a division by zero below.
    cellWidth_ = std::max<int>(1, static_cast<int>(cell.cx));
    cellHeight_ = std::max<int>(1, static_cast<int>(cell.cy));
    return {kPanelWidth / cellWidth_, kPanelHeight / cellHeight_};
  }

  // Changes the bitmap first, then the window's text, then the screen. The grid is already up to
  // date when this is called; the change just says which part to draw again.
  void Draw(const PanelChange& change, const components::StatusGrid& grid) {
    switch (change.kind) {
      case PanelChange::Kind::Cleared: {
        RECT all{0, 0, kPanelWidth, kPanelHeight};
        FillRect(dc_, &all, brush_);
        break;
      }
      case PanelChange::Kind::Lines:
        // Rows count from 1. Empty rows are skipped and what the bitmap shows there stays.
        for (int r = 1; r <= grid.Rows(); ++r)
          if (!grid.Line(r).text.empty()) DrawLine(grid, r);
        break;
      case PanelChange::Kind::Line:
        DrawLine(grid, change.row);
        break;
      case PanelChange::Kind::Progress: {
        // Row 1 starts at pixel 0, hence the subtraction.
        const int y0 = (change.row - 1) * cellHeight_;
        const std::wstring line = Wide(grid.Line(change.row).text);
        // The whole line in one piece, with the font as the last drawing left it.
        TextOutW(dc_, 0, y0, line.c_str(), static_cast<int>(line.size()));
        // The unfinished part; the cell's top and bottom pixel rows stay clear.
        const int from = kPanelWidth * change.percent / 100;
        // At 25 percent the shading starts at pixel 160 and runs to the right edge; at 100 percent
        // it would start at 640, so nothing is shaded. It is drawn after the text because it masks
        // the pixels already there.
        if (from < kPanelWidth) {
          // In a cell 15 pixels high, k runs from 2 to 14, which shades pixel rows 1 to 13 and
          // leaves rows 0 and 14 alone.
          for (int k = 2; k <= cellHeight_ - 1; ++k) {
            MoveToEx(dc_, from, y0 + k - 1, nullptr);
            LineTo(dc_, kPanelWidth, y0 + k - 1);
          }
        }
        break;
      }
    }
    Publish(grid);
    // The screen shows the bitmap at once: the cycle keeps the thread while it is busy.
    if (change.kind != PanelChange::Kind::Cleared) {
      // Invalidating marks the area, and UpdateWindow then has WM_PAINT handled before it returns,
      // without waiting for the message loop. After a clear the window is left as it is until its
      // next painting.
      InvalidateRect(hwnd, nullptr, FALSE);
      UpdateWindow(hwnd);
    }
  }

  void Paint() {
    PAINTSTRUCT paint;
    const HDC dc = BeginPaint(hwnd, &paint);
    // Painting just copies the bitmap, so the window can be covered and uncovered at any time
    // without asking the model for anything.
    BitBlt(dc, 0, 0, kPanelWidth, kPanelHeight, dc_, 0, 0, SRCCOPY);
    EndPaint(hwnd, &paint);
  }

  HWND hwnd = nullptr;

 private:
  static components::Rgb ToRgb(COLORREF colour) {
    return {GetRValue(colour), GetGValue(colour), GetBValue(colour)};
  }
  static COLORREF FromRgb(components::Rgb colour) { return RGB(colour.r, colour.g, colour.b); }

  // Each character alone in its cell, the brush's colour behind it.
  void DrawLine(const components::StatusGrid& grid, int row) {
    const components::StatusLine& line = grid.Line(row);
    // The attributes must be at least as long as the text, since both are read with the same
    // index.
    for (std::size_t i = 0; i < line.text.size(); ++i) {
      const std::uint8_t attribute = line.attributes[i];
      SetTextColor(dc_, FromRgb(palette_.CharColor(attribute)));
      // Every character is placed by its column, so a change between bold and normal cannot shift
      // the rest: with 8-pixel cells, column 3 starts at pixel 24. The font and colour of the last
      // character stay selected, and the progress drawing uses them.
      SelectObject(dc_, (attribute & components::kAttributeBold) != 0 ? bold_ : font_);
      const wchar_t c = static_cast<wchar_t>(static_cast<unsigned char>(line.text[i]));
      TextOutW(dc_, static_cast<int>(i) * cellWidth_, (row - 1) * cellHeight_, &c, 1);
    }
  }

  // The lines as the window's text, for whatever reads windows.
  void Publish(const components::StatusGrid& grid) {
    // Trailing blanks are cut from a copy, so the grid keeps its full lines.
    std::string text;
    for (int r = 1; r <= grid.LineCount(); ++r) {
      std::string line = grid.Line(r).text;
      while (!line.empty() && line.back() == ' ') line.pop_back();
      // The break goes before each line but the first, so the text does not end with an empty
      // line.
      if (r > 1) text += "\r\n";
      text += line;
    }
    SetWindowTextW(hwnd, Wide(text).c_str());
  }

  components::StatusPalette palette_{};
  HDC dc_ = nullptr;
  HBITMAP bitmap_ = nullptr;
  // What the memory context held when it was new, kept for the destructor.
  HGDIOBJ oldBitmap_ = nullptr;
  HGDIOBJ oldPen_ = nullptr;
  HGDIOBJ oldFont_ = nullptr;
  HBRUSH brush_ = nullptr;
  HPEN pen_ = nullptr;
  HFONT font_ = nullptr;
  HFONT bold_ = nullptr;
  // Stand in until Measure has taken the real size from the font.
  int cellWidth_ = 8;
  int cellHeight_ = 15;
};

LRESULT CALLBACK StatusPanelProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* panel = reinterpret_cast<StatusPanel*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  // Messages that arrive while the window is being created find no panel yet and get the default
  // treatment.
  if (message == WM_PAINT && panel != nullptr) {
    panel->Paint();
    return 0;
  }
  // Claims that the background is erased. The bitmap covers the whole panel, and erasing it first
  // would make it flicker at every progress step.
  if (message == WM_ERASEBKGND) return 1;
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

// --- Dialogs: windows of their own class, run modally by RunModal.

struct DialogState {
  // The dialog's controls' commands (IDOK for Enter, IDCANCEL for Escape and the close box).
  std::function<void(int id, int code)> command;
  // Null leaves the focus to Windows. For the port dialog it changes whenever the radio buttons
  // are made again.
  HWND focusOnActivate = nullptr;
};

LRESULT CALLBACK DialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* state = reinterpret_cast<DialogState*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  // The state is stored after CreateWindowExW returns, so the messages sent during creation end
  // here.
  if (state == nullptr) return DefWindowProcW(hwnd, message, wParam, lParam);
  switch (message) {
    case WM_COMMAND:
      if (state->command) state->command(LOWORD(wParam), HIWORD(wParam));
      return 0;
    // Closing becomes a cancel command and is not passed on, because the default handling would
    // destroy the window, and the dialogs are used again.
    case WM_CLOSE:
      if (state->command) state->command(IDCANCEL, BN_CLICKED);
      return 0;
    case WM_ACTIVATE:
      // FormActivate: the list takes the keyboard.
      if (LOWORD(wParam) != WA_INACTIVE && state->focusOnActivate != nullptr)
        SetFocus(state->focusOnActivate);
      // Returning here skips the default handling, which would give the focus to the dialog window
      // itself.
      return 0;
    default:
      break;
  }
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

HWND MakeDialog(HWND owner, int clientWidth, int clientHeight, DialogState& state) {
  constexpr DWORD kStyle = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;
  constexpr DWORD kExStyle = WS_EX_DLGMODALFRAME | WS_EX_CONTROLPARENT;
  // Turns the wanted inner size into the outer one. The left and top come out negative, so the
  // width is right minus left.
  RECT frame{0, 0, clientWidth, clientHeight};
  AdjustWindowRectEx(&frame, kStyle, FALSE, kExStyle);
  const HWND hwnd =
      CreateWindowExW(kExStyle, kDialogClass, L"", kStyle, 0, 0, frame.right - frame.left,
                      frame.bottom - frame.top, owner, nullptr, Instance(), nullptr);
  // The window keeps the address of the state, which therefore has to outlive it. The dialog
  // starts hidden, and Windows destroys it together with its owner.
  SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&state));
  return hwnd;
}

// The port column: a scrolling column of radio buttons, "&none" first; their clicks go to the
// dialog as commands kIdPortBase + index.
struct PortList {
  HWND hwnd = nullptr;
  std::vector<HWND> buttons;
  int scroll = 0;
  // Height of one row in pixels, and the step of one scroll click.
  static constexpr int kRow = 17;

  // Builds the column anew each time, since the ports and their states may differ after a scan.
  // The old buttons are destroyed first, so handles taken from the list before this call are no
  // longer valid.
  void Fill(const std::vector<PortChoice>& ports, std::size_t selected, HFONT font) {
    for (HWND button : buttons) DestroyWindow(button);
    buttons.clear();
    scroll = 0;
    RECT client;
    GetClientRect(hwnd, &client);
    for (std::size_t i = 0; i < ports.size(); ++i) {
      // The group begins at the first button and has no second start, so the arrow keys move
      // through the whole column and Tab stops at it once.
      const DWORD group = i == 0 ? WS_GROUP | WS_TABSTOP : 0;
      // These are not automatic radio buttons: a click does not move the mark. The dialog's model
      // decides, and Check then shows its choice.
      const HWND button = Child(hwnd, L"BUTTON", Wide(ports[i].caption).c_str(),
                                WS_VISIBLE | BS_RADIOBUTTON | group,
                                {2, static_cast<int>(i) * kRow, client.right - 4, kRow},
                                kIdPortBase + static_cast<int>(i), font);
      EnableWindow(button, ports[i].enabled ? TRUE : FALSE);
      buttons.push_back(button);
    }
    Check(selected);
    // The scroll range is the height of all rows and the page is the visible height, both in
    // pixels, so the position is a pixel offset too.
    SCROLLINFO info{sizeof info,
                    SIF_RANGE | SIF_PAGE | SIF_POS,
                    0,
                    static_cast<int>(ports.size()) * kRow,
                    static_cast<UINT>(client.bottom),
                    0,
                    0};
    SetScrollInfo(hwnd, SB_VERT, &info, TRUE);
  }

  // Sets every button, so the old mark goes in the same pass. An index past the end leaves none
  // marked.
  void Check(std::size_t selected) {
    for (std::size_t i = 0; i < buttons.size(); ++i)
      SendMessageW(buttons[i], BM_SETCHECK, i == selected ? BST_CHECKED : BST_UNCHECKED, 0);
  }

  void ScrollTo(int position) {
    RECT client;
    GetClientRect(hwnd, &client);
    // Ten rows are 170 pixels high; in a view of 124 pixels the furthest position is 46. When
    // everything fits, the limit is 0 and nothing scrolls.
    const int most =
        std::max(0, static_cast<int>(buttons.size()) * kRow - static_cast<int>(client.bottom));
    position = std::clamp(position, 0, most);
    if (position == scroll) return;
    // Going from position 0 to 17 gives a shift of -17, which moves the content up.
    // SW_SCROLLCHILDREN moves the button windows along, so they need no new placing.
    ScrollWindowEx(hwnd, 0, scroll - position, nullptr, nullptr, nullptr, nullptr,
                   SW_SCROLLCHILDREN | SW_INVALIDATE | SW_ERASE);
    scroll = position;
    SetScrollPos(hwnd, SB_VERT, scroll, TRUE);
  }
};

LRESULT CALLBACK PortListProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* list = reinterpret_cast<PortList*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (list != nullptr && message == WM_VSCROLL) {
    // Works out the wanted position without regard to the ends; ScrollTo brings it into range.
    // Codes not listed leave it as it is, and ScrollTo then returns at once.
    int position = list->scroll;
    switch (LOWORD(wParam)) {
      case SB_LINEUP:
        position -= PortList::kRow;
        break;
      case SB_LINEDOWN:
        position += PortList::kRow;
        break;
      case SB_PAGEUP:
        position -= 4 * PortList::kRow;
        break;
      case SB_PAGEDOWN:
        position += 4 * PortList::kRow;
        break;
      // While the thumb is dragged, its position comes in the high word of the message, in the
      // pixels set by Fill.
      case SB_THUMBTRACK:
      case SB_THUMBPOSITION:
        position = HIWORD(wParam);
        break;
      default:
        break;
    }
    list->ScrollTo(position);
    return 0;
  }
  if (list != nullptr && message == WM_MOUSEWHEEL) {
    // Turning the wheel away from the user gives a positive delta and moves towards the top: one
    // notch is WHEEL_DELTA, which makes one row of 17 pixels.
    list->ScrollTo(list->scroll - GET_WHEEL_DELTA_WPARAM(wParam) / WHEEL_DELTA * PortList::kRow);
    return 0;
  }
  // The radio buttons' clicks go on to the dialog.
  if (message == WM_COMMAND) return SendMessageW(GetParent(hwnd), message, wParam, lParam);
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

void CentreOn(HWND dialog, HWND owner) {
  // Half the difference in width goes to the left: an owner 660 wide and a dialog 280 wide give
  // 190. A dialog larger than its owner sticks out evenly on both sides.
  RECT o, d;
  GetWindowRect(owner, &o);
  GetWindowRect(dialog, &d);
  const int w = d.right - d.left, h = d.bottom - d.top;
  SetWindowPos(dialog, nullptr, o.left + ((o.right - o.left) - w) / 2,
               o.top + ((o.bottom - o.top) - h) / 2, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
}

// Declared early because RegisterClasses needs its address, while its body needs the complete
// Win32Form.
LRESULT CALLBACK MainWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

void RegisterClasses() {
  // One structure serves all the classes, so a field set for one carries over to the next. The
  // order matters: the extra bytes are reset after the dialog class, and the icon is set last so
  // that just the main window gets it.
  WNDCLASSEXW cls{};
  cls.cbSize = sizeof cls;
  cls.hInstance = Instance();
  cls.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  // A system brush belongs to Windows and must not be deleted.
  cls.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
  cls.lpfnWndProc = ImageButtonProc;
  cls.lpszClassName = kImageButtonClass;
  RegisterClassExW(&cls);
  cls.lpfnWndProc = StatusPanelProc;
  cls.lpszClassName = kStatusPanelClass;
  RegisterClassExW(&cls);
  cls.lpfnWndProc = DialogProc;
  cls.lpszClassName = kDialogClass;
  // Room for the dialog manager's own data, as RunModal passes these windows to IsDialogMessageW.
  cls.cbWndExtra = DLGWINDOWEXTRA;
  RegisterClassExW(&cls);
  cls.cbWndExtra = 0;
  cls.lpfnWndProc = PortListProc;
  cls.lpszClassName = kPortListClass;
  RegisterClassExW(&cls);
  cls.lpfnWndProc = MainWindowProc;
  cls.lpszClassName = kMainWindowClass;
  cls.hIcon = LoadIconW(nullptr, reinterpret_cast<LPCWSTR>(IDI_APPLICATION));
  RegisterClassExW(&cls);
}

// --- The main window: a view of the window model, which is what the cycle talks to.

class Win32Form final : public WindowView {
 public:
  explicit Win32Form(const std::string& buildLine)
      : model_(*this, buildLine, /*pathsTyped=*/false) {
    // Runs after the model has been built, because it reads the build line and the first look of
    // the controls from it.
    Create();
  }
  ~Win32Form() override {
    // The windows have to go before the members their user data points to. Child windows and the
    // owned dialogs are destroyed along with this one. If the user has closed the window, the
    // handle is already null.
    if (hwnd_ != nullptr) DestroyWindow(hwnd_);
  }
  Win32Form(const Win32Form&) = delete;
  Win32Form& operator=(const Win32Form&) = delete;

  WindowModel& Model() { return model_; }
  HWND Window() const { return hwnd_; }

  // AMinit and the size start-up gives the panel's font, then the grid for it.
  void InitPanel(int points) {
    // The font must be selected before the grid is laid out, since Measure derives rows and
    // columns from it.
    panel_.Init(points);
    model_.AMclear();
  }

  void Place() {
    RECT frame;
    GetWindowRect(hwnd_, &frame);
    // The placement needs the outer size with caption and border, so it is taken from the real
    // window and not from the form's constants.
    const Placement place = FormPlacement(
        GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN),
        static_cast<int>(frame.right - frame.left), static_cast<int>(frame.bottom - frame.top));
    SetWindowPos(hwnd_, nullptr, place.left, place.top, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  }

  // The window sees every character first (Ctrl+O, Ctrl+P, Escape); a key that ran an action
  // goes no further.
  bool PreviewKey(const MSG& msg) {
    // Characters typed in a dialog are left alone: an owned dialog is a root window of its own, so
    // its controls do not lead up to the main window.
    if (msg.message != WM_CHAR || hwnd_ == nullptr || GetAncestor(msg.hwnd, GA_ROOT) != hwnd_)
      return false;
    switch (msg.wParam) {
      // Ctrl with a letter arrives as the letter's place in the alphabet: O is the 15th and P the
      // 16th. Escape is character 27.
      case 15:
        return model_.KeyPressed(Key::CtrlO);
      case 16:
        return model_.KeyPressed(Key::CtrlP);
      case 27:
        return model_.KeyPressed(Key::Escape);
      default:
        return false;
    }
  }

  LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
      case WM_COMMAND:
        switch (LOWORD(wParam)) {
          case kIdOpen:
            model_.Clicked(ImageButtonId::Open);
            return 0;
          case kIdProgram:
            model_.Clicked(ImageButtonId::Program);
            return 0;
          case kIdStop:
            model_.Clicked(ImageButtonId::Stop);
            return 0;
          // The box has already changed its own tick by the time the command arrives, so its new
          // state is read back and given to the model.
          case kIdManual:
            model_.SetManualSelect(Checked(cbMan_));
            return 0;
          case kIdDoNotScan:
            model_.SetDoNotScan(Checked(cbDoNotScan_));
            return 0;
          default:
            break;
        }
        break;
      case WM_CLOSE:
        // The model may refuse. The message does not reach the default handling, so a refusal
        // leaves the window open.
        if (model_.CloseRequested()) DestroyWindow(hwnd_);
        return 0;
      case WM_DESTROY:
        // Cleared first, so that later calls from the model find no window and do nothing. The
        // quit message then ends whichever message loop is running.
        hwnd_ = nullptr;
        PostQuitMessage(0);
        return 0;
      default:
        break;
    }
    return DefWindowProcW(hwnd_ != nullptr ? hwnd_ : GetActiveWindow(), message, wParam, lParam);
  }

  // WindowView. The cycle runs on this thread inside the Program action; its waits come here
  // every few milliseconds, which is where a click on Stop or Escape reaches the model.
  void ProcessMessages() override {
    MSG msg;
    // Empties the queue and returns without waiting, so the cycle loses no time when nothing has
    // happened.
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      // Without the return, the loop would take out the quit message it has just posted and never
      // end.
      if (msg.message == WM_QUIT) {
        // Left for the message loop, which ends the program.
        PostQuitMessage(static_cast<int>(msg.wParam));
        return;
      }
      Dispatch(msg);
    }
  }

  void Changed(WindowPart part) override {
    // The cycle can go on reporting changes after the window has been destroyed.
    if (hwnd_ == nullptr) return;
    switch (part) {
      case WindowPart::Buttons:
        open_.Show(model_.Look(ImageButtonId::Open));
        program_.Show(model_.Look(ImageButtonId::Program));
        stop_.Show(model_.Look(ImageButtonId::Stop));
        break;
      case WindowPart::CheckBoxes:
        // Setting a tick from the program sends no click command, so this cannot run back into
        // SetManualSelect or SetDoNotScan.
        SendMessageW(cbMan_, BM_SETCHECK, model_.ManualSelectTicked() ? BST_CHECKED : 0, 0);
        ShowWindow(cbMan_, model_.ManualSelectShown() ? SW_SHOW : SW_HIDE);
        SendMessageW(cbDoNotScan_, BM_SETCHECK, model_.DoNotScanTicked() ? BST_CHECKED : 0, 0);
        ShowWindow(cbDoNotScan_, model_.DoNotScanShown() ? SW_SHOW : SW_HIDE);
        // Escape still reaches the window when the focused box goes.
        if (GetFocus() == nullptr || !IsWindowVisible(GetFocus())) SetFocus(hwnd_);
        break;
      case WindowPart::Enabled:
        // Disabling the main window cuts off mouse and keyboard input for all its controls at
        // once.
        EnableWindow(hwnd_, model_.WindowEnabled() ? TRUE : FALSE);
        break;
      case WindowPart::Caption: {
        // Windows text uses a carriage return and a line feed for a new line, where the model uses
        // the line feed alone.
        std::string caption;
        for (char c : model_.Caption())
          caption += c == '\n' ? std::string("\r\n") : std::string(1, c);
        SetWindowTextW(lver_, Wide(caption).c_str());
        SetHint(lver_, Wide(model_.CaptionHint()));
        break;
      }
      case WindowPart::Title:
        SetWindowTextW(hwnd_, Wide(model_.Title()).c_str());
        break;
      case WindowPart::StatusBar: {
        // A message covers both panels, as a simple status bar does.
        const std::string& text = model_.StatusMessage();
        // An empty message ends the simple mode, and the two panels show again with the texts they
        // had.
        SendMessageW(statusBar_, SB_SIMPLE, text.empty() ? FALSE : TRUE, 0);
        if (!text.empty())
          SendMessageW(statusBar_, SB_SETTEXTW, SB_SIMPLEID,
                       reinterpret_cast<LPARAM>(Wide(text).c_str()));
        break;
      }
      case WindowPart::PortPanel:
        // Parts count from 0, so this is the right-hand one; part 0 holds the build line from
        // Create.
        SendMessageW(statusBar_, SB_SETTEXTW, 1,
                     reinterpret_cast<LPARAM>(Wide(model_.PortPanel()).c_str()));
        break;
      case WindowPart::Focus:
        SetFocus(cbDoNotScan_);
        break;
    }
  }

  PanelCells MeasurePanel() override { return panel_.Measure(); }

  void PanelChanged(const PanelChange& change) override { panel_.Draw(change, model_.Grid()); }

  bool ShowBox(const BoxLook& box) override {
    // A plain message has just an OK button, so its result is false; true means that Yes was
    // pressed.
    UINT type = MB_OK | MB_ICONINFORMATION;
    if (box.yesNo)
      type =
          MB_YESNO | (box.kind == components::BoxKind::Warning ? MB_ICONWARNING : MB_ICONQUESTION);
    // Asked also while the window itself is disabled (automatic modes, writing).
    return MessageBoxW(hwnd_, Wide(box.text).c_str(), Wide(box.caption).c_str(),
                       type | MB_APPLMODAL) == IDYES;
  }

  // Fills the dialog from its model, sends every command to that model and returns when the model
  // says it is closed. The result stays in the model.
  void RunPortDialog(PortDialogModel& dialog) override {
    SetWindowTextW(rs_, Wide(dialog.Caption()).c_str());
    DrawPortDialog(dialog);
    rsState_.command = [&](int id, int code) {
      if (id == IDOK) {
        dialog.Confirm();
      } else if (id == IDCANCEL) {
        dialog.Cancel();
      } else if (id == kIdScan && code == BN_CLICKED) {
        // The scan gets a redraw it can call while it runs. The second redraw, after it returns,
        // shows the ports and controls in their final state.
        model_.ScanPorts([&] { DrawPortDialog(dialog); });
        DrawPortDialog(dialog);
      } else if (id >= kIdPortBase && code == BN_CLICKED) {
        // The identifier gives the row: 1002 - 1000 = 2. The mark is then set from the model's
        // selection and not from the click, so the screen shows what the model really holds.
        dialog.Select(static_cast<std::size_t>(id - kIdPortBase));
        portList_.Check(dialog.Selected());
      } else if (id == kIdSlow) {
        dialog.SetSlow(Checked(cbSlow_));
      } else if (id == kIdRestart) {
        dialog.SetRestart(Checked(cbRst_));
      } else if (id == kIdDirect) {
        dialog.SetDirect(Checked(cbDirect_));
      }
    };
    RunModal(rs_, rsState_, [&] { return dialog.Closed(); });
    // The handler refers to this call's dialog, which may be gone after the return, so it must not
    // stay behind.
    rsState_.command = nullptr;
  }

  // Serves both dialogs with a drop-down list; they differ in their windows and in the information
  // text, which the address dialog lacks.
  void RunListDialog(ListDialogModel& dialog, bool addressDialog) override {
    const HWND window = addressDialog ? adr_ : ch_;
    DialogState& state = addressDialog ? adrState_ : chState_;
    const HWND list = addressDialog ? cbAdr_ : cbHardware_;
    SetWindowTextW(window, Wide(dialog.Caption()).c_str());
    if (!addressDialog) SetWindowTextW(stInfo_, Wide(dialog.Info()).c_str());
    // The dialog window is used again, so the rows of the last call have to go first.
    SendMessageW(list, CB_RESETCONTENT, 0, 0);
    for (const std::string& row : dialog.Rows())
      SendMessageW(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Wide(row).c_str()));
    // Selecting from the program sends no CBN_SELCHANGE, so the model is not told about its own
    // choice.
    SendMessageW(list, CB_SETCURSEL, static_cast<WPARAM>(dialog.SelectedRow()), 0);
    state.command = [&](int id, int code) {
      if (id == IDOK) {
        dialog.Confirm();
      } else if (id == IDCANCEL) {
        dialog.Cancel();
      } else if (id == kIdList && code == CBN_SELCHANGE) {
        dialog.Select(static_cast<int>(SendMessageW(list, CB_GETCURSEL, 0, 0)));
      }
    };
    RunModal(window, state, [&] { return dialog.Closed(); });
    state.command = nullptr;
  }

  void BringToFront() override {
    if (hwnd_ != nullptr) SetForegroundWindow(hwnd_);
  }

  void EndApplication() override {
    // Destroying the window brings WM_DESTROY, which posts the quit message, so the running loop
    // ends by itself.
    if (hwnd_ != nullptr) DestroyWindow(hwnd_);
  }

 private:
  struct Button {
    ImageButton image;
    void Show(const ButtonLook& look) { image.Set(look.enabled, std::string(look.icon)); }
  };

  void Create() {
    constexpr DWORD kStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
    RECT frame{0, 0, kFormWidth, kFormHeight};
    AdjustWindowRectEx(&frame, kStyle, FALSE, WS_EX_CONTROLPARENT);
    // The last argument passes this object to MainWindowProc. The handle is still null during the
    // call, so the messages of creation get the default handling and not OnMessage.
    hwnd_ = CreateWindowExW(WS_EX_CONTROLPARENT, kMainWindowClass, Wide(kWindowCaption).c_str(),
                            kStyle, CW_USEDEFAULT, CW_USEDEFAULT, frame.right - frame.left,
                            frame.bottom - frame.top, nullptr, nullptr, Instance(), this);
    const HFONT sans = fonts_.sans;

    // Open is hidden at start-up and stays so.
    open_.image.hwnd = Child(hwnd_, kImageButtonClass, L"", 0, {8, 8, 31, 31}, kIdOpen, nullptr);
    program_.image.hwnd =
        Child(hwnd_, kImageButtonClass, L"", WS_VISIBLE, {48, 8, 31, 31}, kIdProgram, nullptr);
    stop_.image.hwnd =
        Child(hwnd_, kImageButtonClass, L"", WS_VISIBLE, {88, 8, 31, 31}, kIdStop, nullptr);
    // The stored addresses are those of members, so they stay valid as long as the form does.
    for (Button* button : {&open_, &program_, &stop_})
      SetWindowLongPtrW(button->image.hwnd, GWLP_USERDATA,
                        reinterpret_cast<LONG_PTR>(&button->image));

    tooltip_ =
        CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr,
                        WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX, CW_USEDEFAULT, CW_USEDEFAULT,
                        CW_USEDEFAULT, CW_USEDEFAULT, hwnd_, nullptr, Instance(), nullptr);
    AddHint(open_.image.hwnd, Wide(ButtonHint(ImageButtonId::Open)));
    AddHint(program_.image.hwnd, Wide(ButtonHint(ImageButtonId::Program)));
    AddHint(stop_.image.hwnd, Wide(ButtonHint(ImageButtonId::Stop)));

    // SS_NOTIFY makes the text take part in mouse input; without it the pointer would pass through
    // to the main window and the hint would not appear.
    lver_ = Child(hwnd_, L"STATIC", L"", WS_VISIBLE | SS_CENTER | SS_NOTIFY, {128, 7, 520, 33}, 0,
                  fonts_.caption);
    // Registered empty here, because SetHint can change the text of a known tool but not add one.
    AddHint(lver_, L"");
    panel_.Create(hwnd_);
    // Tab order: "Do not scan" first, then "Manual program select"; both lie over the panel.
    cbDoNotScan_ = Child(hwnd_, L"BUTTON", Wide(kDoNotScanCaption).c_str(),
                         BS_AUTOCHECKBOX | WS_TABSTOP, {8, 248, 233, 17}, kIdDoNotScan, sans);
    cbMan_ = Child(hwnd_, L"BUTTON", Wide(kManualSelectCaption).c_str(),
                   BS_AUTOCHECKBOX | WS_TABSTOP, {8, 231, 233, 17}, kIdManual, sans);
    // Tab follows the stacking order, not the places on the screen. The first box goes to the top,
    // above the panel, and the second directly below it.
    SetWindowPos(cbDoNotScan_, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    SetWindowPos(cbMan_, cbDoNotScan_, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);

    statusBar_ = CreateWindowExW(0, STATUSCLASSNAMEW, nullptr, WS_CHILD | WS_VISIBLE, 0,
                                 kFormHeight - kStatusBarHeight, kFormWidth, kStatusBarHeight,
                                 hwnd_, nullptr, Instance(), nullptr);
    SendMessageW(statusBar_, WM_SETFONT, reinterpret_cast<WPARAM>(sans), FALSE);
    // These are the right edges of the parts: the first ends at pixel 512, and -1 stretches the
    // second to the end of the bar.
    const int parts[] = {512, -1};
    SendMessageW(statusBar_, SB_SETPARTS, 2, reinterpret_cast<LPARAM>(parts));
    SendMessageW(statusBar_, SB_SETTEXTW, 0,
                 reinterpret_cast<LPARAM>(Utf8ToWide(model_.BuildLine()).c_str()));
    EnableWindow(statusBar_, FALSE);

    CreateDialogs();
    // Comes last, since Changed sends messages to controls that must all exist by then.
    for (WindowPart part : {WindowPart::Buttons, WindowPart::CheckBoxes, WindowPart::PortPanel})
      Changed(part);
  }

  void AddHint(HWND tool, const std::wstring& text) {
    TOOLINFOW info{};
    info.cbSize = sizeof info;
    // The tool is named by its window handle, and the tooltip watches that window's mouse messages
    // itself, so they need not be passed on.
    info.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
    info.hwnd = hwnd_;
    info.uId = reinterpret_cast<UINT_PTR>(tool);
    info.lpszText = const_cast<wchar_t*>(text.c_str());
    SendMessageW(tooltip_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&info));
  }

  void SetHint(HWND tool, const std::wstring& text) {
    TOOLINFOW info{};
    info.cbSize = sizeof info;
    // The owner and the tool's handle together name the tool and must be the same pair that
    // AddHint used.
    info.hwnd = hwnd_;
    info.uId = reinterpret_cast<UINT_PTR>(tool);
    info.lpszText = const_cast<wchar_t*>(text.c_str());
    SendMessageW(tooltip_, TTM_UPDATETIPTEXTW, 0, reinterpret_cast<LPARAM>(&info));
  }

  void CreateDialogs() {
    const HFONT sans = fonts_.sans;
    const auto button = [sans](HWND dialog, std::string_view caption, RECT place, int id,
                               bool isDefault) {
      Child(dialog, L"BUTTON", Wide(caption).c_str(),
            WS_VISIBLE | WS_TABSTOP | (isDefault ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON), place, id,
            sans);
    };
    // Port dialog; the tab order is the order of creation.
    rs_ = MakeDialog(hwnd_, 280, 172, rsState_);
    portList_.hwnd = Child(rs_, kPortListClass, L"", WS_VISIBLE | WS_VSCROLL | WS_TABSTOP,
                           {14, 8, 98, 124}, 0, nullptr);
    SetWindowLongPtrW(portList_.hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&portList_));
    // Child takes no extended style, so it is set afterwards. It lets Tab and the arrow keys reach
    // the radio buttons inside the column.
    SetWindowLongPtrW(portList_.hwnd, GWL_EXSTYLE, WS_EX_CONTROLPARENT);
    cbSlow_ = Child(rs_, L"BUTTON", Wide(kSlowCaption).c_str(),
                    WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX, {128, 8, 137, 17}, kIdSlow, sans);
    cbRst_ = Child(rs_, L"BUTTON", Wide(kRestartCaption).c_str(),
                   WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX, {128, 25, 137, 17}, kIdRestart, sans);
    // Made without WS_VISIBLE: DrawPortDialog shows it when the model asks for it.
    cbDirect_ = Child(rs_, L"BUTTON", Wide(kDirectCaption).c_str(), WS_TABSTOP | BS_AUTOCHECKBOX,
                      {128, 42, 137, 17}, kIdDirect, sans);
    button(rs_, kScanCaption, {14, 139, 98, 25}, kIdScan, false);
    button(rs_, kOkCaption, {124, 139, 53, 25}, IDOK, true);
    button(rs_, kCancelCaption, {184, 139, 88, 25}, IDCANCEL, false);

    // Choose dialog.
    ch_ = MakeDialog(hwnd_, 488, 210, chState_);
    stInfo_ = Child(ch_, L"STATIC", L"", WS_VISIBLE, {12, 16, 464, 49}, 0, fonts_.info);
    cbHardware_ =
        Child(ch_, L"COMBOBOX", L"", WS_VISIBLE | WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWNLIST,
              {12, 88, 464, 21}, kIdList, sans);
    // The opened list shows at least 12 rows before it needs to scroll.
    SendMessageW(cbHardware_, CB_SETMINVISIBLE, 12, 0);
    button(ch_, kOkCaption, {200, 128, 88, 25}, IDOK, true);
    button(ch_, kCancelCaption, {183, 168, 121, 25}, IDCANCEL, false);
    chState_.focusOnActivate = cbHardware_;

    // Card address dialog.
    adr_ = MakeDialog(hwnd_, 256, 174, adrState_);
    cbAdr_ = Child(adr_, L"COMBOBOX", L"", WS_VISIBLE | WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWNLIST,
                   {56, 40, 144, 21}, kIdList, sans);
    SendMessageW(cbAdr_, CB_SETMINVISIBLE, 12, 0);
    button(adr_, kOkCaption, {84, 88, 88, 25}, IDOK, true);
    button(adr_, kCancelCaption, {68, 128, 121, 25}, IDCANCEL, false);
    adrState_.focusOnActivate = cbAdr_;
  }

  void DrawPortDialog(const PortDialogModel& dialog) {
    ShowWindow(cbDirect_, dialog.DirectShown() ? SW_SHOW : SW_HIDE);
    SendMessageW(cbSlow_, BM_SETCHECK, dialog.Slow() ? BST_CHECKED : 0, 0);
    SendMessageW(cbRst_, BM_SETCHECK, dialog.Restart() ? BST_CHECKED : 0, 0);
    SendMessageW(cbDirect_, BM_SETCHECK, dialog.Direct() ? BST_CHECKED : 0, 0);
    // During a scan the column is hidden and nothing can be used.
    if (dialog.ControlsEnabled()) portList_.Fill(dialog.Ports(), dialog.Selected(), fonts_.sans);
    // Hidden during a scan, when Fill is skipped and the old buttons still stand in the column.
    ShowWindow(portList_.hwnd, dialog.ControlsEnabled() ? SW_SHOW : SW_HIDE);
    // This goes through the dialog's direct children. The radio buttons are one level deeper, so
    // ports that Fill has disabled stay disabled.
    for (HWND child = GetWindow(rs_, GW_CHILD); child != nullptr;
         child = GetWindow(child, GW_HWNDNEXT))
      EnableWindow(child, dialog.ControlsEnabled() ? TRUE : FALSE);
    // Paints now, because a scan started from this dialog runs on the same thread and holds up the
    // message loop.
    UpdateWindow(rs_);
    if (dialog.ControlsEnabled() && dialog.Focused() < portList_.buttons.size()) {
      // Fill has destroyed the button remembered before, so the handle has to be renewed. While
      // the dialog is still hidden, RunModal sets the focus later.
      rsState_.focusOnActivate = portList_.buttons[dialog.Focused()];
      if (IsWindowVisible(rs_)) SetFocus(rsState_.focusOnActivate);
    }
  }

  // Shows a dialog modally over the main window until the model closes it.
  void RunModal(HWND dialog, DialogState& state, const std::function<bool()>& closed) {
    // The cycle may ask while the main window is disabled. Restoring the earlier state, and not
    // simply enabling it, keeps it locked in that case.
    const bool ownerEnabled = IsWindowEnabled(hwnd_) != FALSE;
    CentreOn(dialog, hwnd_);
    EnableWindow(hwnd_, FALSE);
    ShowWindow(dialog, SW_SHOW);
    SetForegroundWindow(dialog);
    if (state.focusOnActivate != nullptr) SetFocus(state.focusOnActivate);
    MSG msg;
    // Tested after each message, since it is a command handled below that makes the model close
    // the dialog.
    while (!closed()) {
      const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
      if (got <= 0) {
        // The end of the program: left for the message loop; the dialog counts as cancelled.
        PostQuitMessage(got == 0 ? static_cast<int>(msg.wParam) : 0);
        // Gives the model an answer, so that the cycle waiting behind the dialog can go on to its
        // end.
        if (state.command) state.command(IDCANCEL, BN_CLICKED);
        break;
      }
      // Handles Tab, arrows, Enter and Escape for the dialog. A message it accepts has already
      // been delivered, so passing it on would handle it twice.
      if (IsDialogMessageW(dialog, &msg)) continue;
      Dispatch(msg);
    }
    // The main window is enabled before the dialog is hidden; otherwise Windows would find no
    // usable owner and could activate another program's window.
    EnableWindow(hwnd_, ownerEnabled ? TRUE : FALSE);
    ShowWindow(dialog, SW_HIDE);
  }

  void Dispatch(MSG& msg) {
    if (PreviewKey(msg)) return;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }

  static bool Checked(HWND box) { return SendMessageW(box, BM_GETCHECK, 0, 0) == BST_CHECKED; }

  // Members are destroyed in reverse order, so the fonts declared first go last, after everything
  // that uses them.
  Fonts fonts_;
  WindowModel model_;
  HWND hwnd_ = nullptr;
  Button open_, program_, stop_;
  HWND tooltip_ = nullptr;
  HWND lver_ = nullptr;
  StatusPanel panel_;
  HWND cbMan_ = nullptr;
  HWND cbDoNotScan_ = nullptr;
  HWND statusBar_ = nullptr;
  // Dialogs, made once, shown when the cycle asks.
  HWND rs_ = nullptr, ch_ = nullptr, adr_ = nullptr;
  DialogState rsState_, chState_, adrState_;
  PortList portList_;
  HWND cbSlow_ = nullptr, cbRst_ = nullptr, cbDirect_ = nullptr;
  HWND stInfo_ = nullptr, cbHardware_ = nullptr, cbAdr_ = nullptr;
};

LRESULT CALLBACK MainWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
    // The first point at which the form's address is available; a few messages can arrive even
    // earlier, and they find null below.
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* form = reinterpret_cast<Win32Form*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  // The handle is null during creation and again after WM_DESTROY, so the last messages of a dying
  // window no longer reach the form.
  if (form == nullptr || form->Window() == nullptr)
    return DefWindowProcW(hwnd, message, wParam, lParam);
  return form->OnMessage(message, wParam, lParam);
}

}  // namespace

void ReleaseOwnConsole() {
  // Room for two is enough, as the question is just whether this process is alone. The call
  // returns the number of processes on the console: 1 means nobody else uses it, 2 or more that a
  // shell shares it, and 0 that there is none.
  DWORD processes[2];
  if (GetConsoleProcessList(processes, 2) != 1) return;
  ShowWindow(GetConsoleWindow(), SW_HIDE);
  FreeConsole();
}

int RunWin32Window(const StartPlan& plan, firmware::LoadSettings settings,
                   const std::string& buildLine) {
  // The status bar and tooltip classes must be registered before Win32Form creates such windows.
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_WIN95_CLASSES | ICC_BAR_CLASSES};
  InitCommonControlsEx(&controls);
  RegisterClasses();

  // The form, clock and port backend are declared before the session that works with them, so they
  // are destroyed after it.
  Win32Form form(buildLine);
  components::SteadyClock clock;
  const auto backend = components::MakePlatformPortBackend({});
  cycle::Session session(*backend, clock, form.Model(), std::move(settings));
  // The session needs the model when it is built, so the model learns of the session in a second
  // step, before StartUp.
  form.Model().Attach(session);
#ifdef ISP_WITH_RECORDS
  // A record the window cannot write is not worth a message box in the middle of an update;
  // the record's own warnings go to a console when there is one.
  const auto recorder = MakeWindowRecorder(plan, buildLine, *backend, [](std::string_view text) {
    std::fputs(("isp: " + std::string(text) + "\n").c_str(), stderr);
  });
  form.Model().Watch(recorder.get());
#endif

  // The panel gets its font and grid before the window is shown, so its first painting already has
  // a finished bitmap.
  form.InitPanel(10);
  form.Place();
  ShowWindow(form.Window(), SW_SHOWNORMAL);
  UpdateWindow(form.Window());
  // Handles what showing the window has put in the queue, before StartUp takes the thread.
  form.ProcessMessages();

  // The window can be closed while StartUp runs, and the handle is then null. In that case, or
  // when StartUp returns false, no loop is needed.
  if (form.Model().StartUp(plan) && form.Window() != nullptr) {
    MSG msg;
    // Ends on the quit message, which gives 0, and on an error, which gives -1.
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
      if (form.PreviewKey(msg)) continue;
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
  // The program's result comes from the session and not from the quit message.
  return static_cast<int>(session.exitCode);
}

}  // namespace isp::app
