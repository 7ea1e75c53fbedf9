#define G_LOG_DOMAIN "oxli-big-picture"

#include "config.h"

#include <glib/gi18n.h>

#include "oxli-big-picture-private.h"
#include "oxli-format.h"
#include "oxli-server-saves.h"

/* Loading a server save or state into a game from its detail view: the
 * game's saves are listed, then its states, and both are offered in one
 * menu. */

namespace
{

/* The state of one listing: the saves are kept until the states answer. */
struct SaveLookup
{
  OxliBigPicture *self; /* a reference */
  OxliRom *rom;         /* a reference */
  GPtrArray *saves;     /* OxliAsset, or NULL until listed */
};

void
save_lookup_free (SaveLookup *lookup)
{
  g_object_unref (lookup->self);
  g_object_unref (lookup->rom);
  g_clear_pointer (&lookup->saves, g_ptr_array_unref);
  g_free (lookup);
}

/* One menu entry: the version to load, the file here it replaces and the
 * make-current flag of the restore. */
struct Action
{
  OxliBigPicture *self; /* a reference */
  OxliAsset *asset;     /* a reference */
  OxliLocalFile *local; /* a reference, or NULL */
  gboolean member;      /* make the loaded save the slot's current one */
};

void
action_free (gpointer data)
{
  auto *action = static_cast<Action *> (data);
  g_object_unref (action->self);
  g_object_unref (action->asset);
  g_clear_pointer (&action->local, oxli_local_file_unref);
  g_free (action);
}

gboolean
is_cancelled (const GError *error)
{
  return g_error_matches (error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
}

/* Whether the user still waits for @rom's saves: its detail view shows and
 * nothing else opened over it. A later answer is dropped without a word,
 * so it never covers what the user does now. */
gboolean
still_wanted (OxliBigPicture *self, OxliRom *rom)
{
  return _oxli_big_picture_detail_showing (self) && self->detail_rom != nullptr
         && oxli_rom_get_id (self->detail_rom) == oxli_rom_get_id (rom) && self->modal == nullptr;
}

void
save_loaded (GObject *source, GAsyncResult *result, gpointer data)
{
  g_autoptr (OxliBigPicture) self = OXLI_BIG_PICTURE (data);
  g_autoptr (GError) error = nullptr;
  if (oxli_session_restore_finish (OXLI_SESSION (source), result, &error))
    oxli_big_picture_toast (self, _ ("Loaded. The copy that was here is backed up."));
  else if (!is_cancelled (error))
    oxli_big_picture_toast (self, error->message);
}

void
load_chosen (gpointer data)
{
  auto *action = static_cast<Action *> (data);
  OxliBigPicture *self = action->self;
  oxli_session_restore_async (self->session, action->asset, action->local, action->member,
                              self->cancellable, save_loaded, g_object_ref (self));
  action_free (action);
}

/* A copy here is only replaced once the user says so; keeping it is the
 * first, focused choice, so a hasty ACCEPT loses nothing. */
void
save_chosen (gpointer data)
{
  auto *action = static_cast<Action *> (data);
  if (action->local == nullptr)
    {
      load_chosen (action);
      return;
    }
  OxliBigPicture *self = action->self;
  gboolean state = oxli_asset_get_kind (action->asset) == OXLI_ASSET_STATE;
  GtkWidget *menu = oxli_big_picture_menu_new (
      state ? _ ("Load This Save State?") : _ ("Load This Save?"),
      state ? _ ("It replaces the state with the same name on this computer, which is backed up "
                 "first.")
            : _ ("It replaces the save on this computer, which is backed up first. Other devices "
                 "get it at their next sync."));
  oxli_big_picture_menu_add (menu, _ ("Keep the Copy Here"), "go-previous-symbolic", FALSE, nullptr,
                             nullptr, nullptr);
  oxli_big_picture_menu_add (menu, state ? _ ("Load This Save State") : _ ("Load This Save"),
                             "document-revert-symbolic", FALSE, load_chosen, action, action_free);
  oxli_big_picture_present_modal (self, menu);
}

void
add_save_entries (OxliBigPicture *self, GtkWidget *menu, GPtrArray *assets)
{
  g_ptr_array_sort (assets, oxli_asset_compare_newest);
  for (guint i = 0; i < assets->len; i++)
    {
      auto *asset = static_cast<OxliAsset *> (assets->pdata[i]);
      gboolean state = oxli_asset_get_kind (asset) == OXLI_ASSET_STATE;
      const char *slot = oxli_asset_get_slot (asset);
      g_autofree char *title = state ? oxli_state_title (oxli_asset_get_file_name (asset))
                               : slot != nullptr ? g_strdup (oxli_slot_label (slot))
                                                 : g_strdup (oxli_asset_get_file_name (asset));
      g_autofree char *when = oxli_format_when (oxli_asset_get_updated_at (asset));
      g_autofree char *label = g_strdup_printf (_ ("%s · %s"), title != nullptr ? title : "", when);

      OxliLocalFile *local
          = oxli_asset_find_local (oxli_session_get_last_report (self->session), asset);
      const char *hash = oxli_asset_get_content_hash (asset);
      gboolean current = local != nullptr && local->hash != nullptr && hash != nullptr
                         && g_ascii_strcasecmp (local->hash, hash) == 0;

      auto *action = g_new0 (Action, 1);
      action->self = OXLI_BIG_PICTURE (g_object_ref (self));
      action->asset = OXLI_ASSET (g_object_ref (asset));
      action->local = local != nullptr ? oxli_local_file_ref (local) : nullptr;
      action->member = oxli_asset_makes_current (asset, assets);
      oxli_big_picture_menu_add (menu, label,
                                 state ? "camera-photo-symbolic" : "document-save-symbolic",
                                 current, save_chosen, action, action_free);
    }
}

void
states_listed (GObject *source, GAsyncResult *result, gpointer data)
{
  auto *lookup = static_cast<SaveLookup *> (data);
  OxliBigPicture *self = lookup->self;
  g_autoptr (GError) error = nullptr;
  g_autoptr (GPtrArray) states
      = oxli_client_list_assets_finish (OXLI_CLIENT (source), result, &error);
  if ((states == nullptr && is_cancelled (error)) || !still_wanted (self, lookup->rom))
    {
      save_lookup_free (lookup);
      return;
    }
  if (states == nullptr)
    {
      /* The saves alone are still worth offering. */
      if (lookup->saves->len == 0)
        {
          oxli_big_picture_toast (self, error->message);
          save_lookup_free (lookup);
          return;
        }
      states = g_ptr_array_new_with_free_func (g_object_unref);
    }
  if (lookup->saves->len == 0 && states->len == 0)
    oxli_big_picture_toast (self, _ ("No saves on the server for this game yet."));
  else
    {
      GtkWidget *menu = oxli_big_picture_menu_new (
          _ ("Load a Save"), _ ("Pick any save or state on the server. The one here is "
                                "backed up first; the ticked one is what you have now."));
      add_save_entries (self, menu, lookup->saves);
      add_save_entries (self, menu, states);
      oxli_big_picture_present_modal (self, menu);
    }
  save_lookup_free (lookup);
}

void
saves_listed (GObject *source, GAsyncResult *result, gpointer data)
{
  auto *lookup = static_cast<SaveLookup *> (data);
  OxliBigPicture *self = lookup->self;
  g_autoptr (GError) error = nullptr;
  lookup->saves = oxli_client_list_assets_finish (OXLI_CLIENT (source), result, &error);
  if ((lookup->saves == nullptr && is_cancelled (error)) || !still_wanted (self, lookup->rom))
    {
      save_lookup_free (lookup);
      return;
    }
  if (lookup->saves == nullptr)
    {
      oxli_big_picture_toast (self, error->message);
      save_lookup_free (lookup);
      return;
    }
  oxli_client_list_assets_async (OXLI_CLIENT (source), OXLI_ASSET_STATE,
                                 oxli_rom_get_id (lookup->rom), self->cancellable, states_listed,
                                 lookup);
}

} // namespace

void
_oxli_big_picture_choose_save (OxliBigPicture *self, OxliRom *rom)
{
  OxliClient *client = oxli_session_get_client (self->session);
  if (client == nullptr || oxli_session_get_state (self->session) != OXLI_SESSION_SIGNED_IN)
    {
      oxli_big_picture_toast (self, _ ("Sign in to load saves from the server."));
      return;
    }
  auto *lookup = g_new0 (SaveLookup, 1);
  lookup->self = OXLI_BIG_PICTURE (g_object_ref (self));
  lookup->rom = OXLI_ROM (g_object_ref (rom));
  oxli_client_list_assets_async (client, OXLI_ASSET_SAVE, oxli_rom_get_id (rom), self->cancellable,
                                 saves_listed, lookup);
}
