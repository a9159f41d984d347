// A picture of the console window, as the screen shows it: what the
// project's documentation shows. It asserts nothing of the program's
// behaviour (console_window does), only that the picture was made.
#include <wincodec.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "cases.h"
#include "console.h"
#include "harness.h"
#include "start.h"

namespace windows_cases {

namespace {

// Owns one reference to a COM object.
template <typename Interface>
class ComPointer {
 public:
  ComPointer() = default;
  ComPointer(const ComPointer&) = delete;
  ComPointer& operator=(const ComPointer&) = delete;
  ~ComPointer() {
    if (object_ != nullptr) object_->Release();
  }
  Interface* operator->() const { return object_; }
  Interface* get() const { return object_; }
  Interface** out() { return &object_; }

 private:
  Interface* object_ = nullptr;
};

// Rows of blue-green-red pixels, the top row first, each row padded to a
// multiple of four bytes.
struct Picture {
  UINT width = 0, height = 0, stride = 0;
  std::vector<BYTE> pixels;
};

// Fails naming CALL when a GDI call hands back nothing.
template <typename Result>
Result gdi(Result result, const char* call) {
  if (result == nullptr) fail_call(call);
  return result;
}

// What the screen shows of WINDOW, its frame included.
Picture copy_from_screen(HWND window) {
  RECT frame{};
  check(GetWindowRect(window, &frame), "GetWindowRect");
  Picture picture;
  picture.width = static_cast<UINT>(frame.right - frame.left);
  picture.height = static_cast<UINT>(frame.bottom - frame.top);
  if (picture.width == 0 || picture.height == 0) fail("the window is empty");
  picture.stride = (picture.width * 3 + 3) & ~3u;
  picture.pixels.resize(size_t{picture.stride} * picture.height);

  HDC screen = gdi(GetDC(nullptr), "GetDC");
  HDC copy = gdi(CreateCompatibleDC(screen), "CreateCompatibleDC");
  HBITMAP bitmap =
      gdi(CreateCompatibleBitmap(screen, static_cast<int>(picture.width),
                                 static_cast<int>(picture.height)),
          "CreateCompatibleBitmap");
  HGDIOBJ before = gdi(SelectObject(copy, bitmap), "SelectObject");
  const BOOL copied = BitBlt(copy, 0, 0, static_cast<int>(picture.width),
                             static_cast<int>(picture.height), screen,
                             frame.left, frame.top, SRCCOPY);
  const DWORD copy_error = GetLastError();
  SelectObject(copy, before);

  BITMAPINFO format{};
  format.bmiHeader.biSize = sizeof format.bmiHeader;
  format.bmiHeader.biWidth = static_cast<LONG>(picture.width);
  format.bmiHeader.biHeight = -static_cast<LONG>(picture.height);
  format.bmiHeader.biPlanes = 1;
  format.bmiHeader.biBitCount = 24;
  format.bmiHeader.biCompression = BI_RGB;
  const int rows =
      copied ? GetDIBits(copy, bitmap, 0, picture.height, picture.pixels.data(),
                         &format, DIB_RGB_COLORS)
             : 0;
  DeleteObject(bitmap);
  DeleteDC(copy);
  ReleaseDC(nullptr, screen);
  if (!copied) {
    SetLastError(copy_error);
    fail_call("BitBlt from the screen");
  }
  expect_number("rows copied by GetDIBits", picture.height,
                static_cast<unsigned long>(rows));
  return picture;
}

// How many lines of text the picture shows in WINDOW's client area: bands of
// pixel rows that hold a pixel of another colour than the background, which
// is the client area's first pixel, and are at least half as tall as the
// tallest (a cursor alone is a thin band).
int lines_of_text(const Picture& picture, HWND window) {
  RECT frame{}, client{};
  POINT origin{0, 0};
  check(GetWindowRect(window, &frame), "GetWindowRect");
  check(GetClientRect(window, &client), "GetClientRect");
  check(ClientToScreen(window, &origin), "ClientToScreen");
  const LONG left = origin.x - frame.left, top = origin.y - frame.top;
  const LONG right = std::min<LONG>(left + client.right, picture.width);
  const LONG bottom = std::min<LONG>(top + client.bottom, picture.height);
  if (left < 0 || top < 0 || left >= right || top >= bottom) return 0;
  const auto pixel = [&](LONG x, LONG y) {
    return &picture.pixels[size_t(y) * picture.stride + size_t(x) * 3];
  };
  const BYTE* background = pixel(left, top);
  std::vector<LONG> bands;
  LONG height = 0;
  for (LONG y = top; y <= bottom; ++y) {
    bool text = false;
    for (LONG x = left; y < bottom && x < right && !text; ++x)
      text = !std::equal(background, background + 3, pixel(x, y));
    if (text) {
      ++height;
    } else if (height > 0) {
      bands.push_back(height);
      height = 0;
    }
  }
  const LONG tallest =
      bands.empty() ? 0 : *std::max_element(bands.begin(), bands.end());
  return static_cast<int>(
      std::count_if(bands.begin(), bands.end(),
                    [&](LONG band) { return 2 * band >= tallest; }));
}

// Whether the font FAMILY is installed: not a stand-in for it.
bool font_installed(const wchar_t* family) {
  HDC screen = gdi(GetDC(nullptr), "GetDC");
  LOGFONTW wanted{};
  wanted.lfCharSet = DEFAULT_CHARSET;
  lstrcpynW(wanted.lfFaceName, family, LF_FACESIZE);
  bool found = false;
  EnumFontFamiliesExW(
      screen, &wanted,
      [](const LOGFONTW*, const TEXTMETRICW*, DWORD, LPARAM seen) -> int {
        *reinterpret_cast<bool*>(seen) = true;
        return 0;
      },
      reinterpret_cast<LPARAM>(&found), 0);
  ReleaseDC(nullptr, screen);
  return found;
}

void expect_success(HRESULT result, const char* call) {
  if (FAILED(result)) {
    char code[16];
    std::snprintf(code, sizeof code, "%08lx",
                  static_cast<unsigned long>(result));
    fail(std::string("saving the picture: ") + call + " failed with " + code);
  }
}

// Windows' own imaging component does the PNG encoding.
void save_png(const Picture& picture, const fs::path& path) {
  expect_success(CoInitializeEx(nullptr, COINIT_MULTITHREADED),
                 "CoInitializeEx");
  {
    ComPointer<IWICImagingFactory> factory;
    expect_success(
        CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                         IID_PPV_ARGS(factory.out())),
        "CoCreateInstance for the imaging factory");
    ComPointer<IWICStream> stream;
    expect_success(factory->CreateStream(stream.out()), "CreateStream");
    expect_success(stream->InitializeFromFilename(path.c_str(), GENERIC_WRITE),
                   "InitializeFromFilename");
    ComPointer<IWICBitmapEncoder> encoder;
    expect_success(
        factory->CreateEncoder(GUID_ContainerFormatPng, nullptr, encoder.out()),
        "CreateEncoder");
    expect_success(encoder->Initialize(stream.get(), WICBitmapEncoderNoCache),
                   "IWICBitmapEncoder::Initialize");
    ComPointer<IWICBitmapFrameEncode> frame;
    expect_success(encoder->CreateNewFrame(frame.out(), nullptr),
                   "CreateNewFrame");
    expect_success(frame->Initialize(nullptr),
                   "IWICBitmapFrameEncode::Initialize");
    expect_success(frame->SetSize(picture.width, picture.height), "SetSize");
    WICPixelFormatGUID pixel_format = GUID_WICPixelFormat24bppBGR;
    expect_success(frame->SetPixelFormat(&pixel_format), "SetPixelFormat");
    if (pixel_format != GUID_WICPixelFormat24bppBGR) {
      fail("saving the picture: the encoder wants another pixel format");
    }
    expect_success(frame->WritePixels(picture.height, picture.stride,
                                      static_cast<UINT>(picture.pixels.size()),
                                      const_cast<BYTE*>(picture.pixels.data())),
                   "WritePixels");
    expect_success(frame->Commit(), "IWICBitmapFrameEncode::Commit");
    expect_success(encoder->Commit(), "IWICBitmapEncoder::Commit");
  }
  CoUninitialize();
}

}  // namespace

namespace cases {

// The window of a double-clicked test.exe once the screen shows the line
// and the prompt, left as console-window.png in the working folder. The
// console's buffer holds them before the screen does. Its title is the
// program's path: the program's own bytes are started from C:\test.exe,
// so that the picture shows no one's checkout.
void console_window_picture(const Workbench& bench) {
  const std::wstring shown_as = L"C:\\test.exe";
  check(CopyFileW(bench.program().c_str(), shown_as.c_str(), FALSE),
        "CopyFileW to C:\\test.exe");
  Process program(shown_as, in_quotes(shown_as), CREATE_NEW_CONSOLE, nullptr,
                  bench.folder());
  const Console console = Console::of_process(program.id());
  expect(wait_until([&] { return !console.row(1).empty(); }),
         "no prompt in the console window");
  expect(console.window() != nullptr, "the console has no window");
  // The frame's buttons are drawn in Marlett, and its title in Tahoma:
  // without them the picture shows stand-in letters.
  for (const wchar_t* family : {L"Marlett", L"Tahoma"})
    expect(font_installed(family),
           "the font " + utf8(family) + " is not installed");
  Picture shown;
  int lines = 0;
  const bool both_shown = wait_until([&] {
    shown = copy_from_screen(console.window());
    lines = lines_of_text(shown, console.window());
    return lines == 2;
  });
  expect(both_shown, "the screen does not show the line and the prompt: " +
                         std::to_string(lines) + " lines of text");
  const fs::path picture = "console-window.png";
  save_png(shown, picture);
  expect_bytes("the picture's first bytes", "\x89PNG\r\n\x1a\n",
               read_file(picture).substr(0, 8));
  console.press_key();
  expect_exit_code(program.exit_code_within(patience_ms));
}

}  // namespace cases

}  // namespace windows_cases
