#pragma once

#include <gio/gio.h>

G_BEGIN_DECLS

/* Where the settings schema came from, for the start-up message. */
typedef enum
{
  OXLI_SCHEMA_OURS,    /* this version's own schema */
  OXLI_SCHEMA_NEWER,   /* a newer version's: used after a warning */
  OXLI_SCHEMA_OLDER,   /* an older version's, or one without a version */
  OXLI_SCHEMA_MISSING, /* none at all */
} OxliSchemaMatch;

/* Looks the schema up in the build's and the installation's folders first,
 * then in the default source. Returns the schema to use, or NULL with
 * @match saying why not. */
GSettingsSchema *_oxli_application_find_schema (const char *schema_id, OxliSchemaMatch *match);

/* The text printed when no usable schema was found. */
char *_oxli_application_schema_message (const char *schema_id, OxliSchemaMatch match);

G_END_DECLS

G_BEGIN_DECLS

typedef struct _OxliApplication OxliApplication;

/* Test seams. */
gboolean _oxli_application_get_holding (OxliApplication *self);
guint _oxli_application_get_game_holds (OxliApplication *self);

G_END_DECLS
