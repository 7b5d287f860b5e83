// Scratch directories and files for tests that watch the real file system.
#pragma once

#include <windows.h>

#include <string>

// A new empty directory under the system's temporary folder; no trailing backslash.
std::string MakeScratchDirectory();

// Removes a directory with everything below it; folder links in it are removed, not followed.
void RemoveTree(const std::string &path);

// Creates or replaces a file with the given content.
bool WriteTextFile(const std::string &path, const std::string &content);

// Creates or replaces a file of a wide name (one outside the ANSI code page, say) with the given content.
bool WriteWideFile(const std::wstring &path, const char *content);

// Appends to a file, which changes its size and last-write time.
bool AppendTextFile(const std::string &path, const std::string &content);

// Sets a file's size without writing data (a sparse file on this platform).
bool SetFileSizeTo(const std::string &path, unsigned long long size);

// Sets a file's creation and last-write time.
bool SetFileTimes(const std::string &path, unsigned long long creation, unsigned long long lastWrite);

bool MakeDirectory(const std::string &path);

// A UTC file time (FILETIME as one number) as this process's local YYYY:MM:DD:HH:MM:SS, the way the
// extender words it.
std::string LocalTimeText(unsigned long long fileTime);
