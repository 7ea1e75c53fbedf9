#define G_LOG_DOMAIN "oxli-conflict-dialog"

#include "config.h"

#include <glib/gi18n.h>

#include "oxli-conflict-dialog.h"

/* For now the dialog only counts the conflicts; the choices between the
 * two versions come with the full dialog. */
AdwDialog *
oxli_conflict_dialog_new (OxliSession *session, gint64 rom_id)
{
  g_return_val_if_fail (OXLI_IS_SESSION (session), nullptr);
  guint count = 0;
  OxliSyncReport *report = oxli_session_get_last_report (session);
  if (report != nullptr && report->conflicts != nullptr)
    for (guint i = 0; i < report->conflicts->len; i++)
      {
        auto *conflict = static_cast<OxliConflict *> (g_ptr_array_index (report->conflicts, i));
        if (rom_id == 0 || conflict->rom_id == rom_id)
          count++;
      }
  g_autofree char *body
      = g_strdup_printf (ngettext ("%u save differs here and on the server.",
                                   "%u saves differ here and on the server.", count),
                         count);
  AdwDialog *dialog = adw_alert_dialog_new (_ ("Saves Differ"), body);
  adw_alert_dialog_add_response (ADW_ALERT_DIALOG (dialog), "close", _ ("_Close"));
  adw_alert_dialog_set_close_response (ADW_ALERT_DIALOG (dialog), "close");
  return dialog;
}
