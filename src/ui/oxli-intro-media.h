#pragma once

#include <gtk/gtk.h>

G_BEGIN_DECLS

typedef enum
{
  OXLI_INTRO_MEDIA_LOADING,
  OXLI_INTRO_MEDIA_READY,
  OXLI_INTRO_MEDIA_FAILED,
} OxliIntroMediaState;

#define OXLI_TYPE_INTRO_MEDIA (oxli_intro_media_get_type ())
G_DECLARE_FINAL_TYPE (OxliIntroMedia, oxli_intro_media, OXLI, INTRO_MEDIA, GObject)

/* A player of a picture, animated picture, SVG or video chosen by the user.
 * It starts loading at once and emits "loaded" exactly once, when it is
 * ready or has failed. The host drives it: it advances it by its own frame
 * steps, asks whether it has ended and draws it into its snapshot. */
OxliIntroMedia *oxli_intro_media_new (GFile *file, gboolean loop, gboolean sound);

OxliIntroMediaState oxli_intro_media_get_state (OxliIntroMedia *self);
/* The reason of a failure, or NULL unless failed. */
const char *oxli_intro_media_get_error (OxliIntroMedia *self);

void oxli_intro_media_play (OxliIntroMedia *self, GtkWidget *widget);
void oxli_intro_media_pause (OxliIntroMedia *self);
void oxli_intro_media_set_volume (OxliIntroMedia *self, double volume);
void oxli_intro_media_advance (OxliIntroMedia *self, gint64 usec);
gboolean oxli_intro_media_get_ended (OxliIntroMedia *self);
void oxli_intro_media_snapshot (OxliIntroMedia *self, GtkSnapshot *snapshot, double width,
                                double height);

G_END_DECLS
