// A RIFF source (an AVI or a WAV) cut short before its first whole picture
// or sound, judged from its chunks alone. Wine's parser, given such a file,
// now and then waits for ever for data it never asks for, and a thread left
// waiting there makes the program's end fault; such a file is refused before
// any parser sees it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace mediaengine {

// Reads up to `bytes` at `offset` into `out`; the count read.
using RiffRead = std::function<size_t(uint64_t offset, uint8_t* out, size_t bytes)>;

// Why the file cannot be encoded, or empty: a file that is no RIFF AVI or
// WAV, or that holds its first media chunk whole, is left to the parser.
std::string RiffCutShortReason(const RiffRead& read, uint64_t fileBytes);

// Why a whole AVI or WAV whose chunks are followed only where an odd chunk
// is read without its pad byte is not read (Wine's parser gives up on it):
// that chunk named with its place; empty for any other file.
std::string RiffUnpaddedChunkReason(const RiffRead& read, uint64_t fileBytes);

}  // namespace mediaengine
