#pragma once

#include <glib-object.h>

#include "oxli-models.h"
#include "oxli-scanner.h"

G_BEGIN_DECLS

/* One save or state that changed here and on the server since they were
 * last in step. Never changed once it is in a report. */
typedef struct
{
  gatomicrefcount ref_count;
  OxliAssetKind kind;
  gint64 rom_id;
  char *rom_name;
  char *slot;
  OxliLocalFile *local; /* or NULL */
  gint64 server_id;     /* -1 when none */
  char *server_hash;
  char *server_version;
  GDateTime *server_updated_at;
  guint64 server_size; /* 0 for saves: the negotiation gives no size */
  char *server_file_name;
  char *server_emulator;
} OxliConflict;

#define OXLI_TYPE_CONFLICT (oxli_conflict_get_type ())

GType oxli_conflict_get_type (void) G_GNUC_CONST;
OxliConflict *oxli_conflict_new (OxliAssetKind kind, gint64 rom_id, const char *rom_name,
                                 const char *slot, OxliLocalFile *local);
OxliConflict *oxli_conflict_ref (OxliConflict *conflict);
void oxli_conflict_unref (OxliConflict *conflict);

G_DEFINE_AUTOPTR_CLEANUP_FUNC (OxliConflict, oxli_conflict_unref)

/* What one sync run did. */
typedef struct
{
  gatomicrefcount ref_count;
  guint32 uploaded;
  guint32 downloaded;
  guint32 unchanged;
  guint32 failed;
  guint32 unmatched;
  GPtrArray *conflicts;   /* OxliConflict, in the order found */
  GPtrArray *errors;      /* texts, in the order they occurred */
  GHashTable *rom_status; /* gint64 * -> GINT_TO_POINTER (OxliSyncStatus) */
  GPtrArray *local_files; /* OxliLocalFile, in scan order */
} OxliSyncReport;

#define OXLI_TYPE_SYNC_REPORT (oxli_sync_report_get_type ())

GType oxli_sync_report_get_type (void) G_GNUC_CONST;
OxliSyncReport *oxli_sync_report_new (void);
OxliSyncReport *oxli_sync_report_ref (OxliSyncReport *report);
void oxli_sync_report_unref (OxliSyncReport *report);
OxliSyncStatus oxli_sync_report_get_rom_status (OxliSyncReport *report, gint64 rom_id);

G_DEFINE_AUTOPTR_CLEANUP_FUNC (OxliSyncReport, oxli_sync_report_unref)

G_END_DECLS
