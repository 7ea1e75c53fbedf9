#pragma once

#include <gio/gio.h>
#include <libsoup/soup.h>

G_BEGIN_DECLS

/* The libretro project's build server. RetroArch writes it with plain http
 * in its configuration; that form is fetched over https all the same. */
#define OXLI_CORE_BUILDBOT_HOST "buildbot.libretro.com"

/* The build server's folder of nightly cores for this computer's
 * architecture, with its trailing "/", or NULL when the server builds none
 * for it. */
const char *oxli_core_default_buildbot_url (void);

char *oxli_core_download_url (const char *base_url, const char *core);

/* Downloads the zip at @url (https only) through @session and puts the core
 * @core in @cores_dir. The result is the installed file's path. */
void oxli_core_install_async (SoupSession *session, const char *url, const char *cores_dir,
                              const char *core, GCancellable *cancellable,
                              GAsyncReadyCallback callback, gpointer user_data);
char *oxli_core_install_finish (GAsyncResult *result, GError **error);

/* Writes the core @core from the zip @zip into @cores_dir so that no
 * half-written core ever stands under its final name. Blocks; any thread. */
char *oxli_core_install_from_zip (GBytes *zip, const char *cores_dir, const char *core,
                                  GError **error);

G_END_DECLS
