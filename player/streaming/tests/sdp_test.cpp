/*
 * Checks the SDP parser against hand-written descriptions and against texts captured from peer
 * servers. Each test builds a text and runs it through parse(), which pairs a fresh SdpParser with
 * a heap-held SdpSessionDescription and keeps ParseSdp's result code. The tests then read session
 * fields, or downcast each media entry to the class chosen by its encoding name and read the
 * values taken from its fmtp line. SdpUntakenAudioFormat, ParseSdpIntoClipInfo and
 * WriteDownloadClipInfo are driven on the same kind of texts. kSession is the session preamble
 * most media texts are appended to, and no state is shared between tests.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "streaming/sdp.h"

using namespace streaming;

namespace {
// A parse's result code with the description it filled. The description is held by unique_ptr, so
// a Parsed can be returned and move-assigned (p = parse(...)) and each parse gets a fresh
// description.
struct Parsed {
  int32_t result;
  std::unique_ptr<SdpSessionDescription> session = std::make_unique<SdpSessionDescription>();
};

// The parser and description are new on each call, so no case sees state left by an earlier one.
Parsed parse(const std::string& text) {
  Parsed p;
  SdpParser parser;
  p.result = ParseSdp(parser, text.data(), uint32_t(text.size()), *p.session);
  return p;
}

std::string str(const RefString* r) { return RefStringText(r); }

// A session with every session-level line the parser keeps and no media. Tests that append m=
// sections rely on it being valid on its own.
const char kSession[] =
    "v=0\r\n"
    "o=- 12 34 IN IP4 127.0.0.1\r\n"
    "s=Title\r\n"
    "i=About the clip\r\n"
    "c=IN IP4 0.0.0.0\r\n"
    "t=0 0\r\n"
    "b=AS:500\r\n"
    "a=author:Someone\r\n"
    "a=range:npt=0-12.5\r\n"
    "a=content_version:3.12\r\n"
    "a=X-allowrecord\r\n"
    "a=video_only_allowed:false\r\n"
    "a=creation_date:20261210\r\n";
}  // namespace

TEST(Sdp, SessionLines) {
  // Blank lines and spaces before "v=" are skipped, not taken as a structure error.
  auto p = parse(std::string("\r\n\r\n  ") + kSession);
  ASSERT_EQ(p.result, kSdpOk);
  const SdpSessionDescription& s = *p.session;
  EXPECT_EQ(s.originSessionId, 12u);
  EXPECT_EQ(s.originSessionVersion, 34u);
  EXPECT_EQ(str(s.originAddress), "127.0.0.1");
  EXPECT_EQ(str(s.sessionName), "Title");
  EXPECT_EQ(str(s.sessionInformation), "About the clip");
  EXPECT_EQ(str(s.connectionAddress), "0.0.0.0");
  EXPECT_EQ(str(s.author), "Someone");
  EXPECT_EQ(s.range.format, kRangeNpt);
  // "3.12" packs major into the high byte and minor into the low: 3 << 8 | 12 = 0x030C.
  EXPECT_EQ(s.contentVersion, 0x030C);
  EXPECT_TRUE(s.allowRecord);
  EXPECT_EQ(s.videoOnlyValue, 1);
  EXPECT_EQ(str(s.creationDate), "20261210");
  EXPECT_EQ(s.mediaCount, 0);

  // An origin version of 98765432101 does not fit in 32 bits; the text form of both origin numbers
  // is kept alongside and still parses as kSdpOk.
  p = parse("v=0\r\no=- 1234567890 98765432101 IN IP4 h\r\na=content_version:3\r\n");
  ASSERT_EQ(p.result, kSdpOk);
  EXPECT_EQ(str(p.session->originSessionIdText), "1234567890");
  EXPECT_EQ(str(p.session->originSessionVersionText), "98765432101");
  // With no minor part the low byte is 0: "3" gives 0x0300.
  EXPECT_EQ(p.session->contentVersion, 0x0300);
}

TEST(Sdp, StructureAndSyntaxResults) {
  struct Case {
    std::string text;
    int32_t result;
  } cases[] = {
      {"", kSdpOk},
      {"x=1\r\n", kSdpNoRoom},
      {"m=video 0 RTP/AVP 96\r\nv=0\r\n", kSdpStructure},
      {"v=0\r\nv=0\r\n", kSdpStructure},
      {"v=0\r\nm=audio 0 RTP/AVP 97\r\na=rtpmap:97 AMR/8000\r\nv=0\r\n", kSdpStructure},
      {"v=x\r\n", kSdpSessionSyntax},
      {"v=0\r\no=- 1 2 IN IP4\r\n", kSdpSessionSyntax},
      {"v=0\r\no=- 12a4567890 1 IN IP4 h\r\n", kSdpSessionSyntax},
      {"v=0\r\nt=0\r\n", kSdpSessionSyntax},
      {"v=0\r\na=range:npt=x-\r\n", kSdpSessionSyntax},
      {"v=0\r\na=content_version:3.\r\n", kSdpSessionSyntax},
      {"v=0\r\nm=video 0 RTP/AVP 96\r\na=rtpmap:96 MP4V-ES/90000\r\na=rtpmap:96 MP4V-ES/90000\r\n", kSdpMediaSyntax},
      {"v=0\r\nm=video 0 RTP/AVP 96\r\na=rtpmap:97 MP4V-ES/90000\r\n", kSdpMediaSyntax},
      {"v=0\r\nm=video 0 RTP/AVP 96\r\na=rtpmap:96 MP4V-ES\r\n", kSdpMediaSyntax},
      {"v=0\r\nm=audio 0 RTP/AVP 97\r\na=rtpmap:97 AMR/0\r\n", kSdpMediaSyntax},  // clock rate 0
      {"v=0\r\nm=video 0 RTP/AVP 96\r\na=rtpmap:96 MP4V-ES/90000\r\na=fmtp:97 config=00\r\n", kSdpPayloadMismatch},
      {"v=0\r\nm=video 0 RTP/AVP 96\r\na=rtpmap:96 MP4V-ES/90000\r\na=fmtp:96 framesize=176\r\n", kSdpBadFrameSize},
      {"v=0\r\nm=video 0 RTP/AVP 96\r\na=rtpmap:96 MP4V-ES/90000\r\na=fmtp:96 config=0G\r\n", kSdpMediaSyntax},
      {"v=0\r\nm=video 0 RTP/AVP 96\r\na=rtpmap:96 MP4V-ES/90000\r\na=fmtp:96 config=00; \r\n", kSdpMediaSyntax},
      {"v=0\r\nm=video 0 RTP/AVP 96\r\na=rtpmap:96 MP4V-ES/90000\r\nb=AS:x\r\n", kSdpMediaSyntax},
  };
  // Each case is parsed on its own. The structure cases put "v=" out of place (after "m=", twice,
  // or after a media section); the session and media syntax cases break one field at a time, and
  // which code is returned follows whether the bad line comes before or after the first "m=".
  for (const auto& c : cases) EXPECT_EQ(parse(c.text).result, c.result) << c.text;
}

TEST(Sdp, MediaClassesByEncodingName) {
  // Nine "m=" sections, of which the two-format one and the L16 one are dropped, so seven are
  // kept, in text order.
  std::string text = std::string(kSession) +
                     "m=video 0 RTP/AVP 96 97\r\n"  // two formats: skipped
                     "a=rtpmap:96 MP4V-ES/90000\r\n"
                     "m=video 0 RTP/AVP 96\r\n"
                     "b=AS:64\r\n"
                     "a=rtpmap:96 MP4V-ES/90000\r\n"
                     "a=control:trackID=3\r\n"
                     "a=framerate:15\r\n"
                     "a=content_version:2.15\r\n"
                     "a=fmtp:96 profile-level-id=1;config=000001B0;framesize=176-144\r\n"
                     "m=audio 0 RTP/AVP 97\r\n"
                     "a=rtpmap:97 AMR/8000/1\r\n"
                     "a=fmtp:97 octet-align=0;mode-set=0,2,7,7\r\n"
                     "m=audio 0 RTP/AVP 98\r\n"
                     "a=rtpmap:98 L16/8000\r\n"  // no parser: skipped
                     "m=video 0 RTP/AVP 34\r\n"
                     "a=rtpmap:34 H263-2000/90000\r\n"
                     "a=fmtp:34 codec_profile=0;codec_level=10;framesize=128-96\r\n"
                     "m=audio 0 RTP/AVP 99\r\n"
                     "a=rtpmap:99 EVRC/8000\r\n"
                     "a=lang:en\r\n"
                     "a=fmtp:99 maxframes=5;ptime=20\r\n"
                     "m=audio 0 RTP/AVP 100\r\n"
                     "a=rtpmap:100 AAC/44100\r\n"
                     "a=fmtp:100 config=1208\r\n"
                     "m=application 0 RTSP/GET_PARAMETER IMAGE\r\n"
                     "m=audio 0 RTP/AVP 101\r\n"
                     "a=rtpmap:101 AMR/8000\r\n";
  auto p = parse(text);
  ASSERT_EQ(p.result, kSdpOk);
  const SdpSessionDescription& s = *p.session;
  ASSERT_EQ(s.mediaCount, 7);

  auto* v = dynamic_cast<SdpMpeg4VideoMedia*>(s.media[0]);
  ASSERT_NE(v, nullptr);
  // "b=AS:64" is taken in kilobits and stored as 64 × 1000 = 64000.
  EXPECT_EQ(v->bandwidth, 64000);
  EXPECT_EQ(v->clockRate, 90000);
  EXPECT_EQ(v->GetProfileLevelId(), 1);
  ASSERT_EQ(v->GetConfigLength(), 4u);
  EXPECT_EQ(v->GetConfigBytes()[3], 0xB0);
  EXPECT_EQ(v->GetFrameWidth(), 176);
  EXPECT_EQ(v->GetFrameHeight(), 144);
  EXPECT_DOUBLE_EQ(v->GetFrameRate(), 15.0);
  EXPECT_EQ(v->contentVersion, 0x0201);
  EXPECT_EQ(str(v->control), "trackID=3");

  auto* amr = dynamic_cast<SdpAmrMedia*>(s.media[1]);
  ASSERT_NE(amr, nullptr);
  EXPECT_EQ(str(amr->encodingName), "AMR");
  EXPECT_EQ(amr->clockRate, 8000);
  // mode-set=0,2,7,7 sets bits 0, 2 and 7: 1 + 4 + 128 = 133, the repeated 7 setting nothing more.
  EXPECT_EQ(amr->GetModeSetMask(), 133u);
  EXPECT_TRUE(amr->GetOctetAlign());

  auto* h263 = dynamic_cast<SdpH263Media*>(s.media[2]);
  ASSERT_NE(h263, nullptr);
  EXPECT_EQ(h263->GetCodecLevel(), 10);
  EXPECT_EQ(h263->GetFrameWidth(), 128);

  auto* evrc = dynamic_cast<SdpEvrcMedia*>(s.media[3]);
  ASSERT_NE(evrc, nullptr);
  EXPECT_EQ(evrc->GetMaxFrames(), 5);
  EXPECT_EQ(evrc->GetPtime(), 20);
  // maxbundles is absent from this fmtp, and the getter gives -1 then.
  EXPECT_EQ(evrc->GetMaxBundles(), -1);
  EXPECT_STREQ(evrc->GetLanguage(), "en");

  auto* aac = dynamic_cast<SdpConfigAudioMedia*>(s.media[4]);
  ASSERT_NE(aac, nullptr);
  EXPECT_EQ(aac->GetConfigLength(), 2u);

  auto* image = dynamic_cast<SdpImageMedia*>(s.media[5]);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(str(image->encodingName), "X-MP4V-IMAGE");
  // The image media's text is its single line: "m=application 0 RTSP/GET_PARAMETER IMAGE" is 40
  // characters plus CRLF, 42.
  EXPECT_EQ(image->GetTextLength(), 42u);

  auto* plain = dynamic_cast<SdpAmrMedia*>(s.media[6]);
  ASSERT_NE(plain, nullptr);
  EXPECT_TRUE(plain->GetOctetAlign());
  // This AMR media has no fmtp, so octet alignment and maxPtime are the parser's defaults.
  EXPECT_EQ(plain->maxPtime, 200);
  // Every kept media records the span of its own lines, so none has an empty text.
  for (int i = 0; i < s.mediaCount; ++i) EXPECT_GT(s.media[i]->GetTextLength(), 0u);
}

// The AMR payload forms the octet-aligned reader takes, judged by the fmtp
// values (the flags keep their name rule): GStreamer's octet-aligned form
// with crc=0, robust-sorting=0 and interleaving=0 is taken, as is a media
// without fmtp (the suite's own server); the bandwidth-efficient form, CRC,
// robust sorting and interleaving are not.
TEST(Sdp, AmrPayloadFormsTheReaderTakes) {
  struct Case {
    const char* fmtp;
    bool taken;
  } cases[] = {
      {"", true},
      {"a=fmtp:97 octet-align=1;crc=0;robust-sorting=0;interleaving=0\r\n", true},
      {"a=fmtp:97 octet-align=1\r\n", true},
      {"a=fmtp:97 mode-set=7\r\n", true},
      {"a=fmtp:97 octet-align=0\r\n", false},
      {"a=fmtp:97 octet-align=1;crc=1\r\n", false},
      {"a=fmtp:97 octet-align=1;robust-sorting=1\r\n", false},
      {"a=fmtp:97 octet-align=1;interleaving=4\r\n", false},
  };
  // Each case is one AMR media after kSession, differing only in its fmtp line. PayloadFormTaken
  // follows the fmtp values, while GetOctetAlign is true in every case, the bandwidth-efficient
  // one included.
  for (const Case& c : cases) {
    const std::string text = std::string(kSession) + "m=audio 0 RTP/AVP 97\r\na=rtpmap:97 AMR/8000/1\r\n" + c.fmtp;
    auto p = parse(text);
    ASSERT_EQ(p.result, kSdpOk) << c.fmtp;
    ASSERT_EQ(p.session->mediaCount, 1);
    EXPECT_EQ(p.session->media[0]->PayloadFormTaken(), c.taken) << c.fmtp;
    EXPECT_TRUE(p.session->media[0]->GetOctetAlign()) << c.fmtp;  // the name rule stands
  }
}

// GStreamer's RTSP server sends AAC as "MP4A-LATM" (rtpmp4apay) or
// "MPEG4-GENERIC" (rtpmp4gpay): neither is a media of the description, so
// the player told nothing of the sound it left out. Their name is found for
// a message; audio the player reads, and video of any name, give none.
TEST(Sdp, AudioInAFormNoDepacketiserReadsIsNamed) {
  // A video media present in every case, so the kept count is 1 when the added media is dropped
  // and 2 when it is kept.
  const std::string video =
      "m=video 0 RTP/AVP 96\r\na=rtpmap:96 MP4V-ES/90000\r\na=fmtp:96 profile-level-id=1\r\n"
      "a=control:stream=0\r\n";
  struct Case {
    const char* media;
    const char* named;
    int32_t mediaCount;
  } cases[] = {
      {"m=audio 0 RTP/AVP 97\r\na=rtpmap:97 MP4A-LATM/44100\r\na=fmtp:97 cpresent=0;config=40002410adca00\r\n",
       "MP4A-LATM", 1},
      {"m=audio 0 RTP/AVP 97\r\na=rtpmap:97 MPEG4-GENERIC/44100/1\r\n"
       "a=fmtp:97 streamtype=5;profile-level-id=2;mode=AAC-hbr;config=120856e500;sizelength=13\r\n",
       "MPEG4-GENERIC", 1},
      {"m=audio 0 RTP/AVP 97\r\na=rtpmap:97 AMR/8000/1\r\na=fmtp:97 octet-align=1\r\n", "", 2},
      {"m=audio 0 RTP/AVP 97\r\na=rtpmap:97 AAC/8000\r\na=fmtp:97 config=1588\r\n", "", 2},
      {"m=audio 0 RTP/AVP 97\r\na=rtpmap:97 EVRC/8000\r\n", "", 2},
      {"m=video 0 RTP/AVP 97\r\na=rtpmap:97 H264/90000\r\n", "", 1},
      {"", "", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.media);
    const std::string text = std::string(kSession) + video + c.media;
    // Only the two AAC forms with no depacketiser are named. The H264 video is dropped from the
    // count too, but gives an empty name.
    EXPECT_EQ(SdpUntakenAudioFormat(text.data(), uint32_t(text.size())), c.named);
    auto p = parse(text);
    ASSERT_EQ(p.result, kSdpOk);
    EXPECT_EQ(p.session->mediaCount, c.mediaCount);
  }
  // No text at all names nothing.
  EXPECT_EQ(SdpUntakenAudioFormat(nullptr, 0), "");
}

TEST(Sdp, MediaLimitIsACleanResult) {
  std::string text = "v=0\r\n";
  // 51 media against a limit of 50: the first 50 are stored and the result is kSdpNoRoom rather
  // than a failed parse.
  for (int i = 0; i < 51; ++i) text += "m=audio 0 RTP/AVP 97\r\na=rtpmap:97 AMR/8000\r\n";
  auto p = parse(text);
  EXPECT_EQ(p.result, kSdpNoRoom);
  EXPECT_EQ(p.session->mediaCount, 50);
  // Bandwidth beyond 32 bits is capped, not wrapped.
  p = parse("v=0\r\nm=audio 0 RTP/AVP 97\r\nb=AS:4294967\r\na=rtpmap:97 AMR/8000\r\n");
  ASSERT_EQ(p.result, kSdpOk);
  // 4294967 kb/s × 1000 = 4294967000, above 2147483647, so the stored bandwidth is held at the
  // largest int32.
  EXPECT_EQ(p.session->media[0]->bandwidth, 0x7FFFFFFF);
}

TEST(Sdp, ClipInfoBlock) {
  std::string text = std::string(kSession) +
                     "m=video 0 RTP/AVP 96\r\nb=AS:64\r\na=rtpmap:96 MP4V-ES/90000\r\na=control:trackID=3\r\n"
                     "a=content_version:2.1\r\n";
  // Twelve media in all (one video, eleven AMR) against a block of ten; the extra two are left out
  // of the block while the parse still returns kSdpOk.
  for (int i = 0; i < 11; ++i) text += "m=audio 0 RTP/AVP 97\r\na=rtpmap:97 AMR/8000\r\n";
  SdpParser parser;
  auto session = std::make_unique<SdpSessionDescription>();
  auto info = std::make_unique<DownloadClipInfo>();
  ASSERT_EQ(ParseSdpIntoClipInfo(parser, text.data(), uint32_t(text.size()), *session, *info), kSdpOk);
  EXPECT_EQ(info->mediaCount, 10u);  // the block holds ten
  EXPECT_STREQ(info->sessionName, "Title");
  // From kSession's "a=range:npt=0-12.5": 12.5 s is 12500 ms.
  EXPECT_EQ(info->rangeEndMs, 12500u);
  EXPECT_EQ(info->contentMajor, 3);
  EXPECT_EQ(info->contentMinor, 12);
  EXPECT_STREQ(info->media[0].encodingName, "MP4V-ES");
  EXPECT_EQ(info->media[0].bandwidth, 64000u);
  EXPECT_EQ(info->media[0].trackNumber, 3u);
  EXPECT_EQ(info->media[0].contentMajor, 2);
  EXPECT_EQ(info->media[0].contentMinor, 1);
  // The byte checks match values set above at fixed offsets of the written block: media 0's
  // bandwidth and track number, the media count, the first letter of "Title", and the session's
  // content major and minor.
  uint8_t bytes[DownloadClipInfo::kSize];
  WriteDownloadClipInfo(*info, bytes);
  EXPECT_EQ(bytes[256], 0x00);  // 64000 = 0x0000FA00, little-endian
  EXPECT_EQ(bytes[257], 0xFA);
  EXPECT_EQ(bytes[260], 3);
  EXPECT_EQ(bytes[2680], 10);
  EXPECT_EQ(bytes[2684], 'T');
  EXPECT_EQ(bytes[3204], 3);
  EXPECT_EQ(bytes[3205], 12);

  auto bad = std::make_unique<SdpSessionDescription>();
  SdpParser parser2;
  // A failed parse leaves the block emptied, not holding the twelve-media result of the call
  // before.
  EXPECT_EQ(ParseSdpIntoClipInfo(parser2, "v=x", 3, *bad, *info), kSdpSessionSyntax);
  EXPECT_EQ(info->mediaCount, 0u);
  EXPECT_EQ(info->sessionName[0], 0);
}

// SDP texts of GStreamer's RTSP server and of ffmpeg, against what
// GStreamer's own SDP parser read from them (tests/capture_gst_media.py).
TEST(Sdp, AgreesWithGStreamerOnPeerTexts) {
  auto read = [](const std::string& name) {
    // SUITE_TEST_DATA_DIR comes from the build; a missing file reads as empty text and fails the
    // ASSERT below.
    std::ifstream f(std::string(SUITE_TEST_DATA_DIR) + "/tests/data/" + name, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  };
  for (const char* name : {"gst_describe.sdp", "ffmpeg_mp4v.sdp", "ffmpeg_h263.sdp"}) {
    const std::string text = read(name);
    ASSERT_FALSE(text.empty()) << name;
    auto p = parse(text);
    ASSERT_EQ(p.result, kSdpOk) << name;
    std::istringstream expected(read(std::string(name) + ".expected"));
    std::string line;
    int media = 0;
    while (std::getline(expected, line)) {
      std::istringstream fields(line);
      std::string kind;
      fields >> kind;
      if (kind == "session") {
        // A session line is "session " then the name, so substr(8) is the name with its spaces
        // kept.
        EXPECT_EQ(str(p.session->sessionName), line.substr(8)) << name;
        continue;
      }
      std::string type, fmt, encoding, clock, config, size;
      // A media line's first word (already read into kind) is followed by type, payload type,
      // encoding, clock rate, config in hex or "-", and "W-H" or "-".
      fields >> type >> fmt >> encoding >> clock >> config >> size;
      ASSERT_LT(media, p.session->mediaCount) << name;
      const SdpMediaDescription& m = *p.session->media[media++];
      EXPECT_EQ(str(m.mediaType), type) << name;
      EXPECT_EQ(std::to_string(m.payloadType), fmt) << name;
      EXPECT_EQ(str(m.encodingName), encoding) << name;
      EXPECT_EQ(std::to_string(m.clockRate), clock) << name;
      std::string hex = "-";
      if (m.GetConfigLength()) {
        hex.clear();
        char b[3];
        for (uint32_t i = 0; i < m.GetConfigLength(); ++i) {
          // Lower-case hex, two digits per byte, so the expected file must use lower case; b holds
          // the two digits and the terminator.
          std::snprintf(b, sizeof b, "%02x", m.GetConfigBytes()[i]);
          hex += b;
        }
      }
      EXPECT_EQ(hex, config) << name;
      if (size != "-") {
        EXPECT_EQ(std::to_string(m.GetFrameWidth()) + "-" + std::to_string(m.GetFrameHeight()), size);
      }
    }
    // Media are compared in order, and this catches a parse that kept more media than the expected
    // file lists.
    EXPECT_EQ(media, p.session->mediaCount) << name;
  }
}
