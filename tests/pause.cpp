// Stands in for the command interpreter's PAUSE where the shell has none.
//
// It appends what it was handed to the file named by PAUSE_LOG, one line as
// it starts and one as it ends:
//
//   start args=<count> stdout=<closed|file:<bytes>|other>
//   end
//
// PAUSE_SAY, when set, is written to standard output first, the way the real
// command shows its prompt; PAUSE_DELAY_MS makes it take that long to finish.
// PAUSE_END_SHELL, when set, has it end the shell that runs it with SIGKILL
// instead, as if the shell had been killed while it waited; then there is no
// "end".
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

namespace {

std::string describe_stdout() {
  struct stat status;
  if (fstat(STDOUT_FILENO, &status) != 0) return "closed";
  if (S_ISREG(status.st_mode)) return "file:" + std::to_string(status.st_size);
  return "other";
}

// The shell that system() started, "sh -c PAUSE": the parent, unless the
// shell ran the command in its own process, as some shells do with a lone
// command, and so is this very process.
pid_t the_shell() {
  const pid_t parent = getppid();
  std::ifstream file("/proc/" + std::to_string(parent) + "/cmdline");
  const std::string command_line{std::istreambuf_iterator<char>(file), {}};
  using namespace std::string_literals;
  return command_line == "sh\0-c\0PAUSE\0"s ? parent : getpid();
}

}  // namespace

int main(int argc, char**) {
  // Looked at before anything is opened: with standard output closed, the
  // log could otherwise be given its descriptor.
  const std::string stdout_state = describe_stdout();

  const char* log_path = std::getenv("PAUSE_LOG");
  if (log_path == nullptr) return 2;
  std::FILE* log = std::fopen(log_path, "a");
  if (log == nullptr) return 2;
  std::fprintf(log, "start args=%d stdout=%s\n", argc - 1,
               stdout_state.c_str());
  std::fflush(log);

  if (std::getenv("PAUSE_END_SHELL") != nullptr) {
    kill(the_shell(), SIGKILL);
    return 0;
  }
  if (const char* say = std::getenv("PAUSE_SAY");
      say && stdout_state != "closed") {
    std::fputs(say, stdout);
    std::fflush(stdout);
  }
  if (const char* delay = std::getenv("PAUSE_DELAY_MS")) {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(delay)));
  }

  std::fprintf(log, "end\n");
  return std::fclose(log) == 0 ? 0 : 2;
}
