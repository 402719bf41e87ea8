// The error trace between the traced programs of one exchange directory, the
// identity block, and the common frame of the traced main programs.
//
// Each traced program writes its identity into $TMP/erreur.tmp when it
// starts and deletes the file when it ends normally; a file left behind
// marks a failed run, and the next traced program refuses to start. Error
// reports go to the console and are appended to $TMP/kvlerror.prg.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "services/field.h"

namespace services {

/// The identity block: 80 characters naming the running program.
FixedText<80>& identity_block();

/// The identity text of a traced main program: "@(#)" + unit + TAB +
/// version + " " + date + " KORVEL VERSION " + '"'.
std::string identity_text(std::string_view unit, std::string_view version, std::string_view date);

/// Starts the error trace once per run: deletes $TMP/journal; unless the
/// flag is 1, stops (status 0) with the previous program's identity when
/// $TMP/erreur.tmp exists; then writes the identity into a new erreur.tmp.
/// When erreur.tmp cannot be made the program ends with exit status 1.
void trtini(const std::int32_t& flag);
/// Ends the error trace: deletes $TMP/erreur.tmp (the argument is not used).
void trtend(const std::int32_t& unused);
/// Prints the message on the console and appends it to $TMP/kvlerror.prg.
void trtmsg(const char* message, std::int32_t message_len);
void trtmsg(std::string_view message);
/// Numbered error report with the date, on the console and in
/// $TMP/kvlerror.prg, then the orderly stop (erreur.tmp stays).
[[noreturn]] void trtfat(const std::int32_t& number, const char* message, std::int32_t message_len);
[[noreturn]] void trtfat(const std::int32_t& number, std::string_view message);
/// Replaces the identity block by the text (cut to 80) and starts the trace (flag 0).
void trtset(const char* text, std::int32_t text_len);

/// The common frame of a traced main program: sets the identity, starts the
/// trace (the run stops here after a failed previous run), runs the work,
/// ends the trace; returns the exit status 0.
int traced_main(std::string_view identity, void (*work)());
/// The end of a traced program on an error it cannot recover from: the
/// message through trtmsg, then the orderly stop ($TMP/erreur.tmp stays).
[[noreturn]] void trace_stop(std::string_view message);

}  // namespace services

namespace services::trterror {
/// Test only: forgets that the trace started and blanks the identity.
void reset_for_tests();
}  // namespace services::trterror
