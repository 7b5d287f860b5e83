// Shared by the files of the import hooks: the call counting, the handle sets, the state more than one part
// reads, the hooks that the patching table names and the resets of each part.
#pragma once

#include "hostinternal.h"

#include <set>
#include <string>
#include <vector>

// Counts one call of the hook; true (with the error to set) when this call is to fail (faults.cpp).
bool TakeFault(HostHook hook, DWORD *error);
// Remembers the error of a call that the system failed; the caller's last error stays as it is.
void NoteFailure(HostHook hook);

// Adds or removes a handle from a live set; false when removing one that is not there (handles.cpp).
bool Track(std::set<HANDLE> &live, HANDLE handle, bool add);
bool IsLive(std::set<HANDLE> &live, HANDLE handle);

// The CreateFileA handles not yet closed (files.cpp); the journal reads are made on them.
extern std::set<HANDLE> g_files;

// Short aliases the host plays: journal records name a long name by its alias, and paths resolve an alias
// to its long name, as a file system with 8.3 names does (files.cpp).
struct Alias {
    std::string longName, alias;
};
extern std::vector<Alias> g_aliases;

std::wstring Widen(const std::string &text);
// The real directory to watch in place of path, or path itself (the virtual tree's, files.cpp).
std::string WatchPathFor(const char *path);
// Forgets the reads of a directory handle that is being closed: they end with it (journal.cpp).
void ForgetJournalReads(HANDLE directory);

// The hooks, by the file that holds them.
// memory.cpp
HGLOBAL WINAPI HookGlobalAlloc(UINT flags, SIZE_T bytes);
HGLOBAL WINAPI HookGlobalReAlloc(HGLOBAL block, SIZE_T bytes, UINT flags);
HGLOBAL WINAPI HookGlobalFree(HGLOBAL block);
// files.cpp
HANDLE WINAPI HookFindFirstFileA(LPCSTR pattern, LPWIN32_FIND_DATAA data);
BOOL WINAPI HookFindNextFileA(HANDLE search, LPWIN32_FIND_DATAA data);
HANDLE WINAPI HookFindFirstFileW(LPCWSTR pattern, LPWIN32_FIND_DATAW data);
BOOL WINAPI HookFindNextFileW(HANDLE search, LPWIN32_FIND_DATAW data);
BOOL WINAPI HookFindClose(HANDLE search);
HANDLE WINAPI HookCreateFileA(LPCSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                              DWORD disposition, DWORD flags, HANDLE templateFile);
// The wide form, for folders the DLL opens by the path the system resolved: its handles are counted alike.
HANDLE WINAPI HookCreateFileW(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                              DWORD disposition, DWORD flags, HANDLE templateFile);
BOOL WINAPI HookGetFileInformationByHandle(HANDLE file, LPBY_HANDLE_FILE_INFORMATION information);
FARPROC WINAPI HookGetProcAddress(HMODULE module, LPCSTR name);
DWORD WINAPI HookGetFileAttributesA(LPCSTR path);
DWORD WINAPI HookGetFullPathNameA(LPCSTR name, DWORD size, LPSTR buffer, LPSTR *filePart);
// notifications.cpp
HANDLE WINAPI HookFindFirstChangeNotificationA(LPCSTR path, BOOL subtree, DWORD filter);
BOOL WINAPI HookFindNextChangeNotification(HANDLE notify);
BOOL WINAPI HookFindCloseChangeNotification(HANDLE notify);
// handles.cpp
HANDLE WINAPI HookCreateEventA(LPSECURITY_ATTRIBUTES security, BOOL manualReset, BOOL initialState, LPCSTR name);
BOOL WINAPI HookCloseHandle(HANDLE handle);
// journal.cpp
BOOL WINAPI HookReadDirectoryChangesW(HANDLE directory, LPVOID buffer, DWORD length, BOOL subtree, DWORD filter,
                                      LPDWORD returned, LPOVERLAPPED overlapped,
                                      LPOVERLAPPED_COMPLETION_ROUTINE routine);
BOOL WINAPI HookGetOverlappedResult(HANDLE file, LPOVERLAPPED overlapped, LPDWORD transferred, BOOL wait);
// waits.cpp
DWORD WINAPI HookMsgWaitForMultipleObjects(DWORD count, const HANDLE *handles, BOOL all, DWORD ms, DWORD mask);
// time.cpp
BOOL WINAPI HookFileTimeToLocalFileTime(const FILETIME *utc, LPFILETIME local);
BOOL WINAPI HookFileTimeToSystemTime(const FILETIME *time, LPSYSTEMTIME system);
DWORD WINAPI HookGetTickCount();
void AdvanceClockForSearch();  // the DLL's clock moves on by what HostSetSearchTicks set

// Each part's share of ResetImportState (everything), ResetImportCounters and ClearImportFaults (imports.cpp);
// all are called with the host lock held.
void ResetHookState();
void ResetHookCounters();
void ClearHookFaults();
void ResetMemoryState();
void ResetFileState();
void ResetFileCounters();
void ClearFileFaults();
void ResetNotificationState();
void ResetEventState();
void ResetJournalState();
void ResetJournalCounters();
void ClearJournalFaults();
void ClearTimeFaults();  // the tick offset, which ResetImportState clears too
