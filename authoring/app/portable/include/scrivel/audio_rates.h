// The rates the audio encoder can give a session's AAC stream: the encoder
// chooses its sample rate by the bit rate and channels alone, so a session
// that names another rate is told so before its run rather than getting a
// file at a rate it did not ask for.
#pragma once

#include <cstdint>
#include <string>

#include "scrivel/session_settings.h"

namespace scrivel {

// The sample rate AAC is coded at for a bit rate (16 and 24 kbit/s mono,
// the others stereo, whatever the entry's channels); 0 for a bit rate the
// encoder refuses.
int32_t AacCodedRate(int32_t bitRate);

// Why the session's enabled AAC stream cannot be coded at the rate it names,
// or empty. A stream carrying no sound, a rate of 0 and 11025 (the rate every
// new AAC entry holds until a run writes back the coded one; the property
// pages show the bit rate's own) ask for nothing.
std::u16string AacRateRefusal(const CSessionSettings& r);

}  // namespace scrivel
