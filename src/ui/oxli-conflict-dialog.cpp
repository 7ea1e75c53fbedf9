/*
 * Shows a card for each save conflict in the session's last sync report and passes the user's
 * choice back to the session. rebuild makes the cards from that report, once at construction and
 * again whenever a sync finishes. A click runs on_choice, which disables the card, records its key
 * as pending and starts the asynchronous resolve; resolve_cb then clears that state and, on
 * failure, enables the card again with a toast. Cards may be replaced while a resolve runs, so the
 * two ends find each other by conflict key and not by widget pointer.
 */
#include "config.h"

#include <glib/gi18n.h>

#include "oxli-conflict-dialog.h"
#include "oxli-format.h"

struct _OxliConflictDialog
{
  AdwDialog parent_instance;

  /* Built in code */
  GtkStack *stack;
  // Holds cards with separators between them; only the cards carry "conflict-card" data.
  GtkBox *list;
  AdwToastOverlay *toasts;

  /* Owned */
  OxliSession *session;
  GCancellable *cancellable;

  /* State */
  gint64 rom_id;
  // Resolves in flight: raised in on_choice and lowered in resolve_cb whatever the outcome. While
  // it is above zero, rebuild does not close the dialog.
  guint busy;
  /* Keys of the conflicts whose choice is on its way: their cards stay
   * insensitive across rebuilds, so a conflict is never chosen twice. */
  GHashTable *pending;
};

G_DEFINE_FINAL_TYPE (OxliConflictDialog, oxli_conflict_dialog, ADW_TYPE_DIALOG)

namespace
{

// What resolve_cb needs once the session answers. The reference keeps the dialog alive until then,
// even if the user has closed it, and the key is a copy because a rebuild may have freed the card
// that owned the first one.
struct ResolveData
{
  OxliConflictDialog *self; /* a reference */
  char *key;
};

void
resolve_data_free (ResolveData *data)
{
  g_object_unref (data->self);
  g_free (data->key);
  g_free (data);
}

/* The same conflict in every report that names it, even after a run has
 * made new records of it. */
char *
conflict_key (OxliConflict *conflict)
{
  // A missing slot or local file counts as an empty string: kind 1, rom 42, slot "a" and no local
  // file give "1/42/a/". Conflicts without a local file are thus told apart by kind, rom and slot
  // alone. The caller frees the result.
  return g_strdup_printf ("%d/%" G_GINT64_FORMAT "/%s/%s", (int)conflict->kind, conflict->rom_id,
                          conflict->slot != nullptr ? conflict->slot : "",
                          conflict->local != nullptr ? conflict->local->path : "");
}

// Gives nullptr when this computer has no copy, which conflict_card takes as "neither side is
// newer". Otherwise the caller owns the returned time.
GDateTime *
local_time (OxliConflict *conflict)
{
  if (conflict->local == nullptr)
    return nullptr;
  return g_date_time_new_from_unix_local_usec (conflict->local->mtime_usec);
}

GtkWidget *
side_card (const char *heading, const char *icon, GDateTime *time, guint64 size, const char *detail)
{
  GtkWidget *card = gtk_box_new (GTK_ORIENTATION_VERTICAL, 4);
  gtk_widget_set_hexpand (card, TRUE);
  gtk_widget_add_css_class (card, "card");
  gtk_widget_add_css_class (card, "choice-card");

  GtkWidget *top = gtk_box_new (GTK_ORIENTATION_HORIZONTAL, 8);
  gtk_box_append (GTK_BOX (top), gtk_image_new_from_icon_name (icon));
  GtkWidget *title = gtk_label_new (heading);
  gtk_label_set_xalign (GTK_LABEL (title), 0);
  gtk_widget_add_css_class (title, "heading");
  gtk_box_append (GTK_BOX (top), title);
  gtk_box_append (GTK_BOX (card), top);

  g_autofree char *when = oxli_format_when (time);
  GtkWidget *when_label = gtk_label_new (when);
  gtk_label_set_xalign (GTK_LABEL (when_label), 0);
  gtk_widget_set_margin_top (when_label, 6);
  gtk_widget_add_css_class (when_label, "when");
  gtk_box_append (GTK_BOX (card), when_label);

  g_autofree char *info = nullptr;
  // A size of 0 is left out of the line. 2048 bytes with the detail "Newer" give "2.0 kB · Newer";
  // with neither size nor detail, info stays nullptr and the label is empty, so both sides still
  // have the same rows.
  if (size > 0)
    {
      g_autofree char *size_text = g_format_size (size);
      info = detail != nullptr ? g_strconcat (size_text, " · ", detail, nullptr)
                               : g_steal_pointer (&size_text);
    }
  else if (detail != nullptr)
    info = g_strdup (detail);
  GtkWidget *info_label = gtk_label_new (info);
  gtk_label_set_xalign (GTK_LABEL (info_label), 0);
  gtk_label_set_wrap (GTK_LABEL (info_label), TRUE);
  gtk_widget_add_css_class (info_label, "caption");
  gtk_widget_add_css_class (info_label, "dim-label");
  gtk_box_append (GTK_BOX (card), info_label);
  return card;
}

} // namespace

static void on_choice (GtkButton *button, OxliConflictDialog *self);

static GtkWidget *
choice_button (OxliConflictDialog *self, OxliConflict *conflict, const char *label,
               OxliResolution resolution, gboolean suggested)
{
  GtkWidget *button = gtk_button_new_with_mnemonic (label);
  gtk_widget_set_hexpand (button, TRUE);
  gtk_widget_add_css_class (button, "pill");
  if (suggested)
    gtk_widget_add_css_class (button, "suggested-action");
  // The button holds its own reference, so the conflict outlasts the report it came from for as
  // long as the button can be clicked.
  g_object_set_data_full (G_OBJECT (button), "conflict", oxli_conflict_ref (conflict),
                          reinterpret_cast<GDestroyNotify> (oxli_conflict_unref));
  g_object_set_data (G_OBJECT (button), "resolution", GINT_TO_POINTER (resolution));
  g_signal_connect_object (button, "clicked", G_CALLBACK (on_choice), self, G_CONNECT_DEFAULT);
  return button;
}

static GtkWidget *
conflict_card (OxliConflictDialog *self, OxliConflict *conflict)
{
  GtkWidget *card = gtk_box_new (GTK_ORIENTATION_VERTICAL, 12);
  // The key marks this widget as a card: on_choice looks for it while climbing from a button, and
  // card_of_key compares it. The card owns the string.
  g_object_set_data_full (G_OBJECT (card), "conflict-card", conflict_key (conflict), g_free);

  g_autofree char *name = g_strdup_printf (
      "%s", conflict->rom_name != nullptr ? conflict->rom_name : _ ("Unknown game"));
  GtkWidget *title = gtk_label_new (name);
  gtk_label_set_xalign (GTK_LABEL (title), 0);
  gtk_label_set_wrap (GTK_LABEL (title), TRUE);
  gtk_widget_add_css_class (title, "title-4");
  /* The file name sits close under the game's name; the toolkit takes no
   * negative margins, so the two share a tighter box. */
  GtkWidget *names = gtk_box_new (GTK_ORIENTATION_VERTICAL, 4);
  gtk_box_append (GTK_BOX (names), title);
  gtk_box_append (GTK_BOX (card), names);

  g_autofree char *file = nullptr;
  if (conflict->local != nullptr)
    file = g_path_get_basename (conflict->local->path);
  else
    file = g_strdup (conflict->kind == OXLI_ASSET_STATE ? _ ("Save state") : _ ("Save file"));
  GtkWidget *file_label = gtk_label_new (file);
  gtk_label_set_xalign (GTK_LABEL (file_label), 0);
  gtk_label_set_ellipsize (GTK_LABEL (file_label), PANGO_ELLIPSIZE_MIDDLE);
  gtk_widget_add_css_class (file_label, "dim-label");
  gtk_box_append (GTK_BOX (names), file_label);

  /* An unknown server time is no sign that this computer's copy is newer:
   * the server's stays suggested. */
  g_autoptr (GDateTime) local = local_time (conflict);
  // g_date_time_compare works on instants, so differing time zones do not matter. A local copy
  // from 14:00 against a server copy from 13:00 gives a negative result, and the local side is
  // marked and suggested.
  gboolean local_newer = local != nullptr && conflict->server_updated_at != nullptr
                         && g_date_time_compare (conflict->server_updated_at, local) < 0;
  gboolean server_newer
      = local != nullptr && !local_newer && conflict->server_updated_at != nullptr;

  GtkWidget *sides = gtk_box_new (GTK_ORIENTATION_HORIZONTAL, 12);
  gtk_box_set_homogeneous (GTK_BOX (sides), TRUE);
  gtk_box_append (GTK_BOX (sides),
                  side_card (_ ("This Computer"), "computer-symbolic", local,
                             conflict->local != nullptr ? conflict->local->size : 0,
                             local_newer ? _ ("Newer") : nullptr));
  gtk_box_append (GTK_BOX (sides),
                  side_card (_ ("Server"), "network-server-symbolic", conflict->server_updated_at,
                             conflict->server_size, server_newer ? _ ("Newer") : nullptr));
  gtk_box_append (GTK_BOX (card), sides);

  GtkWidget *choices = gtk_box_new (GTK_ORIENTATION_HORIZONTAL, 12);
  gtk_box_set_homogeneous (GTK_BOX (choices), TRUE);
  // The two suggested flags are opposites, so exactly one of these buttons is highlighted, also
  // when there is no local copy or no server time.
  gtk_box_append (GTK_BOX (choices), choice_button (self, conflict, _ ("Use _This Computer’s"),
                                                    OXLI_RESOLVE_KEEP_LOCAL, local_newer));
  gtk_box_append (GTK_BOX (choices), choice_button (self, conflict, _ ("Use the _Server’s"),
                                                    OXLI_RESOLVE_KEEP_SERVER, !local_newer));
  gtk_box_append (GTK_BOX (card), choices);

  GtkWidget *both = choice_button (self, conflict, _ ("_Keep Both"), OXLI_RESOLVE_KEEP_BOTH, FALSE);
  // choice_button styles its buttons for the wide row above; the expansion and the pill shape are
  // undone here for this lesser choice.
  gtk_widget_set_hexpand (both, FALSE);
  gtk_widget_set_halign (both, GTK_ALIGN_CENTER);
  gtk_widget_remove_css_class (both, "pill");
  gtk_widget_add_css_class (both, "flat");
  gtk_widget_set_tooltip_text (
      both, _ ("Upload this computer’s copy as a separate save, then use the server’s"));
  gtk_box_append (GTK_BOX (card), both);

  auto *key = static_cast<const char *> (g_object_get_data (G_OBJECT (card), "conflict-card"));
  // Insensitivity passes down to child widgets, so this one call covers the buttons in the card.
  gtk_widget_set_sensitive (card, !g_hash_table_contains (self->pending, key));
  return card;
}

// Discards the cards and makes them anew from the session's last report, so nothing may keep a
// card pointer across a call. A missing report or conflict array counts as no conflicts.
static void
rebuild (OxliConflictDialog *self)
{
  GtkWidget *child = nullptr;
  while ((child = gtk_widget_get_first_child (GTK_WIDGET (self->list))) != nullptr)
    gtk_box_remove (self->list, child);

  guint cards = 0;
  OxliSyncReport *report = oxli_session_get_last_report (self->session);
  for (guint i = 0; report != nullptr && report->conflicts != nullptr && i < report->conflicts->len;
       i++)
    {
      auto *conflict = static_cast<OxliConflict *> (report->conflicts->pdata[i]);
      // A rom_id below 1 shows the conflicts of every game; 42 shows only those of rom 42.
      if (self->rom_id >= 1 && conflict->rom_id != self->rom_id)
        continue;
      // Counts the cards shown, not the loop index, so skipped conflicts leave no stray separator:
      // three cards get two separators.
      if (cards++ > 0)
        gtk_box_append (self->list, gtk_separator_new (GTK_ORIENTATION_HORIZONTAL));
      gtk_box_append (self->list, conflict_card (self, conflict));
    }

  if (cards > 0)
    {
      gtk_stack_set_visible_child_name (self->stack, "list");
      return;
    }
  gtk_stack_set_visible_child_name (self->stack, "empty");
  // The first rebuild runs before the dialog is on screen, and the mapped check keeps it from
  // closing then. With a resolve still running the dialog stays open on the empty page, where a
  // failure can still show its toast.
  if (self->busy == 0 && gtk_widget_get_mapped (GTK_WIDGET (self)))
    adw_dialog_close (ADW_DIALOG (self));
}

// Returns nullptr if a rebuild has since dropped the conflict. Separators have no key and are
// passed over.
static GtkWidget *
card_of_key (OxliConflictDialog *self, const char *key)
{
  for (GtkWidget *child = gtk_widget_get_first_child (GTK_WIDGET (self->list)); child != nullptr;
       child = gtk_widget_get_next_sibling (child))
    {
      auto *card_key
          = static_cast<const char *> (g_object_get_data (G_OBJECT (child), "conflict-card"));
      if (card_key != nullptr && g_str_equal (card_key, key))
        return child;
    }
  return nullptr;
}

static void
resolve_cb (GObject *source, GAsyncResult *result, gpointer user_data)
{
  g_autoptr (GError) error = nullptr;
  auto *data = static_cast<ResolveData *> (user_data);
  OxliConflictDialog *self = data->self;

  gboolean ok = oxli_session_resolve_finish (OXLI_SESSION (source), result, &error);
  self->busy--;
  // Cleared on every outcome, so the next rebuild gives an enabled card if the conflict is still
  // reported.
  g_hash_table_remove (self->pending, data->key);
  // After a success the card stays disabled until a finished sync rebuilds the list. A cancelled
  // resolve shows no toast.
  if (!ok && !g_error_matches (error, G_IO_ERROR, G_IO_ERROR_CANCELLED))
    {
      GtkWidget *card = card_of_key (self, data->key);
      if (card != nullptr)
        gtk_widget_set_sensitive (card, TRUE);
      AdwToast *toast = adw_toast_new (error->message);
      // Toast titles are parsed as markup by default; an error text holding "&" or "<" has to be
      // shown literally.
      adw_toast_set_use_markup (toast, FALSE);
      adw_toast_overlay_add_toast (self->toasts, toast);
    }
  // May drop the last reference to the dialog, so self must not be used after this.
  resolve_data_free (data);
}

static void
on_choice (GtkButton *button, OxliConflictDialog *self)
{
  GtkWidget *card = GTK_WIDGET (button);
  // The button sits at varying depth inside the card, so this climbs until it meets the widget
  // that carries the key.
  while (card != nullptr && g_object_get_data (G_OBJECT (card), "conflict-card") == nullptr)
    card = gtk_widget_get_parent (card);
  g_assert (card != nullptr);

  auto *conflict = static_cast<OxliConflict *> (g_object_get_data (G_OBJECT (button), "conflict"));
  auto resolution = static_cast<OxliResolution> (
      GPOINTER_TO_INT (g_object_get_data (G_OBJECT (button), "resolution")));
  auto *key = static_cast<const char *> (g_object_get_data (G_OBJECT (card), "conflict-card"));

  // The card is disabled, counted and marked pending before the call starts, so a second click
  // cannot get in and resolve_cb has matching state to undo.
  gtk_widget_set_sensitive (card, FALSE);
  self->busy++;
  // The table and the callback data each take their own copy, since key belongs to the card and
  // goes away with it.
  g_hash_table_add (self->pending, g_strdup (key));
  auto *data = g_new0 (ResolveData, 1);
  data->self = OXLI_CONFLICT_DIALOG (g_object_ref (self));
  data->key = g_strdup (key);
  oxli_session_resolve_async (self->session, conflict, resolution, self->cancellable, resolve_cb,
                              data);
}

// The report argument is not used: rebuild asks the session for its last report, so the session
// must have stored the new one before it emits the signal.
static void
on_sync_finished (OxliSession *, OxliSyncReport *, OxliConflictDialog *self)
{
  rebuild (self);
}

// Dispose can run more than once; g_clear_object also resets the pointers, which makes a repeat
// harmless.
static void
oxli_conflict_dialog_dispose (GObject *object)
{
  OxliConflictDialog *self = OXLI_CONFLICT_DIALOG (object);

  g_clear_object (&self->cancellable);
  g_clear_object (&self->session);

  G_OBJECT_CLASS (oxli_conflict_dialog_parent_class)->dispose (object);
}

static void
oxli_conflict_dialog_finalize (GObject *object)
{
  OxliConflictDialog *self = OXLI_CONFLICT_DIALOG (object);

  // Freed here and not in dispose: resolve_cb still removes its key from the table, and its
  // reference holds off finalize until it is done.
  g_hash_table_unref (self->pending);

  G_OBJECT_CLASS (oxli_conflict_dialog_parent_class)->finalize (object);
}

static void
oxli_conflict_dialog_class_init (OxliConflictDialogClass *klass)
{
  GObjectClass *object_class = G_OBJECT_CLASS (klass);
  object_class->dispose = oxli_conflict_dialog_dispose;
  object_class->finalize = oxli_conflict_dialog_finalize;
}

// Builds the widget tree only. The session is not set yet, so the list stays empty until
// oxli_conflict_dialog_new calls rebuild.
static void
oxli_conflict_dialog_init (OxliConflictDialog *self)
{
  self->cancellable = g_cancellable_new ();
  self->pending = g_hash_table_new_full (g_str_hash, g_str_equal, g_free, nullptr);

  adw_dialog_set_title (ADW_DIALOG (self), _ ("Choose Which Save to Keep"));
  adw_dialog_set_content_width (ADW_DIALOG (self), 620);

  GtkWidget *view = adw_toolbar_view_new ();
  adw_toolbar_view_add_top_bar (ADW_TOOLBAR_VIEW (view), adw_header_bar_new ());
  self->toasts = ADW_TOAST_OVERLAY (adw_toast_overlay_new ());
  adw_toolbar_view_set_content (ADW_TOOLBAR_VIEW (view), GTK_WIDGET (self->toasts));
  self->stack = GTK_STACK (gtk_stack_new ());
  // The stack sits inside the overlay, so a toast appears over whichever page is showing.
  adw_toast_overlay_set_child (self->toasts, GTK_WIDGET (self->stack));

  GtkWidget *scrolled = gtk_scrolled_window_new ();
  // With no horizontal scrolling the content must fit the width, so long labels wrap; the natural
  // height passed on below lets the dialog grow with its cards before it scrolls.
  gtk_scrolled_window_set_policy (GTK_SCROLLED_WINDOW (scrolled), GTK_POLICY_NEVER,
                                  GTK_POLICY_AUTOMATIC);
  gtk_scrolled_window_set_propagate_natural_height (GTK_SCROLLED_WINDOW (scrolled), TRUE);
  GtkWidget *clamp = adw_clamp_new ();
  adw_clamp_set_maximum_size (ADW_CLAMP (clamp), 600);
  GtkWidget *box = gtk_box_new (GTK_ORIENTATION_VERTICAL, 24);
  gtk_widget_set_margin_top (box, 12);
  gtk_widget_set_margin_bottom (box, 24);
  gtk_widget_set_margin_start (box, 18);
  gtk_widget_set_margin_end (box, 18);
  GtkWidget *intro = gtk_label_new (
      _ ("These saves changed on this computer and on the server since they last "
         "matched. Nothing is lost: the copy you don’t pick is kept as a backup."));
  gtk_label_set_wrap (GTK_LABEL (intro), TRUE);
  gtk_label_set_xalign (GTK_LABEL (intro), 0);
  gtk_widget_add_css_class (intro, "dim-label");
  gtk_box_append (GTK_BOX (box), intro);
  self->list = GTK_BOX (gtk_box_new (GTK_ORIENTATION_VERTICAL, 24));
  gtk_box_append (GTK_BOX (box), GTK_WIDGET (self->list));
  adw_clamp_set_child (ADW_CLAMP (clamp), box);
  gtk_scrolled_window_set_child (GTK_SCROLLED_WINDOW (scrolled), clamp);
  // The page names "list" and "empty" must match those that rebuild switches between.
  gtk_stack_add_named (self->stack, scrolled, "list");

  GtkWidget *empty = adw_status_page_new ();
  adw_status_page_set_icon_name (ADW_STATUS_PAGE (empty), "object-select-symbolic");
  adw_status_page_set_title (ADW_STATUS_PAGE (empty), _ ("All Saves Are in Sync"));
  gtk_stack_add_named (self->stack, empty, "empty");

  adw_dialog_set_child (ADW_DIALOG (self), view);
}

// The session is set here and not through a property, so a dialog made with plain g_object_new
// would have none for rebuild to read.
OxliConflictDialog *
oxli_conflict_dialog_new (OxliSession *session, gint64 rom_id)
{
  g_return_val_if_fail (OXLI_IS_SESSION (session), nullptr);

  OxliConflictDialog *self
      = OXLI_CONFLICT_DIALOG (g_object_new (OXLI_TYPE_CONFLICT_DIALOG, nullptr));
  self->session = OXLI_SESSION (g_object_ref (session));
  self->rom_id = rom_id;
  // The session can outlive the dialog; connecting through self ends the handler with it.
  g_signal_connect_object (session, "sync-finished", G_CALLBACK (on_sync_finished), self,
                           G_CONNECT_DEFAULT);
  // Needs session and rom_id, so it comes after both are set.
  rebuild (self);
  return self;
}
