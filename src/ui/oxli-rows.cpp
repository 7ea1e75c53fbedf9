/*
 * Builds markup-free action rows and keeps a group's rows in a parallel array, so that they can
 * later be removed together.
 */
#include "config.h"

#include "oxli-rows.h"

GtkWidget *
oxli_plain_row_new (const char *title, const char *subtitle)
{
  GtkWidget *row = adw_action_row_new ();
  adw_preferences_row_set_use_markup (ADW_PREFERENCES_ROW (row), FALSE);
  adw_preferences_row_set_title (ADW_PREFERENCES_ROW (row), title);
  if (subtitle != nullptr)
    adw_action_row_set_subtitle (ADW_ACTION_ROW (row), subtitle);
  return row;
}

void
oxli_rows_add (AdwPreferencesGroup *group, GPtrArray *rows, GtkWidget *row)
{
  adw_preferences_group_add (group, row);
  g_ptr_array_add (rows, row);
}

void
oxli_rows_clear (AdwPreferencesGroup *group, GPtrArray *rows)
{
  // The rows are taken out of the group while the array still lists them; only then is the array
  // emptied.
  for (guint i = 0; i < rows->len; i++)
    adw_preferences_group_remove (group, GTK_WIDGET (rows->pdata[i]));
  g_ptr_array_set_size (rows, 0);
}
