#!/usr/bin/env python3
"""Writes the seed corpora (committed) from the tests' captures of GStreamer
and ffmpeg (tests/data) in each target's input layout:
- rtsp: a chunk byte, then GStreamer's answers to a whole session;
- sdp: the SDP texts of GStreamer's server and ffmpeg;
- media: RTP payloads as [head][length] records (the payloaders' packets);
  GStreamer's sender report;
- rtp_session: whole RTP packets as [control][length, 12 bits] records;
- download: a description answer and a media answer of two parts;
- resume: the state file our download client wrote for the download seed
  (a native build's streaming_download_fuzz run on it; give the build
  folder as the first argument, default build/native), whole and cut after
  the request and after the tracks, each followed by the answers (the
  folder also keeps a finding's input, closed_with_a_hostile_idle_limit);
- client: GStreamer's answers to a whole session, each ending at a NUL
  byte, numbered from 0 as our client numbers its requests (DESCRIBE, SETUP of the
  first medium, PLAY, PAUSE, PLAY, TEARDOWN);
- session: the same for the stream session's requests (DESCRIBE, SETUP of each
  medium it receives, PLAY, PAUSE, PLAY, PAUSE, TEARDOWN), then FF FF "RTP" and
  the payloaders' packets as [medium][length, 16 bits] records, their SSRC,
  sequence numbers and times moved to what the answers announce."""
import re
import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
DATA = os.path.join(HERE, "../tests/data")
OUT = os.path.join(HERE, "corpus")


def put(kind, name, data):
    os.makedirs(os.path.join(OUT, kind), exist_ok=True)
    open(os.path.join(OUT, kind, name), "wb").write(data)


def packets(name, limit):
    data, at, out = open(os.path.join(DATA, name), "rb").read(), 0, []
    while at + 4 <= len(data) and len(out) < limit:
        n = struct.unpack(">I", data[at:at + 4])[0]
        out.append(data[at + 4:at + 4 + n])
        at += 4 + n
    return out


session = open(os.path.join(DATA, "gst_rtsp_session.bin"), "rb").read()
put("rtsp", "gst_session_whole", b"\x3f" + session)
put("rtsp", "gst_session_small_chunks", b"\x06" + session[:1200])
for name in ("gst_describe.sdp", "ffmpeg_h263.sdp", "ffmpeg_mp4v.sdp"):
    put("sdp", name[:-4], open(os.path.join(DATA, name), "rb").read())
for name in ("rtp_mp4v.bin", "rtp_h263.bin", "rtp_amr.bin"):
    rec = b""
    for i, p in enumerate(packets(name, 6)):
        payload = p[12:][:255]
        rec += bytes([(i << 1) | (p[1] >> 7), len(payload)]) + payload
    put("media", name[:-4], rec)
    rec = b""
    for i, p in enumerate(packets(name, 8)):
        p = p[:4095]
        rec += bytes([0x45 | (0x80 if name == "rtp_amr.bin" else 0), len(p) >> 4, (len(p) & 15) << 4]) + p
    put("rtp_session", name[:-4], rec)
put("media", "gst_sender_report", open(os.path.join(DATA, "gst_sender_report.bin"), "rb").read())

sdp = (b"v=0\r\ns=clip\r\nt=0 0\r\na=range:npt=0-20.000\r\nm=video 0 RTP/AVP 96\r\n"
       b"a=rtpmap:96 MP4V-ES/90000\r\na=control:trackID=1\r\n")
answer = (b"\x07HTTP/1.1 200 OK\r\nContent-Type: application/sdp\r\nContent-Length: %d\r\n\r\n" % len(sdp) + sdp +
          b"HTTP/1.1 200 OK\r\nContent-Type: multipart/byteranges; boundary=B\r\nContent-Length: 8\r\n\r\n"
          b"--B\r\nContent-Range: bytes 4-7\r\nContent-Type: application/x-mp4; playbackTime=0\r\n\r\nmoov"
          b"\r\n--B\r\nContent-Range: bytes 0-3\r\nContent-Type: application/x-mp4; playbackTime=40\r\n\r\nmdat"
          b"\r\n--B--\r\n")
put("download", "two_parts", answer)


def resume_seeds(build):
    """State files from our own client: the download target run on the seed."""
    import glob
    import subprocess
    import tempfile
    program = os.path.join(build, "player", "streaming", "fuzz", "streaming_download_fuzz")
    with tempfile.TemporaryDirectory() as tmp:
        seed = os.path.join(tmp, "seed")
        open(seed, "wb").write(answer)
        subprocess.run([program, seed], env=dict(os.environ, TMPDIR=tmp), check=True, capture_output=True)
        state = open(glob.glob(os.path.join(tmp, "download_fuzz_*", "krdl.dat"))[0], "rb").read()
    media = answer[answer.index(b"HTTP/1.1 200 OK", 10):]
    for name, cut, answers in (("whole", len(state), media), ("cut_after_request", 2328, answer[1:]),
                               ("cut_after_tracks", 2944, answer[1:])):
        put("resume", name, struct.pack("<H", cut) + state[:cut] + b"\x07" + answers)


resume_seeds(sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "..", "..", "..", "build", "native"))

answers = [b"RTSP/1.0 " + a for a in session.split(b"RTSP/1.0 ")[1:]]
describe, setup1, setup2, play, teardown = answers[1:6]
script = [describe, setup1, play, teardown.replace(b"Connection: close\r\n", b""), play, teardown]
script = [re.sub(rb"CSeq: \d+", b"CSeq: %d" % i, a) for i, a in enumerate(script)]
put("client", "gst_session", b"\0".join(script))
put("client", "gst_describe_only", script[0])


def numbered(script):
    return b"\0".join(re.sub(rb"CSeq: \d+", b"CSeq: %d" % i, a) for i, a in enumerate(script))


def announced(name, count, pt, ssrc, seq, rtptime):
    """The first packets of a capture as the answers announce them."""
    out = b""
    ps = packets(name, count)
    t0 = struct.unpack(">I", ps[0][4:8])[0]
    for i, p in enumerate(ps):
        t = (rtptime + struct.unpack(">I", p[4:8])[0] - t0) & 0xFFFFFFFF
        p = bytes([p[0], (p[1] & 0x80) | pt]) + struct.pack(">HII", (seq + i) & 0xFFFF, t, ssrc) + p[12:]
        out += b"\0" + struct.pack(">H", len(p)) + p
    return b"\xff\xffRTP" + out


pause = teardown.replace(b"Connection: close\r\n", b"")
put("session", "gst_mp4v",
    numbered([describe, setup1, play, pause, play, pause, teardown]) +
    announced("rtp_mp4v.bin", 25, 96, 0xEF51751D, 12959, 1586208253))
put("session", "gst_describe_only", describe)


def scripted(sdp_text, media):
    """Answers in the form of the tests' scripted server, for one medium."""
    ok = b"RTSP/1.0 200 OK\r\nCSeq: 0\r\nSession: S1;timeout=60\r\n"
    return [b"RTSP/1.0 200 OK\r\nCSeq: 0\r\nContent-Base: rtsp://127.0.0.1:554/clip/\r\n"
            b"Content-Type: application/sdp\r\nContent-Length: %d\r\n\r\n" % len(sdp_text) + sdp_text,
            ok + b"Transport: RTP/AVP;unicast;client_port=7000-7001;server_port=9000-9001;ssrc=1234ABCD\r\n\r\n",
            ok + b"Range: npt=0-60.000\r\nRTP-Info: url=rtsp://127.0.0.1:554/clip/%s;seq=1000;rtptime=555555\r\n"
                 b"RTCP-Interval: 2500\r\n\r\n" % media,
            ok + b"\r\n", ok + b"\r\n", ok + b"\r\n", ok + b"Connection: close\r\n\r\n"]


amr_sdp = (b"v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=clip\r\nt=0 0\r\na=control:*\r\na=range:npt=0-60.000\r\n"
           b"m=audio 0 RTP/AVP 97\r\nb=AS:13\r\na=rtpmap:97 AMR/8000\r\na=fmtp:97 octet-align=1\r\n"
           b"a=control:trackID=1\r\n")
put("session", "scripted_amr",
    numbered(scripted(amr_sdp, b"trackID=1")) + announced("rtp_amr.bin", 16, 97, 0x1234ABCD, 1000, 555555))
h263_sdp = open(os.path.join(DATA, "ffmpeg_h263.sdp"), "rb").read() + b"a=control:trackID=2\r\n"
put("session", "ffmpeg_h263",
    numbered(scripted(h263_sdp, b"trackID=2")) + announced("rtp_h263.bin", 25, 96, 0x1234ABCD, 1000, 555555))
