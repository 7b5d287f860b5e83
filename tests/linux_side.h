// Changes made from the Linux side of Wine, by the kernel's own calls: names that Windows could not make
// (trailing dots and blanks, names that differ only in case), hard links and folder links, and folders
// removed and made again behind Wine's back. Paths are Windows paths whose folder exists.
#pragma once

#include <string>
#include <vector>

// The Linux path of a Windows path as Wine maps it ("Z:\tmp\x" is "/tmp/x").
std::string LinuxPathOf(const std::string &winePath);

bool LinuxWriteFile(const std::string &path, const std::string &content);   // creates or replaces
bool LinuxAppendFile(const std::string &path, const std::string &content);
// Creates or replaces each named file of the folder with the content, the folder's path mapped once, so that a
// burst goes as fast as the kernel takes it. How many were written.
int LinuxWriteFiles(const std::string &folder, const std::vector<std::string> &names, const std::string &content);
bool LinuxMakeDirectory(const std::string &path);
bool LinuxHardLink(const std::string &existing, const std::string &link);
bool LinuxFolderLink(const std::string &target, const std::string &link);   // a symbolic link to a folder
bool LinuxRename(const std::string &from, const std::string &to);
bool LinuxRemoveTree(const std::string &path);
bool LinuxTouch(const std::string &path);   // access and last-write time to now, the content as it is
