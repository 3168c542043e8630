// The audio encoder filter object: defaults, pins, media types and buffer
// sizing, and the Pause/Stop state changes.
#include "audioencfilter/filter.h"

#include <mmreg.h>

#include <cstring>
#include <new>

#include "audioencfilter/guids.h"

namespace {
// Module-wide instance counter; read only in end-of-stream reports.
volatile LONG g_instances = 0;

const char kObjectName[] = "Kestrune GSM-AMR,EVRC and AAC Encoder - Tavistra";
}  // namespace

// Answers null on allocation failure and then sets *hr to E_OUTOFMEMORY; on success *hr is left as
// the caller passed it.
CUnknown* WINAPI CKRAudEncFlt::CreateInstance(LPUNKNOWN outer, HRESULT* hr) {
  auto* filter = new (std::nothrow) CKRAudEncFlt(outer);
  if (!filter && hr) *hr = E_OUTOFMEMORY;
  return filter;
}

LONG CKRAudEncFlt::InstanceCount() { return g_instances; }

CKRAudEncFlt::CKRAudEncFlt(LPUNKNOWN outer) : CTransformFilter(kObjectName, outer, CLSID_KRAudEncFlt) {
  // The tag is the count after this filter's increment, so the first live filter gets 1. The
  // destructor decrements the count, so a later filter can reuse a number.
  m_instance = static_cast<uint32_t>(InterlockedIncrement(&g_instances));
  SetDefaults();
  m_workBuffer = nullptr;
  m_byteClockMs = 0;
  m_byteClockWholeMs = 0;
  m_inputPosition = 0;
  m_driftCheckCount = 0;
  // Same fallback GetMediaType uses when the size is 0; DecideBufferSize replaces it with a size
  // worked out from the enabled groups.
  m_outputSampleSize = 20480;
  // Each codec object's Init gets this as its output capacity; StartStreaming allocates this plus
  // kAacMaxFrameBytes.
  m_workBufferSize = 5120;
  m_firstInput = true;
  m_segmentLength = -1;
  m_stopCutsSource = false;
  m_report[0] = 0;
}

// ReleaseEncoders closes each codec object before deleting it and also frees the slots' frame
// lists.
CKRAudEncFlt::~CKRAudEncFlt() {
  ReleaseEncoders();
  delete[] m_workBuffer;
  InterlockedDecrement(&g_instances);
}

void CKRAudEncFlt::SetDefaults() {
  // Zeroes each slot whole, codec and frame-list pointers included, so any objects a slot held
  // must already have been released (as in the constructor). m_inSmallest starts at 96000 so that
  // the first input length becomes the smallest.
  m_inKBytes = m_inBytes = m_inSamples = m_inDropped = m_inLastTimeMs = m_inSkipped = 0;
  m_inSmallest = 96000;
  m_inLargest = 0;
  m_groupAmr = m_groupEvrc = m_groupAac = 0;

  for (int i = 0; i < SLOT_COUNT; ++i) {
    AudioStreamSlot& s = m_slots[i];
    std::memset(&s, 0, sizeof s);
    s.config.bitsPerSample = 16;
    s.config.inputChannels = 2;
    // Starts high so that the first packet's size replaces it.
    s.smallestPacket = 5120;
    // Stream ids default to the slot index: 0 to 3.
    s.streamId = static_cast<int16_t>(i);
    // The AAC slot keeps codecSampleRate at 0 from the memset; the speech slots set all three
    // rates to 8000.
    if (i == SLOT_AAC) {
      s.config.inputSampleRate = 44100;
      s.config.timeBaseRate = 44100;
      s.config.modeOrBitrateIndex = 3;
      s.config.aacObjectType = 2;
    } else {
      s.config.inputSampleRate = 8000;
      s.config.timeBaseRate = 8000;
      s.config.codecSampleRate = 8000;
      // The EVRC slot carries 1 here; nothing reads it.
      s.config.amrFrameLayout = i == SLOT_EVRC ? 1 : 0;
    }
  }

  static const uint32_t amr[8] = {12, 16, 16, 20, 20, 20, 28, 32};
  static const uint32_t aac[9] = {256, 384, 512, 768, 656, 744, 768, 656, 744};
  std::memcpy(m_amrFrameBudget, amr, sizeof amr);
  m_evrcFrameBudget = 23;
  std::memcpy(m_aacFrameBudget, aac, sizeof aac);
  m_inputSampleRate = 8000;
  m_inputChannels = 2;
  m_highestCodecRate = 8000;
}

// Frame lists are freed for every slot, even one without a codec, but only codec objects are
// counted. Pointers are nulled, so a later call (the destructor's) frees nothing twice.
int CKRAudEncFlt::ReleaseEncoders() {
  int released = 0;
  for (AudioStreamSlot& s : m_slots) {
    if (s.codec) {
      s.codec->Close();
      delete s.codec;
      s.codec = nullptr;
      ++released;
    }
    delete[] s.frames.frameLengths;
    s.frames.frameLengths = nullptr;
  }
  return released;
}

// The casts select the right base pointer under multiple inheritance; the base GetInterface adds
// the reference and fills *ppv.
STDMETHODIMP CKRAudEncFlt::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (IsEqualIID(riid, IID_IAudEncCfg)) return GetInterface(static_cast<IAudEncCfg*>(this), ppv);
  if (IsEqualIID(riid, IID_IAudEncStats)) return GetInterface(static_cast<IAudEncStats*>(this), ppv);
  return CTransformFilter::NonDelegatingQueryInterface(riid, ppv);
}

// Both pins are made on the first call, whatever n is. They exist together or not at all: when the
// output pin fails, the input pin is deleted too and null is returned.
CBasePin* CKRAudEncFlt::GetPin(int n) {
  if (!m_pInput) {
    HRESULT hr = S_OK;
    m_pInput = new (std::nothrow) CTransformInputPin("Audio encoder input", this, &hr, L"Audio in");
    if (!m_pInput || FAILED(hr)) {
      delete m_pInput;
      m_pInput = nullptr;
      return nullptr;
    }
    m_pOutput = new (std::nothrow) CTransformOutputPin("Audio encoder output", this, &hr, L"Audio out");
    if (!m_pOutput || FAILED(hr)) {
      delete m_pOutput;
      m_pOutput = nullptr;
      delete m_pInput;
      m_pInput = nullptr;
      return nullptr;
    }
  }
  if (n == 0) return m_pInput;
  if (n == 1) return m_pOutput;
  return nullptr;
}

// Only the two exact pin ids match. The caller owns the reference added here; if the pins cannot
// be made, *pin is null and the answer is E_OUTOFMEMORY.
STDMETHODIMP CKRAudEncFlt::FindPin(LPCWSTR id, IPin** pin) {
  if (!pin) return E_POINTER;
  int index;
  if (id && lstrcmpW(id, L"Audio in") == 0) {
    index = 0;
  } else if (id && lstrcmpW(id, L"Audio out") == 0) {
    index = 1;
  } else {
    *pin = nullptr;
    return VFW_E_NOT_FOUND;
  }
  CBasePin* p = GetPin(index);
  *pin = p;
  if (!p) return E_OUTOFMEMORY;
  p->AddRef();
  return S_OK;
}

// The length test accepts a bare WAVEFORMAT without cbSize: 18 - 2 = 16 bytes. Either PCM or the
// filter's own encoded tag passes, but only 16-bit samples with exactly m_inputChannels channels
// (2 by default).
HRESULT CKRAudEncFlt::CheckInputType(const CMediaType* in) {
  if (!IsEqualGUID(*in->Type(), MEDIATYPE_Audio) || !IsEqualGUID(*in->Subtype(), MEDIASUBTYPE_PCM) ||
      !IsEqualGUID(*in->FormatType(), FORMAT_WaveFormatEx) || !in->Format() ||
      in->FormatLength() < sizeof(WAVEFORMATEX) - sizeof(WORD)) {
    return E_INVALIDARG;
  }
  const auto* wf = reinterpret_cast<const WAVEFORMATEX*>(in->Format());
  if (wf->wFormatTag != WAVE_FORMAT_PCM && wf->wFormatTag != WAVE_FORMAT_KRENCODED) return E_INVALIDARG;
  if (wf->nChannels != m_inputChannels || wf->wBitsPerSample != 16 || !TakesInputRate(wf->nSamplesPerSec)) {
    return VFW_E_TYPE_NOT_ACCEPTED;
  }
  return S_OK;
}

// With the configured rate at 8000, 44100 passes because it lies in 8000..96000; 192000 passes
// only if it is the configured rate.
bool CKRAudEncFlt::TakesInputRate(uint32_t rate) const {
  // The codec objects resample whatever arrives to their own rates: a source
  // at another rate connects here, where the graph may have no converter to
  // put in front (Wine's ACM wrapper takes no PCM).
  return rate == m_inputSampleRate || (rate >= kLowestInputRate && rate <= kHighestInputRate);
}

uint32_t CKRAudEncFlt::ConnectedInputRate() const {
  if (!m_pInput || !m_pInput->IsConnected()) return m_inputSampleRate;
  const CMediaType& in = m_pInput->CurrentMediaType();
  if (!in.Format() || in.FormatLength() < sizeof(WAVEFORMATEX) - sizeof(WORD)) return m_inputSampleRate;
  return reinterpret_cast<const WAVEFORMATEX*>(in.Format())->nSamplesPerSec;
}

// Only position 0 exists, and only while the input is connected. The output copies the input's
// wave fields under the encoded tag.
HRESULT CKRAudEncFlt::GetMediaType(int position, CMediaType* mt) {
  CAutoLock lock(&m_csFilter);
  if (position < 0) return E_INVALIDARG;
  if (position > 0) return VFW_S_NO_MORE_ITEMS;
  if (!m_pInput || !m_pInput->IsConnected()) return E_UNEXPECTED;
  const CMediaType& in = m_pInput->CurrentMediaType();
  const auto* src = reinterpret_cast<const WAVEFORMATEX*>(in.Format());
  auto* wf = reinterpret_cast<WAVEFORMATEX*>(mt->AllocFormatBuffer(sizeof(WAVEFORMATEX)));
  if (!wf) return E_OUTOFMEMORY;
  std::memset(wf, 0, sizeof *wf);
  // The output format describes the PCM input; the codecs travel in the packets.
  wf->wFormatTag = WAVE_FORMAT_KRENCODED;
  wf->nChannels = src->nChannels;
  wf->nSamplesPerSec = src->nSamplesPerSec;
  wf->nAvgBytesPerSec = src->nAvgBytesPerSec;
  wf->nBlockAlign = src->nBlockAlign;
  wf->wBitsPerSample = src->wBitsPerSample;
  wf->cbSize = 0;
  mt->SetType(&MEDIATYPE_Audio);
  mt->SetSubtype(&MEDIASUBTYPE_KREncodedAudio);
  mt->SetFormatType(&FORMAT_WaveFormatEx);
  mt->SetTemporalCompression(FALSE);
  if (m_outputSampleSize == 0) m_outputSampleSize = 20480;
  mt->SetSampleSize(m_outputSampleSize);
  return S_OK;
}

// The input type is not consulted: out must equal the single type GetMediaType offers.
HRESULT CKRAudEncFlt::CheckTransform(const CMediaType*, const CMediaType* out) {
  for (int i = 0;; ++i) {
    CMediaType offered;
    if (GetMediaType(i, &offered) != S_OK) break;
    if (offered == *out) return S_OK;
  }
  return VFW_E_TYPE_NOT_ACCEPTED;
}

// The size is summed from the group flags. Example: AMR and AAC groups at 1 give 3700 + 38650 =
// 42350 bytes. With every group at 0 the sum is 0, so the output type's sample size is used
// instead. An allocator that grants less than requested fails the connection.
HRESULT CKRAudEncFlt::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) {
  request->cBuffers = 2;
  m_outputSampleSize = 3700u * static_cast<uint32_t>(m_groupAmr) + 2800u * static_cast<uint32_t>(m_groupEvrc) +
                       38650u * static_cast<uint32_t>(m_groupAac);
  request->cbBuffer = m_outputSampleSize > 32 ? static_cast<long>(m_outputSampleSize)
                                              : static_cast<long>(m_pOutput->CurrentMediaType().lSampleSize);
  ALLOCATOR_PROPERTIES actual = {};
  HRESULT hr = allocator->SetProperties(request, &actual);
  if (FAILED(hr)) return hr;
  return actual.cbBuffer < request->cbBuffer ? E_INVALIDARG : S_OK;
}

// Pause and Stop take m_csConfig, so state changes are serialised with anything else that holds
// that lock.
STDMETHODIMP CKRAudEncFlt::Pause() {
  CAutoLock lock(&m_csConfig);
  return CTransformFilter::Pause();
}

STDMETHODIMP CKRAudEncFlt::Stop() {
  CAutoLock lock(&m_csConfig);
  // Stopping an already stopped filter returns at once, without the wait or the base class call.
  if (m_State == State_Stopped) return S_OK;
  // From running as from paused: a Stop that answered S_OK while the filter
  // kept running would leave the graph half stopped.
  Sleep(10);
  return CTransformFilter::Stop();
}
