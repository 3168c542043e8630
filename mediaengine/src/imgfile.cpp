/*
 * Loads BMP or JPEG still images into a held 24-bit picture and writes 24-bit pixels out as BMP or
 * JPEG. Load picks the reader from the file name, then either reads the whole file and hands it to
 * LoadBmpPicture, or decodes it through the imaging component and converts it to 24-bit BGR. The
 * pixel pointer that Load returns points into the object's own picture_ and stays valid only until
 * the next Load or Free. Each failure leaves a message in error_. When a write fails after the
 * file was created, the file is deleted.
 */
#include "mediaengine/imgfile.h"

#include <wincodec.h>

#include "mediaengine/errors.h"
#include "release.h"

namespace mediaengine {

namespace {

// No still image file is larger than this.
constexpr LONGLONG kMostFileBytes = 256LL << 20;

// The first call asks for the size in bytes, terminator included, because the length is -1. The
// buffer is never smaller than 1, so when conversion fails (n is 0) the resize cannot underflow
// and the result is empty. For example, L"a.bmp" gives n = 6 and ends as 5 bytes.
std::string Utf8(LPCWSTR text) {
  int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(size_t(n > 0 ? n : 1), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
  out.resize(out.size() - 1);
  return out;
}

// Fails when the file cannot be opened, when its size cannot be read, when it is over 256 MiB, or
// when the read comes back short. The size bound also keeps the DWORD length passed to ReadFile
// exact.
bool ReadWholeFile(LPCWSTR path, std::vector<uint8_t>* bytes) {
  HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  LARGE_INTEGER size;
  bool ok = GetFileSizeEx(file, &size) && size.QuadPart <= kMostFileBytes;
  if (ok) {
    bytes->resize(size_t(size.QuadPart));
    DWORD read = 0;
    ok = ReadFile(file, bytes->data(), DWORD(bytes->size()), &read, nullptr) && read == bytes->size();
  }
  CloseHandle(file);
  return ok;
}

IWICImagingFactory* ImagingFactory() {
  IWICImagingFactory* factory = nullptr;
  if (FAILED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                              reinterpret_cast<void**>(&factory))))
    return nullptr;
  return factory;
}

}  // namespace

// Any pixel pointer handed out by an earlier Load no longer points at a picture after this.
void CImgFile::Free() {
  picture_ = StillPicture{};
  error_.clear();
}

// *pixels is set to null before any check can fail, so a caller never keeps a pointer into a
// picture that Free has just reset.
HRESULT CImgFile::Load(LPCWSTR path, BITMAPINFOHEADER* header, const BYTE** pixels) {
  if (!path || !header || !pixels) return KRM_E_BAD_PARAMETER;
  *pixels = nullptr;
  Free();
  // A name of an unknown kind and a file that cannot be opened both give KRM_E_INVALID_FILE_NAME.
  // The probe handle is opened only to tell whether the file exists and is closed at once.
  ImageKind kind = ImageKindFromName(Utf8(path));
  HANDLE probe = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (probe == INVALID_HANDLE_VALUE || kind == ImageKind::Invalid) {
    if (probe != INVALID_HANDLE_VALUE) CloseHandle(probe);
    error_ = "Invalid file name";
    return KRM_E_INVALID_FILE_NAME;
  }
  CloseHandle(probe);
  bool ok = kind == ImageKind::Bmp ? ReadBmp(path, &picture_) : ReadJpeg(path, &picture_);
  // error_ keeps the reader's own message. Only the partly filled picture is reset.
  if (!ok) {
    picture_ = StillPicture{};
    return KRM_E_WRONG_IMAGE_FORMAT;
  }
  *header = BITMAPINFOHEADER{};
  header->biSize = sizeof(BITMAPINFOHEADER);
  header->biWidth = picture_.header.width;
  header->biHeight = picture_.header.height;
  header->biPlanes = 1;
  header->biBitCount = 24;
  header->biCompression = BI_RGB;
  header->biSizeImage = picture_.header.imageSize;
  *pixels = picture_.pixels.data();
  return S_OK;
}

// Only positive-sized 24-bit pictures are taken, so a negative height is refused. Type 1 writes
// BMP and type 2 writes JPEG. Any other type leaves ok false and gives KRM_E_WRONG_IMAGE_FORMAT.
HRESULT CImgFile::Save(LPCWSTR path, LONG type, const BITMAPINFOHEADER* header, const BYTE* pixels) {
  if (!path || !header || !pixels) return KRM_E_BAD_PARAMETER;
  if (header->biBitCount != 24 || header->biWidth <= 0 || header->biHeight <= 0) return KRM_E_WRONG_IMAGE_FORMAT;
  bool ok = false;
  if (type == 1)
    ok = WriteBmp(path, pixels, header->biWidth, header->biHeight);
  else if (type == 2)
    ok = WriteJpeg(path, pixels, header->biWidth, header->biHeight);
  return ok ? S_OK : KRM_E_WRONG_IMAGE_FORMAT;
}

bool CImgFile::ReadBmp(LPCWSTR path, StillPicture* picture) {
  std::vector<uint8_t> bytes;
  if (!ReadWholeFile(path, &bytes)) {
    error_ = "Can't open file for reading :\n" + Utf8(path);
    return false;
  }
  return LoadBmpPicture(bytes.data(), bytes.size(), picture, &error_);
}

// The whole file is built in memory before CREATE_ALWAYS truncates any existing file. A short
// write deletes what was written.
bool CImgFile::WriteBmp(LPCWSTR path, const BYTE* pixels, int width, int height) {
  std::vector<uint8_t> bytes = mediaengine::WriteBmp(pixels, width, height);
  HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    error_ = "Can't open file for writing";
    return false;
  }
  DWORD written = 0;
  bool ok = WriteFile(file, bytes.data(), DWORD(bytes.size()), &written, nullptr) && written == bytes.size();
  CloseHandle(file);
  if (!ok) {
    error_ = "Write Error";
    DeleteFileW(path);
  }
  return ok;
}

// Each stage runs only when the one before it succeeded. The container check turns away a file
// that the imaging component can decode but that is not JPEG, whatever its name says. The releases
// at the end skip the interfaces that are still null.
bool CImgFile::ReadJpeg(LPCWSTR path, StillPicture* picture) {
  IWICImagingFactory* factory = ImagingFactory();
  IWICBitmapDecoder* decoder = nullptr;
  IWICBitmapFrameDecode* frame = nullptr;
  IWICBitmapSource* bgr = nullptr;
  GUID container = GUID_NULL;
  UINT width = 0, height = 0;
  bool ok = false;
  if (!factory) {
    error_ = "No JPEG codec";
  } else if (FAILED(factory->CreateDecoderFromFilename(path, nullptr, GENERIC_READ, WICDecodeMetadataCacheOnDemand,
                                                       &decoder)) ||
             FAILED(decoder->GetContainerFormat(&container)) || !IsEqualGUID(container, GUID_ContainerFormatJpeg)) {
    error_ = "Not a JPEG file";
  } else if (FAILED(decoder->GetFrame(0, &frame)) ||
             FAILED(WICConvertBitmapSource(GUID_WICPixelFormat24bppBGR, frame, &bgr)) ||
             FAILED(bgr->GetSize(&width, &height))) {
    error_ = "Read Error";
  } else if (width == 0 || height == 0 || width > UINT(kBmpMaxSide) || height > UINT(kBmpMaxSide) ||
             int64_t(width) * height > kBmpMaxPixels) {
    error_ = "Unsupported image size";
  } else {
    // The row stride that RowSize24 gives is used both to size the buffer and as the stride for
    // CopyPixels, so the rows are copied in the order the decoder hands them out.
    const size_t row = RowSize24(int(width));
    std::vector<uint8_t> rows(row * height);
    if (FAILED(bgr->CopyPixels(nullptr, UINT(row), UINT(rows.size()), rows.data()))) {
      error_ = "Read Error";
    } else {
      MakeStillPicture(std::move(rows), int(width), int(height), picture);
      picture->fileWidth = int(width);
      picture->fileHeight = int(height);
      ok = true;
    }
  }
  SafeRelease(bgr);
  SafeRelease(frame);
  SafeRelease(decoder);
  SafeRelease(factory);
  return ok;
}

bool CImgFile::WriteJpeg(LPCWSTR path, const BYTE* pixels, int width, int height) {
  // The codec takes rows top-down: a flipped copy, so the caller's picture
  // stays as it is.
  const size_t row = RowSize24(width);
  // Copies RowSize24(width) × height bytes, so the caller's buffer must hold that many.
  std::vector<uint8_t> rows(pixels, pixels + row * size_t(height));
  FlipRows(rows.data(), width, height);

  IWICImagingFactory* factory = ImagingFactory();
  IWICStream* stream = nullptr;
  IWICBitmapEncoder* encoder = nullptr;
  IWICBitmapFrameEncode* frame = nullptr;
  IPropertyBag2* options = nullptr;
  HRESULT hr = factory ? factory->CreateStream(&stream) : E_FAIL;
  if (SUCCEEDED(hr)) hr = stream->InitializeFromFilename(path, GENERIC_WRITE);
  // Records whether the file was opened. A later failure then deletes the partial file, while a
  // failure before this point reports that the file could not be opened.
  bool created = SUCCEEDED(hr);
  if (SUCCEEDED(hr)) hr = factory->CreateEncoder(GUID_ContainerFormatJpeg, nullptr, &encoder);
  if (SUCCEEDED(hr)) hr = encoder->Initialize(stream, WICBitmapEncoderNoCache);
  if (SUCCEEDED(hr)) hr = encoder->CreateNewFrame(&frame, &options);
  if (SUCCEEDED(hr)) {
    PROPBAG2 option = {};
    VARIANT value;
    VariantInit(&value);
    option.pstrName = const_cast<LPOLESTR>(L"ImageQuality");
    value.vt = VT_R4;
    // Quality is given on a 0 to 1 scale.
    value.fltVal = 0.75f;
    options->Write(1, &option, &value);
    // Chroma halved both ways; a codec without the option keeps its own.
    option.pstrName = const_cast<LPOLESTR>(L"JpegYCrCbSubsampling");
    value.vt = VT_UI1;
    value.bVal = WICJpegYCrCbSubsampling420;
    options->Write(1, &option, &value);
    hr = frame->Initialize(options);
  }
  WICPixelFormatGUID format = GUID_WICPixelFormat24bppBGR;
  if (SUCCEEDED(hr)) hr = frame->SetSize(UINT(width), UINT(height));
  if (SUCCEEDED(hr)) hr = frame->SetPixelFormat(&format);
  // SetPixelFormat may change the format to the nearest one the encoder takes. When it does, the
  // 24-bit BGR rows cannot be written as they are.
  if (SUCCEEDED(hr) && !IsEqualGUID(format, GUID_WICPixelFormat24bppBGR)) hr = E_FAIL;
  if (SUCCEEDED(hr)) hr = frame->WritePixels(UINT(height), UINT(row), UINT(rows.size()), rows.data());
  if (SUCCEEDED(hr)) hr = frame->Commit();
  if (SUCCEEDED(hr)) hr = encoder->Commit();
  SafeRelease(options);
  SafeRelease(frame);
  SafeRelease(encoder);
  SafeRelease(stream);
  SafeRelease(factory);
  if (FAILED(hr)) {
    error_ = created ? "Write Error" : "Can't open file for writing";
    if (created) DeleteFileW(path);
    return false;
  }
  return true;
}

}  // namespace mediaengine
