#pragma once

#include <gtk/gtk.h>

G_BEGIN_DECLS

#define OXLI_TYPE_INTRO (oxli_intro_get_type ())
G_DECLARE_FINAL_TYPE (OxliIntro, oxli_intro, OXLI, INTRO, GtkWidget)

/* The intro that plays over the window while the program starts: a drawn
 * scene of about three seconds, or a chosen file, optionally followed by a
 * looped loading screen while the window asks it to hold. It emits
 * "finished" once, when it has faded out. */
GtkWidget *oxli_intro_new (void);

/* Only before playing. Either file may be NULL. */
void oxli_intro_set_files (OxliIntro *self, GFile *intro_file, GFile *loading_file, gboolean sound);
void oxli_intro_play (OxliIntro *self);
void oxli_intro_skip (OxliIntro *self);
/* @status is shown while waiting; holding on without one keeps the current. */
void oxli_intro_set_holding (OxliIntro *self, gboolean holding, const char *status);
gboolean oxli_intro_get_waiting (OxliIntro *self);

G_END_DECLS
