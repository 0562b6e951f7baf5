// Run under Wine by the window test: what the Windows desktop shows of isp.exe, one fact a line.
//   window_probe main SECONDS    waits up to SECONDS for the main window: "title T",
//                                "client WxH", "origin X Y" (the client area on the screen),
//                                "enabled yes|no", "buttons on|off x3" (Open, Program, Stop),
//                                then the status panel's lines as "panel L"
//   window_probe gone SECONDS    waits up to SECONDS for the main window to close: "gone"
//   window_probe console SECONDS the main window's process still has a console: "console yes|no"
//   window_probe stop            clicks Stop and times until the cycle has ended (Stop off, Program
//                                on): "stopped after N ms"
//   window_probe windows         every visible top-level window: "window CLASS|TITLE"
//   window_probe resource EXE NAME...  "resource NAME yes|no": a "DATA" resource of EXE
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::string Narrow(const wchar_t* text) {
  char out[8192];
  const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, out, sizeof out, nullptr, nullptr);
  return n > 0 ? std::string(out) : std::string();
}

HWND WaitFor(double seconds, bool present) {
  for (int i = 0; i < static_cast<int>(seconds * 10); ++i) {
    const HWND main = FindWindowW(L"IspMainWindow", nullptr);
    if ((main != nullptr) == present && (!present || IsWindowVisible(main))) return main;
    Sleep(100);
  }
  return FindWindowW(L"IspMainWindow", nullptr);
}

BOOL CALLBACK ListWindow(HWND hwnd, LPARAM) {
  if (!IsWindowVisible(hwnd)) return TRUE;
  wchar_t cls[256], title[512];
  GetClassNameW(hwnd, cls, 256);
  GetWindowTextW(hwnd, title, 512);
  std::printf("window %s|%s\n", Narrow(cls).c_str(), Narrow(title).c_str());
  return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string what = argc > 1 ? argv[1] : "";
  if (what == "main" && argc == 3) {
    const HWND main = WaitFor(std::atof(argv[2]), true);
    if (main == nullptr) {
      std::printf("no window\n");
      return 1;
    }
    wchar_t title[512];
    GetWindowTextW(main, title, 512);
    RECT client;
    GetClientRect(main, &client);
    POINT origin{0, 0};
    ClientToScreen(main, &origin);
    std::printf("title %s\nclient %ldx%ld\norigin %ld %ld\nenabled %s\n", Narrow(title).c_str(),
                client.right, client.bottom, origin.x, origin.y,
                IsWindowEnabled(main) ? "yes" : "no");
    // The image buttons in the order they were made: Open, Program, Stop.
    std::printf("buttons");
    for (HWND button = FindWindowExW(main, nullptr, L"IspImageButton", nullptr); button != nullptr;
         button = FindWindowExW(main, button, L"IspImageButton", nullptr))
      std::printf(" %s", IsWindowEnabled(button) ? "on" : "off");
    std::printf("\n");
    const HWND panel = FindWindowExW(main, nullptr, L"IspStatusPanel", nullptr);
    static wchar_t lines[16384];
    lines[0] = 0;
    if (panel != nullptr) SendMessageW(panel, WM_GETTEXT, 16384, reinterpret_cast<LPARAM>(lines));
    std::string text = Narrow(lines);
    std::size_t from = 0;
    while (from <= text.size() && !text.empty()) {
      const std::size_t end = text.find("\r\n", from);
      std::printf("panel %s\n", text.substr(from, end - from).c_str());
      if (end == std::string::npos) break;
      from = end + 2;
    }
    return 0;
  }
  if (what == "gone" && argc == 3) {
    if (WaitFor(std::atof(argv[2]), false) != nullptr) return 1;
    std::printf("gone\n");
    return 0;
  }
  if (what == "console" && argc == 3) {
    const HWND main = WaitFor(std::atof(argv[2]), true);
    DWORD pid = 0;
    if (main == nullptr || GetWindowThreadProcessId(main, &pid) == 0) {
      std::printf("no window\n");
      return 1;
    }
    // Attaching succeeds exactly when that process has a console.
    FreeConsole();
    std::printf("console %s\n", AttachConsole(pid) ? "yes" : "no");
    return 0;
  }
  if (what == "stop") {
    const HWND main = WaitFor(5, true);
    const HWND open = FindWindowExW(main, nullptr, L"IspImageButton", nullptr);
    const HWND program =
        open != nullptr ? FindWindowExW(main, open, L"IspImageButton", nullptr) : nullptr;
    const HWND stop =
        program != nullptr ? FindWindowExW(main, program, L"IspImageButton", nullptr) : nullptr;
    if (stop == nullptr || !IsWindowEnabled(stop)) {
      std::printf("stop is not on\n");
      return 1;
    }
    LARGE_INTEGER frequency, from, to;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&from);
    PostMessageW(stop, WM_LBUTTONUP, 0, 0);
    while (IsWindowEnabled(stop) || !IsWindowEnabled(program)) Sleep(1);
    QueryPerformanceCounter(&to);
    std::printf("stopped after %lld ms\n",
                (to.QuadPart - from.QuadPart) * 1000 / frequency.QuadPart);
    return 0;
  }
  if (what == "windows") {
    EnumWindows(ListWindow, 0);
    return 0;
  }
  if (what == "resource" && argc >= 4) {
    const HMODULE module = LoadLibraryExA(argv[2], nullptr, LOAD_LIBRARY_AS_DATAFILE);
    for (int i = 3; i < argc; ++i) {
      const bool found = module != nullptr && FindResourceA(module, argv[i], "DATA") != nullptr;
      std::printf("resource %s %s\n", argv[i], found ? "yes" : "no");
    }
    return 0;
  }
  std::fprintf(stderr, "usage: see the head of window_probe.cpp\n");
  return 2;
}
