// Environment files: the installation's environ.cfg and that of the ENV
// directory, then the lookups and expansions that read the table, and the
// settings and text tables loaded from the same syntax. Parts: the
// installation file, the ENV directory's file, a settings file.
#include <string>

#include "services/environ.h"
#include "services/expand.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return fuzz::run_files(data, size, {fuzz::home_file("config/environ.cfg"), fuzz::home_file("../env/environ.cfg"), fuzz::zone_file("settings.cfg")}, [&] {
    services::env_load();
    for (const char* name : {"A", "WINDOWS", "PC", "KVLZONE", "TMP", "X1"}) (void)services::env_lookup(name);
    for (const char* name : {"ENV", "TXT", "CFG", "A"}) (void)services::path_lookup(name);
    std::string out;
    for (const char* text : {"$A/b", "?TXT/textg.$KVLLANG", "$(A)x", "?ENV", "$X1$X1"}) {
      (void)services::expand_normalise_text(text, 1024, out);
    }
    char buf[256];
    services::var_origin(buf, sizeof buf, "A", services::env_lookup("A"));
    services::path_origin(buf, sizeof buf, "ENV", services::path_lookup("ENV"));
    (void)services::settings_load("settings.cfg", fuzz::zone_file("").c_str());
    (void)services::settings_value("var", "A");
    (void)services::text_table_load("settings.cfg", fuzz::zone_file("").c_str());
    (void)services::text_table_text("var", 1);
    (void)services::text_table_value("path", "ENV");
    services::settings_table_free();
    services::text_table_free();
  });
}
