#define G_LOG_DOMAIN "oxli-big-picture"

#include "config.h"

#include <glib/gi18n.h>

#include "oxli-big-picture-private.h"

/* Loading a server save or state into a game from its detail view. */

void
_oxli_big_picture_choose_save (OxliBigPicture *self, OxliRom *rom)
{
  (void)self;
  (void)rom;
}
