// The program's standard streams and command line, as a script or another
// program starts it: what it writes, when, and that it waits for its key.
#include <windows.h>

#include <string>

#include "cases.h"
#include "harness.h"
#include "start.h"

namespace windows_cases {

namespace {

const std::string program_line = "FUCK YOU, UPX!\r\n";

// Windows takes a command line of at most this many characters, its
// terminating zero included.
constexpr size_t longest_command_line = 32767;

// Runs the program with standard input from MAKE_INPUT, its output to files,
// the command line ARGUMENTS and perhaps VARIABLES of its own; expects it to
// end by itself with exit code 0, stdout EXPECTED_STDOUT and nothing on
// stderr.
void run_to_the_end(const Workbench& bench, const std::wstring& arguments,
                    const MakeInput& make_input,
                    const std::string& expected_stdout,
                    const Variables& variables = {}) {
  Handle input = make_input();
  Handle output = output_file(bench.file("out"));
  Handle error = output_file(bench.file("err"));
  const Streams streams{input.get(), output.get(), error.get()};
  Process program = start_program(bench, arguments, 0, &streams, variables);
  expect_exit_code(program.exit_code_within(patience_ms));
  output.close();
  error.close();
  expect_bytes("stdout", expected_stdout, read_file(bench.file("out")));
  expect_bytes("stderr", "", read_file(bench.file("err")));
}

// The same, expecting the interpreter's own output for that input and then
// the program's line.
void run_to_the_end(const Workbench& bench, const std::wstring& arguments,
                    const MakeInput& make_input) {
  run_to_the_end(bench, arguments, make_input,
                 interpreter_output(bench, make_input) + program_line);
}

// The helper built beside this program: it prints nothing and exits 7.
std::wstring failing_interpreter() {
  return beside_this_program(L"failing_interpreter.exe");
}

}  // namespace

namespace cases {

// As a script calls it, its output to files and its input a pipe that stays
// open: the line stays in the program's buffer while the pause waits, and
// follows the interpreter's output once a key has come.
void redirected(const Workbench& bench) {
  const std::string interpreter_printed = interpreter_output_after_a_key(bench);
  Pipe keys(Pipe::ChildEnd::read);
  Handle output = output_file(bench.file("out"));
  Handle error = output_file(bench.file("err"));
  const Streams streams{keys.read.get(), output.get(), error.get()};
  Process program = start_program(bench, L"", 0, &streams);
  keys.read.close();

  expect(wait_until([&] { return !read_file(bench.file("out")).empty(); }),
         "no prompt from the interpreter");
  program.expect_waiting_after(few_seconds_ms);
  const std::string waiting = read_file(bench.file("out"));
  expect_bytes("stdout while the pause waits",
               interpreter_printed.substr(0, waiting.size()), waiting);

  send_key(keys);
  expect_exit_code(program.exit_code_within(patience_ms));
  expect_bytes("stdout", interpreter_printed + program_line,
               read_file(bench.file("out")));
  expect_bytes("stderr", "", read_file(bench.file("err")));
}

// With nothing left to read, the pause ends by itself.
void stdin_at_end(const Workbench& bench, const MakeInput& make_input) {
  run_to_the_end(bench, L"", make_input);
}

// Nothing on the command line reaches the interpreter or changes the output.
void command_line(const Workbench& bench, const std::wstring& arguments) {
  run_to_the_end(bench, arguments, file_holding(bench, "key", "x"));
  expect(!fs::exists(bench.file("ran")), "an argument was run");
}

std::wstring longest_arguments(const Workbench& bench) {
  const size_t used = in_quotes(bench.program()).size() + 1;
  return std::wstring(longest_command_line - 1 - used, L'x');
}

// With standard output unusable the pause still waits for its key, and the
// program still ends with 0 once it has.
void stdout_unusable(const Workbench& bench, UnusableStdout how) {
  Pipe without_reader(Pipe::ChildEnd::write);
  without_reader.read.close();
  HANDLE output = how == UnusableStdout::no_handle ? nullptr
                  : how == UnusableStdout::invalid_handle
                      ? INVALID_HANDLE_VALUE
                      : without_reader.write.get();
  Pipe keys(Pipe::ChildEnd::read);
  Handle error = output_file(bench.file("err"));
  const Streams streams{keys.read.get(), output, error.get()};
  Process program = start_program(bench, L"", 0, &streams);
  keys.read.close();
  program.expect_waiting_after(few_seconds_ms);
  send_key(keys);
  expect_exit_code(program.exit_code_within(patience_ms));
}

// Whatever becomes of the interpreter, the program has written its line and
// ends with 0. The interpreter is the one that COMSPEC names, the variable
// the C runtime's system() reads.
void interpreter_fails(const Workbench& bench, InterpreterFault fault) {
  Variables variables;
  if (fault == InterpreterFault::not_found) {
    // A file that is not there; and where that cannot be started, Windows'
    // C runtime tries cmd.exe on the PATH instead, so the PATH has none.
    variables = {
        {L"COMSPEC", (bench.folder() / "no-such-interpreter.exe").wstring()},
        {L"PATH", bench.folder().wstring()}};
  } else {
    // One that runs, prints nothing and ends with a status that is not 0.
    variables = {{L"COMSPEC", failing_interpreter()}};
  }
  run_to_the_end(bench, L"", nul_device, program_line, variables);
}

}  // namespace cases

}  // namespace windows_cases
