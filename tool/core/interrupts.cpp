#include "interrupts.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <exception>
#include <new>
#include <system_error>

#include "output_file.h"

namespace tarn {

namespace {

volatile sig_atomic_t running_command = -1;

constexpr int interrupts[] = {SIGINT, SIGTERM, SIGHUP};

bool is_interrupt(int signal) {
  return signal == SIGINT || signal == SIGTERM || signal == SIGHUP || signal == SIGQUIT;
}

// Only async-signal-safe calls: unlink (in remove_pending_files), kill,
// sigaction, sigprocmask, raise.
[[noreturn]] void take_default_end(int signal) {
  remove_pending_files();
  struct sigaction plain {};
  plain.sa_handler = SIG_DFL;
  sigemptyset(&plain.sa_mask);
  sigaction(signal, &plain, nullptr);
  sigset_t just_this;
  sigemptyset(&just_this);
  sigaddset(&just_this, signal);
  sigprocmask(SIG_UNBLOCK, &just_this, nullptr);
  raise(signal);
  _exit(128 + signal);  // only if the default action did not end the process
}

void on_interrupt(int signal) {
  const pid_t child = running_command;
  if (child > 0) kill(child, signal);
  take_default_end(signal);
}

}  // namespace

void install_interrupt_handlers() {
  for (int signal : interrupts) {
    struct sigaction old {};
    if (sigaction(signal, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;  // nohup
    struct sigaction action {};
    action.sa_handler = on_interrupt;
    sigemptyset(&action.sa_mask);
    for (int other : interrupts) sigaddset(&action.sa_mask, other);
    sigaction(signal, &action, nullptr);
  }
}

int interrupt_of(int wait_status) {
  if (WIFSIGNALED(wait_status)) return is_interrupt(WTERMSIG(wait_status)) ? WTERMSIG(wait_status) : 0;
  if (WIFEXITED(wait_status) && WEXITSTATUS(wait_status) > 128 && is_interrupt(WEXITSTATUS(wait_status) - 128))
    return WEXITSTATUS(wait_status) - 128;
  return 0;
}

void end_by_signal(int signal) {
  sigset_t all;
  sigfillset(&all);
  sigprocmask(SIG_BLOCK, &all, nullptr);  // no handler runs in between
  take_default_end(signal);
}

void set_running_command(pid_t pid) { running_command = pid; }

namespace {

// Whether the exception being handled says that memory (or the room for a
// thread's stack) ran out.
bool is_out_of_memory(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::bad_alloc &) {
    return true;
  } catch (const std::system_error &e) {
    return e.code() == std::errc::not_enough_memory || e.code() == std::errc::resource_unavailable_try_again;
  } catch (...) {
  }
  return false;
}

void on_terminate() {
  if (const std::exception_ptr error = std::current_exception(); error && is_out_of_memory(error))
    end_out_of_memory();
  remove_pending_files();
  std::abort();
}

}  // namespace

void install_out_of_memory_handler() {
  std::set_new_handler(end_out_of_memory);
  std::set_terminate(on_terminate);
}

void end_out_of_memory() {
  // Nothing here may allocate: write(), unlink(), kill() and _exit() only.
  sigset_t all;
  sigfillset(&all);
  sigprocmask(SIG_BLOCK, &all, nullptr);  // no interrupt handler runs in between
  remove_pending_files();
  const pid_t child = running_command;
  if (child > 0) kill(child, SIGTERM);
  static const char message[] =
      "tarnlocus: out of memory: the run needs more memory than it may use (ulimit -v, a memory "
      "limit of the job); counting stopped\n";
  const ssize_t ignored = write(STDERR_FILENO, message, sizeof message - 1);
  (void)ignored;
  _exit(2);
}

}  // namespace tarn
