// The Windows test program. Each case starts test.exe with CreateProcessW the
// way one kind of caller does, or reads the file, and looks at what happened
// through Windows' own interfaces, so that a case means the same on Windows
// as under Wine:
//
//   windows_cases PATH\TO\test.exe CASE
//
// It prints "PASS: CASE" once the case has run to its end having checked
// something, or "FAIL: CASE: ..." with the first expectation that did not
// hold, and then exits 0 or 1.
#include <windows.h>

#include <cstdio>
#include <exception>
#include <functional>
#include <string>

#include "cases.h"
#include "harness.h"

namespace {

using namespace windows_cases;
using namespace windows_cases::cases;

struct Case {
  const char* name;
  std::function<void(const Workbench&)> run;
};

const Case all_cases[] = {
#define WINDOWS_CASE(name, where) {#name, name},
#define WINDOWS_VARIANT(group, variant, ...) \
  {#group "." #variant,                      \
   [](const Workbench& bench) { group(bench, __VA_ARGS__); }},
#include "cases.def"
#undef WINDOWS_CASE
#undef WINDOWS_VARIANT
    // Not a case of the suite: one that checks nothing, which this program
    // must fail, as the self_check case sees.
    {"checks_nothing", [](const Workbench&) {}},
};

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) {
    std::fputs("usage: windows_cases PATH\\TO\\test.exe CASE\n", stderr);
    return 2;
  }
  const std::string name = utf8(argv[2]);
  for (const Case& known : all_cases) {
    if (name != known.name) continue;
    // Unix paths too, as Wine hands them over, become full Windows paths.
    wchar_t program[MAX_PATH];
    const DWORD length = GetFullPathNameW(argv[1], MAX_PATH, program, nullptr);
    if (length == 0 || length >= MAX_PATH) {
      std::fputs("the program's path is too long\n", stderr);
      return 2;
    }
    try {
      const Workbench bench(program);
      known.run(bench);
    } catch (const std::exception& failure) {
      std::printf("FAIL: %s: %s\n", known.name, failure.what());
      return 1;
    }
    if (expectations_checked() == 0) {
      std::printf("FAIL: %s: checked nothing\n", known.name);
      return 1;
    }
    std::printf("PASS: %s\n", known.name);
    return 0;
  }
  std::fprintf(stderr, "no such case: %s\n", name.c_str());
  return 2;
}
