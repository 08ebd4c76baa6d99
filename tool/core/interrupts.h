// Interrupts: a run stopped by a signal leaves no report that looks finished.
//
// SIGINT, SIGTERM and SIGHUP (a Ctrl-C, a killed cluster job, a closed
// terminal) remove the temporary files of the output not yet renamed into
// place (output_file.h), stop the command the run is waiting for, and end the
// process by the same signal, so that its parent sees how it ended. A command
// of the run that dies of such a signal (it went to the whole process group)
// ends the run the same way.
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

/// The process a handler passes its signal on to (the command the run waits
/// for); -1 for none.
void set_running_command(pid_t pid);

}  // namespace tarn

#endif
