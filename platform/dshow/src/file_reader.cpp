// The counting file source: positioned reads on one handle, requests queued
// and read as they are waited for.
#include "dshow/file_reader.h"

namespace {

// Stamps carry byte offsets scaled by kUnits: start 50,000,000 and stop 90,000,000 mean 4 bytes
// from byte 5.
constexpr LONGLONG kUnits = 10000000;  // a sample's stamps are its bytes in 100 ns units

}  // namespace

// ---- CFileReaderPin ----

CFileReaderPin::CFileReaderPin(CFileReaderFilter* filter, CCritSec* lock, HRESULT* hr)
    : CBasePin("CFileReaderPin", filter, lock, hr, L"Output", PINDIR_OUTPUT),
      reader_(filter),
      queued_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
  // Only an event failure writes *hr here; Open then releases the filter when *hr reports failure.
  if (!queued_ && hr) *hr = HRESULT_FROM_WIN32(GetLastError());
}

// Requests never handed out by WaitForNext still hold the reference Request took, and each is
// released here.
CFileReaderPin::~CFileReaderPin() {
  for (const Pending& p : queue_) p.sample->Release();
  if (queued_) CloseHandle(queued_);
}

STDMETHODIMP CFileReaderPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  // IAsyncReader is answered by this pin itself; every other interface, IPin included, goes to the
  // base pin.
  if (IsEqualIID(riid, IID_IAsyncReader)) return GetInterface(static_cast<IAsyncReader*>(this), ppv);
  return CBasePin::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CFileReaderPin::CheckMediaType(const CMediaType* mt) {
  // Only major type and subtype must match the filter's type; the format block is not compared,
  // and S_FALSE rejects.
  return IsEqualGUID(*mt->Type(), *reader_->Type().Type()) &&
                 IsEqualGUID(*mt->Subtype(), *reader_->Type().Subtype())
             ? S_OK
             : S_FALSE;
}

HRESULT CFileReaderPin::GetMediaType(int position, CMediaType* mt) {
  if (position < 0) return E_INVALIDARG;
  // Exactly one type is offered: the filter's own, at position 0.
  if (position > 0) return VFW_S_NO_MORE_ITEMS;
  *mt = reader_->Type();
  return S_OK;
}

STDMETHODIMP CFileReaderPin::RequestAllocator(IMemAllocator* preferred, ALLOCATOR_PROPERTIES* props,
                                              IMemAllocator** actual) {
  if (!props || !actual) return E_POINTER;
  *actual = nullptr;
  ALLOCATOR_PROPERTIES asked = *props, got = {};
  // An alignment of 0 is raised to 1 before either allocator is asked.
  if (asked.cbAlign < 1) asked.cbAlign = 1;
  // The caller's allocator is kept if it accepts the properties; otherwise a new memory allocator
  // is made. Either way, the reference in *actual belongs to the caller.
  if (preferred && SUCCEEDED(preferred->SetProperties(&asked, &got))) {
    preferred->AddRef();
    *actual = preferred;
    return S_OK;
  }
  IMemAllocator* own = nullptr;
  HRESULT hr = CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_IMemAllocator,
                                reinterpret_cast<void**>(&own));
  if (FAILED(hr)) return hr;
  hr = own->SetProperties(&asked, &got);
  if (FAILED(hr)) {
    own->Release();
    return hr;
  }
  *actual = own;
  return S_OK;
}

STDMETHODIMP CFileReaderPin::Request(IMediaSample* sample, DWORD_PTR user) {
  if (!sample) return E_POINTER;
  CAutoLock lock(&queueLock_);
  // While a flush runs, new requests are refused without taking a reference.
  if (flushing_) return VFW_E_WRONG_STATE;
  sample->AddRef();
  queue_.push_back({sample, user});
  // The manual-reset event stays set while requests are queued, so each WaitForNext call can take
  // one without a further signal.
  SetEvent(queued_);
  return S_OK;
}

STDMETHODIMP CFileReaderPin::WaitForNext(DWORD timeoutMs, IMediaSample** sample, DWORD_PTR* user) {
  if (!sample || !user) return E_POINTER;
  *sample = nullptr;
  *user = 0;
  // The wait happens outside the queue lock, so Request and Flush can run meanwhile; a timeout of
  // 0 only polls.
  if (WaitForSingleObject(queued_, timeoutMs) != WAIT_OBJECT_0) return VFW_E_TIMEOUT;
  Pending next = {};
  bool flushing = false;
  {
    CAutoLock lock(&queueLock_);
    flushing = flushing_;
    if (queue_.empty()) {
      // A flush with nothing left to hand back.
      return VFW_E_WRONG_STATE;
    }
    next = queue_.front();
    queue_.pop_front();
    // The event is reset only when the last request leaves and no flush runs. During a flush it
    // stays set, so every waiter wakes and drains the queue.
    if (queue_.empty() && !flushing_) ResetEvent(queued_);
  }
  *sample = next.sample;  // the request's reference goes to the caller
  *user = next.user;
  // A request drained during a flush comes back unread with VFW_E_WRONG_STATE. Otherwise the read
  // runs here on the waiting thread, so a request costs nothing until it is waited for.
  return flushing ? VFW_E_WRONG_STATE : ReadInto(next.sample);
}

STDMETHODIMP CFileReaderPin::SyncReadAligned(IMediaSample* sample) {
  if (!sample) return E_POINTER;
  return ReadInto(sample);
}

STDMETHODIMP CFileReaderPin::SyncRead(LONGLONG position, LONG length, BYTE* buffer) {
  // A zero-length read may pass a null buffer.
  if (!buffer && length > 0) return E_POINTER;
  LONG got = 0;
  return reader_->Read(position, length, buffer, &got);
}

STDMETHODIMP CFileReaderPin::Length(LONGLONG* total, LONGLONG* available) {
  if (!total || !available) return E_POINTER;
  *total = *available = reader_->Size();
  return S_OK;
}

HRESULT CFileReaderPin::Flush(bool begin) {
  CAutoLock lock(&queueLock_);
  // Beginning a flush sets the event to release blocked waiters. Ending it resets the event only
  // when nothing is queued, so requests still waiting keep it set.
  flushing_ = begin;
  if (begin)
    SetEvent(queued_);
  else if (queue_.empty())
    ResetEvent(queued_);
  return S_OK;
}

// The sample's stamps say which bytes; S_FALSE when the file ends first.
HRESULT CFileReaderPin::ReadInto(IMediaSample* sample) {
  REFERENCE_TIME start = 0, stop = 0;
  HRESULT hr = sample->GetTime(&start, &stop);
  if (FAILED(hr)) return hr;
  BYTE* buffer = nullptr;
  hr = sample->GetPointer(&buffer);
  if (FAILED(hr)) return hr;
  // Bytes are the stamp difference divided by kUnits, truncated, so a span below kUnits reads
  // nothing.
  const LONGLONG length = (stop - start) / kUnits;
  // A negative start or span, or a span larger than the sample's buffer, is refused before
  // anything is read.
  if (start < 0 || length < 0 || length > sample->GetSize()) return E_INVALIDARG;
  LONG got = 0;
  hr = reader_->Read(start / kUnits, LONG(length), buffer, &got);
  // The actual length is set even after a short or failed read, so the sample holds only the bytes
  // that arrived.
  sample->SetActualDataLength(got);
  return hr;
}

// ---- CFileReaderFilter ----

CFileReaderFilter::CFileReaderFilter(HANDLE file, LONGLONG size, const AM_MEDIA_TYPE& type)
    : CBaseFilter("CFileReaderFilter", nullptr, &lock_, GUID_NULL), file_(file), size_(size), type_(type) {}

CFileReaderFilter::~CFileReaderFilter() {
  delete pin_;
  CloseHandle(file_);
}

CFileReaderFilter* CFileReaderFilter::Open(LPCWSTR fileName, const AM_MEDIA_TYPE& type, HRESULT* hr) {
  HANDLE file = CreateFileW(fileName, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  LARGE_INTEGER size = {};
  if (file == INVALID_HANDLE_VALUE || !GetFileSizeEx(file, &size)) {
    *hr = HRESULT_FROM_WIN32(GetLastError());
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    return nullptr;
  }
  CFileReaderFilter* filter = new CFileReaderFilter(file, size.QuadPart, type);
  // The filter starts with the one reference the caller receives; if the pin fails, releasing it
  // lets the destructor delete the pin and close the file.
  filter->NonDelegatingAddRef();
  *hr = S_OK;
  filter->pin_ = new CFileReaderPin(filter, &filter->lock_, hr);
  if (FAILED(*hr)) {
    filter->Release();
    return nullptr;
  }
  return filter;
}

LONGLONG CFileReaderFilter::Progress() const {
  // A compare-exchange of 0 with 0 never changes the value but reads all 64 bits atomically.
  const LONGLONG read = InterlockedCompareExchange64(const_cast<LONGLONG*>(&read_), 0, 0);
  // The cap stops rereads from growing the count without limit: a 10 MiB file caps at 40 + 64 =
  // 104 MiB.
  const LONGLONG bound = 4 * size_ + (64 << 20);
  return read < bound ? read : bound;
}

HRESULT CFileReaderFilter::Read(LONGLONG position, LONG length, BYTE* buffer, LONG* got) {
  *got = 0;
  // After Abandon every read fails with E_ABORT, including requests already queued.
  if (abandoned_) return E_ABORT;
  if (position < 0 || length < 0) return E_INVALIDARG;
  // Positioned reads: the parser's threads may read at once.
  while (*got < length) {
    OVERLAPPED at = {};
    const LONGLONG from = position + *got;
    // The offset is split into 32-bit halves: byte 0x100000010 gives OffsetHigh 1 and Offset 0x10.
    at.Offset = DWORD(from & 0xFFFFFFFF);
    at.OffsetHigh = DWORD(from >> 32);
    DWORD n = 0;
    if (!ReadFile(file_, buffer + *got, DWORD(length - *got), &n, &at)) {
      const DWORD error = GetLastError();
      // End of file, here or as a zero-byte read below, ends the loop with what was got, and the
      // answer is then S_FALSE.
      if (error == ERROR_HANDLE_EOF) break;
      return HRESULT_FROM_WIN32(error);
    }
    if (n == 0) break;
    *got += LONG(n);
    // Every byte read is counted, rereads included, which is why Progress caps the total.
    InterlockedExchangeAdd64(&read_, n);
  }
  return *got == length ? S_OK : S_FALSE;
}
