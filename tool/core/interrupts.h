// Interrupts: a run stopped by a signal leaves no report that looks finished.
//
// SIGINT, SIGTERM and SIGHUP (a Ctrl-C, a killed cluster job, a closed
// terminal) remove the temporary files of the output not yet renamed into
// place (output_file.h), stop the command the run is waiting for, and end the
// process by the same signal, so that its parent sees how it ended. A command
// of the run that dies of such a signal (it went to the whole process group)
// ends the run the same way.
//
// Running out of memory (an allocation that fails on any thread, a thread
// that cannot be started) ends the run the same way but with one message and
// status 2, instead of an abort that leaves the temporary files behind.
#ifndef TARN_INTERRUPTS_H
#define TARN_INTERRUPTS_H

#include <sys/types.h>

namespace tarn {

/// Installs the handlers for SIGINT, SIGTERM and SIGHUP (a signal the tool was
/// started with ignored stays ignored).
void install_interrupt_handlers();

/// The interrupt a command ended by, from its wait status: SIGINT, SIGTERM,
/// SIGHUP or SIGQUIT, whether the command died of it or a shell gave it as
/// 128 + its number; 0 for any other end.
int interrupt_of(int wait_status);

/// Ends the process by `signal` as its handler would: pending output removed,
/// the signal's default action taken.
[[noreturn]] void end_by_signal(int signal);

/// Makes a failed allocation (operator new, on any thread) and an uncaught
/// std::bad_alloc or failure to start a thread end the run: pending output
/// removed, the running command stopped, "tarnlocus: out of memory ..." on
/// standard error, status 2. Any other uncaught exception still aborts, its
/// pending output removed first.
void install_out_of_memory_handler();

/// Ends the run as install_out_of_memory_handler's handlers do.
[[noreturn]] void end_out_of_memory();

/// The process a handler passes its signal on to (the command the run waits
/// for); -1 for none.
void set_running_command(pid_t pid);

}  // namespace tarn

#endif
