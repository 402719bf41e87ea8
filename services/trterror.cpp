// Error trace, identity block and the traced main-program frame.
//
// Invariant: $TMP/erreur.tmp exists from the start of a traced program to
// its normal end. With the previous-error test, the file is created
// exclusively, so of two traced programs started together in one exchange
// directory only one runs (see TraceDeathTest.SecondTracedProgramFindsTheFirst).
#include "services/trterror.h"

#include "services/channels.h"
#include "services/console.h"
#include "services/exits.h"
#include "services/fichfuns.h"
#include "services/namecalls.h"
#include "services/osfuncs.h"

namespace services {

namespace {

constexpr std::string_view kTraceFile = "$TMP/erreur.tmp";
constexpr std::string_view kReportFile = "$TMP/kvlerror.prg";
constexpr std::string_view kJournalFile = "$TMP/journal";
constexpr std::string_view kDateFormat = "(I2,'/',I2,'/',I4,' - ',I2,':',I2,':',I2)";
// The console copy of the date line: a blank first, as its carriage control,
// so that the tens of the day are shown.
constexpr std::string_view kConsoleDateFormat = "(1X,I2,'/',I2,'/',I4,' - ',I2,':',I2,':',I2)";

struct Trace {
  FixedText<80> identity;
  bool started = false;
};

Trace& trace_state() {
  static Trace* t = new Trace;
  return *t;
}

// Console lines as the error trace prints them: a line quoted with its
// leading blank is a record whose blank is the carriage control; a
// free-format line shows its values as they are.
void console_line_record(std::string_view line) { (void)write_line(kConsoleOutput, line); }
void console_free(std::initializer_list<Out> values) { (void)write_free(kConsoleOutput, values); }

// The previous run failed: show which program it was and stop (status 0).
[[noreturn]] void previous_error() {
  console_line_record(" A previous error has been detected. Previous program was:");
  FixedText<150> text;
  const std::int32_t ch = freeunit();
  std::int32_t st = 0;
  opensq(ch, kTraceFile, 1, st);
  if (st == 0) {
    if (read_formatted(ch, "(a)", {text}) != IoStatus::Done) text.set("");
    (void)channel_close(ch);
  }
  const std::string shown = is_blank(text.view()) ? std::string("<unknown>") : std::string(text.trim());
  console_line_record(" - " + shown);
  stop();
}

// erreur.tmp cannot be made: no file can carry the failure, so the exit
// status does.
[[noreturn]] void cannot_create() {
  console_free({trace_state().identity.trim()});
  console_free({"Cannot open erreur.tmp"});
  console_end_line();
  console_write("Stop - Program terminated.\n");
  exit_process(1);
}

void report_open_failed(std::int32_t status, std::int32_t channel) {
  (void)write_formatted(kConsoleOutput, "(A,I11,1X,I11)", {" Error opening kvlerror.prg. ", status, channel});
}

}  // namespace

FixedText<80>& identity_block() { return trace_state().identity; }

std::string identity_text(std::string_view unit, std::string_view version, std::string_view date) {
  return "@(#)" + std::string(unit) + "\t" + std::string(version) + " " + std::string(date) + " KORVEL VERSION \"";
}

void trtini(const std::int32_t& flag) {
  Trace& t = trace_state();
  if (t.started) return;
  t.started = true;
  (void)links::delete_file(kJournalFile);   // a missing journal is no error
  const std::int32_t ch = freeunit();
  if (flag != 1) {
    std::int32_t exists = 0;
    fexist(kTraceFile, exists);
    if (exists == 1) previous_error();
    // Created exclusively: a program that started at the same moment and
    // made the file first counts as a previous one.
    std::string name;
    (void)links::resolve_file_name(kTraceFile, name);
    const std::error_code ec = ch > 0 ? channel_open_text(ch, name, OpenAs::Exclusive)
                                      : std::make_error_code(std::errc::too_many_files_open);
    if (ec == std::errc::file_exists) previous_error();
    if (ec) cannot_create();
  } else {
    std::int32_t st = 0;
    opensq(ch, kTraceFile, 2, st);
    if (st != 0) cannot_create();
  }
  const IoStatus w = write_free(ch, {t.identity.trim()});
  const IoStatus c = channel_close(ch);
  if (w != IoStatus::Done || c != IoStatus::Done) cannot_create();
}

void trtend(const std::int32_t& /*unused*/) { (void)links::delete_file(kTraceFile); }

void trtmsg(const char* message, std::int32_t message_len) { trtmsg(field_view(message, message_len)); }

void trtmsg(std::string_view message) {
  const std::string_view text = trimmed(message);
  console_free({text});
  const std::int32_t ch = freeunit();
  std::int32_t st = 0;
  opensq(ch, kReportFile, 3, st);
  if (st != 0) {
    report_open_failed(st, ch);
    return;
  }
  (void)write_free(ch, {text});
  (void)channel_close(ch);
}

void trtfat(const std::int32_t& number, const char* message, std::int32_t message_len) {
  trtfat(number, field_view(message, message_len));
}

void trtfat(const std::int32_t& number, std::string_view message) {
  trtini(1);
  std::int32_t hour = 0, minute = 0, second = 0, day = 0, month = 0, year = 0;
  local_time(hour, minute, second);
  local_date(day, month, year);
  const std::string_view text = trimmed(message);
  const std::string ident(trace_state().identity.trim());
  console_line_record(" *** The following error(s) occurred ***");
  (void)write_formatted(kConsoleOutput, kConsoleDateFormat, {day, month, year, hour, minute, second});
  (void)write_formatted(kConsoleOutput, "(A,I4,A,A)", {" Error number ", number, " : ", text});
  (void)write_formatted(kConsoleOutput, "(A,A)", {" in program : ", ident});
  const std::int32_t ch = freeunit();
  std::int32_t st = 0;
  opensq(ch, kReportFile, 3, st);
  if (st != 0) {
    report_open_failed(st, ch);
  } else {
    (void)write_formatted(ch, kDateFormat, {day, month, year, hour, minute, second});
    (void)write_formatted(ch, "(A,I4,A,A)", {" Error number ", number, " : ", text});
    (void)write_formatted(ch, "(A,A)", {" in program : ", ident});
    (void)channel_close(ch);
  }
  stop();
}

void trtset(const char* text, std::int32_t text_len) {
  trace_state().identity.set(trimmed(field_view(text, text_len)));
  trtini(0);
}

int traced_main(std::string_view identity, void (*work)()) {
  identity_block().set(identity);
  trtini(0);
  work();
  trtend(0);
  return 0;
}

void trace_stop(std::string_view message) {
  trtmsg(message);
  stop();
}

}  // namespace services

namespace services::trterror {
void reset_for_tests() {
  trace_state().started = false;
  trace_state().identity.set("");
}
}  // namespace services::trterror
