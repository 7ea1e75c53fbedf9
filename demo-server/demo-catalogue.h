#pragma once

/* The demo catalogue: five platforms, sixteen games with metadata, two game
 * archives, server saves and states, recent plays and four collections,
 * plus the switches that change it. */

#include <gio/gio.h>

#include "mock-oxli.h"

G_BEGIN_DECLS

#define DEMO_MAX_EXTRA_GAMES 100000
#define DEMO_MAX_BIG_ARCHIVE_MB 2048

typedef struct
{
  guint32 approve_after;   /* DEMO_APPROVE_AFTER, 5 when unset */
  guint64 extra_games;     /* DEMO_EXTRA_GAMES */
  gboolean big_archive;    /* DEMO_BIG_ARCHIVE_MB is set */
  guint64 big_archive_mb;  /* its value */
  gboolean no_collections; /* DEMO_NO_COLLECTIONS is set */
} DemoOptions;

/* Reads the switches from the environment; values beyond the maximums are
 * lowered to them with a message on standard error. */
void demo_options_read (DemoOptions *options);

/* Fills a new state with the catalogue. Fails only when an archive cannot
 * be made. */
gboolean demo_catalogue_fill (MockOxli *state, const DemoOptions *options, GError **error);

typedef enum
{
  DEMO_ARCHIVE_ZIP,
  DEMO_ARCHIVE_7Z,
} DemoArchiveFormat;

typedef struct
{
  const char *path;
  GBytes *content;
} DemoArchiveEntry;

/* An archive made in memory with the format's default settings. */
GBytes *demo_make_archive (DemoArchiveFormat format, const DemoArchiveEntry *entries,
                           gsize n_entries, GError **error);

/* Generated text of at least @mib MiB (lines of random hexadecimal digits),
 * or NULL when the memory cannot be had. */
GBytes *demo_big_text (guint64 mib);

G_END_DECLS
