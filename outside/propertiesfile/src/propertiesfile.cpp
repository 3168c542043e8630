/*
 * Keeps one ordered list of wide key/value pairs behind a COM interface, guarded by a critical
 * section that each method touching the list enters. Put adds a key at the end or replaces its
 * value in place, Get copies a value out, and Close empties the list. Save formats the list
 * through the portable text code and writes its UTF-16 characters to a file. Load reads a whole
 * file, parses it the same way, and swaps in the result only when parsing succeeds; every such
 * call is logged with its answer.
 */
#include "propertiesfile.h"

#include <cstdio>

namespace propertiesfile {

namespace {

// Count of live CKRPropertiesFile objects, raised in the constructor and lowered in the destructor
// with interlocked calls so objects on any thread can share it; Objects() reads it.
volatile LONG objects = 0;

// Files larger than this are not property files.
constexpr DWORD kMostFileBytes = 4u << 20;

// Length of a caller's text, looked at no further than one character past
// the longest allowed; a longer text answers kPropertyValueChars.
int BoundedLength(LPCWSTR text) {
  // Stops at kPropertyValueChars even without a NUL, so an unterminated or over-long caller text
  // is never read past that many characters.
  int n = 0;
  while (n < kPropertyValueChars && text[n] != L'\0') ++n;
  return n;
}

// The text itself is the portable part's; here wchar_t is 16 bits.
std::u16string U16(const std::wstring& text) { return std::u16string(text.begin(), text.end()); }
std::wstring Wide(const std::u16string& text) { return std::wstring(text.begin(), text.end()); }

// Linear search in put order; returns end() when the key is absent.
PropertySet::iterator Find(PropertySet& set, const std::wstring& key) {
  for (auto it = set.begin(); it != set.end(); ++it)
    if (it->first == key) return it;
  return set.end();
}

// Eight upper-case hex digits after 0x, e.g. E_POINTER gives "0x80004003"; those ten characters
// and the NUL fit the 16-wide buffer.
std::wstring Hex(HRESULT code) {
  wchar_t text[16];
  swprintf(text, 16, L"0x%08lX", static_cast<unsigned long>(code));
  return text;
}

}  // namespace

// A key that reaches the bound is cut by BoundedLength, and the length test then refuses it rather
// than judging the cut text.
bool KeyAllowed(LPCWSTR key) {
  const int length = BoundedLength(key);
  return length <= kPropertyValueMax && propertiesfile::KeyAllowed(std::u16string(key, key + length));
}

std::wstring FormatProperties(const PropertySet& set) {
  TextSet text;
  for (const auto& [key, value] : set) text.emplace_back(U16(key), U16(value));
  return Wide(FormatText(text));
}

// The portable parser's failures become HRESULTs: a repeated key is KRM_E_DUPLICATE_IDENTIFIER,
// any other refusal KRM_E_CANNOT_OPEN_FILE; on either, set stays empty.
HRESULT ParseProperties(const std::wstring& text, PropertySet* set) {
  set->clear();
  TextSet parsed;
  const TextResult r = ParseText(U16(text), &parsed);
  if (r == TextResult::kDuplicateKey) return KRM_E_DUPLICATE_IDENTIFIER;
  if (r != TextResult::kOk) return KRM_E_CANNOT_OPEN_FILE;
  for (const auto& [key, value] : parsed) set->emplace_back(Wide(key), Wide(value));
  return S_OK;
}

CKRPropertiesFile::CKRPropertiesFile() {
  InitializeCriticalSection(&lock_);
  InterlockedIncrement(&objects);
}

CKRPropertiesFile::~CKRPropertiesFile() {
  DeleteCriticalSection(&lock_);
  InterlockedDecrement(&objects);
}

LONG CKRPropertiesFile::Objects() { return objects; }

STDMETHODIMP CKRPropertiesFile::QueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  // IUnknown and IKRPropertiesFile both answer with the same IKRPropertiesFile pointer, and *out
  // is already null when the interface is refused.
  if (!IsEqualIID(iid, IID_IUnknown) && !IsEqualIID(iid, IID_IKRPropertiesFile)) return E_NOINTERFACE;
  *out = static_cast<IKRPropertiesFile*>(this);
  AddRef();
  return S_OK;
}

STDMETHODIMP_(ULONG) CKRPropertiesFile::AddRef() { return static_cast<ULONG>(InterlockedIncrement(&refs_)); }

STDMETHODIMP_(ULONG) CKRPropertiesFile::Release() {
  LONG left = InterlockedDecrement(&refs_);
  // Returns the local count, since after delete refs_ can no longer be read.
  if (left == 0) delete this;
  return static_cast<ULONG>(left);
}

// Every operation is logged with what it received and what it answered: to
// the debugger output, and appended to the file that the environment
// variable KRPROPERTIESFILE_LOG names.
void CKRPropertiesFile::Log(const std::wstring& line, HRESULT result) {
  std::wstring text = L"KRPropertiesFile: " + line + L" -> " + Hex(result) + L"\r\n";
  OutputDebugStringW(text.c_str());
  wchar_t logName[MAX_PATH];
  DWORD n = GetEnvironmentVariableW(L"KRPROPERTIESFILE_LOG", logName, MAX_PATH);
  // Zero means the variable is unset; MAX_PATH or more means the name did not fit and the buffer
  // holds none, so only the debugger line is written.
  if (n == 0 || n >= MAX_PATH) return;
  HANDLE log = CreateFileW(logName, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  if (log == INVALID_HANDLE_VALUE) return;
  // The first call measures the UTF-8 size, the second converts into a buffer of exactly that
  // size.
  int bytes = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), int(text.size()), nullptr, 0, nullptr, nullptr);
  std::string utf8(size_t(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.c_str(), int(text.size()), utf8.data(), bytes, nullptr, nullptr);
  DWORD written;
  WriteFile(log, utf8.data(), DWORD(utf8.size()), &written, nullptr);
  CloseHandle(log);
}

STDMETHODIMP CKRPropertiesFile::Put(LPCWSTR key, LPCWSTR value) {
  if (!key || !value) return E_POINTER;
  EnterCriticalSection(&lock_);
  HRESULT hr = S_OK;
  std::wstring shownKey(key, size_t(BoundedLength(key)));
  // A key that BoundedLength cut in shownKey fails this test, so it is refused rather than stored
  // under the cut name.
  if (!KeyAllowed(key)) {
    hr = KRM_E_FORBIDDEN_IDENTIFIER;
  } else if (BoundedLength(value) > kPropertyValueMax) {
    // Refused whole rather than cut: a shortened value would be saved as if
    // it were what the caller gave.
    hr = E_INVALIDARG;
  } else {
    // A key already present keeps its place with the new value; a new key goes at the end, the
    // order Save writes.
    auto it = Find(set_, shownKey);
    if (it != set_.end())
      it->second = value;
    else
      set_.emplace_back(shownKey, value);
  }
  Log(L"Put \"" + shownKey + L"\" = \"" + std::wstring(value, size_t(BoundedLength(value))) + L"\"", hr);
  LeaveCriticalSection(&lock_);
  return hr;
}

STDMETHODIMP CKRPropertiesFile::Get(LPCWSTR key, LPWSTR value) {
  if (!key || !value) return E_POINTER;
  EnterCriticalSection(&lock_);
  std::wstring shownKey(key, size_t(BoundedLength(key)));
  // The caller's buffer must hold kPropertyValueChars characters; clearing it first makes a
  // missing key read as an empty string, and copy, which writes no terminator, leaves zeros after
  // the value.
  std::fill(value, value + kPropertyValueChars, L'\0');
  auto it = Find(set_, shownKey);
  HRESULT hr = KRM_E_MISSING_IDENTIFIER;
  if (it != set_.end()) {
    it->second.copy(value, kPropertyValueMax);
    hr = S_OK;
  }
  Log(L"Get \"" + shownKey + L"\"", hr);
  LeaveCriticalSection(&lock_);
  return hr;
}

STDMETHODIMP CKRPropertiesFile::Save(LPCWSTR fileName, LONG flag) {
  if (!fileName) return E_POINTER;
  EnterCriticalSection(&lock_);
  HRESULT hr = S_OK;
  // Readers may stay: a viewer or scanner holding the file open made the
  // save fail with nothing written.
  HANDLE file = CreateFileW(fileName, GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                            flag == 1 ? CREATE_ALWAYS : CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  // Flag 1 replaces an existing file; any other flag makes creation fail when the file exists,
  // which answers KRM_E_CANNOT_CREATE_FILE.
  if (file == INVALID_HANDLE_VALUE) {
    hr = KRM_E_CANNOT_CREATE_FILE;
  } else {
    std::wstring text = FormatProperties(set_);
    // The wchar_t characters are written as they sit in memory, mark first, giving the UTF-16 text
    // the parser reads back.
    DWORD bytes = DWORD(text.size() * sizeof(wchar_t)), written = 0;
    bool ok = WriteFile(file, text.data(), bytes, &written, nullptr) && written == bytes;
    CloseHandle(file);
    if (!ok) {
      // A part-written file would load as a different set.
      DeleteFileW(fileName);
      hr = KRM_E_CANNOT_CREATE_FILE;
    }
  }
  Log(L"Save \"" + std::wstring(fileName) + L"\" flag " + std::to_wstring(flag) + L", " +
          std::to_wstring(set_.size()) + L" keys",
      hr);
  LeaveCriticalSection(&lock_);
  return hr;
}

STDMETHODIMP CKRPropertiesFile::Load(LPCWSTR fileName) {
  if (!fileName) return E_POINTER;
  EnterCriticalSection(&lock_);
  HRESULT hr = KRM_E_CANNOT_OPEN_FILE;
  HANDLE file =
      CreateFileW(fileName, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  PropertySet loaded;
  if (file != INVALID_HANDLE_VALUE) {
    LARGE_INTEGER size;
    // An odd byte count cannot be UTF-16 characters, and more than kMostFileBytes (4 MiB) is
    // refused; either keeps hr at KRM_E_CANNOT_OPEN_FILE.
    if (GetFileSizeEx(file, &size) && size.QuadPart <= kMostFileBytes && size.QuadPart % 2 == 0) {
      std::wstring text(size_t(size.QuadPart / 2), L'\0');
      DWORD read = 0;
      // A short read keeps the open failure too; only a full read reaches the parser.
      if (ReadFile(file, text.data(), DWORD(size.QuadPart), &read, nullptr) && read == size.QuadPart)
        hr = ParseProperties(text, &loaded);
    }
    CloseHandle(file);
  }
  // A file that cannot be read leaves the current set as it was.
  if (SUCCEEDED(hr)) set_ = std::move(loaded);
  Log(L"Load \"" + std::wstring(fileName) + L"\", " + std::to_wstring(set_.size()) + L" keys", hr);
  LeaveCriticalSection(&lock_);
  return hr;
}

STDMETHODIMP CKRPropertiesFile::Close() {
  EnterCriticalSection(&lock_);
  // Only the list is emptied; the object stays usable for Put or Load.
  set_.clear();
  Log(L"Close", S_OK);
  LeaveCriticalSection(&lock_);
  return S_OK;
}

}  // namespace propertiesfile
