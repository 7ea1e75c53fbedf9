#define G_LOG_DOMAIN "oxli-big-picture"

#include "config.h"

#include <glib/gi18n.h>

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

static void
on_favorite_changed (GObject *source, GAsyncResult *result, gpointer data)
{
  g_autoptr (OxliBigPicture) self = OXLI_BIG_PICTURE (data);
  g_autoptr (GError) error = nullptr;
  if (oxli_session_collection_op_finish (OXLI_SESSION (source), result, &error))
    {
      /* The session applies the change once the server confirms it. */
      _oxli_big_picture_update_hints (self);
      return;
    }
  if (!g_error_matches (error, G_IO_ERROR, G_IO_ERROR_CANCELLED))
    oxli_big_picture_toast (self, error->message);
}

void
_oxli_big_picture_toggle_favorite (OxliBigPicture *self, OxliRom *rom)
{
  gboolean favorite = oxli_session_is_favorite (self->session, rom);
  oxli_big_picture_toast (self,
                          favorite ? _ ("Removed from Favourites") : _ ("Added to Favourites"));
  oxli_session_set_favorite_async (self->session, rom, !favorite, self->cancellable,
                                   on_favorite_changed, g_object_ref (self));
}

void
_oxli_big_picture_choose_collections (OxliBigPicture *self, OxliRom *rom)
{
  (void)self;
  (void)rom;
}

void
_oxli_big_picture_open_game (OxliBigPicture *self, OxliRom *rom, GtkWidget *back)
{
  (void)self;
  (void)rom;
  (void)back;
}

void
_oxli_big_picture_on_tile_clicked (GtkButton *tile, OxliBigPicture *self)
{
  (void)tile;
  (void)self;
}

void
_oxli_big_picture_new_collection (OxliBigPicture *self, OxliRom *rom)
{
  (void)self;
  (void)rom;
}

void
_oxli_big_picture_on_install_progress (OxliBigPicture *self, OxliRom *rom, guint stage,
                                       double fraction)
{
  (void)self;
  (void)rom;
  (void)stage;
  (void)fraction;
}

void
_oxli_big_picture_on_core_installing (OxliBigPicture *self, OxliRom *rom, const char *core_name)
{
  (void)self;
  (void)rom;
  (void)core_name;
}
