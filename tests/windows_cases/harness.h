// What every case of the Windows test program works with: expectations that
// say what was expected and what was seen, handles that close themselves,
// and a workbench: the program under test and a folder of the case's own.
#pragma once

#include <windows.h>

#include <filesystem>
#include <functional>
#include <source_location>
#include <stdexcept>
#include <string>

namespace windows_cases {

namespace fs = std::filesystem;

// How long a case watches for something that must not happen (the program
// ending before its key), and how long it waits for what must.
constexpr DWORD few_seconds_ms = 3000;
constexpr DWORD patience_ms = 30000;

// A case ends at the first expectation that does not hold, with this.
struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Where a failure was found: the file and line of the check, which each of
// these takes from where it is called.
using Where = std::source_location;

// Fails saying WHAT, after the file and line of WHERE.
[[noreturn]] void fail(const std::string& what,
                       const Where& where = Where::current());

// Fails naming CALL, the Windows function that failed, and its error code.
[[noreturn]] void fail_call(const std::string& call,
                            const Where& where = Where::current());

// For calls that say they failed by returning FALSE.
inline void check(BOOL succeeded, const char* call,
                  const Where& where = Where::current()) {
  if (!succeeded) fail_call(call, where);
}

std::string utf8(const std::wstring& text);

// A number in hexadecimal digits, lower case, without 0x.
std::string hex(unsigned long long number);

// Bytes as a failure shows them, quoted, with control characters spelled out.
std::string shown(const std::string& bytes);

// The expectations. Each one counts, so that a case that checked nothing
// can be told from one that passed.
void expect(bool holds, const std::string& what_failed,
            const Where& where = Where::current());
void expect_bytes(const std::string& what, const std::string& expected,
                  const std::string& seen,
                  const Where& where = Where::current());
void expect_number(const std::string& what, unsigned long expected,
                   unsigned long seen, const Where& where = Where::current());
void expect_exit_code(DWORD seen, const Where& where = Where::current());

// How many expectations have been checked so far.
int expectations_checked();

std::string read_file(const fs::path& path);

// Without the spaces and line ends at its end.
template <typename Text>
Text trimmed(Text text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' ||
                           text.back() == '\r' || text.back() == '\n')) {
    text.pop_back();
  }
  return text;
}

// Asks CONDITION every tenth of a second, for patience_ms at most.
bool wait_until(const std::function<bool()>& condition);

// Owns a kernel handle and closes it.
class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE handle) : handle_(handle) {}
  Handle(Handle&& other) noexcept : handle_(other.release()) {}
  Handle& operator=(Handle&& other) noexcept;
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { close(); }

  HANDLE get() const { return handle_; }
  bool valid() const {
    return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE;
  }
  HANDLE release();
  void close();

 private:
  HANDLE handle_ = nullptr;
};

// What one case works with: the program under test and a folder of the
// case's own, removed when the case ends.
class Workbench {
 public:
  explicit Workbench(std::wstring program);
  Workbench(const Workbench&) = delete;
  Workbench& operator=(const Workbench&) = delete;
  ~Workbench();

  const std::wstring& program() const { return program_; }
  fs::path file(const char* name) const { return folder_ / name; }
  const fs::path& folder() const { return folder_; }

 private:
  std::wstring program_;
  fs::path folder_;
};

}  // namespace windows_cases
