/*
 * Trades the console this process has for another one, reads that screen and types into it, and
 * undoes the trade on destruction. Both factories save the standard handles, leave the old
 * console, join or make the new one, and only then construct the object. That order matters
 * because CONOUT$ and CONIN$ mean whichever console is attached when they are opened.
 */
#include "console.h"

namespace windows_cases {

namespace {

Handle open_console(const wchar_t* name, bool inheritable) {
  SECURITY_ATTRIBUTES attributes{};
  attributes.nLength = sizeof attributes;
  attributes.bInheritHandle = inheritable ? TRUE : FALSE;
  Handle handle(CreateFileW(name, GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, &attributes,
                            OPEN_EXISTING, 0, nullptr));
  if (!handle.valid()) fail_call("CreateFileW for " + utf8(name));
  return handle;
}

}  // namespace

Console::Console(const StandardHandles& before, bool inheritable)
    : before_(before),
      screen_(open_console(L"CONOUT$", inheritable)),
      keyboard_(open_console(L"CONIN$", inheritable)) {}

Console Console::of_process(DWORD process_id) {
  const StandardHandles before;
  // A process attached to a console can neither attach to nor allocate another. The result is
  // ignored, since failing for want of a console leaves the same state.
  FreeConsole();
  // The console is there only once the process has got going.
  if (!wait_until([&] { return AttachConsole(process_id) != FALSE; })) {
    fail_call("AttachConsole to the program's console");
  }
  return Console(before, false);
}

Console Console::of_our_own() {
  const StandardHandles before;
  FreeConsole();
  check(AllocConsole(), "AllocConsole");
  return Console(before, true);
}

// Giving up a console closes the standard handles of the time, so the ones
// from before go back only once it has been given up.
Console::~Console() {
  if (!screen_.valid()) return;  // Moved from.
  screen_.close();
  keyboard_.close();
  FreeConsole();
  SetStdHandle(STD_INPUT_HANDLE, before_.input);
  SetStdHandle(STD_OUTPUT_HANDLE, before_.output);
  SetStdHandle(STD_ERROR_HANDLE, before_.error);
}

std::wstring Console::row(SHORT y) const {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  check(GetConsoleScreenBufferInfo(screen_.get(), &info),
        "GetConsoleScreenBufferInfo");
  std::wstring text(static_cast<size_t>(info.dwSize.X), L' ');
  DWORD read = 0;
  check(ReadConsoleOutputCharacterW(screen_.get(), text.data(), info.dwSize.X,
                                    COORD{0, y}, &read),
        "ReadConsoleOutputCharacterW");
  // Keeps the cells actually read, in case they are fewer than the buffer's width.
  text.resize(read);
  return trimmed(text);
}

bool Console::shows(const std::wstring& text) const {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  check(GetConsoleScreenBufferInfo(screen_.get(), &info),
        "GetConsoleScreenBufferInfo");
  // The search ends at the cursor's row, and takes one row at a time, so text wrapped onto a
  // second row is not found.
  for (SHORT y = 0; y <= info.dwCursorPosition.Y; ++y) {
    if (row(y).find(text) != std::wstring::npos) return true;
  }
  return false;
}

void Console::press_key() const {
  INPUT_RECORD key[2]{};
  for (INPUT_RECORD& record : key) {
    record.EventType = KEY_EVENT;
    record.Event.KeyEvent.wRepeatCount = 1;
    record.Event.KeyEvent.wVirtualKeyCode = 'X';
    record.Event.KeyEvent.wVirtualScanCode =
        static_cast<WORD>(MapVirtualKeyW('X', MAPVK_VK_TO_VSC));
    record.Event.KeyEvent.uChar.UnicodeChar = L'x';
  }
  // The second record keeps bKeyDown at zero from its initialisation, which makes it the release.
  key[0].Event.KeyEvent.bKeyDown = TRUE;
  DWORD written = 0;
  check(WriteConsoleInputW(keyboard_.get(), key, 2, &written),
        "WriteConsoleInputW");
  expect_number("key events typed", 2, written);
}

}  // namespace windows_cases
