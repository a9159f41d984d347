// Consoles as a case works with them: another process's, attached to for a
// while, and one of the case's own, which the program shares.
#pragma once

#include <windows.h>

#include <string>

#include "harness.h"

namespace windows_cases {

// A console this process is attached to: its screen, which can be read, and
// its keyboard, into which keys can be typed. A process has one console at a
// time, so the one it had is given up meanwhile.
class Console {
 public:
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;
  ~Console();

  // Attaches to the console of the process PROCESS_ID, once it has one.
  static Console of_process(DWORD process_id);
  // Makes a console of this process's own, whose handles children inherit.
  static Console of_our_own();

  HANDLE screen() const { return screen_.get(); }
  HANDLE keyboard() const { return keyboard_.get(); }
  HWND window() const { return GetConsoleWindow(); }

  // Row Y of the screen buffer, without its trailing spaces.
  std::wstring row(SHORT y) const;
  // Whether any row holds TEXT.
  bool shows(const std::wstring& text) const;
  // A key-down and key-up of x, typed into the console.
  void press_key() const;

 private:
  // The standard handles this process had before, which it reports on.
  struct StandardHandles {
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
  };

  Console(const StandardHandles& before, bool inheritable);
  Console(Console&&) = default;

  StandardHandles before_;
  Handle screen_, keyboard_;
};

}  // namespace windows_cases
