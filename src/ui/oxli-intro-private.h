#pragma once

#include "oxli-intro.h"

G_BEGIN_DECLS

typedef enum
{
  OXLI_INTRO_STAGE_OPENING,
  OXLI_INTRO_STAGE_DRAWN,
  OXLI_INTRO_STAGE_FILE,
  OXLI_INTRO_STAGE_WAITING,
  OXLI_INTRO_STAGE_LEAVING,
} OxliIntroStage;

/* One frame of the intro at @frame_time of the frame clock, with @now on the
 * monotonic clock (both in microseconds). The frame callback calls it; the
 * tests call it with times of their own. */
void _oxli_intro_step (OxliIntro *self, gint64 frame_time, gint64 now);

OxliIntroStage _oxli_intro_get_stage (OxliIntro *self);
/* The time of the drawn scene in seconds. */
double _oxli_intro_get_time (OxliIntro *self);
/* The chosen intro file or loading screen while the intro has it. */
struct _OxliIntroMedia *_oxli_intro_get_media (OxliIntro *self, gboolean loading);
/* Whether the frame callback is installed. */
gboolean _oxli_intro_get_playing (OxliIntro *self);
/* What the window last asked of the intro: hold on, with this line. */
gboolean _oxli_intro_get_holding (OxliIntro *self);
const char *_oxli_intro_get_status (OxliIntro *self);

G_END_DECLS
