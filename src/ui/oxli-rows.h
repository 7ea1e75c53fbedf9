#pragma once

/* Rows of outside texts (names, paths, ids) shared by the game page and the
 * preferences dialog, and the groups that list them. */

#include <adwaita.h>

G_BEGIN_DECLS

/* An action row that shows @title and @subtitle (may be NULL) as they are,
 * without markup. */
GtkWidget *oxli_plain_row_new (const char *title, const char *subtitle);

/* Adds @row to @group and to @rows, which remembers it for
 * oxli_rows_clear(). */
void oxli_rows_add (AdwPreferencesGroup *group, GPtrArray *rows, GtkWidget *row);

/* Takes every row in @rows out of @group and empties @rows. */
void oxli_rows_clear (AdwPreferencesGroup *group, GPtrArray *rows);

G_END_DECLS
