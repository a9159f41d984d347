/*
 * Turns a check that does not hold into a thrown Failure whose text begins with the caller's file
 * and line. The expect functions raise one shared counter before they compare, so a failed check
 * counts as well, and they report through fail. Handle and Workbench clean up in their
 * destructors, which run as the exception unwinds a case. The counter has no lock, so expectations
 * belong on one thread.
 */
#include "harness.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <utility>

namespace windows_cases {

namespace {
int checked = 0;
}  // namespace

void fail(const std::string& what, const Where& where) {
  // The file's own name is enough to find it, wherever it was built.
  const std::string path = where.file_name();
  // Without a separator find_last_of gives npos, and npos + 1 wraps to 0, which keeps the whole
  // name.
  const std::string file = path.substr(path.find_last_of("/\\") + 1);
  throw Failure(file + ":" + std::to_string(where.line()) + ": " + what);
}

void fail_call(const std::string& call, const Where& where) {
  const DWORD error = GetLastError();
  fail(call + " failed (error " + std::to_string(error) + ")", where);
}

std::string utf8(const std::wstring& text) {
  if (text.empty()) return {};
  // The length leaves out the terminating zero, so the size does too: L"é" needs 2 bytes. Empty
  // text has returned already, because this call treats a length of 0 as an error.
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(),
                                       static_cast<int>(text.size()), nullptr,
                                       0, nullptr, nullptr);
  if (size == 0) fail_call("WideCharToMultiByte");
  std::string bytes(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                      bytes.data(), size, nullptr, nullptr);
  return bytes;
}

std::string hex(unsigned long long number) {
  char digits[17];
  std::snprintf(digits, sizeof digits, "%llx", number);
  return digits;
}

std::string shown(const std::string& bytes) {
  std::string text = "\"";
  // Unsigned, so that bytes from 0x80 up are not negative and do not pass for control characters;
  // they are copied unchanged.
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

void expect(bool holds, const std::string& what_failed, const Where& where) {
  ++checked;
  if (!holds) fail(what_failed, where);
}

void expect_bytes(const std::string& what, const std::string& expected,
                  const std::string& seen, const Where& where) {
  ++checked;
  if (seen != expected) {
    fail(what + ": expected " + shown(expected) + ", saw " + shown(seen),
         where);
  }
}

void expect_number(const std::string& what, unsigned long expected,
                   unsigned long seen, const Where& where) {
  ++checked;
  if (seen != expected) {
    fail(what + ": expected " + std::to_string(expected) + ", saw " +
             std::to_string(seen),
         where);
  }
}

void expect_exit_code(DWORD seen, const Where& where) {
  expect_number("exit code", 0, seen, where);
}

int expectations_checked() { return checked; }

std::string read_file(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), {}};
}

bool wait_until(const std::function<bool()>& condition) {
  // At most 300 sleeps of 100 ms; time spent inside the condition is not counted.
  for (DWORD waited = 0; waited < patience_ms; waited += 100) {
    if (condition()) return true;
    Sleep(100);
  }
  return condition();
}

Handle& Handle::operator=(Handle&& other) noexcept {
  // Without this test, moving a handle onto itself would close it and keep nothing.
  if (this != &other) {
    close();
    handle_ = other.release();
  }
  return *this;
}

HANDLE Handle::release() {
  HANDLE handle = handle_;
  handle_ = nullptr;
  return handle;
}

void Handle::close() {
  if (valid()) CloseHandle(handle_);
  handle_ = nullptr;
}

Workbench::Workbench(std::wstring program) : program_(std::move(program)) {
  folder_ = fs::temp_directory_path() /
            ("windows-case-" + std::to_string(GetCurrentProcessId()));
  // Process ids are used again, so an earlier process may have left a folder of this name.
  fs::remove_all(folder_);
  fs::create_directories(folder_);
}

Workbench::~Workbench() {
  std::error_code ignored;
  // The overload with an error code does not throw on a failed removal; an exception leaving a
  // destructor would end the program.
  fs::remove_all(folder_, ignored);
}

}  // namespace windows_cases
