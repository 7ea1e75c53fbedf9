#define G_LOG_DOMAIN "oxli-big-picture"

#include "config.h"

#include "oxli-big-picture-private.h"

/* The game detail view. Until it shows games, its container stays empty
 * and closing it returns to the current tab. */

void
_oxli_big_picture_init_detail (OxliBigPicture *self)
{
  (void)self;
}

void
_oxli_big_picture_close_game (OxliBigPicture *self)
{
  g_clear_object (&self->detail_rom);
  _oxli_big_picture_set_tab (self, self->tab, FALSE);
  g_autoptr (GtkWidget) back = g_steal_pointer (&self->detail_return);
  if (back != nullptr && gtk_widget_get_root (back) != nullptr)
    gtk_widget_grab_focus (back);
}

void
_oxli_big_picture_open_game_again (OxliBigPicture *self)
{
  _oxli_big_picture_update_hints (self);
}

void
_oxli_big_picture_toggle_favorite (OxliBigPicture *self, OxliRom *rom)
{
  (void)self;
  (void)rom;
}

void
_oxli_big_picture_choose_collections (OxliBigPicture *self, OxliRom *rom)
{
  (void)self;
  (void)rom;
}

void
_oxli_big_picture_on_install_progress (OxliBigPicture *self)
{
  (void)self;
}

void
_oxli_big_picture_on_core_installing (OxliBigPicture *self)
{
  (void)self;
}
