// The console window, as a user sees it: what it shows, a picture of it, and
// a key typed into it.
#include <wincodec.h>
#include <windows.h>

#include <cstdio>
#include <iterator>
#include <string>
#include <vector>

#include "cases.h"
#include "harness.h"
#include "start.h"

namespace windows_cases {

namespace {

// While it lives, this process is attached to another's console, to read
// its screen and type into it. A process has one console at a time, so its
// own is given up meanwhile.
class AttachedConsole {
 public:
  explicit AttachedConsole(DWORD process_id) {
    FreeConsole();
    // The console is there only once the process has got going.
    if (!wait_until([&] { return AttachConsole(process_id) != FALSE; })) {
      fail_call("AttachConsole to the program's console");
    }
    screen_ = open(L"CONOUT$");
    keyboard_ = open(L"CONIN$");
  }
  AttachedConsole(const AttachedConsole&) = delete;
  AttachedConsole& operator=(const AttachedConsole&) = delete;
  ~AttachedConsole() {
    screen_.close();
    keyboard_.close();
    FreeConsole();
    AttachConsole(ATTACH_PARENT_PROCESS);
  }

  HWND window() const { return GetConsoleWindow(); }

  std::wstring row(SHORT y) const {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    check(GetConsoleScreenBufferInfo(screen_.get(), &info),
          "GetConsoleScreenBufferInfo");
    std::wstring text(static_cast<size_t>(info.dwSize.X), L' ');
    DWORD read = 0;
    check(ReadConsoleOutputCharacterW(screen_.get(), text.data(), info.dwSize.X,
                                      COORD{0, y}, &read),
          "ReadConsoleOutputCharacterW");
    text.resize(read);
    return trimmed(text);
  }

  void press_key() const {
    INPUT_RECORD key[2]{};
    for (INPUT_RECORD& record : key) {
      record.EventType = KEY_EVENT;
      record.Event.KeyEvent.wRepeatCount = 1;
      record.Event.KeyEvent.wVirtualKeyCode = 'X';
      record.Event.KeyEvent.wVirtualScanCode =
          static_cast<WORD>(MapVirtualKeyW('X', MAPVK_VK_TO_VSC));
      record.Event.KeyEvent.uChar.UnicodeChar = L'x';
    }
    key[0].Event.KeyEvent.bKeyDown = TRUE;
    DWORD written = 0;
    check(WriteConsoleInputW(keyboard_.get(), key, 2, &written),
          "WriteConsoleInputW");
    expect_number("key events typed", 2, written);
  }

 private:
  static Handle open(const wchar_t* name) {
    Handle handle(CreateFileW(name, GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr));
    if (!handle.valid()) fail_call("CreateFileW for " + utf8(name));
    return handle;
  }

  Handle screen_, keyboard_;
};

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

// As a double-click in Explorer starts it: a console of its own and no
// handles of the caller. The window holds the line and the interpreter's
// prompt until a key is pressed in it. The picture of it is left in the
// working folder.
void console_window(const Setting& setting) {
  const std::string printed = interpreter_output_after_a_key(setting);
  const std::string prompt = printed.substr(0, printed.find_first_of("\r\n"));
  Process program = start_program(setting, L"", CREATE_NEW_CONSOLE, nullptr);
  AttachedConsole console(program.id());
  if (!wait_until([&] { return !console.row(1).empty(); })) {
    fail("no prompt in the console window");
  }
  if (!program.still_running_after(few_seconds_ms)) {
    fail("ended without waiting for a key");
  }

  HWND window = console.window();
  if (window == nullptr || !IsWindowVisible(window)) {
    fail("the console has no visible window");
  }
  wchar_t title[MAX_PATH + 64] = L"";
  SetLastError(ERROR_SUCCESS);
  if (GetWindowTextW(window, title, static_cast<int>(std::size(title))) == 0 &&
      GetLastError() != ERROR_SUCCESS) {
    fail_call("GetWindowTextW");
  }
  expect_bytes("the window's title", utf8(setting.program()), utf8(title));
  expect_bytes("the first row", "FUCK YOU, UPX!", utf8(console.row(0)));
  expect_bytes("the second row", trimmed(prompt), utf8(console.row(1)));
  save_png(copy_from_screen(window), "console-window.png");

  console.press_key();
  expect_exit_code(program.exit_code_within(patience_ms));
}

}  // namespace cases

}  // namespace windows_cases
