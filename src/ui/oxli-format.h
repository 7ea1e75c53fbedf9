#pragma once

/* Texts for save and state times, slots, titles and paths, shared by the
 * game page, the big-picture detail view and the preferences so all say
 * the same thing. */

#include <glib.h>

G_BEGIN_DECLS

/* A relative time such as "5 minutes ago" or "Yesterday at 21:04";
 * "Unknown time" for NULL. */
char *oxli_format_when (GDateTime *when);

/* A save slot's name for people: a translated text or @slot itself. */
const char *oxli_slot_label (const char *slot);

/* A save state's title from its file name ("Slot 3", "Auto State"), or the
 * name itself; NULL for NULL. */
char *oxli_state_title (const char *file_name);

/* @path with "~" for the home folder at its start; NULL for NULL. */
char *oxli_tilde_path (const char *path);

G_END_DECLS
