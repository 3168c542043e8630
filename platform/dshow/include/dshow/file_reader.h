// A file source whose one output pin a parser pulls from (IAsyncReader), as
// the system's file source does, that counts the bytes read: whoever waits
// on the parser can tell a slow reading from one that stopped.
#pragma once

#include <deque>

#include "dshow/base.h"

class CFileReaderFilter;

class CFileReaderPin : public CBasePin, public IAsyncReader {
 public:
  CFileReaderPin(CFileReaderFilter* filter, CCritSec* lock, HRESULT* hr);
  ~CFileReaderPin() override;
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    return NonDelegatingQueryInterface(riid, ppv);
  }
  STDMETHODIMP_(ULONG) AddRef() override { return CBasePin::AddRef(); }
  STDMETHODIMP_(ULONG) Release() override { return CBasePin::Release(); }
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  HRESULT CheckMediaType(const CMediaType* mt) override;
  HRESULT GetMediaType(int position, CMediaType* mt) override;

  // IAsyncReader
  STDMETHODIMP RequestAllocator(IMemAllocator* preferred, ALLOCATOR_PROPERTIES* props,
                                IMemAllocator** actual) override;
  STDMETHODIMP Request(IMediaSample* sample, DWORD_PTR user) override;
  STDMETHODIMP WaitForNext(DWORD timeoutMs, IMediaSample** sample, DWORD_PTR* user) override;
  STDMETHODIMP SyncReadAligned(IMediaSample* sample) override;
  STDMETHODIMP SyncRead(LONGLONG position, LONG length, BYTE* buffer) override;
  STDMETHODIMP Length(LONGLONG* total, LONGLONG* available) override;
  // IAsyncReader's flush; IPin's has the same name, and nobody flushes an
  // output pin through it.
  STDMETHODIMP BeginFlush() override { return Flush(true); }
  STDMETHODIMP EndFlush() override { return Flush(false); }

 private:
  struct Pending {
    IMediaSample* sample;
    DWORD_PTR user;
  };
  HRESULT Flush(bool begin);
  HRESULT ReadInto(IMediaSample* sample);
  CFileReaderFilter* reader_;
  CCritSec queueLock_;  // not the filter's: reads come while a connection holds that one
  std::deque<Pending> queue_;
  HANDLE queued_;  // set while a request waits or a flush runs
  bool flushing_ = false;
};

class CFileReaderFilter : public CBaseFilter {
 public:
  // A new filter (one reference) reading `fileName`, offered as `type` (a
  // MEDIATYPE_Stream type); null with the cause in `*hr` when the file
  // cannot be opened.
  static CFileReaderFilter* Open(LPCWSTR fileName, const AM_MEDIA_TYPE& type, HRESULT* hr);
  ~CFileReaderFilter() override;
  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override { return n == 0 ? pin_ : nullptr; }

  // The bytes read so far, counted up to a few times the file's length: a
  // parser going round the same bytes for ever is not reading on.
  LONGLONG Progress() const;
  // Every read from now on fails: a parser given up on stops waiting for
  // data instead of holding its thread for ever.
  void Abandon() { InterlockedExchange(&abandoned_, 1); }

  HRESULT Read(LONGLONG position, LONG length, BYTE* buffer, LONG* got);
  LONGLONG Size() const { return size_; }
  const CMediaType& Type() const { return type_; }

 private:
  CFileReaderFilter(HANDLE file, LONGLONG size, const AM_MEDIA_TYPE& type);
  CCritSec lock_;
  CFileReaderPin* pin_ = nullptr;
  HANDLE file_;
  LONGLONG size_;
  CMediaType type_;
  volatile LONGLONG read_ = 0;
  volatile LONG abandoned_ = 0;
};
