// For Windows test programs that check their output with programs of the
// host: paths between Wine's Z: drive and the host, a host program run
// through the shell, and one of our Windows programs, each bounded in time.
#pragma once

#include <windows.h>

#include <string>

bool UnderWine();
// "Z:\a\b" <-> "/a/b".
std::string UnixPath(const std::string& windows);
std::string WindowsPath(const std::string& unix);
std::string ReadWholeFile(const std::string& path);
bool WaitForFile(const std::string& path, DWORD ms);

struct Ran {
  int exitCode = -1;
  std::string output;
};
// A host command line through /bin/sh, started without waiting: its output
// goes to TAG.out in `folder` (a Windows path ending in a separator; the
// current folder when empty), and the file answered, TAG.done beside it,
// appears with the exit code once it ends. Empty when it did not start.
std::string StartUnix(const std::string& command, const std::string& tag, std::string folder = "");
// A host command line through /bin/sh, its output and exit code (-1 when
// it outlasts `ms`); the tag and the process id name its passing files in
// the current folder.
Ran RunUnix(const std::string& command, const std::string& tag, DWORD ms = 60000);
// A Windows program with its standard output and error captured.
Ran RunWindows(const std::string& exe, const std::string& args, const std::string& tag, DWORD ms = 60000);
// A TCP port in [first, last] that nothing holds now, for a server of ours
// whose port must lie in a range (the records take RTSP ports up to 7999);
// the search starts at a place the process id picks, so that runs side by
// side seldom try the same one. 0 when every port is taken.
unsigned short FreeTcpPort(unsigned short first, unsigned short last);
// Frames of stream 0 in ffmpeg's framecrc output.
int FramecrcFrames(const std::string& output);
// The sample count mp4info's listing gives for the track of this codec; -1
// when there is none.
int Mp4InfoSamples(const std::string& info, const std::string& codec);
