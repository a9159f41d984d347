// Cases for the Windows build. Each starts test.exe with CreateProcessW the
// way one kind of caller does and looks at what happened through Windows' own
// interfaces, so that a case means the same on Windows as under Wine:
//
//   windows_cases PATH\TO\test.exe CASE
//
// It prints PASS, or FAIL with the first expectation that did not hold, and
// then exits 0 or 1. The console case also leaves console-window.png, a
// picture of the window as a user sees it, in the working folder.
#include <wincodec.h>
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;

const std::string program_line = "FUCK YOU, UPX!\r\n";
constexpr DWORD few_seconds_ms = 3000;
constexpr DWORD patience_ms = 30000;

// Windows takes a command line of at most this many characters, its
// terminating zero included.
constexpr size_t longest_command_line = 32767;

struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

[[noreturn]] void fail(const std::string& what) { throw Failure(what); }

std::string utf8(const std::wstring& text) {
  if (text.empty()) return {};
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(),
                                       static_cast<int>(text.size()), nullptr,
                                       0, nullptr, nullptr);
  std::string bytes(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                      bytes.data(), size, nullptr, nullptr);
  return bytes;
}

[[noreturn]] void fail_with_error(const std::string& what) {
  fail(what + " (error " + std::to_string(GetLastError()) + ")");
}

// Bytes as a failure shows them: control characters spelled out.
std::string shown(const std::string& bytes) {
  std::string text = "\"";
  for (const unsigned char c : bytes) {
    if (c == '\r') {
      text += "\\r";
    } else if (c == '\n') {
      text += "\\n";
    } else if (c == '"' || c == '\\') {
      text += '\\';
      text += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7f) {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
      text += escaped;
    } else {
      text += static_cast<char>(c);
    }
  }
  return text + "\"";
}

void expect_bytes(const std::string& what, const std::string& expected,
                  const std::string& seen) {
  if (seen != expected) {
    fail(what + ": expected " + shown(expected) + ", saw " + shown(seen));
  }
}

void expect_exit_code(DWORD seen) {
  if (seen != 0) fail("exit code " + std::to_string(seen) + ", expected 0");
}

class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE handle) : handle_(handle) {}
  Handle(Handle&& other) noexcept : handle_(other.release()) {}
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) {
      close();
      handle_ = other.release();
    }
    return *this;
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { close(); }

  HANDLE get() const { return handle_; }
  HANDLE release() {
    HANDLE handle = handle_;
    handle_ = nullptr;
    return handle;
  }
  void close() {
    if (handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE) {
      CloseHandle(handle_);
    }
    handle_ = nullptr;
  }

 private:
  HANDLE handle_ = nullptr;
};

// What one case works with: the program under test and a folder of the
// case's own, removed when the case ends.
class Setting {
 public:
  explicit Setting(std::wstring program) : program_(std::move(program)) {
    folder_ = fs::temp_directory_path() /
              ("windows-case-" + std::to_string(GetCurrentProcessId()));
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  Setting(const Setting&) = delete;
  Setting& operator=(const Setting&) = delete;
  ~Setting() {
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }

  const std::wstring& program() const { return program_; }
  fs::path file(const char* name) const { return folder_ / name; }
  const fs::path& folder() const { return folder_; }

 private:
  std::wstring program_;
  fs::path folder_;
};

SECURITY_ATTRIBUTES inheritable() {
  SECURITY_ATTRIBUTES attributes{};
  attributes.nLength = sizeof attributes;
  attributes.bInheritHandle = TRUE;
  return attributes;
}

// A file for the program's output, shared so that the case can read it
// while the program still holds it.
Handle output_file(const fs::path& path) {
  SECURITY_ATTRIBUTES attributes = inheritable();
  Handle file(
      CreateFileW(path.c_str(), GENERIC_WRITE,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  &attributes, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file.get() == INVALID_HANDLE_VALUE) fail_with_error("cannot make a file");
  return file;
}

// Standard input read from a file holding CONTENT.
Handle input_file(const fs::path& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
  SECURITY_ATTRIBUTES attributes = inheritable();
  Handle file(CreateFileW(path.c_str(), GENERIC_READ,
                          FILE_SHARE_READ | FILE_SHARE_WRITE, &attributes,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file.get() == INVALID_HANDLE_VALUE) fail_with_error("cannot open a file");
  return file;
}

Handle nul_device() {
  SECURITY_ATTRIBUTES attributes = inheritable();
  Handle nul(CreateFileW(L"NUL", GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE, &attributes,
                         OPEN_EXISTING, 0, nullptr));
  if (nul.get() == INVALID_HANDLE_VALUE) fail_with_error("cannot open NUL");
  return nul;
}

std::string read_file(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), {}};
}

// An anonymous pipe whose one end the child inherits and whose other end
// stays with the case.
struct Pipe {
  Handle read, write;

  enum class ChildEnd { read, write };
  explicit Pipe(ChildEnd child_end) {
    SECURITY_ATTRIBUTES attributes = inheritable();
    HANDLE read_end = nullptr, write_end = nullptr;
    if (!CreatePipe(&read_end, &write_end, &attributes, 0)) {
      fail_with_error("cannot make a pipe");
    }
    read = Handle(read_end);
    write = Handle(write_end);
    const Handle& kept = child_end == ChildEnd::read ? write : read;
    SetHandleInformation(kept.get(), HANDLE_FLAG_INHERIT, 0);
  }
};

// The standard handles given to the child. Left out, the child gets no
// handles of the caller at all, as when Explorer starts it.
struct Streams {
  HANDLE input = nullptr, output = nullptr, error = nullptr;
};

// A started process, in a job of its own so that nothing it starts outlives
// the case: a failed case ends the interpreter still in its pause, too.
// Without an APPLICATION, the command line's first word is looked for on the
// PATH.
class Process {
 public:
  Process(const std::wstring& application, const std::wstring& command_line,
          DWORD flags, const Streams* streams, const fs::path& folder) {
    job_ = Handle(CreateJobObjectW(nullptr, nullptr));
    if (job_.get() == nullptr) fail_with_error("cannot make a job");
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags =
        JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    SetInformationJobObject(job_.get(), JobObjectExtendedLimitInformation,
                            &limits, sizeof limits);

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    if (streams != nullptr) {
      startup.dwFlags = STARTF_USESTDHANDLES;
      startup.hStdInput = streams->input;
      startup.hStdOutput = streams->output;
      startup.hStdError = streams->error;
    }
    std::wstring writable_command_line = command_line;
    PROCESS_INFORMATION started{};
    if (!CreateProcessW(application.empty() ? nullptr : application.c_str(),
                        writable_command_line.data(), nullptr, nullptr,
                        streams != nullptr ? TRUE : FALSE,
                        flags | CREATE_SUSPENDED, nullptr, folder.c_str(),
                        &startup, &started)) {
      fail_with_error("cannot start " + utf8(command_line.substr(0, 80)));
    }
    process_ = Handle(started.hProcess);
    Handle thread(started.hThread);
    id_ = started.dwProcessId;
    AssignProcessToJobObject(job_.get(), process_.get());
    ResumeThread(thread.get());
  }

  DWORD id() const { return id_; }

  bool still_running_after(DWORD ms) const {
    return WaitForSingleObject(process_.get(), ms) == WAIT_TIMEOUT;
  }

  DWORD exit_code_within(DWORD ms) const {
    if (still_running_after(ms)) {
      fail("still running after " + std::to_string(ms / 1000) + " seconds");
    }
    DWORD code = 0;
    GetExitCodeProcess(process_.get(), &code);
    return code;
  }

 private:
  Handle job_, process_;
  DWORD id_ = 0;
};

bool wait_until(const std::function<bool()>& condition) {
  for (DWORD waited = 0; waited < patience_ms; waited += 100) {
    if (condition()) return true;
    Sleep(100);
  }
  return condition();
}

// Without the spaces and line ends at its end.
template <typename Text>
Text trimmed(Text text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' ||
                           text.back() == '\r' || text.back() == '\n')) {
    text.pop_back();
  }
  return text;
}

// While it lives, this process is attached to another's console, to read
// its screen and type into it. A process has one console at a time, so its
// own is given up meanwhile.
class AttachedConsole {
 public:
  explicit AttachedConsole(DWORD process_id) {
    FreeConsole();
    // The console is there only once the process has got going.
    if (!wait_until([&] { return AttachConsole(process_id) != FALSE; })) {
      fail_with_error("cannot attach to the program's console");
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
    GetConsoleScreenBufferInfo(screen_.get(), &info);
    std::wstring text(static_cast<size_t>(info.dwSize.X), L' ');
    DWORD read = 0;
    ReadConsoleOutputCharacterW(screen_.get(), text.data(), info.dwSize.X,
                                COORD{0, y}, &read);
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
    if (!WriteConsoleInputW(keyboard_.get(), key, 2, &written) ||
        written != 2) {
      fail_with_error("cannot type into the program's console");
    }
  }

 private:
  static Handle open(const wchar_t* name) {
    Handle handle(CreateFileW(name, GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr));
    if (handle.get() == INVALID_HANDLE_VALUE) {
      fail_with_error("cannot open " + utf8(name));
    }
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

// What the screen shows of WINDOW, its frame included.
Picture copy_from_screen(HWND window) {
  RECT frame{};
  GetWindowRect(window, &frame);
  Picture picture;
  picture.width = static_cast<UINT>(frame.right - frame.left);
  picture.height = static_cast<UINT>(frame.bottom - frame.top);
  picture.stride = (picture.width * 3 + 3) & ~3u;
  picture.pixels.resize(size_t{picture.stride} * picture.height);

  HDC screen = GetDC(nullptr);
  HDC copy = CreateCompatibleDC(screen);
  HBITMAP bitmap =
      CreateCompatibleBitmap(screen, static_cast<int>(picture.width),
                             static_cast<int>(picture.height));
  HGDIOBJ before = SelectObject(copy, bitmap);
  const BOOL copied = BitBlt(copy, 0, 0, static_cast<int>(picture.width),
                             static_cast<int>(picture.height), screen,
                             frame.left, frame.top, SRCCOPY);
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
  if (picture.height == 0 || rows != static_cast<int>(picture.height)) {
    fail_with_error("cannot copy the window from the screen");
  }
  return picture;
}

void expect_success(HRESULT result, const char* step) {
  if (FAILED(result)) {
    char code[16];
    std::snprintf(code, sizeof code, "%08lx",
                  static_cast<unsigned long>(result));
    fail(std::string("cannot save the picture: ") + step + " failed with " +
         code);
  }
}

std::wstring in_quotes(const std::wstring& path) {
  return L"\"" + path + L"\"";
}

Process start_program(const Setting& setting, const std::wstring& arguments,
                      DWORD flags, const Streams* streams) {
  std::wstring command_line = in_quotes(setting.program());
  if (!arguments.empty()) command_line += L" " + arguments;
  return Process(setting.program(), command_line, flags, streams,
                 setting.folder());
}

// What the command interpreter itself prints for PAUSE with the standard
// input that MAKE_INPUT gives: all that the program's output holds besides
// the program's own line.
std::string interpreter_output(const Setting& setting,
                               const std::function<Handle()>& make_input) {
  std::wstring interpreter(MAX_PATH, L'\0');
  const DWORD length =
      GetEnvironmentVariableW(L"COMSPEC", interpreter.data(), MAX_PATH);
  if (length == 0 || length >= MAX_PATH) {
    interpreter = L"cmd.exe";
  } else {
    interpreter.resize(length);
  }
  Handle input = make_input();
  const fs::path path = setting.file("interpreter.out");
  Handle output = output_file(path);
  const Streams streams{input.get(), output.get(), output.get()};
  const Process pause(L"", in_quotes(interpreter) + L" /c PAUSE", 0, &streams,
                      setting.folder());
  pause.exit_code_within(patience_ms);
  output.close();
  std::string printed = read_file(path);
  if (printed.empty()) fail("the interpreter's own PAUSE printed nothing");
  return printed;
}

std::string interpreter_output_after_a_key(const Setting& setting) {
  return interpreter_output(
      setting, [&] { return input_file(setting.file("key"), "x"); });
}

// Windows' own imaging component does the PNG encoding.
void save_png(const Picture& picture, const fs::path& path) {
  const HRESULT initialized = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  expect_success(initialized, "CoInitializeEx");
  {
    ComPointer<IWICImagingFactory> factory;
    expect_success(
        CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                         IID_PPV_ARGS(factory.out())),
        "making the imaging factory");
    ComPointer<IWICStream> stream;
    expect_success(factory->CreateStream(stream.out()), "CreateStream");
    expect_success(stream->InitializeFromFilename(path.c_str(), GENERIC_WRITE),
                   "opening the file");
    ComPointer<IWICBitmapEncoder> encoder;
    expect_success(
        factory->CreateEncoder(GUID_ContainerFormatPng, nullptr, encoder.out()),
        "CreateEncoder");
    expect_success(encoder->Initialize(stream.get(), WICBitmapEncoderNoCache),
                   "starting the encoder");
    ComPointer<IWICBitmapFrameEncode> frame;
    expect_success(encoder->CreateNewFrame(frame.out(), nullptr),
                   "CreateNewFrame");
    expect_success(frame->Initialize(nullptr), "starting the frame");
    expect_success(frame->SetSize(picture.width, picture.height), "SetSize");
    WICPixelFormatGUID pixel_format = GUID_WICPixelFormat24bppBGR;
    expect_success(frame->SetPixelFormat(&pixel_format), "SetPixelFormat");
    if (pixel_format != GUID_WICPixelFormat24bppBGR) {
      fail("cannot save the picture: the encoder wants another pixel format");
    }
    expect_success(frame->WritePixels(picture.height, picture.stride,
                                      static_cast<UINT>(picture.pixels.size()),
                                      const_cast<BYTE*>(picture.pixels.data())),
                   "WritePixels");
    expect_success(frame->Commit(), "finishing the frame");
    expect_success(encoder->Commit(), "finishing the file");
  }
  CoUninitialize();
}

// As a double-click in Explorer starts it: a console of its own and no
// handles of the caller. The window holds the line and the interpreter's
// prompt until a key is pressed in it.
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
  GetWindowTextW(window, title, static_cast<int>(std::size(title)));
  expect_bytes("the window's title", utf8(setting.program()), utf8(title));
  expect_bytes("the first row", "FUCK YOU, UPX!", utf8(console.row(0)));
  expect_bytes("the second row", trimmed(prompt), utf8(console.row(1)));
  save_png(copy_from_screen(window), "console-window.png");

  console.press_key();
  expect_exit_code(program.exit_code_within(patience_ms));
}

// As a script calls it, its output to files and its input a pipe that stays
// open: the line stays in the program's buffer while the pause waits, and
// follows the interpreter's output once a key has come.
void redirected(const Setting& setting) {
  const std::string interpreter_printed =
      interpreter_output_after_a_key(setting);
  Pipe keys(Pipe::ChildEnd::read);
  Handle output = output_file(setting.file("out"));
  Handle error = output_file(setting.file("err"));
  const Streams streams{keys.read.get(), output.get(), error.get()};
  Process program = start_program(setting, L"", 0, &streams);
  keys.read.close();

  if (!wait_until([&] { return !read_file(setting.file("out")).empty(); })) {
    fail("no prompt from the interpreter");
  }
  if (!program.still_running_after(few_seconds_ms)) {
    fail("ended without waiting for a key");
  }
  const std::string waiting = read_file(setting.file("out"));
  expect_bytes("stdout while the pause waits",
               interpreter_printed.substr(0, waiting.size()), waiting);

  DWORD written = 0;
  WriteFile(keys.write.get(), "x", 1, &written, nullptr);
  expect_exit_code(program.exit_code_within(patience_ms));
  expect_bytes("stdout", interpreter_printed + program_line,
               read_file(setting.file("out")));
  expect_bytes("stderr", "", read_file(setting.file("err")));
}

// Runs the program with standard input from MAKE_INPUT, its output to files,
// and the command line ARGUMENTS; expects it to end by itself with the
// interpreter's output and then its line.
void run_to_the_end(const Setting& setting, const std::wstring& arguments,
                    const std::function<Handle()>& make_input) {
  const std::string interpreter_printed =
      interpreter_output(setting, make_input);
  Handle input = make_input();
  Handle output = output_file(setting.file("out"));
  Handle error = output_file(setting.file("err"));
  const Streams streams{input.get(), output.get(), error.get()};
  Process program = start_program(setting, arguments, 0, &streams);
  expect_exit_code(program.exit_code_within(patience_ms));
  output.close();
  error.close();
  expect_bytes("stdout", interpreter_printed + program_line,
               read_file(setting.file("out")));
  expect_bytes("stderr", "", read_file(setting.file("err")));
}

// With nothing left to read, the pause ends by itself.
void stdin_at_end(const Setting& setting,
                  const std::function<Handle()>& make_input) {
  run_to_the_end(setting, L"", make_input);
}

// Nothing on the command line reaches the interpreter or changes the output.
void command_line(const Setting& setting, const std::wstring& arguments) {
  run_to_the_end(setting, arguments,
                 [&] { return input_file(setting.file("key"), "x"); });
  if (fs::exists(setting.file("ran"))) fail("an argument was run");
}

std::wstring longest_arguments(const Setting& setting) {
  const size_t used = in_quotes(setting.program()).size() + 1;
  return std::wstring(longest_command_line - 1 - used, L'x');
}

// With standard output unusable the pause still waits for its key, and the
// program still ends with 0 once it has.
void stdout_unusable(const Setting& setting, HANDLE output) {
  Pipe keys(Pipe::ChildEnd::read);
  Handle error = output_file(setting.file("err"));
  const Streams streams{keys.read.get(), output, error.get()};
  Process program = start_program(setting, L"", 0, &streams);
  keys.read.close();
  if (!program.still_running_after(few_seconds_ms)) {
    fail("ended without waiting for a key");
  }
  DWORD written = 0;
  WriteFile(keys.write.get(), "x", 1, &written, nullptr);
  expect_exit_code(program.exit_code_within(patience_ms));
}

void stdout_pipe_without_reader(const Setting& setting) {
  Pipe output(Pipe::ChildEnd::write);
  output.read.close();
  stdout_unusable(setting, output.write.get());
}

// The exe's headers, read with the documented PE structures.
class PeFile {
 public:
  explicit PeFile(const std::wstring& path) {
    std::ifstream file(fs::path(path), std::ios::binary);
    bytes_.assign(std::istreambuf_iterator<char>(file), {});
    const auto dos = at<IMAGE_DOS_HEADER>(0);
    if (dos.e_magic != IMAGE_DOS_SIGNATURE) fail("not an MZ file");
    headers_offset_ = static_cast<size_t>(dos.e_lfanew);
    if (at<DWORD>(headers_offset_) != IMAGE_NT_SIGNATURE) fail("not a PE file");
  }

  IMAGE_FILE_HEADER file_header() const {
    return at<IMAGE_FILE_HEADER>(headers_offset_ + sizeof(DWORD));
  }

  // Read only once the file is known to be PE32+.
  IMAGE_OPTIONAL_HEADER64 optional_header() const {
    return at<IMAGE_OPTIONAL_HEADER64>(headers_offset_ + sizeof(DWORD) +
                                       sizeof(IMAGE_FILE_HEADER));
  }

  WORD optional_header_magic() const {
    return at<WORD>(headers_offset_ + sizeof(DWORD) +
                    sizeof(IMAGE_FILE_HEADER));
  }

  std::vector<std::string> imported_dlls() const {
    const IMAGE_DATA_DIRECTORY directory =
        optional_header().DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    std::vector<std::string> names;
    if (directory.VirtualAddress == 0) return names;
    for (size_t offset = file_offset(directory.VirtualAddress);;
         offset += sizeof(IMAGE_IMPORT_DESCRIPTOR)) {
      const auto descriptor = at<IMAGE_IMPORT_DESCRIPTOR>(offset);
      if (descriptor.Name == 0) break;
      names.push_back(string_at(file_offset(descriptor.Name)));
    }
    return names;
  }

 private:
  template <typename Structure>
  Structure at(size_t offset) const {
    if (offset > bytes_.size() || bytes_.size() - offset < sizeof(Structure)) {
      fail("the file ends inside its headers");
    }
    Structure structure;
    std::memcpy(&structure, bytes_.data() + offset, sizeof structure);
    return structure;
  }

  std::string string_at(size_t offset) const {
    std::string text;
    while (offset < bytes_.size() && bytes_[offset] != '\0') {
      text += bytes_[offset++];
    }
    return text;
  }

  size_t file_offset(DWORD rva) const {
    const IMAGE_FILE_HEADER header = file_header();
    size_t section_offset = headers_offset_ + sizeof(DWORD) +
                            sizeof(IMAGE_FILE_HEADER) +
                            header.SizeOfOptionalHeader;
    for (WORD i = 0; i < header.NumberOfSections; ++i) {
      const auto section = at<IMAGE_SECTION_HEADER>(section_offset);
      if (rva >= section.VirtualAddress &&
          rva < section.VirtualAddress + section.SizeOfRawData) {
        return section.PointerToRawData + (rva - section.VirtualAddress);
      }
      section_offset += sizeof(IMAGE_SECTION_HEADER);
    }
    fail("an address outside every section");
  }

  std::vector<char> bytes_;
  size_t headers_offset_ = 0;
};

void expect_number(const char* what, unsigned long expected,
                   unsigned long seen) {
  if (seen != expected) {
    fail(std::string(what) + ": expected " + std::to_string(expected) +
         ", saw " + std::to_string(seen));
  }
}

// A stripped 64-bit console program.
void exe_format(const Setting& setting) {
  const PeFile exe(setting.program());
  const IMAGE_FILE_HEADER header = exe.file_header();
  expect_number("machine (x86-64 is 0x8664)", IMAGE_FILE_MACHINE_AMD64,
                header.Machine);
  expect_number("optional header magic (PE32+ is 0x20b)",
                IMAGE_NT_OPTIONAL_HDR64_MAGIC, exe.optional_header_magic());
  expect_number("subsystem (the console is 3)", IMAGE_SUBSYSTEM_WINDOWS_CUI,
                exe.optional_header().Subsystem);
  expect_number("COFF symbols", 0, header.NumberOfSymbols);
}

std::string lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// Only DLLs that every Windows x64 has: the C++ runtime is inside the exe.
void imports_only_system_dlls(const Setting& setting) {
  const std::vector<std::string> dlls =
      PeFile(setting.program()).imported_dlls();
  bool kernel32 = false;
  std::string others;
  for (const std::string& dll : dlls) {
    const std::string name = lower(dll);
    kernel32 = kernel32 || name == "kernel32.dll";
    const bool crt = name == "msvcrt.dll" || name == "ucrtbase.dll" ||
                     name.rfind("api-ms-win-crt-", 0) == 0;
    if (name != "kernel32.dll" && !crt) others += " " + dll;
  }
  if (!kernel32) fail("KERNEL32.dll is not imported");
  if (!others.empty()) fail("imports DLLs a fresh Windows lacks:" + others);
}

// Splits "1.2.3" into its numbers, four of them, the missing ones 0.
std::vector<WORD> version_numbers(const std::string& version) {
  std::vector<WORD> numbers;
  size_t start = 0;
  while (start <= version.size() && numbers.size() < 4) {
    numbers.push_back(static_cast<WORD>(std::stoul(version.substr(start))));
    const size_t dot = version.find('.', start);
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  numbers.resize(4, 0);
  return numbers;
}

// The version details that Explorer shows under Properties > Details, with
// the project's version, which the build hands to this program.
void version_resource(const Setting& setting) {
  const wchar_t* path = setting.program().c_str();
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(path, &ignored);
  if (size == 0) fail_with_error("no version resource");
  std::vector<BYTE> info(size);
  if (!GetFileVersionInfoW(path, 0, size, info.data())) {
    fail_with_error("cannot read the version resource");
  }

  void* value = nullptr;
  UINT length = 0;
  if (!VerQueryValueW(info.data(), L"\\", &value, &length) ||
      length < sizeof(VS_FIXEDFILEINFO)) {
    fail("the version resource has no fixed part");
  }
  const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
  const std::vector<WORD> numbers = version_numbers(PROGRAM_VERSION);
  const unsigned long most = MAKELONG(numbers[1], numbers[0]);
  const unsigned long least = MAKELONG(numbers[3], numbers[2]);
  expect_number("file version, high part", most, fixed->dwFileVersionMS);
  expect_number("file version, low part", least, fixed->dwFileVersionLS);
  expect_number("product version, high part", most, fixed->dwProductVersionMS);
  expect_number("product version, low part", least, fixed->dwProductVersionLS);

  if (!VerQueryValueW(info.data(), L"\\VarFileInfo\\Translation", &value,
                      &length) ||
      length < 2 * sizeof(WORD)) {
    fail("the version resource names no language");
  }
  const auto* language = static_cast<const WORD*>(value);
  wchar_t block[64];
  std::swprintf(block, std::size(block), L"\\StringFileInfo\\%04x%04x\\",
                language[0], language[1]);
  const auto text = [&](const wchar_t* name) -> std::string {
    if (!VerQueryValueW(info.data(), (std::wstring(block) + name).c_str(),
                        &value, &length) ||
        length == 0) {
      fail("the version resource has no " + utf8(name));
    }
    return utf8(static_cast<const wchar_t*>(value));
  };
  expect_bytes("FileVersion", PROGRAM_VERSION, text(L"FileVersion"));
  expect_bytes("ProductVersion", PROGRAM_VERSION, text(L"ProductVersion"));
  expect_bytes("OriginalFilename", "test.exe", text(L"OriginalFilename"));
  expect_bytes("InternalName", "test", text(L"InternalName"));
}

BOOL CALLBACK add_name(HMODULE, LPCWSTR, LPWSTR name, LONG_PTR names) {
  reinterpret_cast<std::vector<std::string>*>(names)->push_back(
      IS_INTRESOURCE(name) ? std::to_string(reinterpret_cast<ULONG_PTR>(name))
                           : utf8(name));
  return TRUE;
}

BOOL CALLBACK count_language(HMODULE, LPCWSTR, LPCWSTR, WORD, LONG_PTR count) {
  ++*reinterpret_cast<int*>(count);
  return TRUE;
}

// One application manifest, where Windows looks for a program's own, and it
// has the program run with the rights of whoever starts it.
void manifest(const Setting& setting) {
  HMODULE exe = LoadLibraryExW(setting.program().c_str(), nullptr,
                               LOAD_LIBRARY_AS_DATAFILE);
  if (exe == nullptr) fail_with_error("cannot open the exe's resources");
  std::vector<std::string> names;
  EnumResourceNamesW(exe, RT_MANIFEST, add_name,
                     reinterpret_cast<LONG_PTR>(&names));
  std::string listed;
  for (const std::string& name : names) listed += name + ";";
  int languages = 0;
  EnumResourceLanguagesW(exe, RT_MANIFEST, MAKEINTRESOURCEW(1), count_language,
                         reinterpret_cast<LONG_PTR>(&languages));
  std::string text;
  if (HRSRC found = FindResourceW(exe, MAKEINTRESOURCEW(1), RT_MANIFEST)) {
    if (const void* data = LockResource(LoadResource(exe, found))) {
      text.assign(static_cast<const char*>(data), SizeofResource(exe, found));
    }
  }
  FreeLibrary(exe);

  expect_bytes("the manifests' ids", "1;", listed);
  expect_number("the manifest's languages", 1, languages);
  for (const char* declared : {"level=\"asInvoker\"", "uiAccess=\"false\""}) {
    if (text.find(declared) == std::string::npos) {
      fail(std::string("the manifest does not declare ") + declared + ": " +
           shown(text));
    }
  }
}

struct Case {
  const char* name;
  std::function<void(const Setting&)> run;
};

const Case cases[] = {
    {"console_window", console_window},
    {"redirected", redirected},
    {"stdin_at_end.nul",
     [](const Setting& setting) { stdin_at_end(setting, nul_device); }},
    {"stdin_at_end.empty_file",
     [](const Setting& setting) {
       stdin_at_end(setting,
                    [&] { return input_file(setting.file("empty"), ""); });
     }},
    {"command_line.options",
     [](const Setting& setting) { command_line(setting, L"/? /c --help -h"); }},
    {"command_line.empty_arguments",
     [](const Setting& setting) { command_line(setting, L"\"\" \"\" \"\""); }},
    // Run by the interpreter, each of these would make the file "ran"; the
    // quote comes last, where it cannot hide the others.
    {"command_line.metacharacters",
     [](const Setting& setting) {
       command_line(setting,
                    L"& echo ran>ran | echo ran>ran >ran ^ %COMSPEC% \"");
     }},
    {"command_line.longest",
     [](const Setting& setting) {
       command_line(setting, longest_arguments(setting));
     }},
    {"stdout_unusable.no_handle",
     [](const Setting& setting) { stdout_unusable(setting, nullptr); }},
    {"stdout_unusable.invalid_handle",
     [](const Setting& setting) {
       stdout_unusable(setting, INVALID_HANDLE_VALUE);
     }},
    {"stdout_unusable.pipe_without_reader", stdout_pipe_without_reader},
    {"exe_format", exe_format},
    {"imports_only_system_dlls", imports_only_system_dlls},
    {"version_resource", version_resource},
    {"manifest", manifest},
};

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) {
    std::fputs("usage: windows_cases PATH\\TO\\test.exe CASE\n", stderr);
    return 2;
  }
  const std::string name = utf8(argv[2]);
  for (const Case& known : cases) {
    if (name != known.name) continue;
    // Unix paths too, as Wine hands them over, become full Windows paths.
    wchar_t program[MAX_PATH];
    if (GetFullPathNameW(argv[1], MAX_PATH, program, nullptr) == 0) {
      std::fputs("the program's path is too long\n", stderr);
      return 2;
    }
    try {
      const Setting setting(program);
      known.run(setting);
    } catch (const std::exception& failure) {
      std::printf("FAIL: %s: %s\n", known.name, failure.what());
      return 1;
    }
    std::printf("PASS: %s\n", known.name);
    return 0;
  }
  std::fprintf(stderr, "no such case: %s\n", name.c_str());
  return 2;
}
