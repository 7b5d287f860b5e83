// keepdesktop: holds the default desktop open for a whole test run, so that the desktop process is started
// once, by this program, and not by a test program whose standard error it would inherit and keep open.
//   keepdesktop READY_FILE   creates a window, writes READY_FILE, then serves messages until it is killed
#include <windows.h>

#include <stdio.h>

int main(int argc, char **argv) {
    if (argc != 2) return 2;
    // A message-only window: without a display, that is the kind of window this platform can make.
    WNDCLASSA windowClass = {};
    windowClass.lpfnWndProc = DefWindowProcA;
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.lpszClassName = "KovraKeepDesktop";
    RegisterClassA(&windowClass);
    HWND window = CreateWindowExA(0, windowClass.lpszClassName, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                  windowClass.hInstance, nullptr);
    if (!window) {
        fprintf(stderr, "keepdesktop: no window: error %lu\n", GetLastError());
        return 1;
    }
    HANDLE ready = CreateFileA(argv[1], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (ready == INVALID_HANDLE_VALUE) {
        fprintf(stderr, "keepdesktop: cannot write %s: error %lu\n", argv[1], GetLastError());
        return 1;
    }
    CloseHandle(ready);
    // Messages are served, so that nobody who sends one to every window waits on this one.
    MSG message;
    while (GetMessageA(&message, nullptr, 0, 0) > 0) DispatchMessageA(&message);
    return 0;
}
