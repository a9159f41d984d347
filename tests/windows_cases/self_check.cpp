// The Windows test program checks itself: its harness's comparisons, shown
// to fail when what they compare differs (a comparison that let these
// through would let a broken program through too), and the program failing
// a case that checked nothing.
#include <functional>
#include <string>

#include "cases.h"
#include "harness.h"
#include "start.h"

namespace windows_cases::cases {

void self_check(const Workbench& bench) {
  const auto must_fail = [](const char* what,
                            const std::function<void()>& comparison) {
    bool failed = false;
    try {
      comparison();
    } catch (const Failure&) {
      failed = true;
    }
    expect(failed, std::string("the harness took ") + what);
  };
  must_fail("seen bytes that go on after the expected ones",
            [] { expect_bytes("bytes", "line\r\n", "line\r\n\r\n"); });
  must_fail("seen bytes that only end with the expected ones",
            [] { expect_bytes("bytes", "line\r\n", "\r\nline\r\n"); });
  must_fail("seen bytes that stop short",
            [] { expect_bytes("bytes", "line\r\n", "line"); });
  must_fail("other bytes of the same length",
            [] { expect_bytes("bytes", "line\r\n", "line\n\n"); });
  must_fail("nothing for some bytes", [] { expect_bytes("bytes", "x", ""); });
  must_fail("another number", [] { expect_number("number", 0, 1); });
  must_fail("another exit code", [] { expect_exit_code(259); });
  must_fail("an expectation that does not hold",
            [] { expect(false, "does not hold"); });

  // A failure says where the check that failed is.
  std::string message;
  const int line = __LINE__ + 2;
  try {
    expect_number("number", 0, 1);
  } catch (const Failure& failure) {
    message = failure.what();
  }
  const std::string where = "self_check.cpp:" + std::to_string(line) + ": ";
  expect_bytes("where a failure says it was found", where,
               message.substr(0, where.size()));

  // The program itself fails a case that checked nothing.
  Handle input = nul_device();
  Handle output = output_file(bench.file("out"));
  const Streams streams{input.get(), output.get(), output.get()};
  Process self(this_program(),
               in_quotes(this_program()) + L" " + in_quotes(bench.program()) +
                   L" checks_nothing",
               0, &streams, bench.folder());
  expect_number("the exit code of a case that checked nothing", 1,
                self.exit_code_within(patience_ms));
  output.close();
  expect_bytes("what a case that checked nothing says",
               "FAIL: checks_nothing: checked nothing\r\n",
               read_file(bench.file("out")));
}

}  // namespace windows_cases::cases
