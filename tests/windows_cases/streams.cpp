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
void run_to_the_end(const Setting& setting, const std::wstring& arguments,
                    const MakeInput& make_input,
                    const std::string& expected_stdout,
                    const Variables& variables = {}) {
  Handle input = make_input();
  Handle output = output_file(setting.file("out"));
  Handle error = output_file(setting.file("err"));
  const Streams streams{input.get(), output.get(), error.get()};
  Process program = start_program(setting, arguments, 0, &streams, variables);
  expect_exit_code(program.exit_code_within(patience_ms));
  output.close();
  error.close();
  expect_bytes("stdout", expected_stdout, read_file(setting.file("out")));
  expect_bytes("stderr", "", read_file(setting.file("err")));
}

// The same, expecting the interpreter's own output for that input and then
// the program's line.
void run_to_the_end(const Setting& setting, const std::wstring& arguments,
                    const MakeInput& make_input) {
  run_to_the_end(setting, arguments, make_input,
                 interpreter_output(setting, make_input) + program_line);
}

// Nothing on the command line reaches the interpreter or changes the output.
void command_line(const Setting& setting, const std::wstring& arguments) {
  run_to_the_end(setting, arguments,
                 [&] { return input_file(setting.file("key"), "x"); });
  if (fs::exists(setting.file("ran"))) fail("an argument was run");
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
  send_key(keys);
  expect_exit_code(program.exit_code_within(patience_ms));
}

// Whatever becomes of the interpreter, the program has written its line and
// ends with 0. The interpreter is the one that COMSPEC names, the variable
// the C runtime's system() reads; where that cannot be started, Windows' C
// runtime tries cmd.exe on the PATH instead, so VARIABLES may take that away
// too.
void interpreter_fails(const Setting& setting, const Variables& variables) {
  run_to_the_end(setting, L"", nul_device, program_line, variables);
}

// The helper built beside this program: it prints nothing and exits 7.
std::wstring failing_interpreter() {
  std::wstring path(MAX_PATH, L'\0');
  const DWORD length = GetModuleFileNameW(nullptr, path.data(), MAX_PATH);
  if (length == 0 || length >= MAX_PATH) fail_call("GetModuleFileNameW");
  path.resize(length);
  return path.substr(0, path.find_last_of(L"\\/") + 1) +
         L"failing_interpreter.exe";
}

}  // namespace

namespace cases {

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

  send_key(keys);
  expect_exit_code(program.exit_code_within(patience_ms));
  expect_bytes("stdout", interpreter_printed + program_line,
               read_file(setting.file("out")));
  expect_bytes("stderr", "", read_file(setting.file("err")));
}

// With nothing left to read, the pause ends by itself.
void stdin_at_end_nul(const Setting& setting) {
  run_to_the_end(setting, L"", nul_device);
}

void stdin_at_end_empty_file(const Setting& setting) {
  run_to_the_end(setting, L"",
                 [&] { return input_file(setting.file("empty"), ""); });
}

void command_line_options(const Setting& setting) {
  command_line(setting, L"/? /c --help -h");
}

void command_line_empty_arguments(const Setting& setting) {
  command_line(setting, L"\"\" \"\" \"\"");
}

// Run by the interpreter, each of these would make the file "ran"; the quote
// comes last, where it cannot hide the others.
void command_line_metacharacters(const Setting& setting) {
  command_line(setting, L"& echo ran>ran | echo ran>ran >ran ^ %COMSPEC% \"");
}

void command_line_longest(const Setting& setting) {
  const size_t used = in_quotes(setting.program()).size() + 1;
  command_line(setting, std::wstring(longest_command_line - 1 - used, L'x'));
}

void stdout_unusable_no_handle(const Setting& setting) {
  stdout_unusable(setting, nullptr);
}

void stdout_unusable_invalid_handle(const Setting& setting) {
  stdout_unusable(setting, INVALID_HANDLE_VALUE);
}

void stdout_unusable_pipe_without_reader(const Setting& setting) {
  Pipe output(Pipe::ChildEnd::write);
  output.read.close();
  stdout_unusable(setting, output.write.get());
}

// system() cannot start the interpreter at all: COMSPEC names a file that is
// not there, and the PATH has no cmd.exe to fall back on.
void interpreter_fails_not_found(const Setting& setting) {
  interpreter_fails(
      setting,
      {{L"COMSPEC", (setting.folder() / "no-such-interpreter.exe").wstring()},
       {L"PATH", setting.folder().wstring()}});
}

// The interpreter runs, prints nothing and ends with a status that is not 0.
void interpreter_fails_nonzero_exit(const Setting& setting) {
  interpreter_fails(setting, {{L"COMSPEC", failing_interpreter()}});
}

}  // namespace cases

}  // namespace windows_cases
