#!/usr/bin/env python3
"""Writes the seed corpora (committed):
- request: a receive-size byte, then the requests ffmpeg's RTSP client sends
  (captured here from a small scripted server on 127.0.0.1), over TCP and UDP;
- media_buffer: the counted length, then host buffers around ffmpeg's
  MPEG-4 pictures (flags, tag, time words) and ffmpeg's AAC frames in
  encoded-audio packets (tag, four time words)."""
import os
import socket
import struct
import subprocess
import tempfile
import threading

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "corpus")

SDP = (b"v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=live\r\nt=0 0\r\na=control:*\r\n"
       b"m=video 0 RTP/AVP 96\r\na=rtpmap:96 MP4V-ES/90000\r\na=control:trackID=1\r\n")


def capture(transport):
    srv = socket.socket()
    srv.bind(("127.0.0.1", 0))
    srv.listen(1)
    srv.settimeout(10)
    port = srv.getsockname()[1]
    got = bytearray()

    def serve():
        conn, _ = srv.accept()
        conn.settimeout(5)
        buf = b""
        try:
            while True:
                while b"\r\n\r\n" not in buf:
                    d = conn.recv(4096)
                    if not d:
                        return
                    buf += d
                end = buf.index(b"\r\n\r\n") + 4
                req, buf = buf[:end], buf[end:]
                got.extend(req)
                cseq = [l for l in req.split(b"\r\n") if l.lower().startswith(b"cseq:")][0]
                head = b"RTSP/1.0 200 OK\r\n" + cseq + b"\r\n"
                if req.startswith(b"DESCRIBE"):
                    head += b"Content-Type: application/sdp\r\nContent-Length: %d\r\n\r\n" % len(SDP) + SDP
                elif req.startswith(b"SETUP"):
                    t = [l for l in req.split(b"\r\n") if l.lower().startswith(b"transport:")][0]
                    head += b"Session: 12345678\r\n" + t + b";server_port=6970-6971\r\n\r\n"
                elif req.startswith(b"PLAY"):
                    head += b"Session: 12345678\r\nRange: npt=0.000-\r\n\r\n"
                    conn.sendall(head)
                    continue
                else:
                    head += b"Public: OPTIONS, DESCRIBE, SETUP, PLAY, PAUSE, TEARDOWN\r\n\r\n"
                conn.sendall(head)
        except (socket.timeout, OSError):
            return
        finally:
            conn.close()

    th = threading.Thread(target=serve)
    th.start()
    subprocess.run(["ffmpeg", "-v", "quiet", "-rtsp_transport", transport, "-timeout", "2000000",
                    "-i", "rtsp://127.0.0.1:%d/live/clip.mp4" % port, "-t", "0.1", "-f", "null", "-"],
                   timeout=30, stdin=subprocess.DEVNULL)
    th.join()
    srv.close()
    return bytes(got)


def put(kind, name, data):
    os.makedirs(os.path.join(OUT, kind), exist_ok=True)
    open(os.path.join(OUT, kind, name), "wb").write(data)


tcp = capture("tcp")
put("request", "ffmpeg_tcp", b"\x7f" + tcp)
put("request", "ffmpeg_udp_small_receives", b"\x04" + capture("udp"))
# A request as long as the reader takes, and one past it.
put("request", "ffmpeg_long", b"\x7f" + tcp[:tcp.index(b"\r\n\r\n")] + b"\r\nX: " + b"a" * 2100 + b"\r\n\r\n")

with tempfile.TemporaryDirectory() as t:
    subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=32x32:rate=15", "-frames:v", "3",
                    "-c:v", "mpeg4", "-q:v", "20", "-g", "2", "-f", "m4v", t + "/v.m4v"], check=True)
    subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i", "sine=frequency=440:duration=0.2",
                    "-c:a", "aac", "-b:a", "32k", "-f", "adts", t + "/a.aac"], check=True)
    m4v = open(t + "/v.m4v", "rb").read()
    adts = open(t + "/a.aac", "rb").read()
starts = [i for i in range(len(m4v) - 3) if m4v[i:i + 4] == b"\x00\x00\x01\xb6"]
for k, s in enumerate(starts):
    e = starts[k + 1] if k + 1 < len(starts) else len(m4v)
    pic = (m4v[:s] if k == 0 else b"") + m4v[s:e]
    flags = 0x00 if k % 2 == 0 else 0x10
    body = pic + bytes([flags, 255])
    put("media_buffer", "video%d" % k, struct.pack(">H", len(body)) + body + struct.pack(">II", 66 * k, 66))
frames, at = [], 0
while at + 7 <= len(adts):
    n = ((adts[at + 3] & 3) << 11) | (adts[at + 4] << 3) | (adts[at + 5] >> 5)
    frames.append(adts[at + 7:at + n])
    at += n
for k in range(2):
    packet = bytes([2, k, 3]) + b"".join(struct.pack("<H", len(f)) + f for f in frames[2 + 3 * k:5 + 3 * k])
    body = packet + packet[:3] + packet[3:40] + bytes([238])  # the second one cut
    put("media_buffer", "audio%d" % k, struct.pack(">H", len(body)) + body +
        struct.pack(">IIII", 64 * k, 64, 64 * k, 64 * k + 64))
