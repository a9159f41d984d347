// The console, as a user sees it: the window a double-click gives the
// program, and the console of a command interpreter that starts it.
#include <windows.h>

#include <iterator>
#include <string>

#include "cases.h"
#include "console.h"
#include "harness.h"
#include "start.h"

namespace windows_cases {

namespace {

// What a program can change of the console it shares with its caller, and
// the caller then lives with.
struct ConsoleSettings {
  UINT input_code_page = 0, output_code_page = 0;
  DWORD input_mode = 0, output_mode = 0;
  std::wstring title;
};

ConsoleSettings settings_of(const Console& console) {
  ConsoleSettings settings;
  settings.input_code_page = GetConsoleCP();
  if (settings.input_code_page == 0) fail_call("GetConsoleCP");
  settings.output_code_page = GetConsoleOutputCP();
  if (settings.output_code_page == 0) fail_call("GetConsoleOutputCP");
  check(GetConsoleMode(console.keyboard(), &settings.input_mode),
        "GetConsoleMode for CONIN$");
  check(GetConsoleMode(console.screen(), &settings.output_mode),
        "GetConsoleMode for CONOUT$");
  wchar_t title[1024] = L"";
  SetLastError(ERROR_SUCCESS);
  if (GetConsoleTitleW(title, static_cast<DWORD>(std::size(title))) == 0 &&
      GetLastError() != ERROR_SUCCESS) {
    fail_call("GetConsoleTitleW");
  }
  settings.title = title;
  return settings;
}

}  // namespace

namespace cases {

// As a double-click in Explorer starts it: a console of its own and no
// handles of the caller. The window holds the line and the interpreter's
// prompt until a key is pressed in it.
void console_window(const Workbench& bench) {
  const std::string printed = interpreter_output_after_a_key(bench);
  const std::string prompt = printed.substr(0, printed.find_first_of("\r\n"));
  Process program = start_program(bench, L"", CREATE_NEW_CONSOLE, nullptr);
  const Console console = Console::of_process(program.id());
  expect(wait_until([&] { return !console.row(1).empty(); }),
         "no prompt in the console window");
  program.expect_waiting_after(few_seconds_ms);

  HWND window = console.window();
  expect(window != nullptr && IsWindowVisible(window),
         "the console has no visible window");
  wchar_t title[MAX_PATH + 64] = L"";
  SetLastError(ERROR_SUCCESS);
  if (GetWindowTextW(window, title, static_cast<int>(std::size(title))) == 0 &&
      GetLastError() != ERROR_SUCCESS) {
    fail_call("GetWindowTextW");
  }
  expect_bytes("the window's title", utf8(bench.program()), utf8(title));
  expect_bytes("the first row", "FUCK YOU, UPX!", utf8(console.row(0)));
  expect_bytes("the second row", trimmed(prompt), utf8(console.row(1)));

  console.press_key();
  expect_exit_code(program.exit_code_within(patience_ms));
}

// As the command interpreter starts it: in the interpreter's own console,
// which it shares, with its standard handles on it. Once a key has ended the
// pause, the console is as the program found it: its code pages, its modes
// and its title.
void console_as_found(const Workbench& bench) {
  const std::string printed = interpreter_output_after_a_key(bench);
  const std::string prompt =
      trimmed(printed.substr(0, printed.find_first_of("\r\n")));
  const Console console = Console::of_our_own();
  const ConsoleSettings before = settings_of(console);

  const Streams streams{console.keyboard(), console.screen(), console.screen()};
  Process program = start_program(bench, L"", 0, &streams);
  expect(wait_until([&] {
           return console.shows(std::wstring(prompt.begin(), prompt.end()));
         }),
         "no prompt in the console");
  expect(console.shows(L"FUCK YOU, UPX!"), "the line is not in the console");
  console.press_key();
  expect_exit_code(program.exit_code_within(patience_ms));

  const ConsoleSettings after = settings_of(console);
  expect_number("the console's input code page", before.input_code_page,
                after.input_code_page);
  expect_number("the console's output code page", before.output_code_page,
                after.output_code_page);
  expect_number("the console's input mode", before.input_mode,
                after.input_mode);
  expect_number("the console's output mode", before.output_mode,
                after.output_mode);
  expect_bytes("the console's title", utf8(before.title), utf8(after.title));
}

}  // namespace cases

}  // namespace windows_cases
