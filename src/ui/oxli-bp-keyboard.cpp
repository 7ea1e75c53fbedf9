/*
 * Builds a panel from a UI resource, fills it with key buttons and reports the typed text through
 * a callback. A Keyboard record hangs on the panel as object data: the signal handlers get it
 * directly, the public functions look it up. On-screen keys, physical keys and gamepad actions
 * meet in the same insert, delete and finish helpers, and the entry holds the text throughout.
 * Once finish has run the callback, later attempts to finish do nothing.
 */
#include "config.h"

#include "oxli-bp-keyboard-private.h"

#include <glib/gi18n.h>

#include <string_view>

/* Logs without a domain, as every desktop widget does. */

namespace
{

constexpr const char *record_key = "oxli-bp-keyboard";
constexpr const char *char_key = "char";

constexpr std::string_view shift_char = "⇧";
constexpr std::string_view space_char = "␣";
constexpr std::string_view backspace_char = "⌫";
constexpr std::string_view done_char = "✓";

// Read byte by byte when the buttons are made, so these must stay ASCII: a multibyte character
// would be split into broken keys.
constexpr const char *rows[] = { "1234567890", "qwertyuiop", "asdfghjkl'", "zxcvbnm,.-" };
constexpr int key_width = 56;
constexpr int key_height = 52;

// One per panel, freed with it. The widget pointers are borrowed from the panel's own tree;
// letter_keys lists the a to z buttons, which shift relabels.
struct Keyboard
{
  GtkEditable *entry;
  GtkWidget *first_key;
  GPtrArray *letter_keys;
  bool shift;
  OxliBpKeyboardDone done;
  gpointer user_data;
  bool finished;
};

void
keyboard_free (gpointer data)
{
  auto *keyboard = static_cast<Keyboard *> (data);
  // The array has no element free function, so the buttons in it are left alone.
  g_ptr_array_unref (keyboard->letter_keys);
  g_free (keyboard);
}

// The record doubles as the mark of a keyboard panel: NULL and widgets without one give NULL.
Keyboard *
keyboard_of (GtkWidget *widget)
{
  if (widget == nullptr)
    return nullptr;
  return static_cast<Keyboard *> (g_object_get_data (G_OBJECT (widget), record_key));
}

const char *
key_text (GtkWidget *key)
{
  return static_cast<const char *> (g_object_get_data (G_OBJECT (key), char_key));
}

void
finish (Keyboard *keyboard, const char *text)
{
  if (keyboard->finished)
    return;
  // Set before the call, so a callback that leads back here cannot run again. Nothing below reads
  // the record once the callback has returned.
  keyboard->finished = true;
  keyboard->done (text, keyboard->user_data);
}

void
finish_with_text (Keyboard *keyboard)
{
  finish (keyboard, gtk_editable_get_text (keyboard->entry));
}

/* Typed at the cursor, which moves past it; the entry's length cap
 * applies. */
void
insert (Keyboard *keyboard, const char *text)
{
  int position = gtk_editable_get_position (keyboard->entry);
  gtk_editable_insert_text (keyboard->entry, text, -1, &position);
  gtk_editable_set_position (keyboard->entry, position);
}

void
delete_before_cursor (Keyboard *keyboard)
{
  int position = gtk_editable_get_position (keyboard->entry);
  if (position < 1)
    return;
  // Positions count characters, not bytes: with the cursor at 3, the range from 2 to 3 goes and
  // the cursor ends at 2.
  gtk_editable_delete_text (keyboard->entry, position - 1, position);
  gtk_editable_set_position (keyboard->entry, position - 1);
}

void
set_shift (Keyboard *keyboard, bool shift)
{
  keyboard->shift = shift;
  for (guint i = 0; i < keyboard->letter_keys->len; i++)
    {
      auto *key = GTK_BUTTON (g_ptr_array_index (keyboard->letter_keys, i));
      const char *plain = key_text (GTK_WIDGET (key));
      // Worked out from the stored lower-case character, which shift leaves untouched, so turning
      // shift off restores the label exactly.
      g_autofree char *label = shift ? g_ascii_strup (plain, -1) : g_strdup (plain);
      gtk_button_set_label (key, label);
    }
}

// Tells keys apart by their stored text, not their label. Shift lasts for one character key,
// digits and punctuation included; space and backspace leave it on.
void
on_key_clicked (GtkButton *key, Keyboard *keyboard)
{
  std::string_view text = key_text (GTK_WIDGET (key));
  if (text == shift_char)
    set_shift (keyboard, !keyboard->shift);
  else if (text == backspace_char)
    delete_before_cursor (keyboard);
  else if (text == space_char)
    insert (keyboard, " ");
  else if (text == done_char)
    finish_with_text (keyboard);
  else
    {
      bool shifted = keyboard->shift;
      // The view covers the whole NUL-terminated copy made by set_char, so data() can serve as a C
      // string.
      g_autofree char *typed = shifted ? g_ascii_strup (text.data (), -1) : g_strdup (text.data ());
      insert (keyboard, typed);
      if (shifted)
        set_shift (keyboard, false);
    }
}

void
on_entry_activate (GtkEntry *, Keyboard *keyboard)
{
  finish_with_text (keyboard);
}

/* A physical keyboard, ahead of the focused key button: typing goes into
 * the entry wherever the focus is among the keys. */
gboolean
on_key_pressed (GtkEventControllerKey *controller, guint keyval, guint, GdkModifierType state,
                Keyboard *keyboard)
{
  GtkWidget *panel = gtk_event_controller_get_widget (GTK_EVENT_CONTROLLER (controller));
  GtkRoot *root = gtk_widget_get_root (panel);
  GtkWidget *focus = root != nullptr ? gtk_root_get_focus (root) : nullptr;
  GtkWidget *entry = GTK_WIDGET (keyboard->entry);
  // A GtkEntry keeps the focus in an inner text widget, hence the ancestor test. The entry handles
  // its own typing, so inserting here as well would double it.
  if (focus != nullptr && (focus == entry || gtk_widget_is_ancestor (focus, entry)))
    return GDK_EVENT_PROPAGATE;
  if (state & (GDK_CONTROL_MASK | GDK_ALT_MASK))
    return GDK_EVENT_PROPAGATE;

  switch (keyval)
    {
    // Stopped here, or Enter would go on to press the focused key button.
    case GDK_KEY_Return:
    case GDK_KEY_KP_Enter:
      finish_with_text (keyboard);
      return GDK_EVENT_STOP;
    case GDK_KEY_BackSpace:
      delete_before_cursor (keyboard);
      return GDK_EVENT_STOP;
    default:
      break;
    }

  gunichar c = gdk_keyval_to_unicode (keyval);
  // Keys without a printable character, such as the arrows, go on and can still move the focus. A
  // space is printable, so it is typed instead of pressing the focused key.
  if (c == 0 || !g_unichar_isprint (c))
    return GDK_EVENT_PROPAGATE;
  // g_unichar_to_utf8 writes at most 6 bytes and no terminator; the zero fill supplies that.
  char typed[8] = {};
  g_unichar_to_utf8 (c, typed);
  insert (keyboard, typed);
  return GDK_EVENT_STOP;
}

void
set_char (GtkWidget *key, std::string_view text)
{
  g_object_set_data_full (G_OBJECT (key), char_key, g_strndup (text.data (), text.size ()), g_free);
}

// Searches depth first by stored text, so "a" is found even while shift shows it as "A". Buttons
// without stored text are passed over.
GtkWidget *
find_key (GtkWidget *widget, std::string_view text)
{
  for (GtkWidget *child = gtk_widget_get_first_child (widget); child != nullptr;
       child = gtk_widget_get_next_sibling (child))
    {
      const char *own = GTK_IS_BUTTON (child) ? key_text (child) : nullptr;
      if (own != nullptr && own == text)
        return child;
      if (GtkWidget *found = find_key (child, text))
        return found;
    }
  return nullptr;
}

} // namespace

GtkWidget *
oxli_bp_keyboard_new (const char *title, const char *initial, OxliBpKeyboardDone done,
                      gpointer user_data)
{
  g_return_val_if_fail (done != nullptr, nullptr);

  g_autoptr (GtkBuilder) builder = gtk_builder_new ();
  gtk_builder_set_translation_domain (builder, GETTEXT_PACKAGE);
  gtk_builder_add_from_resource (builder, RESOURCE_BASE_PATH "/oxli-bp-keyboard.ui", nullptr);
  auto object = [&] (const char *id) { return GTK_WIDGET (gtk_builder_get_object (builder, id)); };

  GtkWidget *panel = object ("panel");
  auto *keyboard = g_new0 (Keyboard, 1);
  keyboard->entry = GTK_EDITABLE (object ("entry"));
  keyboard->letter_keys = g_ptr_array_new ();
  keyboard->done = done;
  keyboard->user_data = user_data;
  // From here the panel owns the record. The handlers connected below hold it as a bare pointer,
  // on widgets inside the panel.
  g_object_set_data_full (G_OBJECT (panel), record_key, keyboard, keyboard_free);

  gtk_label_set_text (GTK_LABEL (object ("title")), title != nullptr ? title : "");
  gtk_editable_set_text (keyboard->entry, initial != nullptr ? initial : "");
  // -1 means the end, so typing continues after the initial text.
  gtk_editable_set_position (keyboard->entry, -1);
  g_signal_connect (keyboard->entry, "activate", G_CALLBACK (on_entry_activate), keyboard);

  GtkBox *row_box = GTK_BOX (object ("rows"));
  for (const char *row : rows)
    {
      GtkWidget *line = gtk_box_new (GTK_ORIENTATION_HORIZONTAL, 8);
      gtk_widget_set_halign (line, GTK_ALIGN_CENTER);
      for (const char *c = row; *c != '\0'; c++)
        {
          char text[2] = { *c, '\0' };
          GtkWidget *key = gtk_button_new_with_label (text);
          gtk_widget_add_css_class (key, "bp-key");
          gtk_widget_set_size_request (key, key_width, key_height);
          set_char (key, text);
          g_signal_connect (key, "clicked", G_CALLBACK (on_key_clicked), keyboard);
          if (g_ascii_isalpha (*c))
            g_ptr_array_add (keyboard->letter_keys, key);
          // This key takes the focus in oxli_bp_keyboard_focus_keys, so the rows must keep a q.
          if (*c == 'q')
            keyboard->first_key = key;
          gtk_box_append (GTK_BOX (line), key);
        }
      gtk_box_append (row_box, line);
    }

  // These buttons come from the UI resource by id. Their symbols are stored like ordinary
  // characters, which lets on_key_clicked and find_key treat them the same way.
  const std::pair<const char *, std::string_view> specials[] = {
    { "shift_key", shift_char },
    { "space_key", space_char },
    { "backspace_key", backspace_char },
    { "done_key", done_char },
  };
  for (const auto &[id, text] : specials)
    {
      set_char (object (id), text);
      g_signal_connect (object (id), "clicked", G_CALLBACK (on_key_clicked), keyboard);
    }

  GtkEventController *keys = gtk_event_controller_key_new ();
  // Capture runs on the panel before the focused button sees the event; in the bubble phase the
  // button could use up Enter and space first.
  gtk_event_controller_set_propagation_phase (keys, GTK_PHASE_CAPTURE);
  g_signal_connect (keys, "key-pressed", G_CALLBACK (on_key_pressed), keyboard);
  gtk_widget_add_controller (panel, keys);

  /* The builder's reference becomes the caller's floating one. */
  g_object_ref (panel);
  // The extra reference taken above keeps the panel alive while the builder drops its own.
  g_clear_object (&builder);
  g_object_force_floating (G_OBJECT (panel));
  return panel;
}

gboolean
oxli_bp_keyboard_is (GtkWidget *widget)
{
  return keyboard_of (widget) != nullptr;
}

void
oxli_bp_keyboard_focus_keys (GtkWidget *widget)
{
  if (Keyboard *keyboard = keyboard_of (widget))
    gtk_widget_grab_focus (keyboard->first_key);
}

gboolean
oxli_bp_keyboard_handle (GtkWidget *widget, OxliNavAction action)
{
  Keyboard *keyboard = keyboard_of (widget);
  if (keyboard == nullptr)
    return FALSE;
  switch (action)
    {
    case OXLI_NAV_OPTION:
      insert (keyboard, " ");
      return TRUE;
    case OXLI_NAV_SECONDARY:
      delete_before_cursor (keyboard);
      return TRUE;
    case OXLI_NAV_MENU:
      // On a finished panel this still claims the action, but finish does not run the callback
      // again.
      finish_with_text (keyboard);
      return TRUE;
    default:
      return FALSE;
    }
}

gboolean
oxli_bp_keyboard_handle_back (GtkWidget *widget)
{
  Keyboard *keyboard = keyboard_of (widget);
  if (keyboard == nullptr)
    return FALSE;
  // NULL is what marks a cancel; finishing with an empty entry passes an empty string instead.
  finish (keyboard, nullptr);
  return TRUE;
}

GtkWidget *
_oxli_bp_keyboard_get_entry (GtkWidget *panel)
{
  Keyboard *keyboard = keyboard_of (panel);
  return keyboard != nullptr ? GTK_WIDGET (keyboard->entry) : nullptr;
}

GtkWidget *
_oxli_bp_keyboard_get_key (GtkWidget *panel, const char *text)
{
  return panel != nullptr && text != nullptr ? find_key (panel, text) : nullptr;
}
