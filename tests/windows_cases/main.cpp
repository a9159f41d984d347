// The Windows test program. Each case starts test.exe with CreateProcessW the
// way one kind of caller does, or reads the file, and looks at what happened
// through Windows' own interfaces, so that a case means the same on Windows
// as under Wine:
//
//   windows_cases PATH\TO\test.exe CASE
//
// It prints PASS, or FAIL with the first expectation that did not hold, and
// then exits 0 or 1.
#include <windows.h>

#include <cstdio>
#include <exception>
#include <string>

#include "cases.h"
#include "harness.h"

namespace {

using windows_cases::Setting;

struct Case {
  const char* name;
  void (*run)(const Setting&);
};

const Case cases[] = {
#define WINDOWS_CASE(name, function) {name, windows_cases::cases::function},
#include "cases.def"
#undef WINDOWS_CASE
};

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) {
    std::fputs("usage: windows_cases PATH\\TO\\test.exe CASE\n", stderr);
    return 2;
  }
  const std::string name = windows_cases::utf8(argv[2]);
  for (const Case& known : cases) {
    if (name != known.name) continue;
    // Unix paths too, as Wine hands them over, become full Windows paths.
    wchar_t program[MAX_PATH];
    const DWORD length = GetFullPathNameW(argv[1], MAX_PATH, program, nullptr);
    if (length == 0 || length >= MAX_PATH) {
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
