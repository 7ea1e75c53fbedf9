#define G_LOG_DOMAIN "oxli-big-picture"

#include "config.h"

#include <algorithm>
#include <cmath>

#include <glib/gi18n.h>

#include "oxli-big-picture-private.h"
#include "oxli-bp-keyboard.h"

/* The Home, Library and Collections pages. For now each is an empty page
 * with its scroller, shelf list and empty notice; the Library page carries
 * the search row. */

namespace
{

struct PageText
{
  const char *title;
  const char *description;
  const char *icon;
};

const PageText page_texts[N_SHELF_PAGES] = {
  { N_ ("Nothing Here Yet"), N_ ("Games you play and collect show up here."),
    "input-gaming-symbolic" },
  { N_ ("No Games"), N_ ("Add games to your Oxli server and they appear here."),
    "input-gaming-symbolic" },
  { N_ ("No Collections"), nullptr, "view-grid-symbolic" },
};

constexpr const char *page_names[N_SHELF_PAGES] = { "home", "library", "collections" };

void
shelf_free (gpointer data)
{
  auto *shelf = static_cast<Shelf *> (data);
  g_clear_pointer (&shelf->tiles, g_ptr_array_unref);
  g_clear_pointer (&shelf->roms, g_ptr_array_unref);
  g_clear_pointer (&shelf->subtitles, g_ptr_array_unref);
  g_free (shelf->key);
  g_free (shelf);
}

} // namespace

static void
on_search_changed (GtkSearchEntry *entry, OxliBigPicture *self)
{
  g_autofree char *text = g_strstrip (g_strdup (gtk_editable_get_text (GTK_EDITABLE (entry))));
  g_clear_pointer (&self->search, g_free);
  if (*text != '\0')
    self->search = g_steal_pointer (&text);
  _oxli_big_picture_schedule_visible (self);
  /* BACK now clears the search, or no longer does. */
  _oxli_big_picture_update_hints (self);
}

static void
on_search_activate (OxliBigPicture *self)
{
  ShelfPage *library = &self->pages[TAB_LIBRARY];
  if (library->shelves->len > 0)
    _oxli_big_picture_page_focus (self, library, 0, 0);
}

static GtkWidget *
make_search_row (OxliBigPicture *self)
{
  GtkWidget *row = gtk_box_new (GTK_ORIENTATION_HORIZONTAL, 0);
  gtk_widget_add_css_class (row, "bp-search-row");
  GtkWidget *entry = gtk_search_entry_new ();
  gtk_search_entry_set_placeholder_text (GTK_SEARCH_ENTRY (entry), _ ("Search all your games"));
  gtk_widget_add_css_class (entry, "bp-search");
  gtk_widget_set_hexpand (entry, TRUE);
  g_signal_connect (entry, "search-changed", G_CALLBACK (on_search_changed), self);
  g_signal_connect_swapped (entry, "activate", G_CALLBACK (on_search_activate), self);
  g_signal_connect_swapped (entry, "stop-search", G_CALLBACK (_oxli_big_picture_on_search_stop),
                            self);
  gtk_box_append (GTK_BOX (row), entry);
  self->search_entry = entry;
  return row;
}

void
_oxli_big_picture_init_pages (OxliBigPicture *self)
{
  for (int tab = 0; tab < N_SHELF_PAGES; tab++)
    {
      ShelfPage *page = &self->pages[tab];
      page->shelves = g_ptr_array_new_with_free_func (shelf_free);
      page->scroller = gtk_scrolled_window_new ();
      gtk_scrolled_window_set_policy (GTK_SCROLLED_WINDOW (page->scroller), GTK_POLICY_NEVER,
                                      GTK_POLICY_EXTERNAL);
      GtkWidget *box = gtk_box_new (GTK_ORIENTATION_VERTICAL, 0);
      if (tab == TAB_LIBRARY)
        gtk_box_append (GTK_BOX (box), make_search_row (self));
      page->list = gtk_box_new (GTK_ORIENTATION_VERTICAL, 36);
      gtk_widget_add_css_class (page->list, "bp-shelves");
      gtk_box_append (GTK_BOX (box), page->list);
      page->empty = adw_status_page_new ();
      adw_status_page_set_title (ADW_STATUS_PAGE (page->empty), _ (page_texts[tab].title));
      if (page_texts[tab].description != nullptr)
        adw_status_page_set_description (ADW_STATUS_PAGE (page->empty),
                                         _ (page_texts[tab].description));
      adw_status_page_set_icon_name (ADW_STATUS_PAGE (page->empty), page_texts[tab].icon);
      gtk_widget_set_vexpand (page->empty, TRUE);
      gtk_box_append (GTK_BOX (box), page->empty);
      gtk_scrolled_window_set_child (GTK_SCROLLED_WINDOW (page->scroller), box);
      gtk_stack_add_named (self->content, page->scroller, page_names[tab]);
    }
}

void
_oxli_big_picture_clear_pages (OxliBigPicture *self)
{
  for (ShelfPage &page : self->pages)
    g_clear_pointer (&page.shelves, g_ptr_array_unref);
}

double
_oxli_big_picture_cover_scale (guint bp_scale)
{
  return std::max (std::ceil (2.0 * bp_scale / 100.0) / 2.0, 1.0);
}

static gboolean
rebuild_idle (gpointer data)
{
  auto *self = OXLI_BIG_PICTURE (data);
  self->rebuild_id = 0;
  _oxli_big_picture_rebuild (self);
  return G_SOURCE_REMOVE;
}

void
_oxli_big_picture_schedule_rebuild (OxliBigPicture *self)
{
  if (self->rebuild_id != 0)
    return;
  self->rebuild_id = g_idle_add_full (300, rebuild_idle, self, nullptr);
  g_source_set_name_by_id (self->rebuild_id, "[oxli] big-picture rebuild");
}

static gboolean
visible_idle (gpointer data)
{
  auto *self = OXLI_BIG_PICTURE (data);
  self->visible_id = 0;
  return G_SOURCE_REMOVE;
}

void
_oxli_big_picture_schedule_visible (OxliBigPicture *self)
{
  if (self->visible_id != 0)
    return;
  self->visible_id = g_idle_add (visible_idle, self);
  g_source_set_name_by_id (self->visible_id, "[oxli] big-picture visible range");
}

void
_oxli_big_picture_rebuild (OxliBigPicture *self)
{
  for (ShelfPage &page : self->pages)
    gtk_widget_set_visible (page.empty, page.shelves->len == 0);
  self->built = TRUE;
  _oxli_big_picture_schedule_visible (self);
}

void
_oxli_big_picture_page_focus (OxliBigPicture *self, ShelfPage *page, guint row, guint column)
{
  (void)self;
  if (page->shelves->len == 0)
    return;
  auto *shelf = static_cast<Shelf *> (
      g_ptr_array_index (page->shelves, std::min (row, page->shelves->len - 1)));
  if (shelf->tiles == nullptr || shelf->tiles->len == 0)
    return;
  page->row = std::min (row, page->shelves->len - 1);
  shelf->column = std::min (column, shelf->tiles->len - 1);
  gtk_widget_grab_focus (GTK_WIDGET (g_ptr_array_index (shelf->tiles, shelf->column)));
}

void
_oxli_big_picture_page_restore_focus (OxliBigPicture *self, ShelfPage *page)
{
  if (page->shelves->len == 0)
    return;
  guint row = std::min (page->row, page->shelves->len - 1);
  auto *shelf = static_cast<Shelf *> (g_ptr_array_index (page->shelves, row));
  _oxli_big_picture_page_focus (self, page, row, shelf->column);
}

Shelf *
_oxli_big_picture_tile_shelf (GtkWidget *widget)
{
  return static_cast<Shelf *> (g_object_get_data (G_OBJECT (widget), "shelf"));
}

static void
on_search_typed (const char *text, gpointer data)
{
  auto *self = OXLI_BIG_PICTURE (data);
  g_autofree char *typed = g_strdup (text);
  oxli_big_picture_close_modal (self);
  if (typed != nullptr)
    {
      gtk_editable_set_text (GTK_EDITABLE (self->search_entry), typed);
      ShelfPage *library = &self->pages[TAB_LIBRARY];
      if (library->shelves->len > 0)
        _oxli_big_picture_page_focus (self, library, 0, 0);
      else
        gtk_widget_grab_focus (self->search_entry);
    }
  else
    gtk_widget_grab_focus (self->search_entry);
  _oxli_big_picture_update_hints (self);
}

void
_oxli_big_picture_open_search_keyboard (OxliBigPicture *self)
{
  if (self->tab != TAB_LIBRARY)
    _oxli_big_picture_set_tab (self, TAB_LIBRARY, FALSE);
  gtk_widget_grab_focus (self->search_entry);
  GtkWidget *keyboard = oxli_bp_keyboard_new (
      _ ("Search Your Games"), self->search != nullptr ? self->search : "", on_search_typed, self);
  oxli_big_picture_present_modal (self, keyboard);
}

void
_oxli_big_picture_on_search_stop (OxliBigPicture *self)
{
  const char *text = gtk_editable_get_text (GTK_EDITABLE (self->search_entry));
  if (text != nullptr && *text != '\0')
    gtk_editable_set_text (GTK_EDITABLE (self->search_entry), "");
  else
    gtk_widget_grab_focus (self->tab_buttons[TAB_LIBRARY]);
}
