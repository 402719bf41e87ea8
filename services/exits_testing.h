// Test-only access to the exit registry: harnesses that run many inputs in
// one process (the fuzz targets) turn every deliberate end into a call of
// their own, after the registry has run, instead of ending the process.
#pragma once

namespace services::exits {

using EndHook = void (*)(int status);

/// Installs the hook (null removes it). exit_process then runs the registry,
/// makes it ready to run again and calls the hook with the status; a hook
/// that returns lets the process end as before. Never used by programs.
void set_end_hook_for_tests(EndHook hook);

}  // namespace services::exits
