// kovrahost's standard output and error: UTF-8 text, LF line ends when started from a Linux shell, text for a
// console as UTF-16, and whether standard output's reader has gone. Used by main and the watch command.
#pragma once

#include <string>

// Whether kovrahost was started from a Linux shell by scripts/run.sh (it sets KOVRA_LINUX_SHELL=1).
bool StartedFromLinuxShell();

// Called once by main: from a Linux shell both streams are put into binary mode, so "\n" is written as LF.
void PrepareStandardStreams();

// An ANSI text (what the extender gives) as UTF-8; "" for "".
std::string AnsiToUtf8(const std::string &ansi);

// Writes UTF-8 text to standard output and flushes it. False when the output is gone: its reader closed it.
bool WriteOutput(const std::string &utf8);

// Writes UTF-8 text to standard error and flushes it.
void WriteError(const std::string &utf8);

// Whether standard output is a pipe whose reader has gone, found without writing to it. Answers only for
// pipes the system can describe (Windows pipes, also between Wine processes); false for any other output.
bool OutputClosed();
