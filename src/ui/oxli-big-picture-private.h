#pragma once

/* The big-picture screen is one object spread over several files: the
 * shell and modal toolkit (oxli-big-picture.cpp), the input router and
 * hint bar (oxli-big-picture-input.cpp), the shelf pages
 * (oxli-big-picture-shelves.cpp), the game detail view
 * (oxli-big-picture-detail.cpp) and the Controls and Settings pages. They
 * share the instance and the operations below. */

#include "oxli-big-picture.h"
#include "oxli-theme-manager.h"

G_BEGIN_DECLS

typedef enum
{
  TAB_HOME,
  TAB_LIBRARY,
  TAB_COLLECTIONS,
  TAB_CONTROLS,
  TAB_SETTINGS,
  N_TABS,
} Tab;

/* The shelf tabs are the first three. */
#define N_SHELF_PAGES 3

typedef struct _Shelf Shelf;

struct _Shelf
{
  OxliBigPicture *owner; /* not a reference */
  GtkWidget *root;
  GtkWidget *scroller;
  GtkWidget *row;
  GPtrArray *tiles; /* widgets, owned by row */
  GPtrArray *roms;  /* OxliRom; NULL for the collection shelf */
  gboolean show_when_played;
  GPtrArray *subtitles; /* owned texts or NULL */
  guint column;
  char *key;
};

typedef struct
{
  GtkWidget *scroller;
  GtkWidget *list;
  GtkWidget *empty;
  GPtrArray *shelves; /* Shelf, owned */
  guint row;
} ShelfPage;

struct _OxliBigPicture
{
  AdwBin parent_instance;

  /* Owned */
  OxliSession *session;
  OxliControls *controls;
  OxliGamepad *gamepad;
  GCancellable *cancellable;

  /* Widgets, owned by the tree */
  GtkWidget *scaler;
  double cover_scale;
  GtkWidget *backdrop;
  AdwToastOverlay *toasts;
  guint covers_pending;
  gboolean built;
  GtkWidget *search_entry;
  char *search;
  GtkOverlay *overlay;
  GtkWidget *tab_buttons[N_TABS];
  GtkLabel *clock;
  GtkLabel *pad_label;
  GtkStack *content;
  GtkWidget *hints;
  GtkWidget *modal;
  GtkWidget *modal_return; /* owned reference */
  ShelfPage pages[N_SHELF_PAGES];
  GtkWidget *controls_page;
  GtkWidget *settings_page;
  Tab tab;
  GtkWidget *detail;
  OxliRom *detail_rom;
  GtkWidget *detail_play;
  GtkWidget *detail_progress;
  GtkWidget *detail_progress_label;
  GtkWidget *detail_status;
  GtkWidget *detail_return; /* owned reference */

  /* State */
  gboolean active;
  gulong navigate_handler;
  gulong devices_handler;
  guint rebuild_id;
  guint visible_id;
  int tile_stride;
  int tile_height;
  guint clock_id;
  guint hints_id;
};

/* The shell (oxli-big-picture.cpp). */
void _oxli_big_picture_set_tab (OxliBigPicture *self, Tab tab, gboolean focus_content);
void _oxli_big_picture_show_focus (OxliBigPicture *self);
OxliRom *_oxli_big_picture_focused_rom (OxliBigPicture *self);
gboolean _oxli_big_picture_focus_in_search (OxliBigPicture *self);
/* The child the open modal presents, or NULL. */
GtkWidget *_oxli_big_picture_get_presented (OxliBigPicture *self);
gboolean _oxli_big_picture_detail_showing (OxliBigPicture *self);
/* The largest interface size for a scaler fit limit of @limit. */
guint _oxli_big_picture_max_size_for (double limit);

/* Input and hints (oxli-big-picture-input.cpp). */
void _oxli_big_picture_navigate (OxliBigPicture *self, OxliNavAction action);
gboolean _oxli_big_picture_on_key_pressed (GtkEventControllerKey *controller, guint keyval,
                                           guint keycode, GdkModifierType state,
                                           OxliBigPicture *self);
void _oxli_big_picture_update_hints (OxliBigPicture *self);
gboolean _oxli_big_picture_hints_idle (gpointer self);
void _oxli_big_picture_add_hint (OxliBigPicture *self, OxliNavAction action, const char *key,
                                 const char *text);

/* Shelf pages and search (oxli-big-picture-shelves.cpp). */
void _oxli_big_picture_init_pages (OxliBigPicture *self);
void _oxli_big_picture_clear_pages (OxliBigPicture *self);
double _oxli_big_picture_cover_scale (guint bp_scale);
void _oxli_big_picture_schedule_rebuild (OxliBigPicture *self);
void _oxli_big_picture_schedule_visible (OxliBigPicture *self);
void _oxli_big_picture_rebuild (OxliBigPicture *self);
void _oxli_big_picture_page_focus (OxliBigPicture *self, ShelfPage *page, guint row, guint column);
void _oxli_big_picture_page_restore_focus (OxliBigPicture *self, ShelfPage *page);
/* The shelf a tile belongs to, or NULL for any other widget. */
Shelf *_oxli_big_picture_tile_shelf (GtkWidget *widget);
void _oxli_big_picture_open_search_keyboard (OxliBigPicture *self);
void _oxli_big_picture_on_search_stop (OxliBigPicture *self);
/* Applies the entry's text at once instead of after its delay. */
void _oxli_big_picture_apply_search (OxliBigPicture *self);
void _oxli_big_picture_show_collection_chosen (OxliBigPicture *self, OxliCollection *collection);
/* The last-played wording of @played_usec seen at @now_usec. */
char *_oxli_big_picture_format_ago (gint64 played_usec, gint64 now_usec);
/* Shows @cover in @picture at the logical @height, from the cache's memory
 * at once or loaded in the background. */
void _oxli_big_picture_load_cover (OxliBigPicture *self, GtkPicture *picture, const char *cover,
                                   int height);

/* The game detail view (oxli-big-picture-detail.cpp). */
void _oxli_big_picture_init_detail (OxliBigPicture *self);
/* Shows @rom's detail view; @back gets the focus when it closes. */
void _oxli_big_picture_open_game (OxliBigPicture *self, OxliRom *rom, GtkWidget *back);
void _oxli_big_picture_close_game (OxliBigPicture *self);
void _oxli_big_picture_open_game_again (OxliBigPicture *self);
void _oxli_big_picture_toggle_favorite (OxliBigPicture *self, OxliRom *rom);
void _oxli_big_picture_choose_collections (OxliBigPicture *self, OxliRom *rom);
/* The click handler of every tile. */
void _oxli_big_picture_on_tile_clicked (GtkButton *tile, OxliBigPicture *self);
void _oxli_big_picture_new_collection (OxliBigPicture *self, OxliRom *rom);
void _oxli_big_picture_on_install_progress (OxliBigPicture *self, OxliRom *rom, guint stage,
                                            double fraction);
void _oxli_big_picture_on_core_installing (OxliBigPicture *self, OxliRom *rom,
                                           const char *core_name);
/* The facts line of @rom: platform, regions, players and size. */
char *_oxli_big_picture_detail_facts (OxliRom *rom);
/* The played line: when it was last played and, from a minute on, how long
 * on this computer. */
char *_oxli_big_picture_detail_played (gint64 last_played_usec, gint64 seconds, gint64 now_usec);
/* Says why a sync cannot start and returns FALSE, or TRUE when it can. */
gboolean _oxli_big_picture_can_sync (OxliBigPicture *self);

/* Loading a server save or state into the game (oxli-big-picture-saves.cpp):
 * lists the game's saves and states and offers them in a menu. */
void _oxli_big_picture_choose_save (OxliBigPicture *self, OxliRom *rom);

/* The Controls page (oxli-bp-controls-page.cpp). */
GtkWidget *oxli_bp_controls_page_new (OxliBigPicture *screen, OxliSession *session,
                                      OxliControls *controls, OxliGamepad *gamepad);
gboolean oxli_bp_controls_page_handle (GtkWidget *widget, OxliNavAction action);
void oxli_bp_controls_page_focus (GtkWidget *widget);
gboolean oxli_bp_controls_page_is_testing (GtkWidget *widget);
/* TRUE while the page waits for the button to bind to an action. */
gboolean oxli_bp_controls_page_is_capturing (GtkWidget *widget);

/* The Settings page (oxli-bp-settings-page.cpp). */
GtkWidget *oxli_bp_settings_page_new (OxliBigPicture *screen, OxliSession *session,
                                      OxliThemeManager *themes);
gboolean oxli_bp_settings_page_handle (GtkWidget *widget, OxliNavAction action);
void oxli_bp_settings_page_focus (GtkWidget *widget);

G_END_DECLS
