#pragma once

/* What oxli-wii-save shares beyond its public interface. */

#include <glib.h>

G_BEGIN_DECLS

/* Unpacking stops at these limits: a save never comes close, a zip bomb
 * would fill the disk. */
#define OXLI_WII_SAVE_MAX_BYTES (256 * 1024 * 1024)
#define OXLI_WII_SAVE_MAX_ENTRIES 4096

/* Test seams: not for the program's own use */

typedef int (*OxliWiiRenameFunc) (const char *from, const char *to);

/* Moves @data_dir aside to @old_dir, @stage_dir into its place, and back
 * again when that fails; @rename_func is g_rename() except in tests that
 * make a rename fail. */
gboolean _oxli_wii_save_swap (const char *stage_dir, const char *data_dir, const char *old_dir,
                              OxliWiiRenameFunc rename_func, GError **error);

G_END_DECLS
