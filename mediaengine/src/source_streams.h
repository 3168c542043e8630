// The streams of a media file's source filter: the output pins that carry
// them, the source's own where it splits, else the parser's behind it.
#pragma once

#include <strmif.h>

namespace mediaengine {

// Sets every stream's stop at `stop` (media time); true when one took it.
bool StopSourceStreamsAt(IBaseFilter* source, REFERENCE_TIME stop);

// Lets every stream of `source` run to its own end. Wine's parser stops all
// of them where its first stream ends (one picture of 67 ms cut 0.2 s of
// sound to 67 ms), so the stop is put past the longest.
void ReadSourceStreamsToTheirEnds(IBaseFilter* source);

// Puts a gate in front of `encoder`'s connected input that passes no
// picture from `pass` (media time) on and answers `stop` to the encoder as
// its source's, where the source's streams run on past `pass` (the
// parser's pins share one stop, and its sound reads on to a duration
// limit): the last picture passed shows until `stop`. The connection is as
// it was when the gate cannot go in (a failure).
HRESULT GatePicturesAt(IGraphBuilder* graph, IBaseFilter* encoder, REFERENCE_TIME pass, REFERENCE_TIME stop);

// Moves every connected stream of `source`'s parser after the first to a
// source and a parser of its own (the same file, the same parser class),
// where it is the one stream read. Wine's parser, stopped while one of its
// streams waits for data from the disk, can wait for ever: the demuxer
// holds the next sample of another stream whose thread has left. A parser
// of one stream has no other (the ones left unconnected drop their data).
// S_FALSE where the source splits by itself; a stream that cannot move
// stays where it was, and the failure is returned.
HRESULT GiveStreamsParsersOfTheirOwn(IGraphBuilder* graph, IBaseFilter* source, const wchar_t* fileName);

}  // namespace mediaengine
