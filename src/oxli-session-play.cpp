#define G_LOG_DOMAIN "oxli-session"

#include "config.h"

#include "oxli-session-private.h"

/* A running install that later requests for the same game join. */
struct _OxliSessionInstall
{
  GPtrArray *waiters; /* GTask */
};

void
_oxli_session_install_free (OxliSessionInstall *install)
{
  if (install == nullptr)
    return;
  g_clear_pointer (&install->waiters, g_ptr_array_unref);
  g_free (install);
}

gboolean
_oxli_session_any_playing (OxliSession *self)
{
  return g_hash_table_size (self->playing) > 0;
}

gboolean
oxli_session_is_playing (OxliSession *self, OxliRom *rom)
{
  gint64 id = oxli_rom_get_id (rom);
  return g_hash_table_contains (self->playing, &id);
}

gboolean
oxli_session_is_installing (OxliSession *self, OxliRom *rom)
{
  gint64 id = oxli_rom_get_id (rom);
  return g_hash_table_contains (self->installing, &id);
}

const char *
oxli_session_get_installed (OxliSession *self, OxliRom *rom)
{
  const char *path = self->store != nullptr
                         ? oxli_sync_store_get_installed (self->store, oxli_rom_get_id (rom))
                         : nullptr;
  return path != nullptr && g_file_test (path, G_FILE_TEST_EXISTS) ? path : nullptr;
}
