/*
 * Sets the locale and the gettext domain before the application object exists, then hands the
 * arguments to GApplication and returns its exit status.
 */
#include "config.h"

#include <glib/gi18n.h>
#include <locale.h>

#include "oxli-application.h"

int
main (int argc, char *argv[])
{
  setlocale (LC_ALL, "");
  bindtextdomain (GETTEXT_PACKAGE, LOCALEDIR);
  bind_textdomain_codeset (GETTEXT_PACKAGE, "UTF-8");
  textdomain (GETTEXT_PACKAGE);

  g_autoptr (OxliApplication) app = oxli_application_new (APP_ID, G_APPLICATION_DEFAULT_FLAGS);
  return g_application_run (G_APPLICATION (app), argc, argv);
}
