// Turns key presses and controller actions into focus moves, tab changes and game actions, and
// draws the matching hint bar. A key is translated by a table into an OxliNavAction and handed to
// _oxli_big_picture_navigate, which picks one route function from what is on screen: modal, tab
// button, game detail, page, search field or shelves. The routes share state through
// OxliBigPicture, chiefly its current tab, modal and search entry, and through the window's focus
// widget. The order of checks in the router decides who gets a press, and the hint code walks
// similar cases, so a change to one usually needs the other.
#define G_LOG_DOMAIN "oxli-big-picture"

#include "config.h"

#include <glib/gi18n.h>

#include "oxli-big-picture-private.h"
#include "oxli-bp-keyboard.h"

/* Every controller action and navigation key of the big-picture screen
 * passes through the router here; the hint bar says what they do. */

namespace
{

// One keyboard binding. Several rows may map to the same action, as the main and keypad arrows do.
struct KeyRule
{
  guint keyval;
  OxliNavAction action;
  // True when the key still navigates while text is being entered. Keys that edit text or produce
  // a character have false, so the text widget receives them.
  bool while_typing;
};

// Up and Down leave a text field even while typing, but Left and Right do not, because they move
// the text cursor. Typing "q" into the search field therefore inserts a letter, while Page Up
// changes tab in either situation.
constexpr KeyRule key_rules[] = {
  { GDK_KEY_Up, OXLI_NAV_UP, true },           { GDK_KEY_KP_Up, OXLI_NAV_UP, true },
  { GDK_KEY_Down, OXLI_NAV_DOWN, true },       { GDK_KEY_KP_Down, OXLI_NAV_DOWN, true },
  { GDK_KEY_Left, OXLI_NAV_LEFT, false },      { GDK_KEY_KP_Left, OXLI_NAV_LEFT, false },
  { GDK_KEY_Right, OXLI_NAV_RIGHT, false },    { GDK_KEY_KP_Right, OXLI_NAV_RIGHT, false },
  { GDK_KEY_Return, OXLI_NAV_ACCEPT, false },  { GDK_KEY_KP_Enter, OXLI_NAV_ACCEPT, false },
  { GDK_KEY_space, OXLI_NAV_ACCEPT, false },   { GDK_KEY_Escape, OXLI_NAV_BACK, true },
  { GDK_KEY_BackSpace, OXLI_NAV_BACK, false }, { GDK_KEY_Page_Up, OXLI_NAV_PREVIOUS, true },
  { GDK_KEY_q, OXLI_NAV_PREVIOUS, false },     { GDK_KEY_Page_Down, OXLI_NAV_NEXT, true },
  { GDK_KEY_e, OXLI_NAV_NEXT, false },         { GDK_KEY_f, OXLI_NAV_OPTION, false },
  { GDK_KEY_c, OXLI_NAV_SECONDARY, false },    { GDK_KEY_s, OXLI_NAV_VIEW, false },
  { GDK_KEY_Menu, OXLI_NAV_MENU, true },       { GDK_KEY_F10, OXLI_NAV_MENU, true },
};

// Call this only after is_direction has accepted the action: anything other than up, down or left
// comes back as GTK_DIR_RIGHT.
GtkDirectionType
direction_of (OxliNavAction action)
{
  switch (action)
    {
    case OXLI_NAV_UP:
      return GTK_DIR_UP;
    case OXLI_NAV_DOWN:
      return GTK_DIR_DOWN;
    case OXLI_NAV_LEFT:
      return GTK_DIR_LEFT;
    default:
      return GTK_DIR_RIGHT;
    }
}

bool
is_direction (OxliNavAction action)
{
  return action == OXLI_NAV_UP || action == OXLI_NAV_DOWN || action == OXLI_NAV_LEFT
         || action == OXLI_NAV_RIGHT;
}

} // namespace

// Gives null when the widget is not inside a window or when nothing has focus, so callers must
// test the result before activating it.
static GtkWidget *
current_focus (OxliBigPicture *self)
{
  GtkRoot *root = gtk_widget_get_root (GTK_WIDGET (self));
  return root != nullptr ? gtk_root_get_focus (root) : nullptr;
}

// A gamepad object alone is not enough; at least one device must be connected. The hint bar uses
// this to choose between controller glyphs and keyboard key names.
static bool
has_controller (OxliBigPicture *self)
{
  return self->gamepad != nullptr && oxli_gamepad_get_n_devices (self->gamepad) > 0;
}

// Needs both a signed-in session and a loaded library. A refusal also shows a toast, so call it in
// answer to a user's request rather than as a silent test.
gboolean
_oxli_big_picture_can_sync (OxliBigPicture *self)
{
  if (oxli_session_get_state (self->session) == OXLI_SESSION_SIGNED_IN
      && oxli_session_get_library_loaded (self->session))
    return TRUE;
  oxli_big_picture_toast (self, _ ("Connect to your Oxli server to sync"));
  return FALSE;
}

/* The main menu */

static void
sync_now (gpointer data)
{
  auto *self = OXLI_BIG_PICTURE (data);
  if (!_oxli_big_picture_can_sync (self))
    return;
  oxli_session_sync (self->session, 0);
  oxli_big_picture_toast (self, _ ("Syncing saves…"));
}

// The action is looked up from this widget through its ancestors, so the "win." action is found
// only while the screen sits inside a window that provides it.
static void
exit_big_picture (gpointer data)
{
  gtk_widget_activate_action (GTK_WIDGET (data), "win.big-picture-exit", nullptr);
}

static void
quit (gpointer data)
{
  gtk_widget_activate_action (GTK_WIDGET (data), "app.quit", nullptr);
}

// The subtitle stays null for a missing or empty user name, so the menu never reads "Signed in as"
// with nothing after it. The screen itself is the data pointer of each entry, which the callbacks
// above cast back.
static void
open_main_menu (OxliBigPicture *self)
{
  const char *user = oxli_session_get_username (self->session);
  g_autofree char *subtitle
      = user != nullptr && *user != '\0' ? g_strdup_printf (_ ("Signed in as %s"), user) : nullptr;
  GtkWidget *menu = oxli_big_picture_menu_new (_ ("Oxli"), subtitle);
  oxli_big_picture_menu_add (menu, _ ("Sync Saves Now"), "emblem-synchronizing-symbolic", FALSE,
                             sync_now, self, nullptr);
  oxli_big_picture_menu_add (menu, _ ("Exit Big Picture"), "view-restore-symbolic", FALSE,
                             exit_big_picture, self, nullptr);
  oxli_big_picture_menu_add (menu, _ ("Quit Oxli"), "application-exit-symbolic", FALSE, quit, self,
                             nullptr);
  oxli_big_picture_present_modal (self, menu);
}

/* The router */

static void
focus_tab_button (OxliBigPicture *self, Tab tab)
{
  gtk_widget_grab_focus (self->tab_buttons[tab]);
}

// Returns the tab index of the focused button, or -1 when focus is elsewhere. The null test keeps
// an absent focus from matching a button slot that is itself null.
static int
focused_tab_button (OxliBigPicture *self, GtkWidget *focus)
{
  for (int tab = 0; tab < N_TABS; tab++)
    if (focus != nullptr && focus == self->tab_buttons[tab])
      return tab;
  return -1;
}

static void
focus_search (OxliBigPicture *self)
{
  gtk_widget_grab_focus (self->search_entry);
}

// Handles a press while a modal is open. Directions move focus among the modal's own children, and
// actions without a branch here, such as previous and next tab, do nothing, so the screen behind
// stays put.
static bool
route_modal (OxliBigPicture *self, OxliNavAction action, GtkWidget *focus)
{
  GtkWidget *presented = _oxli_big_picture_get_presented (self);
  if (is_direction (action))
    gtk_widget_child_focus (self->modal, direction_of (action));
  else if (action == OXLI_NAV_ACCEPT)
    {
      if (focus != nullptr)
        gtk_widget_activate (focus);
    }
  else if (action == OXLI_NAV_BACK)
    {
      // The presented widget gets the first chance to use Back through the keyboard handler; the
      // modal closes only when that handler declines or nothing is presented.
      if (presented == nullptr || !oxli_bp_keyboard_handle_back (presented))
        oxli_big_picture_close_modal (self);
    }
  else if (action == OXLI_NAV_OPTION || action == OXLI_NAV_SECONDARY || action == OXLI_NAV_MENU)
    {
      // With the on-screen keyboard up, these three actions are the ones the hint bar labels
      // Space, Delete and Done.
      if (presented != nullptr)
        oxli_bp_keyboard_handle (presented, action);
    }
  return true;
}

// Works from the current tab, not from the index of the focused button, so the two must stay in
// step. Calls to _oxli_big_picture_set_tab that pass FALSE here are followed by an explicit focus
// move, while those passing TRUE leave focus to that function.
static void
route_tab_button (OxliBigPicture *self, OxliNavAction action)
{
  Tab tab = self->tab;
  switch (action)
    {
    case OXLI_NAV_LEFT:
      // Left and Right stop at the ends of the row instead of wrapping, unlike the previous and
      // next actions in the router.
      if (tab > TAB_HOME)
        {
          _oxli_big_picture_set_tab (self, static_cast<Tab> (tab - 1), FALSE);
          // Focus goes to the button of self->tab as it stands after the switch, so the next Left
          // or Right continues from there.
          focus_tab_button (self, self->tab);
        }
      break;
    case OXLI_NAV_RIGHT:
      if (tab < TAB_SETTINGS)
        {
          _oxli_big_picture_set_tab (self, static_cast<Tab> (tab + 1), FALSE);
          focus_tab_button (self, self->tab);
        }
      break;
    case OXLI_NAV_DOWN:
      if (tab == TAB_LIBRARY)
        {
          // Down from the Library button lands in the search field when there is one. Without it,
          // the tab is entered the same way as the others.
          if (self->search_entry == nullptr)
            _oxli_big_picture_set_tab (self, TAB_LIBRARY, TRUE);
          else
            {
              _oxli_big_picture_set_tab (self, TAB_LIBRARY, FALSE);
              focus_search (self);
              _oxli_big_picture_update_hints (self);
            }
          break;
        }
      _oxli_big_picture_set_tab (self, tab, TRUE);
      break;
    case OXLI_NAV_ACCEPT:
      _oxli_big_picture_set_tab (self, tab, TRUE);
      break;
    case OXLI_NAV_BACK:
      if (tab != TAB_HOME)
        _oxli_big_picture_set_tab (self, TAB_HOME, TRUE);
      break;
    default:
      break;
    }
}

// Handles the open game page. The game can be null, in which case the favourite and collection
// actions are ignored while focus moves, Accept and Back still work.
static void
route_detail (OxliBigPicture *self, OxliNavAction action, GtkWidget *focus)
{
  OxliRom *rom = self->detail_rom;
  if (is_direction (action))
    {
      // When Up finds nothing further to focus, the play button takes focus, provided it exists.
      if (!gtk_widget_child_focus (self->detail, direction_of (action)) && action == OXLI_NAV_UP
          && self->detail_play != nullptr)
        gtk_widget_grab_focus (self->detail_play);
    }
  else if (action == OXLI_NAV_ACCEPT)
    {
      if (focus != nullptr)
        gtk_widget_activate (focus);
    }
  else if (action == OXLI_NAV_BACK)
    _oxli_big_picture_close_game (self);
  else if (action == OXLI_NAV_OPTION && rom != nullptr)
    {
      // The favourite is toggled before the game is opened again, so the reopened page works from
      // the new state.
      _oxli_big_picture_toggle_favorite (self, rom);
      _oxli_big_picture_open_game_again (self);
    }
  else if (action == OXLI_NAV_SECONDARY && rom != nullptr)
    _oxli_big_picture_choose_collections (self, rom);
}

/* The Settings and Controls tabs: the page first, then plain focus moves. */
static void
route_page (OxliBigPicture *self, OxliNavAction action, GtkWidget *focus, Tab tab)
{
  // Any tab other than TAB_SETTINGS is treated as Controls here, so the router must call this for
  // those two tabs only.
  GtkWidget *page = tab == TAB_SETTINGS ? self->settings_page : self->controls_page;
  gboolean taken = tab == TAB_SETTINGS ? oxli_bp_settings_page_handle (page, action)
                                       : oxli_bp_controls_page_handle (page, action);
  if (taken)
    return;
  if (is_direction (action))
    {
      // Only Up leaves the page at its edge, going to the tab's button; the other directions leave
      // focus where it was.
      if (!gtk_widget_child_focus (page, direction_of (action)) && action == OXLI_NAV_UP)
        focus_tab_button (self, tab);
    }
  else if (action == OXLI_NAV_ACCEPT)
    {
      if (focus != nullptr)
        gtk_widget_activate (focus);
    }
  else if (action == OXLI_NAV_BACK)
    _oxli_big_picture_set_tab (self, TAB_HOME, TRUE);
}

// Handles presses while focus is in the Library search field. Left and Right have no case, and
// from a keyboard they do not get this far, since the key table leaves them to the text field.
static void
route_search (OxliBigPicture *self, OxliNavAction action)
{
  ShelfPage *library = &self->pages[TAB_LIBRARY];
  switch (action)
    {
    case OXLI_NAV_UP:
      focus_tab_button (self, TAB_LIBRARY);
      _oxli_big_picture_update_hints (self);
      break;
    case OXLI_NAV_DOWN:
      // The search is applied before the shelves are examined, so the test below sees its results.
      // With no shelves, focus remains in the field and the query can be edited.
      _oxli_big_picture_apply_search (self);
      if (library->shelves != nullptr && library->shelves->len > 0)
        {
          _oxli_big_picture_page_focus (self, library, 0, 0);
          _oxli_big_picture_update_hints (self);
        }
      break;
    // A physical Enter is left to the text field by the key table, so this case mainly serves a
    // controller, which has no other way to enter letters.
    case OXLI_NAV_ACCEPT:
    case OXLI_NAV_VIEW:
      _oxli_big_picture_open_search_keyboard (self);
      break;
    case OXLI_NAV_BACK:
      _oxli_big_picture_on_search_stop (self);
      _oxli_big_picture_update_hints (self);
      break;
    default:
      break;
    }
}

// Moves through a grid of shelves, where the row is the shelf's position on the page and the
// column is the tile within it. Other actions apply to the focused game, if there is one.
static void
route_shelves (OxliBigPicture *self, OxliNavAction action, GtkWidget *focus)
{
  ShelfPage *page = &self->pages[self->tab];
  OxliRom *rom = _oxli_big_picture_focused_rom (self);
  if (is_direction (action))
    {
      Shelf *shelf = focus != nullptr ? _oxli_big_picture_tile_shelf (focus) : nullptr;
      // With focus outside the tiles, a direction only brings focus back to the page; the next
      // press moves it.
      if (shelf == nullptr)
        {
          _oxli_big_picture_page_restore_focus (self, page);
          return;
        }
      guint row = 0;
      // The search compares pointers and fills in row. A shelf that does not belong to the current
      // page is ignored.
      if (page->shelves == nullptr || !g_ptr_array_find (page->shelves, shelf, &row))
        return;
      guint column = shelf->column;
      // The game list sets the length when the shelf has one, otherwise the tiles do. With a count
      // of 5, column 3 may move right to 4, but column 4 stays because 4 + 1 is not below 5.
      guint count = shelf->roms != nullptr ? shelf->roms->len : shelf->tiles->len;
      switch (action)
        {
        case OXLI_NAV_LEFT:
          // Columns are unsigned, so subtracting from 0 would wrap to a huge index; the test must
          // come first.
          if (column > 0)
            _oxli_big_picture_page_focus (self, page, row, column - 1);
          break;
        case OXLI_NAV_RIGHT:
          if (column + 1 < count)
            _oxli_big_picture_page_focus (self, page, row, column + 1);
          break;
        case OXLI_NAV_DOWN:
          if (row + 1 < page->shelves->len)
            {
              // The target shelf's own column is used, not the current one. Leaving row 0 at
              // column 5 for a shelf whose column is 2 lands on row 1, column 2.
              auto *next = static_cast<Shelf *> (g_ptr_array_index (page->shelves, row + 1));
              _oxli_big_picture_page_focus (self, page, row + 1, next->column);
            }
          break;
        // Only Up can reach this default, because the enclosing test admits just the four
        // directions.
        default: /* UP */
          if (row > 0)
            {
              auto *previous = static_cast<Shelf *> (g_ptr_array_index (page->shelves, row - 1));
              _oxli_big_picture_page_focus (self, page, row - 1, previous->column);
            }
          else if (self->tab == TAB_LIBRARY && self->search_entry != nullptr)
            {
              focus_search (self);
              GtkAdjustment *adjustment
                  = gtk_scrolled_window_get_vadjustment (GTK_SCROLLED_WINDOW (page->scroller));
              // Scrolls the page to its very top along with the focus move to the search field.
              gtk_adjustment_set_value (adjustment, gtk_adjustment_get_lower (adjustment));
              _oxli_big_picture_update_hints (self);
            }
          else
            focus_tab_button (self, self->tab);
          break;
        }
      return;
    }
  switch (action)
    {
    case OXLI_NAV_ACCEPT:
      // Activates focus only when it lies inside this page's list. Otherwise Accept just restores
      // focus, so nothing is opened by a press made from elsewhere.
      if (focus != nullptr && page->list != nullptr && gtk_widget_is_ancestor (focus, page->list))
        gtk_widget_activate (focus);
      else
        _oxli_big_picture_page_restore_focus (self, page);
      break;
    case OXLI_NAV_BACK:
      // With a search active, Back first returns to the search field, where another Back stops the
      // search. On Home it goes to the first tile, and on other tabs it leads Home.
      if (self->tab == TAB_LIBRARY && self->search != nullptr && self->search_entry != nullptr)
        {
          focus_search (self);
          _oxli_big_picture_update_hints (self);
        }
      else if (self->tab == TAB_HOME)
        _oxli_big_picture_page_focus (self, page, 0, 0);
      else
        _oxli_big_picture_set_tab (self, TAB_HOME, TRUE);
      break;
    case OXLI_NAV_OPTION:
      if (rom != nullptr)
        _oxli_big_picture_toggle_favorite (self, rom);
      break;
    case OXLI_NAV_SECONDARY:
      if (rom != nullptr)
        _oxli_big_picture_choose_collections (self, rom);
      break;
    default:
      break;
    }
}

// The entry point for an action, whether from a key or another caller. Checks run from the most
// exclusive state to the most general, and the first match consumes the press, so moving a branch
// changes which part of the screen receives it.
void
_oxli_big_picture_navigate (OxliBigPicture *self, OxliNavAction action)
{
  // Focus is read before _oxli_big_picture_show_focus runs, so routing depends on what held focus
  // when the press arrived.
  GtkWidget *focus = current_focus (self);
  _oxli_big_picture_show_focus (self);
  bool detail = _oxli_big_picture_detail_showing (self);

  if (self->modal != nullptr)
    {
      route_modal (self, action, focus);
      return;
    }
  /* While the page tests buttons or waits for one to bind, every press
   * is the page's: a tab change would bind the next press blindly. */
  if (self->tab == TAB_CONTROLS && !detail
      && (oxli_bp_controls_page_is_testing (self->controls_page)
          || oxli_bp_controls_page_is_capturing (self->controls_page)))
    {
      oxli_bp_controls_page_handle (self->controls_page, action);
      return;
    }
  if (action == OXLI_NAV_PREVIOUS || action == OXLI_NAV_NEXT)
    {
      // An open game is closed before the switch, so its detail page is not left over the new tab.
      if (detail)
        _oxli_big_picture_close_game (self);
      // Adding N_TABS - 1 steps back one tab without a negative value: from index 0 it reaches the
      // last tab, where -1 % N_TABS would give -1. Going forward, the last tab wraps to 0.
      int step = action == OXLI_NAV_PREVIOUS ? N_TABS - 1 : 1;
      _oxli_big_picture_set_tab (self, static_cast<Tab> ((self->tab + step) % N_TABS), TRUE);
      return;
    }
  // OXLI_NAV_GUIDE has no row in the key table, so the keyboard reaches this menu through Menu or
  // F10.
  if (action == OXLI_NAV_MENU || action == OXLI_NAV_GUIDE)
    {
      open_main_menu (self);
      return;
    }
  // Tested before the detail and page routes, so a focused tab button keeps its own behaviour
  // whichever tab is current.
  if (focused_tab_button (self, focus) >= 0)
    {
      route_tab_button (self, action);
      return;
    }
  if (detail)
    {
      route_detail (self, action, focus);
      return;
    }
  if (self->tab == TAB_SETTINGS || self->tab == TAB_CONTROLS)
    {
      route_page (self, action, focus, self->tab);
      return;
    }
  if (self->tab == TAB_LIBRARY && _oxli_big_picture_focus_in_search (self))
    {
      route_search (self, action);
      return;
    }
  if (self->tab == TAB_LIBRARY && action == OXLI_NAV_VIEW)
    {
      _oxli_big_picture_open_search_keyboard (self);
      return;
    }
  route_shelves (self, action, focus);
}

/* Keys */

static bool
is_typing (OxliBigPicture *self)
{
  // Entry widgets keep focus on an inner GtkText, so that type is tested as well as editables. The
  // on-screen keyboard also counts as typing, even when focus is on one of its keys.
  GtkWidget *focus = current_focus (self);
  if (focus != nullptr && (GTK_IS_TEXT (focus) || GTK_IS_EDITABLE (focus)))
    return true;
  GtkWidget *presented = _oxli_big_picture_get_presented (self);
  return presented != nullptr && oxli_bp_keyboard_is (presented);
}

// Returns TRUE when the key was used and FALSE to let GTK pass it on to other handlers, which is
// how characters reach a text field.
gboolean
_oxli_big_picture_on_key_pressed (GtkEventControllerKey *controller, guint keyval, guint keycode,
                                  GdkModifierType state, OxliBigPicture *self)
{
  (void)controller;
  (void)keycode;
  // Combinations with Ctrl, Alt or Super are left for shortcuts. Shift is not in the mask, since
  // some layouts need it to produce a slash.
  if ((state & (GDK_CONTROL_MASK | GDK_ALT_MASK | GDK_SUPER_MASK)) != 0)
    return FALSE;
  bool typing = is_typing (self);
  // Slash is handled apart from the table because it jumps to Library search from other tabs too.
  // While typing it must pass through as a character, and under a modal or game page it does
  // nothing here.
  if (keyval == GDK_KEY_slash)
    {
      if (typing || self->modal != nullptr || _oxli_big_picture_detail_showing (self)
          || self->search_entry == nullptr)
        return FALSE;
      _oxli_big_picture_set_tab (self, TAB_LIBRARY, FALSE);
      focus_search (self);
      _oxli_big_picture_update_hints (self);
      return TRUE;
    }
  for (const KeyRule &rule : key_rules)
    if (rule.keyval == keyval)
      {
        if (typing && !rule.while_typing)
          return FALSE;
        _oxli_big_picture_navigate (self, rule.action);
        return TRUE;
      }
  return FALSE;
}

/* Hints */

void
_oxli_big_picture_add_hint (OxliBigPicture *self, OxliNavAction action, const char *key,
                            const char *text)
{
  // Builds one glyph-and-text pair and appends it to the bar. A null key means the action has no
  // keyboard equivalent, so its hint appears only with a controller connected.
  g_autofree char *glyph = nullptr;
  bool round = false;
  if (has_controller (self))
    {
      bool playstation = oxli_gamepad_get_style (self->gamepad) == OXLI_PAD_STYLE_PLAYSTATION;
      const char *symbol = nullptr;
      if (action == OXLI_NAV_MENU)
        symbol = "☰";
      else if (playstation && action == OXLI_NAV_ACCEPT)
        symbol = "✕";
      else if (playstation && action == OXLI_NAV_BACK)
        symbol = "○";
      else if (playstation && action == OXLI_NAV_OPTION)
        symbol = "△";
      else if (playstation && action == OXLI_NAV_SECONDARY)
        symbol = "□";
      // Both branches yield a newly allocated string, which g_autofree releases on return,
      // including the early return for an empty label.
      glyph = symbol != nullptr ? g_strdup (symbol)
                                : oxli_gamepad_get_nav_label (self->gamepad, action);
      // This range test relies on the order of OxliNavAction: inserting or moving values between
      // accept and secondary changes which glyphs are drawn round.
      round = action >= OXLI_NAV_ACCEPT && action <= OXLI_NAV_SECONDARY;
    }
  else
    glyph = g_strdup (key);
  if (glyph == nullptr || *glyph == '\0')
    return;

  // Glyph and text are joined into one accessible label for the group, for example "Esc Back", so
  // assistive technology can announce the hint as a unit.
  g_autofree char *name = g_strdup_printf ("%s %s", glyph, text);
  GtkWidget *hint = GTK_WIDGET (g_object_new (GTK_TYPE_BOX, "spacing", 8, "accessible-role",
                                              GTK_ACCESSIBLE_ROLE_GROUP, nullptr));
  gtk_accessible_update_property (GTK_ACCESSIBLE (hint), GTK_ACCESSIBLE_PROPERTY_LABEL, name, -1);
  GtkWidget *glyph_label = gtk_label_new (glyph);
  gtk_widget_add_css_class (glyph_label, "bp-glyph");
  if (round)
    gtk_widget_add_css_class (glyph_label, "round");
  gtk_box_append (GTK_BOX (hint), glyph_label);
  gtk_box_append (GTK_BOX (hint), gtk_label_new (text));
  gtk_box_append (GTK_BOX (self->hints), hint);
}

static void
add_closing_hints (OxliBigPicture *self)
{
  _oxli_big_picture_add_hint (self, OXLI_NAV_NEXT, "PgDn", _ ("Next Tab"));
  _oxli_big_picture_add_hint (self, OXLI_NAV_MENU, "F10", _ ("Menu"));
}

// Names what the press will do, not the present state: a game that is already a favourite gets
// "Unfavourite".
static const char *
favourite_text (OxliBigPicture *self, OxliRom *rom)
{
  return oxli_session_is_favorite (self->session, rom) ? _ ("Unfavourite") : _ ("Favourite");
}

// Rebuilds the whole bar from current state, so call it after focus or state changes that affect
// the available actions. It does nothing while the bar does not exist.
void
_oxli_big_picture_update_hints (OxliBigPicture *self)
{
  if (self->hints == nullptr)
    return;
  GtkWidget *child;
  while ((child = gtk_widget_get_first_child (self->hints)) != nullptr)
    gtk_box_remove (GTK_BOX (self->hints), child);

  auto add = [self] (OxliNavAction action, const char *key, const char *text) {
    _oxli_big_picture_add_hint (self, action, key, text);
  };
  GtkWidget *presented = _oxli_big_picture_get_presented (self);
  // The keyboard is tested ahead of the general modal case, which would otherwise offer only
  // Select and Close. This case, the modal and the game page return early and so omit the Next Tab
  // and Menu hints.
  if (presented != nullptr && oxli_bp_keyboard_is (presented))
    {
      /* A physical Enter finishes the keyboard, so typing has no key. */
      add (OXLI_NAV_ACCEPT, nullptr, _ ("Type"));
      add (OXLI_NAV_SECONDARY, "⌫", _ ("Delete"));
      add (OXLI_NAV_OPTION, nullptr, _ ("Space"));
      add (OXLI_NAV_MENU, "Enter", _ ("Done"));
      add (OXLI_NAV_BACK, "Esc", _ ("Cancel"));
      return;
    }
  if (self->modal != nullptr)
    {
      add (OXLI_NAV_ACCEPT, "Enter", _ ("Select"));
      add (OXLI_NAV_BACK, "Esc", _ ("Close"));
      return;
    }
  if (_oxli_big_picture_detail_showing (self))
    {
      add (OXLI_NAV_ACCEPT, "Enter", _ ("Select"));
      if (self->detail_rom != nullptr)
        {
          add (OXLI_NAV_OPTION, "F", favourite_text (self, self->detail_rom));
          add (OXLI_NAV_SECONDARY, "C", _ ("Collections"));
        }
      add (OXLI_NAV_BACK, "Esc", _ ("Back"));
      return;
    }
  switch (self->tab)
    {
    case TAB_SETTINGS:
      add (OXLI_NAV_ACCEPT, "Enter", _ ("Change"));
      break;
    case TAB_CONTROLS:
      add (OXLI_NAV_ACCEPT, "Enter", _ ("Change"));
      add (OXLI_NAV_OPTION, "F", _ ("Clear"));
      add (OXLI_NAV_SECONDARY, "C", _ ("Default"));
      break;
    default:
      if (self->tab == TAB_LIBRARY && _oxli_big_picture_focus_in_search (self))
        {
          // Accept differs by device: a controller opens the on-screen keyboard, while a physical
          // Enter goes to the search field itself.
          add (OXLI_NAV_ACCEPT, "Enter", has_controller (self) ? _ ("Type") : _ ("Show Results"));
          add (OXLI_NAV_BACK, "Esc", self->search != nullptr ? _ ("Clear") : _ ("Back"));
          break;
        }
      // Game hints need a focused game. With focus on a tab button, for instance, the code falls
      // through to the plain Select hint.
      if (OxliRom *rom = _oxli_big_picture_focused_rom (self); rom != nullptr)
        {
          add (OXLI_NAV_ACCEPT, "Enter", _ ("Open"));
          if (self->tab == TAB_LIBRARY)
            add (OXLI_NAV_VIEW, "/", _ ("Search"));
          add (OXLI_NAV_OPTION, "F", favourite_text (self, rom));
          add (OXLI_NAV_SECONDARY, "C", _ ("Collections"));
          break;
        }
      add (OXLI_NAV_ACCEPT, "Enter", _ ("Select"));
      if (self->tab == TAB_LIBRARY)
        add (OXLI_NAV_VIEW, "/", _ ("Search"));
      break;
    }
  add_closing_hints (self);
}

gboolean
_oxli_big_picture_hints_idle (gpointer data)
{
  auto *self = OXLI_BIG_PICTURE (data);
  // The stored source id is cleared first because returning G_SOURCE_REMOVE destroys this source;
  // a kept id would refer to one that no longer exists.
  self->hints_id = 0;
  _oxli_big_picture_update_hints (self);
  return G_SOURCE_REMOVE;
}
