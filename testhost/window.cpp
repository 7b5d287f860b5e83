// The host's message-only window and delayed posts to it, for tests of waits that pump messages.
#include "hostinternal.h"

#include <vector>

namespace {

const char kWindowClass[] = "KovraTestHostWindow";
const DWORD kPostStopMs = 5000;        // longest HostUnload waits for a cancelled post thread

HWND g_window;
volatile LONG g_dispatched;
void (*volatile g_handler)(UINT message);
bool g_counting;                       // off while the window is being created
HANDLE g_cancel;                       // set while posts are being cancelled
std::vector<HANDLE> g_posts;           // post threads not yet known to have ended

struct Post {
    HWND window;
    UINT message;
    DWORD delayMs;
};

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM w, LPARAM l) {
    if (g_counting) {
        InterlockedIncrement(&g_dispatched);
        void (*handler)(UINT) = g_handler;
        if (handler) handler(message);
    }
    return DefWindowProcA(window, message, w, l);
}

DWORD WINAPI PostThread(void *parameter) {
    Post *post = (Post *)parameter;
    if (WaitForSingleObject(g_cancel, post->delayMs) == WAIT_TIMEOUT)
        PostMessageA(post->window, post->message, 0, 0);
    delete post;
    return 0;
}

// Closes the handles of post threads that have ended.
void ReapPosts() {
    for (size_t i = 0; i < g_posts.size();) {
        if (WaitForSingleObject(g_posts[i], 0) == WAIT_OBJECT_0) {
            CloseHandle(g_posts[i]);
            g_posts.erase(g_posts.begin() + i);
        } else {
            i++;
        }
    }
}

// Joins every post thread before the program exits: Wine can crash when a process exits while one of its
// threads is ending.
struct JoinPostsAtExit {
    ~JoinPostsAtExit() { CancelPosts(); }
} g_joinPostsAtExit;

}  // namespace

HWND HostWindow() {
    if (g_window) return g_window;
    WNDCLASSA wc = {};
    wc.lpfnWndProc = WindowProc;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = kWindowClass;
    if (!RegisterClassA(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
        RecordViolation("RegisterClassA for the host window failed: error %lu", GetLastError());
        return nullptr;
    }
    g_window = CreateWindowExA(0, kWindowClass, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
    if (!g_window) RecordViolation("CreateWindowExA for the host window failed: error %lu", GetLastError());
    g_counting = true;
    return g_window;
}

int HostMessagesDispatched() {
    return (int)g_dispatched;
}

void HostSetMessageHandler(void (*handler)(UINT message)) {
    g_handler = handler;
}

void HostPostAfter(UINT message, DWORD delayMs) {
    HWND window = HostWindow();
    if (!window) return;
    if (!g_cancel) g_cancel = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ReapPosts();
    Post *post = new Post{window, message, delayMs};
    HANDLE thread = CreateThread(nullptr, 0, PostThread, post, 0, nullptr);
    if (!thread) {
        RecordViolation("HostPostAfter: CreateThread failed: error %lu", GetLastError());
        delete post;
        return;
    }
    g_posts.push_back(thread);
}

void CancelPosts() {
    if (g_cancel && !g_posts.empty()) {
        SetEvent(g_cancel);
        for (HANDLE thread : g_posts) {
            WaitForSingleObject(thread, kPostStopMs);
            CloseHandle(thread);
        }
        g_posts.clear();
        ResetEvent(g_cancel);
    }
    if (g_window) {
        MSG msg;
        while (PeekMessageA(&msg, g_window, 0, 0, PM_REMOVE)) {
        }
    }
}

void ResetMessageCount() {
    InterlockedExchange(&g_dispatched, 0);
}
