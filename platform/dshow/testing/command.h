// For Windows test programs: Wine's own command-line tools (regsvr32, reg)
// run with their output captured, and the folder the test program lives in.
#pragma once

#include <windows.h>

#include <string>

struct CommandResult {
  DWORD exitCode = 0xFFFFFFFF;
  std::string output;
};

// A child's output until it ends or `ms` pass. Not until the pipe closes:
// helper processes Wine starts on the child's behalf can inherit the write
// end and hold it open long after the child has gone.
std::string ReadChildOutput(HANDLE readEnd, HANDLE process, DWORD ms);
// Runs a command line, capturing its standard output and error; the wait
// for its end is bounded at 30 s.
CommandResult RunCommand(const std::string& commandLine);
// Starts a host program named by its unix path (a shell, ffmpeg, python),
// not waiting for it. Wine runs it outside Windows and hands back no
// handles: what the process information then holds is stale values, not
// ours to close (closing them has closed the test program's own standard
// output, and a registry key Wine keeps open for the display configuration,
// after which it maps no new window).
bool StartHostProgram(std::wstring commandLine);
bool StartHostProgram(const std::string& commandLine);  // in the ANSI code page
// The test program's folder, with its trailing separator.
std::string TestDir();
