#!/usr/bin/python3
"""The RTSP client's peers, started once per test run (a CTest fixture, so
the Windows builds under Wine reach them too) and ending by themselves:

- GStreamer's RTSP server (gst-rtsp-server through python gi) with a mount
  /test whose session carries ";timeout=30" and whose RTP starts at
  sequence number 4321 and time 123456789, and a mount /av serving the
  fixtures tests/data/src.m4v (one picture per buffer, 15 a second) and
  tests/data/src.amr, so that a client's frames can be compared with them
  (its range is open, "npt=0-": the end comes as RTCP BYE), and a mount
  /play of twelve seconds of both, a clip whose range has its end, for the
  player; /short, the same for three seconds (shorter than any preroll);
  /amr3gp, a 3GP file demuxed by qtdemux: thirty seconds of MPEG-4 video
  and the 13.5 s of speech in tests/data/speech.amr (coded by our own AMR
  encoder, amr/tools/amr_clip, from espeak-ng's speech), so
  the audio track ends long before the video; /dense, six seconds of
  pictures of about 20 packets each with speech, also through qtdemux;
  /cif, four seconds of CIF at 25/s and 1.5 Mbit/s in groups of 25 with
  speech, through qtdemux, whose first pictures are 68-217 kB;
  /palette_amr and /palette_mute, four seconds of QCIF at 25/s of solid
  palette colours (palette.m4v) with speech and without sound, and with
  speech: /palette_cif_amr, CIF at 25/s (palette_cif.m4v, also without
  sound: /palette_cif_mute), /palette_2997_amr,
  QCIF at 29.97/s (palette_2997.m4v), and /palette_long_amr, ten seconds of
  QCIF at 25/s (palette_long.m4v), long enough to be paused while it comes,
  and the same as /palette_stall_amr, whose sending stops for 3 s after its
  third second (a network that holds the packets back) and then goes on;
  /aac_latm and /aac_generic, eight seconds of MPEG-4 video (aac.m4v) with
  AAC as rtpmp4apay and rtpmp4gpay send it, and /aac_only, that AAC alone;
- a scripted server of the suite's dialect: its behaviour is chosen by the
  URL path (see SCRIPTS), it echoes probe datagrams on its server ports, and
  it logs every request it reads to LOGDIR/<path>.log.

  rtsp_peers.py start DIR [SECONDS]   writes DIR/gst.port and DIR/scripted.port
  rtsp_peers.py stop DIR

GStreamer's RTSP server library is not installed as a package (its Debian
package pulls in outside codec libraries): tools/setup unpacks it privately
into SUITE_GST_RTSP_DIR (default /opt/kestrune/gst-rtsp-server)."""
import os
import re
import signal
import socket
import sys
import threading
import time

GST_DIR = os.environ.get("SUITE_GST_RTSP_DIR", "/opt/kestrune/gst-rtsp-server")
LIB = os.path.join(GST_DIR, "usr/lib/x86_64-linux-gnu")
TYPELIB = os.path.join(LIB, "girepository-1.0")

# GStreamer's payloader starts from these, so its RTP-Info is known.
GST_SEQ = 4321
GST_RTPTIME = 123456789

# Path (up to its first '.') -> behaviour. Every path answers DESCRIBE and SETUP; these change
# the rest.
SCRIPTS = {
    "plain": {},
    "krss": {"krss": True, "buffersize": 3000},
    "krss-notimeout": {"krss": True, "session": "KRSS0001"},
    "unsupported": {"play": 480},
    "eos": {"eos": True},
    "redirect": {"play": 302, "location": "rtsp://127.0.0.1:1/elsewhere"},
    "redirect-noloc": {"play": 302},
    "longsession": {"session": "L" * 40},
    "silent": {"silent": True},
    "pause500": {"pause": 500},
    "norange": {"norange": True},
    "redirect-long": {"play": 302, "location": "rtsp://127.0.0.1:1/" + "x" * 300},
    "still": {"still": True},
    "notransport": {"notransport": True},
    "bcd": {"session": "12345678"},
    "many": {"many": True},
    "hangup-play": {"hangup_after": "PLAY"},
    "hangup-setup": {"hangup_at": "SETUP"},
}
STILL_IMAGE = bytes(range(256)) * 3


def sdp(path, script):
    if script.get("many"):
        # Eleven media: AAC (described, but not received in a stream), then ten AMR.
        media = ("m=audio 0 RTP/AVP 96\r\na=rtpmap:96 AAC/8000\r\na=fmtp:96 config=1588\r\n"
                 "a=control:trackID=0\r\n")
        for i in range(1, 11):
            media += "m=audio 0 RTP/AVP 97\r\na=rtpmap:97 AMR/8000\r\na=control:trackID=%d\r\n" % i
        return ("v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=%s\r\ni=Eleven media\r\nt=0 0\r\n"
                "a=author:The author\r\na=copyright:The holder\r\na=control:*\r\n" % path) + media
    if script.get("still"):
        return ("v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=%s\r\nt=0 0\r\na=control:*\r\n"
                "m=application 0 RTP/AVP 98\r\na=control:image\r\n" % path)
    return ("v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=%s\r\nt=0 0\r\na=control:*\r\n" % path
            + ("" if script.get("norange") else "a=range:npt=0-60.000\r\n") +
            "m=audio 0 RTP/AVP 97\r\na=rtpmap:97 AMR/8000\r\na=fmtp:97 octet-align=1\r\n"
            "a=control:trackID=1\r\n")


class Scripted:
    def __init__(self, logdir):
        self.logdir = logdir
        self.sock = socket.socket()
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(16)
        self.port = self.sock.getsockname()[1]

    def serve(self):
        while True:
            conn, _ = self.sock.accept()
            threading.Thread(target=self.connection, args=(conn,), daemon=True).start()

    def connection(self, conn):
        pending = b""
        udp = []
        try:
            while True:
                while b"\r\n\r\n" not in pending:
                    chunk = conn.recv(4096)
                    if not chunk:
                        return
                    pending += chunk
                head, _, pending = pending.partition(b"\r\n\r\n")
                text = head.decode("latin-1")
                length = re.search(r"(?i)content-length:\s*(\d+)", text)
                while length and len(pending) < int(length.group(1)):
                    pending += conn.recv(4096)
                request_body = pending[:int(length.group(1))] if length else b""
                pending = pending[len(request_body):]
                lines = text.split("\r\n")
                method, url, _ = lines[0].split(" ", 2)
                m = re.match(r"rtsp://[^/]+/([^/]+)", url)
                path = m.group(1) if m else ""
                with open(os.path.join(self.logdir, path + ".log"), "a") as log:
                    log.write(text + "\r\n\r\n")  # the body, if any, is not logged
                script = SCRIPTS.get(path.split(".")[0], {})  # "krss.a": a log of its own
                redirects = re.match(r"redirects-(\d+)", path)
                headers = {}
                for line in lines[1:]:
                    k, _, v = line.partition(":")
                    headers[k.strip().lower()] = v.strip()
                cseq = headers.get("cseq", "0")
                session = script.get("session", "S%s;timeout=60" % path.upper()[:8])
                extra = ["Session: " + session]
                if script.get("krss") and method == "SETUP":
                    extra.append("Server: KRSS/3.0")
                status, body = 200, ""
                if method == "DESCRIBE" and redirects and int(redirects.group(1)) > 0:
                    status = 301
                    extra = ["Location: rtsp://127.0.0.1:%d/redirects-%d" % (self.port, int(redirects.group(1)) - 1)]
                elif method == "DESCRIBE":
                    extra = ["Content-Base: rtsp://127.0.0.1:%d/%s/" % (self.port, path),
                             "Content-Type: application/sdp"]
                    body = sdp(path, script)
                elif method == "GET_PARAMETER":
                    body = STILL_IMAGE.decode("latin-1") if request_body == b"Image\r\n" else ""
                    status = 200 if body else 400
                elif method == "SETUP" and script.get("notransport"):
                    pass
                elif method == "SETUP":
                    ports = re.search(r"client_port=(\d+)-(\d+)", headers.get("transport", ""))
                    a, b = self.udp_pair(udp)
                    extra.append("Transport: RTP/AVP;unicast;client_port=%s-%s;server_port=%d-%d;ssrc=1234ABCD"
                                 % (ports.group(1), ports.group(2), a, b))
                    if "buffersize" in script:
                        extra.append("Buffersize: %d" % script["buffersize"])
                elif method == "PLAY":
                    if script.get("silent"):
                        continue
                    status = script.get("play", 200)
                    if status == 200:
                        extra += ["Range: npt=12.500-60.000",
                                  "RTP-Info: url=rtsp://127.0.0.1:%d/%s/trackID=1;seq=1000;rtptime=555555"
                                  % (self.port, path),
                                  "RTCP-Interval: 2500"]
                    elif status == 302 and "location" in script:
                        extra.append("Location: " + script["location"])
                    elif status == 480:
                        body = "Orlomer is not served here"
                elif method == "PAUSE":
                    status = script.get("pause", 200)
                elif method == "TEARDOWN":
                    if script.get("silent"):
                        continue
                if script.get("hangup_at") == method:
                    return
                phrase = {200: "OK", 301: "Moved Permanently", 302: "Moved Temporarily", 400: "Bad Request", 480: "Unsupported Client",
                          500: "Internal Server Error"}[status]
                answer = "RTSP/1.0 %d %s\r\nCSeq: %s\r\n" % (status, phrase, cseq)
                answer += "".join(h + "\r\n" for h in extra)
                if body:
                    answer += "Content-Length: %d\r\n" % len(body)
                conn.sendall((answer + "\r\n" + body).encode("latin-1"))
                if script.get("hangup_after") == method:
                    return
                if method == "PLAY" and script.get("eos"):
                    time.sleep(0.2)
                    conn.sendall(("END_OF_STREAM rtsp://127.0.0.1:%d/%s RTSP/1.0\r\nCSeq: 1\r\n\r\n"
                                  % (self.port, path)).encode())
        except OSError:
            return
        finally:
            conn.close()

    @staticmethod
    def udp_pair(keep):
        """An RTP/RTCP pair of UDP sockets that echo every datagram (the probes)."""
        for _ in range(50):
            rtp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            rtp.bind(("127.0.0.1", 0))
            port = rtp.getsockname()[1]
            if port % 2:
                rtp.close()
                continue
            rtcp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            try:
                rtcp.bind(("127.0.0.1", port + 1))
            except OSError:
                rtp.close()
                continue
            keep += [rtp, rtcp]

            def echo(s):
                while True:
                    try:
                        data, addr = s.recvfrom(2048)
                        s.sendto(data, addr)
                    except OSError:
                        return
            threading.Thread(target=echo, args=(rtp,), daemon=True).start()
            return port, port + 1
        raise RuntimeError("no UDP pair")


def loopback_server():
    """GStreamer initialised and its RTSP server on 127.0.0.1 at a free port
    (not attached yet): (GLib, Gst, GstRtspServer, server)."""
    import gi
    gi.require_version("Gst", "1.0")
    gi.require_version("GstRtspServer", "1.0")
    from gi.repository import GLib, Gst, GstRtspServer
    Gst.init(None)
    server = GstRtspServer.RTSPServer()
    server.set_address("127.0.0.1")
    server.set_service("0")
    return GLib, Gst, GstRtspServer, server


def gst_server(folder):
    import subprocess
    clip = os.path.join(folder, "clip.m4v")
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=176x144:rate=15",
                    "-t", "60", "-c:v", "mpeg4", "-g", "15", "-bf", "0", "-threads", "1", "-f", "m4v", clip],
                   check=True)
    GLib, Gst, GstRtspServer, server = loopback_server()
    factory = GstRtspServer.RTSPMediaFactory()
    factory.set_launch("( filesrc location=%s ! video/mpeg,mpegversion=4,systemstream=false,"
                       "width=176,height=144,framerate=15/1 ! rtpmp4vpay name=pay0 pt=96 config-interval=1 "
                       "seqnum-offset=%d timestamp-offset=%d )"
                       % (clip, GST_SEQ, GST_RTPTIME))
    factory.set_shared(False)
    server.get_mount_points().add_factory("/test", factory)
    server.get_mount_points().add_factory(
        "/av", av_factory(Gst, GstRtspServer, os.path.join(DATA, "src.m4v"), os.path.join(DATA, "src.amr")))
    def clip_mount(name, seconds):
        m4v, amr = os.path.join(folder, name + ".m4v"), os.path.join(folder, name + ".amr")
        subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=176x144:rate=15",
                        "-t", str(seconds), "-c:v", "mpeg4", "-g", "15", "-bf", "0", "-threads", "1", "-f", "m4v",
                        m4v], check=True)
        write_amr(amr, seconds * 50)
        server.get_mount_points().add_factory("/" + name, av_factory(Gst, GstRtspServer, m4v, amr, True))
    # Twelve seconds of both, longer than the player's default preroll, and
    # three, shorter than any.
    clip_mount("play", 12)
    clip_mount("short", 3)
    server.get_mount_points().add_factory("/amr3gp", qtdemux_factory(GstRtspServer, folder))
    server.get_mount_points().add_factory("/dense", dense_factory(GstRtspServer, folder))
    server.get_mount_points().add_factory("/cif", cif_factory(GstRtspServer, folder))
    server.get_mount_points().add_factory("/palette_amr", palette_factory(GstRtspServer, folder, True))
    server.get_mount_points().add_factory("/palette_mute", palette_factory(GstRtspServer, folder, False))
    server.get_mount_points().add_factory(
        "/palette_cif_amr", palette_factory(GstRtspServer, folder, True, "palette_cif", "352x288"))
    server.get_mount_points().add_factory(
        "/palette_cif_mute", palette_factory(GstRtspServer, folder, False, "palette_cif", "352x288"))
    server.get_mount_points().add_factory(
        "/palette_2997_amr", palette_factory(GstRtspServer, folder, True, "palette_2997", rate="30000/1001"))
    server.get_mount_points().add_factory(
        "/palette_long_amr", palette_factory(GstRtspServer, folder, True, "palette_long", seconds=10))
    server.get_mount_points().add_factory(
        "/palette_stall_amr", stalling(palette_factory(GstRtspServer, folder, True, "palette_long", seconds=10),
                                       Gst, 3.0, 3.0))
    server.get_mount_points().add_factory("/aac_latm", aac_factory(GstRtspServer, folder, "rtpmp4apay"))
    server.get_mount_points().add_factory("/aac_generic", aac_factory(GstRtspServer, folder, "rtpmp4gpay"))
    server.get_mount_points().add_factory("/aac_only", aac_factory(GstRtspServer, folder, "rtpmp4apay", False))
    # Shorter than the default preroll: 4.4 s near 1.9 Mbit/s.
    for audio in ("aac", "none"):
        server.get_mount_points().add_factory(
            "/short_cif_" + audio, cif_clip_factory(GstRtspServer, folder, "short_cif", "4.4", "1500k", audio))
    server.get_mount_points().add_factory(
        "/short_cif_64k", cif_clip_factory(GstRtspServer, folder, "short_cif", "4.4", "1500k", "none", 64000))
    # 10 s near 4.6 Mbit/s named 64 kbit/s: above the least rate the player
    # makes its packet ring for with video (2 Mbit/s) twice over, and more
    # than that ring holds.
    server.get_mount_points().add_factory(
        "/fast_cif_64k", cif_clip_factory(GstRtspServer, folder, "fast_cif_10s", "10", "4500k", "none", 64000))
    # A timeout other than the default 60 s makes the server send it.
    server.connect("client-connected",
                   lambda _s, client: client.connect("new-session", lambda _c, session: session.set_timeout(30)))
    server.attach(None)
    threading.Thread(target=GLib.MainLoop().run, daemon=True).start()
    return server.get_bound_port()


DATA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "data")


AMR_BYTES = [12, 13, 15, 17, 19, 20, 26, 31]


def write_amr(path, frames):
    """An AMR storage file of random speech bits (20 ms a frame; payloading
    does not decode them), its modes cycling."""
    import random
    rng = random.Random(7)
    with open(path, "wb") as f:
        f.write(b"#!AMR\n")
        for i in range(frames):
            mode = i % 8
            f.write(bytes([mode << 3 | 0x04]) + bytes(rng.randrange(256) for _ in range(AMR_BYTES[mode])))


def m4v_pictures(data):
    """One buffer per picture, headers in front of a picture kept with it (a
    buffer ends where the start code behind a VOP's own begins)."""
    starts = [i for i in range(len(data) - 3) if data[i] == 0 and data[i + 1] == 0 and data[i + 2] == 1]
    cuts = [0] + [b for a, b in zip(starts, starts[1:]) if data[a + 3] == 0xB6] + [len(data)]
    return [data[a:b] for a, b in zip(cuts, cuts[1:]) if b > a]


def av_factory(Gst, GstRtspServer, m4v, amr, known_length=False):
    """MPEG-4 pictures from an appsrc and AMR from the file. known_length:
    the appsrc names its duration, so the description's range has an end (a
    clip); else it is open ("npt=0-") and only RTCP BYE tells the end."""
    with open(m4v, "rb") as f:
        pictures = m4v_pictures(f.read())
    factory = GstRtspServer.RTSPMediaFactory()
    factory.set_launch("( appsrc name=vsrc format=time caps=video/mpeg,mpegversion=4,systemstream=false,"
                       "width=176,height=144,framerate=15/1 ! rtpmp4vpay name=pay0 pt=96 "
                       "filesrc location=%s ! amrparse ! rtpamrpay name=pay1 pt=97 )"
                       % amr)
    factory.set_shared(False)

    def configure(_factory, media):
        src = media.get_element().get_by_name_recurse_up("vsrc")
        if known_length:
            src.set_property("duration", len(pictures) * Gst.SECOND // 15)
        state = {"next": 0}

        def need(appsrc, _length):
            i = state["next"]
            if i >= len(pictures):
                appsrc.emit("end-of-stream")
                return
            buf = Gst.Buffer.new_wrapped(pictures[i])
            buf.pts = buf.dts = i * Gst.SECOND // 15
            buf.duration = Gst.SECOND // 15
            state["next"] = i + 1
            appsrc.emit("push-buffer", buf)
        src.connect("need-data", need)
    factory.connect("media-configure", configure)
    return factory


def qtdemux_factory(GstRtspServer, folder):
    """A 3GP file as a server would keep one: ffmpeg muxes our encoder's
    speech (13.5 s) beside 30 s of MPEG-4 video; qtdemux feeds the
    payloaders (rtpamrpay: one octet-aligned frame a packet)."""
    import subprocess
    video, clip = os.path.join(folder, "amr3gp.m4v"), os.path.join(folder, "amr3gp.3gp")
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=176x144:rate=15",
                    "-t", "30", "-c:v", "mpeg4", "-g", "15", "-bf", "0", "-threads", "1", "-f", "m4v", video],
                   check=True)
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-i", video, "-i", os.path.join(DATA, "speech.amr"),
                    "-c", "copy", "-f", "3gp", clip], check=True)
    factory = GstRtspServer.RTSPMediaFactory()
    factory.set_launch("( filesrc location=%s ! qtdemux name=d d.video_0 ! queue ! rtpmp4vpay name=pay0 pt=96 "
                       "config-interval=1 d.audio_0 ! queue ! rtpamrpay name=pay1 pt=97 )" % clip)
    factory.set_shared(False)
    return factory


def coded_clip_factory(GstRtspServer, folder, name, seconds, video_args, speech=True, clip_name=None):
    """A factory serving a 3GP file of MPEG-4 video made by ffmpeg with
    `video_args` and speech (or none), through qtdemux, whose bit rates the
    description names. The video is kept as NAME.m4v beside it."""
    import subprocess
    video = os.path.join(folder, name + ".m4v")
    clip = os.path.join(folder, (clip_name or name) + ".3gp")
    subprocess.run(["ffmpeg", "-v", "error", "-y"] + video_args +
                   ["-t", str(seconds), "-c:v", "mpeg4", "-bf", "0", "-threads", "1", "-f", "m4v", video],
                   check=True)
    inputs, audio = ["-i", video], ""
    if speech:
        amr = os.path.join(folder, (clip_name or name) + ".amr")
        write_amr(amr, seconds * 50)
        inputs += ["-i", amr]
        audio = "d.audio_0 ! queue ! rtpamrpay name=pay1 pt=97 "
    subprocess.run(["ffmpeg", "-v", "error", "-y"] + inputs + ["-c", "copy", "-f", "3gp", clip], check=True)
    factory = GstRtspServer.RTSPMediaFactory()
    factory.set_launch("( filesrc location=%s ! qtdemux name=d d.video_0 ! queue ! rtpmp4vpay name=pay0 pt=96 "
                       "%s)" % (clip, audio))
    factory.set_shared(False)
    return factory


def palette_factory(GstRtspServer, folder, speech, video="palette", size="176x144", rate="25", seconds=4):
    """SECONDS of pictures of SIZE at RATE pictures/s, each a solid colour of
    a palette of 16 (consecutive ones differ), with speech or without sound,
    for counting on the screen which pictures a player shows; the video is
    VIDEO.m4v beside it."""
    def channel(k, a, b, c, d):
        group = "mod(floor(N/8),2)"
        return "if(mod(floor(N/%d),2),if(%s,%s,%s),if(%s,%s,%s))" % (k, group, d, c, group, b, a)
    palette = "format=rgb24,geq=r='%s':g='%s':b='%s'" % (
        channel(1, 40, 255, 100, 180), channel(2, 0, 200, 150, 220), channel(4, 80, 255, 60, 140))
    return coded_clip_factory(GstRtspServer, folder, video, seconds, [
        "-f", "lavfi", "-i", "color=black:size=%s:rate=%s,%s" % (size, rate, palette), "-g", "15", "-q:v", "2",
        "-pix_fmt", "yuv420p"], speech, video + ("_amr" if speech else "_mute"))


def stalling(factory, Gst, at, seconds):
    """FACTORY whose media stops sending for SECONDS once it has sent AT
    seconds of its streams, as a network that holds everything back does,
    then sends what it held at once and goes on: each payloader's streaming
    thread is held at its first buffer past AT."""
    def configure(_factory, media):
        element = media.get_element()
        for k in range(4):
            pay = element.get_by_name_recurse_up("pay%d" % k)
            if pay is None:
                continue
            held = []

            def probe(_pad, info, held=held):
                buf = info.get_buffer()
                if not held and buf is not None and buf.pts != Gst.CLOCK_TIME_NONE and buf.pts >= at * Gst.SECOND:
                    held.append(1)
                    time.sleep(seconds)
                return Gst.PadProbeReturn.OK
            pay.get_static_pad("sink").add_probe(Gst.PadProbeType.BUFFER, probe)
    factory.connect("media-configure", configure)
    return factory


def aac_factory(GstRtspServer, folder, payloader, with_video=True):
    """Eight seconds of MPEG-4 video (QCIF, 15/s) with ffmpeg's AAC (a 440 Hz
    tone, 44.1 kHz mono) in an MP4 file through qtdemux, the AAC sent as
    GStreamer's PAYLOADER sends it: rtpmp4apay "MP4A-LATM" or rtpmp4gpay
    "mpeg4-generic"; without the video when not WITH_VIDEO. The video is
    aac.m4v beside it."""
    import subprocess
    video, clip = os.path.join(folder, "aac.m4v"), os.path.join(folder, "aac.mp4")
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=176x144:rate=15",
                    "-t", "8", "-c:v", "mpeg4", "-g", "15", "-bf", "0", "-threads", "1", "-f", "m4v", video],
                   check=True)
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-i", video, "-f", "lavfi", "-i",
                    "sine=frequency=440:sample_rate=44100", "-t", "8", "-c:v", "copy", "-c:a", "aac",
                    "-b:a", "64k", "-ac", "1", "-f", "mp4", clip], check=True)
    factory = GstRtspServer.RTSPMediaFactory()
    branch = "d.video_0 ! queue ! rtpmp4vpay name=pay0 pt=96 config-interval=1 " if with_video else ""
    factory.set_launch("( filesrc location=%s ! qtdemux name=d %sd.audio_0 ! queue ! %s name=pay%d pt=97 )"
                       % (clip, branch, payloader, 1 if with_video else 0))
    factory.set_shared(False)
    return factory


def dense_factory(GstRtspServer, folder):
    """Six seconds of pictures of many packets each (noise coded finely:
    about 3.5 Mbit/s, 20 packets a picture) with speech: a few seconds of
    its preroll bring more video packets than a ring of 1024 slots."""
    return coded_clip_factory(GstRtspServer, folder, "dense", 6, [
        "-f", "lavfi", "-i", "testsrc=size=176x144:rate=15", "-vf", "noise=alls=30:allf=t",
        "-g", "15", "-q:v", "2"])


def cif_factory(GstRtspServer, folder):
    """Four seconds of CIF at 25 pictures/s and 1.5 Mbit/s in groups of 25
    (HighLife, which codes large: the rate control's first pictures are 68
    to 217 kB, many times what the rate gives a picture), with speech."""
    return coded_clip_factory(GstRtspServer, folder, "cif", 4, [
        "-f", "lavfi", "-i",
        "life=s=352x288:rate=25:rule=B36/S23:mold=10:ratio=0.5:seed=5:death_color=#203040:life_color=#e0c080",
        "-b:v", "1500k", "-g", "25", "-sc_threshold", "1000000000"])


def cif_clip_factory(GstRtspServer, folder, name, seconds, rate, audio, stated=None):
    """SECONDS of CIF at 25 pictures/s and RATE (noisy pictures, which
    come above it: 1500k near 1.9 Mbit/s) in an MP4 file through qtdemux,
    too large to arrive much faster than it plays. AUDIO is "aac" (ffmpeg's,
    sent by rtpmp4gpay, which the player does not read: the video plays
    alone) or "none". STATED, when given, is the video bit rate the
    description names (b=AS), as a file that misstates it would have the
    server say. The video is NAME.m4v beside it."""
    import subprocess
    video, clip = os.path.join(folder, name + ".m4v"), os.path.join(folder, "%s_%s.mp4" % (name, audio))
    if not os.path.exists(video):
        subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                        "testsrc2=size=352x288:rate=25,noise=alls=25:allf=t", "-t", seconds, "-c:v", "mpeg4",
                        "-bf", "0", "-g", "25", "-b:v", rate, "-sc_threshold", "1000000000", "-threads", "1",
                        "-f", "m4v", video], check=True)
    inputs, branch = ["-i", video], ""
    if audio == "aac":
        inputs += ["-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100"]
        branch = "d.audio_0 ! queue ! rtpmp4gpay name=pay1 pt=97 "
    subprocess.run(["ffmpeg", "-v", "error", "-y"] + inputs + ["-t", seconds, "-c:v", "copy", "-c:a", "aac", "-b:a",
                    "64k", "-ac", "1", "-f", "mp4", clip], check=True)
    factory = GstRtspServer.RTSPMediaFactory()
    tags = "taginject tags=\"bitrate=(uint)%d,maximum-bitrate=(uint)%d\" ! " % (stated, stated) if stated else ""
    factory.set_launch("( filesrc location=%s ! qtdemux name=d d.video_0 ! %squeue ! rtpmp4vpay name=pay0 pt=96 "
                       "config-interval=1 %s)" % (clip, tags, branch))
    factory.set_shared(False)
    return factory


def run(folder, lifetime):
    scripted = Scripted(folder)
    threading.Thread(target=scripted.serve, daemon=True).start()
    with open(os.path.join(folder, "scripted.port.tmp"), "w") as f:
        f.write("%d\n" % scripted.port)
    os.replace(os.path.join(folder, "scripted.port.tmp"), os.path.join(folder, "scripted.port"))
    try:
        port = gst_server(folder)
        name = "gst.port"
        text = "%d\n" % port
    except Exception as e:  # noqa: BLE001 - the reason goes to the test
        name = "gst.error"
        text = "GStreamer's RTSP server could not start: %s (tools/setup unpacks it into %s)\n" % (e, GST_DIR)
    with open(os.path.join(folder, name), "w") as f:
        f.write(text)
    time.sleep(lifetime)


def main():
    if len(sys.argv) < 3 or sys.argv[1] not in ("start", "stop"):
        sys.exit(__doc__)
    folder = os.path.abspath(sys.argv[2])
    pidfile = os.path.join(folder, "peers.pid")
    if sys.argv[1] == "stop":
        try:
            os.kill(int(open(pidfile).read()), signal.SIGTERM)
        except (OSError, ValueError):
            pass
        return
    lifetime = int(sys.argv[3]) if len(sys.argv) > 3 else 5400
    os.makedirs(folder, exist_ok=True)
    for name in os.listdir(folder):
        if name.endswith((".port", ".error", ".log")):
            os.remove(os.path.join(folder, name))
    env = dict(os.environ, LD_LIBRARY_PATH=LIB, GI_TYPELIB_PATH=TYPELIB)
    pid = os.fork()
    if pid == 0:
        os.setsid()
        devnull = os.open(os.devnull, os.O_RDWR)
        for fd in (0, 1, 2):
            os.dup2(devnull, fd)
        os.execve(sys.executable, [sys.executable, os.path.abspath(__file__), "serve", folder, str(lifetime)], env)
    with open(pidfile, "w") as f:
        f.write(str(pid))
    # The clips are made first (a dozen ffmpeg runs: 20 s and more on a
    # loaded machine).
    deadline = time.time() + 120
    while time.time() < deadline:
        names = os.listdir(folder)
        if "scripted.port" in names and ("gst.port" in names or "gst.error" in names):
            return
        time.sleep(0.1)
    sys.exit("rtsp_peers: the peers did not start within 120 s")


if __name__ == "__main__":
    if len(sys.argv) >= 4 and sys.argv[1] == "serve":
        run(sys.argv[2], int(sys.argv[3]))
    else:
        main()
