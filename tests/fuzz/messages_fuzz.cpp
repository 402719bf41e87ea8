// Message tables: a table file loaded, its groups, texts and values read,
// references followed, escapes undone, and the table stored again.
#include <string>

#include "services/messages.h"
#include "tests/fuzz/fuzz_support.h"

// Takes one table through its whole life: load, read, unescape, store and free. A load that gives
// null ends the run there, since the later calls all work on that table.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string file = fuzz::tmp_file("table.cfg");
  return fuzz::run_files(data, size, {file}, [&] {
    services::MessageTable* t = services::load_messages(nullptr, file.c_str());
    if (t == nullptr) return;
    for (const char* g : {"var", "path", "a", "version"}) {
      const std::int32_t group = services::message_group_find(t, g);
      // A negative index means the group is absent, which is normal for arbitrary input.
      if (group < 0) continue;
      const std::int32_t n = services::message_count(t, group);
      // The cap of 200 bounds the work when a damaged table yields a large count.
      for (std::int32_t i = 0; i < n && i < 200; ++i) (void)services::message_text(t, group, i);
      (void)services::message_value(t, group, "a");
      (void)services::message_value(t, group, "ENV");
    }
    char buf[300];
    (void)services::message_origin(buf, sizeof buf, t, "a");
    // Comes after the reads and before the store, so the texts are read as loaded and stored
    // unescaped.
    services::message_table_unescape(t);
    (void)services::messages_store(t, fuzz::tmp_file("stored.cfg").c_str());
    (void)services::message_table_free(t);
  });
}
