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
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/port_captions.h"
#include "app/stage_hints.h"
#include "app/startup.h"
#include "components/clock.h"
#include "components/platform_port.h"
#include "components/status_grid.h"
#include "components/user_interface.h"
#include "cycle/session.h"

namespace isp::app {

namespace {

using components::UserInterface;

// Client area of the main window and the places of its controls.
constexpr int kFormWidth = 656;
constexpr int kFormHeight = 292;
constexpr int kPanelLeft = 8, kPanelTop = 52, kPanelWidth = 640, kPanelHeight = 208;
constexpr int kStatusBarHeight = 24;
constexpr int kAboveCentre = 120;

// Control identifiers.
enum : int {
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
  kIdPortBase = 1000,
};

constexpr wchar_t kImageButtonClass[] = L"IspImageButton";
constexpr wchar_t kDialogClass[] = L"IspDialog";
constexpr wchar_t kPortListClass[] = L"IspPortList";

// The core's texts are Latin-1: one byte, one character.
std::wstring Wide(std::string_view text) {
  std::wstring wide(text.size(), L'\0');
  std::transform(text.begin(), text.end(), wide.begin(),
                 [](char c) { return static_cast<wchar_t>(static_cast<unsigned char>(c)); });
  return wide;
}

std::wstring Utf8ToWide(const std::string& text) {
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                    nullptr, 0);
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
    sans = CreateFontW(-MulDiv(8, dpi, 72), 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0,
                       DEFAULT_QUALITY, DEFAULT_PITCH | FF_SWISS, L"MS Sans Serif");
    info = CreateFontW(-13, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0, DEFAULT_QUALITY,
                       DEFAULT_PITCH | FF_SWISS, L"MS Sans Serif");
    caption = CreateFontW(-15, 0, 0, 0, FW_BOLD, 0, 0, 0, DEFAULT_CHARSET, 0, 0, DEFAULT_QUALITY,
                          FIXED_PITCH | FF_MODERN, L"Courier New");
  }
  ~Fonts() {
    for (HFONT font : {sans, info, caption}) DeleteObject(font);
  }
  Fonts(const Fonts&) = delete;
  Fonts& operator=(const Fonts&) = delete;
};

HWND Child(HWND parent, const wchar_t* cls, const wchar_t* text, DWORD style, RECT place, int id,
           HFONT font) {
  const HWND hwnd = CreateWindowExW(0, cls, text, WS_CHILD | style, place.left, place.top,
                                    place.right, place.bottom, parent,
                                    reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), Instance(),
                                    nullptr);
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
  if (bytes == nullptr || size < 6 + 16) return nullptr;
  DWORD imageSize = 0;
  DWORD offset = 0;
  std::memcpy(&imageSize, bytes + 6 + 8, 4);
  std::memcpy(&offset, bytes + 6 + 12, 4);
  if (offset > size || imageSize > size - offset) return nullptr;
  return CreateIconFromResourceEx(const_cast<BYTE*>(bytes + offset), imageSize, TRUE, 0x00030000,
                                  31, 31, LR_DEFAULTCOLOR);
}

struct ImageButton {
  HWND hwnd = nullptr;
  HICON icon = nullptr;

  ~ImageButton() {
    if (icon != nullptr) DestroyIcon(icon);
  }
  // AMenable / AMdisable: the state, then the named icon, loaded again every time.
  void Set(bool enabled, const std::string& name) {
    EnableWindow(hwnd, enabled ? TRUE : FALSE);
    const HICON next = LoadDataIcon(name);
    if (icon != nullptr) DestroyIcon(icon);
    icon = next;
    InvalidateRect(hwnd, nullptr, TRUE);
  }
  bool Enabled() const { return IsWindowEnabled(hwnd) != FALSE; }
};

LRESULT CALLBACK ImageButtonProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* button = reinterpret_cast<ImageButton*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  switch (message) {
    case WM_PAINT: {
      PAINTSTRUCT paint;
      const HDC dc = BeginPaint(hwnd, &paint);
      RECT all;
      GetClientRect(hwnd, &all);
      FillRect(dc, &all, GetSysColorBrush(COLOR_BTNFACE));
      if (button != nullptr && button->icon != nullptr)
        DrawIconEx(dc, 0, 0, button->icon, 31, 31, 0, nullptr, DI_NORMAL);
      EndPaint(hwnd, &paint);
      return 0;
    }
    case WM_LBUTTONUP:
      // A disabled window gets no mouse input, so only a usable button clicks.
      SendMessageW(GetParent(hwnd), WM_COMMAND, static_cast<WPARAM>(GetDlgCtrlID(hwnd)),
                   reinterpret_cast<LPARAM>(hwnd));
      return 0;
    default:
      return DefWindowProcW(hwnd, message, wParam, lParam);
  }
}

// --- The status panel: the grid painted into an off-screen bitmap, shown as it is.

class StatusPanel {
 public:
  explicit StatusPanel(std::string caption) : grid_(std::move(caption)) {}
  ~StatusPanel() {
    if (dc_ != nullptr) {
      SelectObject(dc_, oldBitmap_);
      SelectObject(dc_, oldPen_);
      DeleteDC(dc_);
    }
    for (HGDIOBJ object : {static_cast<HGDIOBJ>(bitmap_), static_cast<HGDIOBJ>(brush_),
                           static_cast<HGDIOBJ>(pen_), static_cast<HGDIOBJ>(font_),
                           static_cast<HGDIOBJ>(bold_)})
      if (object != nullptr) DeleteObject(object);
  }
  StatusPanel(const StatusPanel&) = delete;
  StatusPanel& operator=(const StatusPanel&) = delete;

  void Create(HWND parent) {
    hwnd = Child(parent, kStatusPanelClass, L"", WS_VISIBLE,
                 {kPanelLeft, kPanelTop, kPanelWidth, kPanelHeight}, 0, nullptr);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    const HDC screen = GetDC(hwnd);
    dc_ = CreateCompatibleDC(screen);
    bitmap_ = CreateCompatibleBitmap(screen, kPanelWidth, kPanelHeight);
    ReleaseDC(hwnd, screen);
    oldBitmap_ = SelectObject(dc_, bitmap_);
  }

  // AMinit: colours, the mask pen and the font (12 points until the owner sets another size).
  void Init() {
    const COLORREF face = GetSysColor(COLOR_BTNFACE);
    const COLORREF text = GetSysColor(COLOR_BTNTEXT);
    palette_ = components::StatusPalette::From(ToRgb(face), ToRgb(text));
    brush_ = CreateSolidBrush(face);
    SelectObject(dc_, brush_);
    pen_ = CreatePen(PS_SOLID, 1, FromRgb(palette_.shade));
    oldPen_ = SelectObject(dc_, pen_);
    SetROP2(dc_, R2_MASKPEN);
    SetBkMode(dc_, OPAQUE);
    SetBkColor(dc_, face);
    SetTextColor(dc_, text);
    SetPointSize(12);
    Clear();
  }

  void SetPointSize(int points) {
    for (HFONT font : {font_, bold_})
      if (font != nullptr) DeleteObject(font);
    const int height = -MulDiv(points, GetDeviceCaps(dc_, LOGPIXELSY), 72);
    font_ = CreateFontW(height, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0,
                        DEFAULT_QUALITY, FIXED_PITCH | FF_MODERN, L"Courier New");
    bold_ = CreateFontW(height, 0, 0, 0, FW_BOLD, 0, 0, 0, DEFAULT_CHARSET, 0, 0, DEFAULT_QUALITY,
                        FIXED_PITCH | FF_MODERN, L"Courier New");
    SelectObject(dc_, font_);
  }

  // AMclear.
  void Clear() {
    SIZE cell{};
    GetTextExtentPoint32W(dc_, L" ", 1, &cell);
    cellWidth_ = std::max<int>(1, cell.cx);
    cellHeight_ = std::max<int>(1, cell.cy);
    grid_.Clear(kPanelWidth / cellWidth_, kPanelHeight / cellHeight_);
    RECT all{0, 0, kPanelWidth, kPanelHeight};
    FillRect(dc_, &all, brush_);
    Publish();
  }

  void Add(std::string_view text) {
    grid_.Add(text);
    for (int r = 1; r <= grid_.Rows(); ++r)
      if (!grid_.Line(r).text.empty()) DrawLine(r);
    Shown();
  }

  void Status(std::string_view text, int width, std::uint8_t attribute) {
    if (!grid_.Status(text, width, attribute)) return;
    DrawLine(grid_.LineCount());
    Shown();
  }

  void Progress(std::int32_t position, std::int32_t total, std::int32_t step) {
    const auto percent = grid_.Progress(position, total, step);
    if (!percent) return;
    const int y0 = (grid_.LineCount() - 1) * cellHeight_;
    const std::wstring line = Wide(grid_.Line(grid_.LineCount()).text);
    // The whole line in one piece, with the font as the last drawing left it.
    TextOutW(dc_, 0, y0, line.c_str(), static_cast<int>(line.size()));
    // The unfinished part, shaded with the mask pen; the cell's top and bottom rows stay clear.
    const int from = kPanelWidth * *percent / 100;
    if (from < kPanelWidth) {
      for (int k = 2; k <= cellHeight_ - 1; ++k) {
        MoveToEx(dc_, from, y0 + k - 1, nullptr);
        LineTo(dc_, kPanelWidth, y0 + k - 1);
      }
    }
    Shown();
  }

  const components::StatusGrid& Grid() const { return grid_; }
  int Columns() const { return grid_.Columns(); }

  void Paint() {
    PAINTSTRUCT paint;
    const HDC dc = BeginPaint(hwnd, &paint);
    BitBlt(dc, 0, 0, kPanelWidth, kPanelHeight, dc_, 0, 0, SRCCOPY);
    EndPaint(hwnd, &paint);
  }

  std::function<void(const std::string&)> onTitle;
  HWND hwnd = nullptr;

 private:
  static components::Rgb ToRgb(COLORREF colour) {
    return {GetRValue(colour), GetGValue(colour), GetBValue(colour)};
  }
  static COLORREF FromRgb(components::Rgb colour) { return RGB(colour.r, colour.g, colour.b); }

  // Each character alone in its cell, the brush's colour behind it.
  void DrawLine(int row) {
    const components::StatusLine& line = grid_.Line(row);
    for (std::size_t i = 0; i < line.text.size(); ++i) {
      const std::uint8_t attribute = line.attributes[i];
      SetTextColor(dc_, FromRgb(palette_.CharColor(attribute)));
      SelectObject(dc_, (attribute & components::kAttributeBold) != 0 ? bold_ : font_);
      const wchar_t c = static_cast<wchar_t>(static_cast<unsigned char>(line.text[i]));
      TextOutW(dc_, static_cast<int>(i) * cellWidth_, (row - 1) * cellHeight_, &c, 1);
    }
  }

  // The screen shows the bitmap at once: the cycle paints while it is busy.
  void Shown() {
    Publish();
    if (onTitle) onTitle(grid_.Title());
    InvalidateRect(hwnd, nullptr, FALSE);
    UpdateWindow(hwnd);
  }

  // The lines as the window's text.
  void Publish() {
    std::string text;
    for (int r = 1; r <= grid_.LineCount(); ++r) {
      std::string line = grid_.Line(r).text;
      while (!line.empty() && line.back() == ' ') line.pop_back();
      if (r > 1) text += "\r\n";
      text += line;
    }
    SetWindowTextW(hwnd, Wide(text).c_str());
  }

  components::StatusGrid grid_;
  components::StatusPalette palette_{};
  HDC dc_ = nullptr;
  HBITMAP bitmap_ = nullptr;
  HGDIOBJ oldBitmap_ = nullptr;
  HGDIOBJ oldPen_ = nullptr;
  HBRUSH brush_ = nullptr;
  HPEN pen_ = nullptr;
  HFONT font_ = nullptr;
  HFONT bold_ = nullptr;
  int cellWidth_ = 8;
  int cellHeight_ = 15;
};

LRESULT CALLBACK StatusPanelProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* panel = reinterpret_cast<StatusPanel*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (message == WM_PAINT && panel != nullptr) {
    panel->Paint();
    return 0;
  }
  if (message == WM_ERASEBKGND) return 1;
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

// --- Dialogs: windows of their own class, run modally by RunModal.

struct DialogState {
  int result = 0;  // 0 while open; 1 OK, 2 cancelled
  HWND focusOnActivate = nullptr;
  std::function<void()> onScan;
};

LRESULT CALLBACK DialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* state = reinterpret_cast<DialogState*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (state == nullptr) return DefWindowProcW(hwnd, message, wParam, lParam);
  switch (message) {
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case IDOK:
          state->result = 1;
          return 0;
        case IDCANCEL:
          state->result = 2;
          return 0;
        case kIdScan:
          if (HIWORD(wParam) == BN_CLICKED && state->onScan) state->onScan();
          return 0;
        default:
          break;
      }
      break;
    case WM_CLOSE:
      state->result = 2;
      return 0;
    case WM_ACTIVATE:
      // FormActivate: the list takes the keyboard.
      if (LOWORD(wParam) != WA_INACTIVE && state->focusOnActivate != nullptr)
        SetFocus(state->focusOnActivate);
      return 0;
    default:
      break;
  }
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

HWND MakeDialog(HWND owner, int clientWidth, int clientHeight, DialogState& state) {
  constexpr DWORD kStyle = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;
  constexpr DWORD kExStyle = WS_EX_DLGMODALFRAME | WS_EX_CONTROLPARENT;
  RECT frame{0, 0, clientWidth, clientHeight};
  AdjustWindowRectEx(&frame, kStyle, FALSE, kExStyle);
  const HWND hwnd = CreateWindowExW(kExStyle, kDialogClass, L"", kStyle, 0, 0,
                                    frame.right - frame.left, frame.bottom - frame.top, owner,
                                    nullptr, Instance(), nullptr);
  SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&state));
  return hwnd;
}

// The port list: a scrolling column of radio buttons, "&none" first.
struct PortList {
  HWND hwnd = nullptr;
  std::vector<HWND> buttons;
  std::vector<std::string> names;
  int scroll = 0;
  static constexpr int kRow = 17;

  void Fill(const std::vector<components::PortButton>& ports, HFONT font) {
    for (HWND button : buttons) DestroyWindow(button);
    buttons.clear();
    names.clear();
    scroll = 0;
    RECT client;
    GetClientRect(hwnd, &client);
    const std::vector<std::string> captions = ButtonCaptions(ports);
    for (std::size_t i = 0; i < ports.size(); ++i) {
      const DWORD group = i == 0 ? WS_GROUP | WS_TABSTOP : 0;
      const HWND button = Child(hwnd, L"BUTTON", Wide(captions[i]).c_str(),
                                WS_VISIBLE | BS_AUTORADIOBUTTON | group,
                                {2, static_cast<int>(i) * kRow, client.right - 4, kRow},
                                kIdPortBase + static_cast<int>(i), font);
      EnableWindow(button, ports[i].enabled ? TRUE : FALSE);
      buttons.push_back(button);
      names.push_back(ports[i].name);
    }
    if (!buttons.empty()) SendMessageW(buttons.front(), BM_SETCHECK, BST_CHECKED, 0);
    SCROLLINFO info{sizeof info, SIF_RANGE | SIF_PAGE | SIF_POS, 0,
                    static_cast<int>(ports.size()) * kRow, static_cast<UINT>(client.bottom), 0,
                    0};
    SetScrollInfo(hwnd, SB_VERT, &info, TRUE);
  }

  std::string Selected() const {
    for (std::size_t i = 0; i < buttons.size(); ++i)
      if (SendMessageW(buttons[i], BM_GETCHECK, 0, 0) == BST_CHECKED) return names[i];
    return {};
  }

  void ScrollTo(int position) {
    RECT client;
    GetClientRect(hwnd, &client);
    const int most =
        std::max(0, static_cast<int>(buttons.size()) * kRow - static_cast<int>(client.bottom));
    position = std::clamp(position, 0, most);
    if (position == scroll) return;
    ScrollWindowEx(hwnd, 0, scroll - position, nullptr, nullptr, nullptr, nullptr,
                   SW_SCROLLCHILDREN | SW_INVALIDATE | SW_ERASE);
    scroll = position;
    SetScrollPos(hwnd, SB_VERT, scroll, TRUE);
  }
};

LRESULT CALLBACK PortListProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* list = reinterpret_cast<PortList*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (list != nullptr && message == WM_VSCROLL) {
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
    list->ScrollTo(list->scroll - GET_WHEEL_DELTA_WPARAM(wParam) / WHEEL_DELTA * PortList::kRow);
    return 0;
  }
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

void CentreOn(HWND dialog, HWND owner) {
  RECT o, d;
  GetWindowRect(owner, &o);
  GetWindowRect(dialog, &d);
  const int w = d.right - d.left, h = d.bottom - d.top;
  SetWindowPos(dialog, nullptr, o.left + ((o.right - o.left) - w) / 2,
               o.top + ((o.bottom - o.top) - h) / 2, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
}

void RegisterClasses() {
  WNDCLASSEXW cls{};
  cls.cbSize = sizeof cls;
  cls.hInstance = Instance();
  cls.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  cls.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
  cls.lpfnWndProc = ImageButtonProc;
  cls.lpszClassName = kImageButtonClass;
  RegisterClassExW(&cls);
  cls.lpfnWndProc = StatusPanelProc;
  cls.lpszClassName = kStatusPanelClass;
  RegisterClassExW(&cls);
  cls.lpfnWndProc = DialogProc;
  cls.lpszClassName = kDialogClass;
  cls.cbWndExtra = DLGWINDOWEXTRA;
  RegisterClassExW(&cls);
  cls.cbWndExtra = 0;
  cls.lpfnWndProc = PortListProc;
  cls.lpszClassName = kPortListClass;
  RegisterClassExW(&cls);
}

LRESULT CALLBACK MainWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

// --- The main window: the user interface the programming cycle talks to.

class Win32Form final : public UserInterface {
 public:
  explicit Win32Form(const std::string& buildLine) : panel_("ISP") { Create(buildLine); }
  ~Win32Form() override {
    if (hwnd_ != nullptr) DestroyWindow(hwnd_);
  }
  Win32Form(const Win32Form&) = delete;
  Win32Form& operator=(const Win32Form&) = delete;

  void Attach(cycle::Session& session) {
    session_ = &session;
    session.options.manualSelect = Checked(cbMan_);
    session.options.doNotScan = Checked(cbDoNotScan_);
  }

  HWND Handle() const { return hwnd_; }
  StatusPanel& Panel() { return panel_; }

  // Centred across, 120 pixels above the vertical centre, never off the top or left edge.
  void Place() {
    RECT frame;
    GetWindowRect(hwnd_, &frame);
    const int width = static_cast<int>(frame.right - frame.left);
    const int height = static_cast<int>(frame.bottom - frame.top);
    int top = (GetSystemMetrics(SM_CYSCREEN) - height) / 2;
    top = top >= kAboveCentre ? top - kAboveCentre : 0;
    const int left = std::max((GetSystemMetrics(SM_CXSCREEN) - width) / 2, 0);
    SetWindowPos(hwnd_, nullptr, left, top, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  }

  // The Program action. Threading: the cycle runs here, on the window's thread; its waits
  // call ProcessMessages every few milliseconds, which is where a click on Stop or Escape
  // runs IstopClick and sets the flags the wait polls. Program stays disabled (and busy_ set)
  // for the whole action, so no second action can start inside the first.
  void IprogramClick() {
    if (session_ == nullptr || busy_) return;
    busy_ = true;
    ForgetHint();
    const cycle::CycleEnd end = cycle::IprogramClick(*session_);
    if (end.loaderReached) ForgetHint();
    busy_ = false;
    EnableWindow(hwnd_, TRUE);
    SetForegroundWindow(hwnd_);
    if (session_->terminateApp) DestroyWindow(hwnd_);
  }

  void IstopClick() {
    if (session_ != nullptr) cycle::IstopClick(*session_);
  }

  void ForgetPort() {
    if (session_ != nullptr) session_->port.SelectedPort.clear();
  }

  void ShowLoadProblem(std::string_view text) {
    loadProblem_ = std::string(text);
    ForgetHint();
  }

  // FormKeyPress: the window sees every character first. A key that runs an action goes no
  // further.
  bool PreviewKey(const MSG& msg) {
    if (msg.message != WM_CHAR || GetAncestor(msg.hwnd, GA_ROOT) != hwnd_) return false;
    switch (msg.wParam) {
      case 15:
        return open_.Enabled();  // Open is never enabled: the tool carries its programs
      case 16:
        if (!program_.Enabled()) return false;
        IprogramClick();
        return true;
      case 27:
        if (!stop_.Enabled()) return false;
        IstopClick();
        return true;
      default:
        return false;
    }
  }

  LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
      case WM_COMMAND:
        switch (LOWORD(wParam)) {
          case kIdProgram:
            IprogramClick();
            return 0;
          case kIdStop:
            IstopClick();
            return 0;
          case kIdManual:
            if (session_ != nullptr) session_->options.manualSelect = Checked(cbMan_);
            return 0;
          case kIdDoNotScan:
            if (session_ != nullptr) session_->options.doNotScan = Checked(cbDoNotScan_);
            return 0;
          default:
            break;
        }
        break;
      case WM_CLOSE:
        // FormClose: a cycle that may be stopped is to be stopped first; one nobody may stop
        // ends the program when it is over, and every question from then on is answered No.
        if (stop_.Enabled()) return 0;
        if (busy_) {
          if (session_ != nullptr) session_->terminateApp = true;
          return 0;
        }
        DestroyWindow(hwnd_);
        return 0;
      case WM_DESTROY:
        hwnd_ = nullptr;
        PostQuitMessage(0);
        return 0;
      default:
        break;
    }
    return DefWindowProcW(hwnd_ != nullptr ? hwnd_ : GetActiveWindow(), message, wParam, lParam);
  }

  // UserInterface.
  void ProcessMessages() override {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) {
        // Left for the message loop, which ends the program.
        PostQuitMessage(static_cast<int>(msg.wParam));
        return;
      }
      Dispatch(msg);
    }
  }

  void AMadd(std::string_view text) override {
    panel_.Add(text);
    const std::string_view hint = StageHintFor(text);
    if (!hint.empty()) {
      std::string message(hint);
      message[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(message[0])));
      SetStatusMessage(message);
    }
  }
  void AMwhyEnded(std::string_view text) override {
    panel_.Add(text);
    std::string line(text);
    const auto columns = static_cast<std::size_t>(panel_.Columns());
    if (line.size() < columns) line.resize(columns, ' ');
    panel_.Status(line, 0, components::kRedBold);
  }
  void AMstatus(std::string_view text, int width, std::uint8_t attribute) override {
    panel_.Status(text, width, attribute);
  }
  void AMprogress(std::int32_t position, std::int32_t total, std::int32_t step) override {
    panel_.Progress(position, total, step);
  }
  void AMclear() override { panel_.Clear(); }

  bool MessageBox(std::string_view text, components::BoxKind kind) override {
    if (Ending()) return false;
    UINT type = MB_OK | MB_ICONINFORMATION;
    if (kind == components::BoxKind::Confirmation) type = MB_YESNO | MB_ICONQUESTION;
    if (kind == components::BoxKind::Warning) type = MB_YESNO | MB_ICONWARNING;
    wchar_t title[256] = L"ISP";
    GetWindowTextW(hwnd_, title, 256);
    // Asked also while the window itself is disabled (automatic modes, writing).
    return MessageBoxW(hwnd_, Wide(text).c_str(), title, type | MB_APPLMODAL) == IDYES;
  }

  std::optional<int> Choose(const components::ChooseRequest& request) override;
  components::PortDialogResult ChoosePort(components::PortDialogRequest& request) override;

  void SetVersionLabel(std::string_view text) override {
    SetWindowTextW(lver_, Wide(text).c_str());
  }
  void SetPortPanel(std::string_view text) override {
    SendMessageW(statusBar_, SB_SETTEXTW, 1, reinterpret_cast<LPARAM>(Wide(text).c_str()));
  }

  void SetButtons(ButtonState state) override {
    switch (state) {
      case ButtonState::Idle:
        open_.Set(false, "II_open");
        program_.Set(true, "IA_prog");
        stop_.Set(false, "II_stop");
        if (session_ != nullptr) {
          SendMessageW(cbMan_, BM_SETCHECK, session_->options.manualSelect ? BST_CHECKED : 0, 0);
          ShowWindow(cbMan_, session_->program.severalPrograms ? SW_SHOW : SW_HIDE);
        }
        ShowWindow(cbDoNotScan_, SW_SHOW);
        EnableWindow(hwnd_, TRUE);
        break;
      case ButtonState::BusyStoppable:
      case ButtonState::BusyLocked:
        if (IsWindowVisible(cbDoNotScan_)) SetFocus(cbDoNotScan_);
        open_.Set(false, "II_open");
        program_.Set(false, "II_prog");
        if (state == ButtonState::BusyStoppable) {
          stop_.Set(true, "IA_stop");
        } else {
          stop_.Set(false, "II_stop");
          // Nobody may act while an automatic action runs or the device is written.
          EnableWindow(hwnd_, FALSE);
        }
        ShowWindow(cbMan_, SW_HIDE);
        ShowWindow(cbDoNotScan_, SW_HIDE);
        // The main window keeps the keyboard for Escape.
        if (GetFocus() == nullptr || !IsWindowVisible(GetFocus())) SetFocus(hwnd_);
        break;
      case ButtonState::NothingLoaded:
        open_.Set(false, "II_open");
        program_.Set(false, "II_prog");
        stop_.Set(false, "II_stop");
        ShowWindow(cbMan_, SW_HIDE);
        ShowWindow(cbDoNotScan_, SW_HIDE);
        break;
    }
  }

 private:
  void Create(const std::string& buildLine) {
    constexpr DWORD kStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
    RECT frame{0, 0, kFormWidth, kFormHeight};
    AdjustWindowRectEx(&frame, kStyle, FALSE, WS_EX_CONTROLPARENT);
    hwnd_ = CreateWindowExW(WS_EX_CONTROLPARENT, kMainWindowClass, L"ISP", kStyle, CW_USEDEFAULT,
                            CW_USEDEFAULT, frame.right - frame.left, frame.bottom - frame.top,
                            nullptr, nullptr, Instance(), this);
    const HFONT sans = fonts_.sans;

    open_.hwnd = Child(hwnd_, kImageButtonClass, L"", 0, {8, 8, 31, 31}, kIdOpen, nullptr);
    program_.hwnd =
        Child(hwnd_, kImageButtonClass, L"", WS_VISIBLE, {48, 8, 31, 31}, kIdProgram, nullptr);
    stop_.hwnd = Child(hwnd_, kImageButtonClass, L"", WS_VISIBLE, {88, 8, 31, 31}, kIdStop, nullptr);
    for (ImageButton* button : {&open_, &program_, &stop_})
      SetWindowLongPtrW(button->hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(button));
    open_.Set(false, "II_open");
    program_.Set(false, "II_prog");
    stop_.Set(false, "II_stop");

    tooltip_ = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr,
                               WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX, CW_USEDEFAULT,
                               CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, hwnd_, nullptr,
                               Instance(), nullptr);
    AddHint(open_.hwnd, L"Open file (Ctrl+O)");
    AddHint(program_.hwnd, L"Program (Ctrl+P)");
    AddHint(stop_.hwnd, L"Stop (ESC)");

    lver_ = Child(hwnd_, L"STATIC", L"", WS_VISIBLE | SS_CENTER, {128, 7, 520, 33}, 0,
                  fonts_.caption);
    panel_.Create(hwnd_);
    panel_.onTitle = [this](const std::string& title) {
      // The title bar and the task bar follow the stage the cycle is in.
      std::string bar = title;
      while (!bar.empty() && bar.back() == ' ') bar.pop_back();
      SetWindowTextW(hwnd_, Wide(bar).c_str());
    };
    // Tab order: "Do not scan" first, then "Manual program select"; both lie over the panel.
    cbDoNotScan_ = Child(hwnd_, L"BUTTON", L"Do &not scan COM ports",
                         BS_AUTOCHECKBOX | WS_TABSTOP, {8, 248, 233, 17}, kIdDoNotScan, sans);
    cbMan_ = Child(hwnd_, L"BUTTON", L"&Manual program select", BS_AUTOCHECKBOX | WS_TABSTOP,
                   {8, 231, 233, 17}, kIdManual, sans);
    SetWindowPos(cbDoNotScan_, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    SetWindowPos(cbMan_, cbDoNotScan_, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);

    statusBar_ = CreateWindowExW(0, STATUSCLASSNAMEW, nullptr, WS_CHILD | WS_VISIBLE, 0,
                                 kFormHeight - kStatusBarHeight, kFormWidth, kStatusBarHeight,
                                 hwnd_, nullptr, Instance(), nullptr);
    SendMessageW(statusBar_, WM_SETFONT, reinterpret_cast<WPARAM>(sans), FALSE);
    const int parts[] = {512, -1};
    SendMessageW(statusBar_, SB_SETPARTS, 2, reinterpret_cast<LPARAM>(parts));
    SendMessageW(statusBar_, SB_SETTEXTW, 0, reinterpret_cast<LPARAM>(Utf8ToWide(buildLine).c_str()));
    SendMessageW(statusBar_, SB_SETTEXTW, 1, reinterpret_cast<LPARAM>(L" "));
    EnableWindow(statusBar_, FALSE);

    CreateDialogs();
  }

  void AddHint(HWND tool, const wchar_t* text) {
    TOOLINFOW info{};
    info.cbSize = sizeof info;
    info.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
    info.hwnd = hwnd_;
    info.uId = reinterpret_cast<UINT_PTR>(tool);
    info.lpszText = const_cast<wchar_t*>(text);
    SendMessageW(tooltip_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&info));
  }

  void CreateDialogs() {
    const HFONT sans = fonts_.sans;
    // Port dialog.
    rs_ = MakeDialog(hwnd_, 280, 172, rsState_);
    portList_.hwnd = Child(rs_, kPortListClass, L"", WS_VISIBLE | WS_VSCROLL,
                           {14, 8, 98, 124}, 0, nullptr);
    SetWindowLongPtrW(portList_.hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&portList_));
    SetWindowLongPtrW(portList_.hwnd, GWL_EXSTYLE, WS_EX_CONTROLPARENT);
    cbSlow_ = Child(rs_, L"BUTTON", L"&Slow mode", WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX,
                    {128, 8, 137, 17}, kIdSlow, sans);
    cbRst_ = Child(rs_, L"BUTTON", L"&Restart", WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX,
                   {128, 25, 137, 17}, kIdRestart, sans);
    cbDirect_ = Child(rs_, L"BUTTON", L"&Direct connection", WS_TABSTOP | BS_AUTOCHECKBOX,
                      {128, 42, 137, 17}, kIdDirect, sans);
    bScan_ = Child(rs_, L"BUTTON", L"Sc&an", WS_VISIBLE | WS_TABSTOP, {14, 139, 98, 25}, kIdScan,
                   sans);
    Child(rs_, L"BUTTON", L"&Ok", WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, {124, 139, 53, 25},
          IDOK, sans);
    Child(rs_, L"BUTTON", L"&Cancel", WS_VISIBLE | WS_TABSTOP, {184, 139, 88, 25}, IDCANCEL, sans);
    rsState_.onScan = [this] { Scan(); };

    // Choose dialog.
    ch_ = MakeDialog(hwnd_, 488, 210, chState_);
    stInfo_ = Child(ch_, L"STATIC", L"", WS_VISIBLE, {12, 16, 464, 49}, 0, fonts_.info);
    cbHardware_ = Child(ch_, L"COMBOBOX", L"", WS_VISIBLE | WS_TABSTOP | WS_VSCROLL |
                        CBS_DROPDOWNLIST, {12, 88, 464, 21}, kIdList, sans);
    SendMessageW(cbHardware_, CB_SETMINVISIBLE, 12, 0);
    Child(ch_, L"BUTTON", L"&Ok", WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, {200, 128, 88, 25},
          IDOK, sans);
    Child(ch_, L"BUTTON", L"&Cancel", WS_VISIBLE | WS_TABSTOP, {183, 168, 121, 25}, IDCANCEL,
          sans);
    chState_.focusOnActivate = cbHardware_;

    // Card address dialog.
    adr_ = MakeDialog(hwnd_, 256, 174, adrState_);
    cbAdr_ = Child(adr_, L"COMBOBOX", L"", WS_VISIBLE | WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWNLIST,
                   {56, 40, 144, 21}, kIdList, sans);
    SendMessageW(cbAdr_, CB_SETMINVISIBLE, 12, 0);
    Child(adr_, L"BUTTON", L"&Ok", WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, {84, 88, 88, 25},
          IDOK, sans);
    Child(adr_, L"BUTTON", L"&Cancel", WS_VISIBLE | WS_TABSTOP, {68, 128, 121, 25}, IDCANCEL,
          sans);
    adrState_.focusOnActivate = cbAdr_;
  }

  // Shows a dialog modally over the main window until OK or Cancel; 1 for OK.
  int RunModal(HWND dialog, DialogState& state) {
    state.result = 0;
    const bool ownerEnabled = IsWindowEnabled(hwnd_) != FALSE;
    CentreOn(dialog, hwnd_);
    EnableWindow(hwnd_, FALSE);
    ShowWindow(dialog, SW_SHOW);
    SetForegroundWindow(dialog);
    if (state.focusOnActivate != nullptr) SetFocus(state.focusOnActivate);
    MSG msg;
    while (state.result == 0) {
      const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
      if (got <= 0) {
        PostQuitMessage(got == 0 ? static_cast<int>(msg.wParam) : 0);
        state.result = 2;
        break;
      }
      if (Ending()) state.result = 2;
      if (IsDialogMessageW(dialog, &msg)) continue;
      Dispatch(msg);
    }
    EnableWindow(hwnd_, ownerEnabled ? TRUE : FALSE);
    ShowWindow(dialog, SW_HIDE);
    return state.result;
  }

  // FormCreate of the port dialog, on Sc&an: nothing usable while the ports are probed.
  void Scan() {
    ShowWindow(portList_.hwnd, SW_HIDE);
    EnableChildren(rs_, false);
    std::vector<components::PortButton> buttons;
    if (session_ != nullptr) {
      session_->port.AMinit();
      session_->port.CheckAvail(session_->options.doNotScan);
      buttons = session_->port.Buttons();
    }
    if (buttons.empty()) buttons.push_back({"", true});
    portList_.Fill(buttons, fonts_.sans);
    ShowWindow(portList_.hwnd, SW_SHOW);
    EnableChildren(rs_, true);
    if (!portList_.buttons.empty()) SetFocus(portList_.buttons.front());
  }

  static void EnableChildren(HWND dialog, bool enabled) {
    for (HWND child = GetWindow(dialog, GW_CHILD); child != nullptr;
         child = GetWindow(child, GW_HWNDNEXT))
      EnableWindow(child, enabled ? TRUE : FALSE);
  }

  std::optional<int> RunList(HWND dialog, DialogState& state, HWND list,
                             const components::ChooseRequest& request) {
    SetWindowTextW(dialog, Wide(request.caption).c_str());
    if (dialog == ch_) SetWindowTextW(stInfo_, Wide(request.info).c_str());
    std::vector<std::size_t> order(request.items.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    if (request.sorted) {
      std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return lstrcmpiW(Wide(request.items[a].text).c_str(),
                         Wide(request.items[b].text).c_str()) < 0;
      });
    }
    SendMessageW(list, CB_RESETCONTENT, 0, 0);
    int preselected = -1;
    for (std::size_t row = 0; row < order.size(); ++row) {
      const auto& item = request.items[order[row]];
      const LRESULT at =
          SendMessageW(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Wide(item.text).c_str()));
      SendMessageW(list, CB_SETITEMDATA, static_cast<WPARAM>(at), item.number);
      if (request.preselected && *request.preselected == order[row])
        preselected = static_cast<int>(row);
    }
    SendMessageW(list, CB_SETCURSEL, static_cast<WPARAM>(preselected), 0);
    // Ok without a selection shows the dialog again.
    for (;;) {
      if (RunModal(dialog, state) != 1) return std::nullopt;
      const LRESULT at = SendMessageW(list, CB_GETCURSEL, 0, 0);
      if (at != CB_ERR)
        return static_cast<int>(SendMessageW(list, CB_GETITEMDATA, static_cast<WPARAM>(at), 0));
    }
  }

  void Dispatch(MSG& msg) {
    if (PreviewKey(msg)) return;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }

  bool Ending() const { return session_ != nullptr && session_->terminateApp; }
  static bool Checked(HWND box) { return SendMessageW(box, BM_GETCHECK, 0, 0) == BST_CHECKED; }

  void SetStatusMessage(const std::string& text) {
    // The message covers both panels, as a simple status bar does.
    SendMessageW(statusBar_, SB_SIMPLE, text.empty() ? FALSE : TRUE, 0);
    if (!text.empty())
      SendMessageW(statusBar_, SB_SETTEXTW, SB_SIMPLEID,
                   reinterpret_cast<LPARAM>(Wide(text).c_str()));
  }
  // The status bar goes back to the load problem, if any.
  void ForgetHint() { SetStatusMessage(loadProblem_); }

  Fonts fonts_;
  HWND hwnd_ = nullptr;
  ImageButton open_, program_, stop_;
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
  HWND cbSlow_ = nullptr, cbRst_ = nullptr, cbDirect_ = nullptr, bScan_ = nullptr;
  HWND stInfo_ = nullptr, cbHardware_ = nullptr, cbAdr_ = nullptr;

  cycle::Session* session_ = nullptr;
  bool busy_ = false;
  std::string loadProblem_;
};

std::optional<int> Win32Form::Choose(const components::ChooseRequest& request) {
  if (Ending()) return std::nullopt;
  // The card address dialog is the one without an explanation.
  if (request.info.empty()) return RunList(adr_, adrState_, cbAdr_, request);
  return RunList(ch_, chState_, cbHardware_, request);
}

components::PortDialogResult Win32Form::ChoosePort(components::PortDialogRequest& request) {
  if (Ending()) return {};
  SetWindowTextW(rs_, L"Choose port");
  std::vector<components::PortButton> buttons{{"", true}};
  for (std::size_t i = 0; i < request.ports.size(); ++i)
    buttons.push_back({request.ports[i], i >= request.enabled.size() || request.enabled[i]});
  ShowWindow(cbDirect_, request.showDirect ? SW_SHOW : SW_HIDE);
  SendMessageW(cbSlow_, BM_SETCHECK, request.slow ? BST_CHECKED : 0, 0);
  SendMessageW(cbRst_, BM_SETCHECK, request.restart ? BST_CHECKED : 0, 0);
  SendMessageW(cbDirect_, BM_SETCHECK, request.direct ? BST_CHECKED : 0, 0);
  portList_.Fill(buttons, fonts_.sans);
  rsState_.focusOnActivate = portList_.buttons.front();

  components::PortDialogResult result;
  if (RunModal(rs_, rsState_) == 1) {
    result.confirmed = true;
    result.selectedPort = portList_.Selected();
    request.slow = Checked(cbSlow_);
    request.restart = Checked(cbRst_);
    request.direct = Checked(cbDirect_);
  }
  return result;
}

LRESULT CALLBACK MainWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* form = reinterpret_cast<Win32Form*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (form == nullptr || form->Handle() == nullptr)
    return DefWindowProcW(hwnd, message, wParam, lParam);
  return form->OnMessage(message, wParam, lParam);
}

}  // namespace

void ReleaseOwnConsole() {
  DWORD processes[2];
  if (GetConsoleProcessList(processes, 2) != 1) return;
  ShowWindow(GetConsoleWindow(), SW_HIDE);
  FreeConsole();
}

int RunWin32Window(const StartPlan& plan, firmware::LoadSettings settings,
                   const std::string& buildLine) {
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_WIN95_CLASSES | ICC_BAR_CLASSES};
  InitCommonControlsEx(&controls);
  RegisterClasses();
  WNDCLASSEXW cls{};
  cls.cbSize = sizeof cls;
  cls.hInstance = Instance();
  cls.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  cls.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
  cls.lpfnWndProc = MainWindowProc;
  cls.lpszClassName = kMainWindowClass;
  cls.hIcon = LoadIconW(nullptr, reinterpret_cast<LPCWSTR>(IDI_APPLICATION));
  RegisterClassExW(&cls);

  Win32Form form(buildLine);
  components::SteadyClock clock;
  const auto backend = components::MakePlatformPortBackend({});
  cycle::Session session(*backend, clock, form, std::move(settings));
  form.Attach(session);

  form.Panel().Init();
  form.Panel().SetPointSize(10);
  form.Panel().Clear();
  form.Place();
  ShowWindow(form.Handle(), SW_SHOWNORMAL);
  UpdateWindow(form.Handle());
  form.ProcessMessages();

  const bool loaded = LoadAtStart(session, plan, form);
  // The caption says "File read error" for an empty tool and a damaged one alike.
  const auto problem = CarriedProblem(session.program, session.settings.toolPath);
  form.ShowLoadProblem(problem.value_or(loaded ? "" : "nothing could be loaded"));
  bool loop = loaded || !plan.endWhenNothingLoaded;
  if (loaded) {
    cycle::AllEnable(session);
    if (plan.programAtOnce) {
      if (plan.autoMode) EnableWindow(form.Handle(), FALSE);
      TakeCommandLineModes(session, plan);
      form.IprogramClick();
    }
    // The port of the command line served that one action only.
    form.ForgetPort();
    loop = !session.terminateApp;
  }
  if (loop && form.Handle() != nullptr) {
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
      if (form.PreviewKey(msg)) continue;
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
  return static_cast<int>(session.exitCode);
}

}  // namespace isp::app
